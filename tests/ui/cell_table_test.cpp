// The cell table: it follows the passes, highlights its selection over the picture without
// touching the bitmap, and exports and copies what it shows.
#include <QClipboard>
#include <QFile>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "form/main_window.h"
#include "form/unit1.h"
#include "pass/cell_table.h"
#include "ui_test_support.h"
#include "views/cell_table_window.h"

using pelimor::ui::CellTableWindow;
using pelimor::ui::MainWindow;
using pelimor::ui::TForm1;

namespace {

// Pixels the widget shows against the bitmap it shows: the number that differ.
int ShownDifferences(pelimor::ui::Image& image) {
  const QImage shown = image.grab().toImage().convertToFormat(QImage::Format_RGB888);
  const pelimor::Bitmap& bitmap = *image.Picture();
  int differ = 0;
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      const pelimor::Colour c = bitmap.Pixel(x, y);
      differ += shown.pixelColor(x, y) != QColor(c.r, c.g, c.b);
    }
  }
  return differ;
}

std::vector<std::uint8_t> Pixels(const pelimor::Bitmap& bitmap) {
  std::vector<std::uint8_t> all;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const auto row = bitmap.RgbRow(y);
    all.insert(all.end(), row.begin(), row.end());
  }
  return all;
}

}  // namespace

class CellTableTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    window_ = std::make_unique<MainWindow>();
    window_->ShowCentred();
    window_->ShowCellTable();
    QVERIFY(QTest::qWaitForWindowExposed(Table()));
    Form().Edit1->setText("60");
    Form().Button2Click();
    Table()->Flush();
  }
  void cleanup() { window_.reset(); }

  void followsThePasses();
  void selectionIsAnOverlay();
  void rayOverlay();
  void anyRaysTermsExportAndCopy();

 private:
  CellTableWindow* Table() { return window_->CellTable(); }
  TForm1& Form() { return *window_->Form(); }
  QString Shown(int row, int column) {
    return Table()->Model()->index(row, column).data().toString();
  }
  void SelectRows(int first, int last) {
    const QAbstractItemModel* model = Table()->Model();
    Table()->View()->selectionModel()->select(
        QItemSelection(model->index(first, 0), model->index(last, 0)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }

  std::unique_ptr<MainWindow> window_;
};

void CellTableTest::followsThePasses() {
  // The five met cells of the 60-degree line, in its order, row and column from 1.
  QCOMPARE(Table()->Model()->rowCount(), 5);
  const QStringList first_row = {"1",
                                 "3",
                                 "114",
                                 "43.2432432432432",
                                 "95.0476190476191",
                                 "54",
                                 "21.7922132810829",
                                 "1",
                                 "21.7922132810829",
                                 "21.7922132810829"};
  for (int column = 0; column < first_row.size(); ++column)
    QCOMPARE(Shown(0, column), first_row[column]);
  QCOMPARE(Shown(4, 9), QString("103.48563593278"));
  QCOMPARE(Table()->Caption(), QString("DEG = 60: 5 met cells, X = 103.48563593278"));

  // A failed pass does not reach the log, so the table keeps the last good one.
  Form().Edit1->setText("x");
  {
    pelimor::ui::testing::BoxCloser closer;
    Form().Button2->click();
  }
  Form().Edit1->setText("0");
  Form().Button2Click();
  Table()->Flush();
  QCOMPARE(Table()->Model()->rowCount(), 3);
  QCOMPARE(Shown(2, 0), QString("3"));

  // START TIM clears it with the log.
  Form().Button3Click();
  Form().Button4Click();
  Table()->Flush();
  QCOMPARE(Table()->Model()->rowCount(), 0);
}

void CellTableTest::selectionIsAnOverlay() {
  const std::vector<std::uint8_t> before = Pixels(*Form().Image1->Picture());
  SelectRows(1, 2);
  // Rows 2 and 3 are the cells (row 2, column 1) and (row 2, column 2) of the grid.
  const std::vector<QRect> expected = {QRect(24, 54, 31, 31), QRect(54, 54, 31, 31)};
  QCOMPARE(Form().Image1->CellHighlight(), expected);
  QTest::qWait(30);
  QVERIFY(ShownDifferences(*Form().Image1) > 0);
  QCOMPARE(Pixels(*Form().Image1->Picture()), before);

  // Saved pictures are the pass's own.
  QTemporaryDir dir;
  const QString path = dir.filePath("p.png");
  window_->askSavePath = [&path](QWidget*, const QString&, const QString&) { return path; };
  window_->SavePicture();
  const QImage saved(path, "PNG");
  QCOMPARE(saved.pixelColor(40, 70), QColor(255, 255, 0));

  Table()->View()->clearSelection();
  QVERIFY(Form().Image1->CellHighlight().empty());
  QTest::qWait(30);
  QCOMPARE(ShownDifferences(*Form().Image1), 0);

  // A new pass drops the old pass's highlight with its rows.
  SelectRows(0, 0);
  QCOMPARE(Form().Image1->CellHighlight().size(), std::size_t{1});
  Form().Button2Click();
  Table()->Flush();
  QVERIFY(Form().Image1->CellHighlight().empty());
}

void CellTableTest::rayOverlay() {
  const std::vector<std::uint8_t> before = Pixels(*Form().Image1->Picture());
  Form().Image1->SetRayOverlay(QLineF(0, 300, 400, 300));
  QTest::qWait(30);
  QVERIFY(ShownDifferences(*Form().Image1) > 0);
  QCOMPARE(Pixels(*Form().Image1->Picture()), before);
  Form().Image1->SetRayOverlay(std::nullopt);
  QTest::qWait(30);
  QCOMPARE(ShownDifferences(*Form().Image1), 0);
}

void CellTableTest::anyRaysTermsExportAndCopy() {
  using pelimor::Term;
  std::vector<Term> terms = {
      Term{0, 1, {45, 5}, {45.5, 35}, 30.5, "2,5", 76.25, 76.25},
      Term{1, 1, {45.5, 35}, {46, 65}, 30.25, "1", 30.25, 106.5},
  };
  Table()->SetTerms(terms, {30, 3}, pelimor::NumberFormat{','}, "ray 7 of the beam");
  Table()->Flush();
  QCOMPARE(Table()->Caption(), QString("ray 7 of the beam"));
  QCOMPARE(Shown(0, 6), QString("30,5"));

  SelectRows(1, 1);
  QCOMPARE(Form().Image1->CellHighlight(), std::vector<QRect>{QRect(54, 54, 31, 31)});
  Table()->CopyRows();
  const QString copied = QGuiApplication::clipboard()->text();
  QVERIFY2(copied.endsWith("\n2\t2\t45,5\t35\t46\t65\t30,25\t1\t30,25\t106,5\n"),
           qPrintable(copied));
  QCOMPARE(copied.count('\n'), 2);
  // Ctrl+C in the table copies the same.
  QGuiApplication::clipboard()->clear();
  Table()->View()->setFocus();
  QTest::keyClick(Table()->View(), Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), copied);

  // The export is the spreadsheet's CSV: "." whatever the window shows, every row.
  QTemporaryDir dir;
  const QString path = dir.filePath("cells.csv");
  Table()->askSavePath = [&path](QWidget*, const QString&, const QString&) { return path; };
  Table()->ExportCsv();
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll().toStdString(), pelimor::CellTableCsv(terms));
}

QTEST_MAIN(CellTableTest)
#include "cell_table_test.moc"
