// The angle sweep on the real window: START TIM, STOP TIM and the timed passes.
#include <QTest>

#include <memory>

#include "form/unit1.h"
#include "ui_test_support.h"

using pelimor::ui::ApplicationTitle;
using pelimor::ui::TForm1;
using pelimor::ui::Timer;
using pelimor::ui::testing::BoxCloser;
using pelimor::ui::testing::WaitUntil;

namespace {

// Checks that START TIM clears the log, puts the start angle in Edit1 and lets Timer1 make a pass
// per tick, and that a sweep ends at its end angle, by STOP TIM or by a pass that goes wrong. The
// passes come in later timer events, so their results are waited for. Memo1 gets one line per
// finished pass and Edit1 holds the angle of the next, which together tell how far a sweep got. A
// BoxCloser has to exist before a message box can open, as the modal box would otherwise keep the
// test waiting.
constexpr int kSweepTimeoutMs = 30000;

// The angle text of a result line: "DEG = 0.3 ; X = ..." -> "0.3".
QString AngleOf(const QString& line) {
  // In "DEG = 0.3 ; X = ..." the separator starts at 9 and the prefix takes 6 characters, which
  // leaves mid(6, 3). A line of another shape gives "?", which matches no expected angle.
  const qsizetype end = line.indexOf(" ; X =");
  return line.startsWith("DEG = ") && end > 0 ? line.mid(6, end - 6) : QString("?");
}

}  // namespace

class SweepTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    form_ = std::make_unique<TForm1>();
    form_->ShowCentred();
    // The tests click the buttons with the mouse, so the form has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() { form_.reset(); }

  void timerKeepsItsPeriod();
  void defaultSweep();
  void tenthSteps();
  void startAboveEnd();
  void stopWhileRunning();
  void startWhileRunning();
  void visualisation();
  void failedTickStopsSweep();
  void failedLaterTickKeepsAngle();
  void overflowDuringTick();
  void piBoxLetsSweepRun();

 private:
  // Returns straight after the click, when the log has been cleared but no pass has run yet, so
  // callers wait for the timer themselves.
  void RunSweep(const char* start, const char* step, const char* end) {
    form_->LabeledEdit3->setText(start);
    form_->LabeledEdit4->setText(step);
    form_->LabeledEdit5->setText(end);
    QTest::mouseClick(form_->Button3, Qt::LeftButton);
  }

  std::unique_ptr<TForm1> form_;
};

void SweepTest::timerKeepsItsPeriod() {
  Timer timer(nullptr);
  int ticks = 0;
  connect(&timer, &Timer::Tick, [&] { ++ticks; });
  timer.SetInterval(1000);
  QCOMPARE(timer.RemainingTime(), -1);  // starts disabled
  timer.SetEnabled(true);
  // About 700 of the 1000 ms are left after this wait. The check below allows 750, while a
  // restarted period would show close to 1000.
  QTest::qWait(300);
  // Neither enabling again nor the same interval restarts the period.
  timer.SetEnabled(true);
  timer.SetInterval(1000);
  QVERIFY2(timer.RemainingTime() <= 750, qPrintable(QString::number(timer.RemainingTime())));
  // A new interval does.
  timer.SetInterval(2000);
  QVERIFY(timer.RemainingTime() > 1900);
  timer.SetEnabled(false);
  QCOMPARE(timer.RemainingTime(), -1);
  // Only some 300 ms have gone by, less than the shortest period set so far, so no tick can have
  // been due.
  QCOMPARE(ticks, 0);

  timer.SetInterval(5);
  timer.SetEnabled(true);
  QTRY_VERIFY(ticks >= 3);
}

void SweepTest::defaultSweep() {
  TForm1& f = *form_;
  QTest::mouseClick(f.Button3, Qt::LeftButton);
  QCOMPARE(f.Memo1->LineCount(), 0);  // the log is cleared, the first pass comes later
  QCOMPARE(f.Edit1->text(), QString("0"));
  QVERIFY(f.Timer1->Enabled());
  QCOMPARE(f.Timer1->Interval(), 1);
  QVERIFY(WaitUntil([&] { return !f.Timer1->Enabled(); }, kSweepTimeoutMs));
  QCOMPARE(f.Memo1->LineCount(), 361);
  // A tick moves the angle on after its pass, the last one included, so 361 is left although the
  // last pass was at 360.
  QCOMPARE(f.Edit1->text(), QString("361"));
  for (int i = 0; i < 361; ++i)
    QCOMPARE(AngleOf(f.Memo1->Line(i)), QString::number(i));
  // Three cells of value 1 are crossed over 30.0009155133743 each, and three times that is the
  // 90.002746540123 at the end.
  QCOMPARE(f.Memo1->Line(0),
           QString("DEG = 0 ; X =  ( 1 * 30.0009155133743 ) + ( 1 * 30.0009155133743 ) + "
                   "( 1 * 30.0009155133743 ) = 90.002746540123"));
  QCOMPARE(f.Memo1->Line(180),
           QString("DEG = 180 ; X =  ( 1 * 30 ) + ( 1 * 30 ) + ( 1 * 30 ) = 90"));
}

void SweepTest::tenthSteps() {
  RunSweep("0", "0.1", "1");
  TForm1& f = *form_;
  QVERIFY(WaitUntil([&] { return !f.Timer1->Enabled(); }, kSweepTimeoutMs));
  // Adding 0.1 three times in binary gives 0.30000000000000004, and ten times 0.9999999999999999.
  // The texts have to read 0.3 and 1 all the same, and the pass at 1 must be neither dropped nor
  // repeated.
  const QStringList expected = {"0",   "0.1", "0.2", "0.3", "0.4", "0.5",
                                "0.6", "0.7", "0.8", "0.9", "1"};
  QCOMPARE(f.Memo1->LineCount(), expected.size());
  for (int i = 0; i < expected.size(); ++i)
    QCOMPARE(AngleOf(f.Memo1->Line(i)), expected[i]);
  QCOMPARE(f.Edit1->text(), QString("1.1"));
}

void SweepTest::startAboveEnd() {
  RunSweep("5", "0", "1");
  TForm1& f = *form_;
  QVERIFY(WaitUntil([&] { return !f.Timer1->Enabled(); }, kSweepTimeoutMs));
  QTest::qWait(20);
  // The first pass runs even though the start of 5 is already above the end of 1. The step of 0
  // leaves Edit1 at 5.
  QCOMPARE(f.Memo1->LineCount(), 1);
  QCOMPARE(AngleOf(f.Memo1->Line(0)), QString("5"));
  QCOMPARE(f.Edit1->text(), QString("5"));
}

void SweepTest::stopWhileRunning() {
  RunSweep("0", "0", "360");  // step 0 never reaches the end
  TForm1& f = *form_;
  QVERIFY(WaitUntil([&] { return f.Memo1->LineCount() >= 5; }));
  QTest::mouseClick(f.Button4, Qt::LeftButton);
  QVERIFY(!f.Timer1->Enabled());
  const int lines = f.Memo1->LineCount();
  // With a period of 1 ms, a timer still running would add more lines in this time.
  QTest::qWait(50);
  QCOMPARE(f.Memo1->LineCount(), lines);
  QCOMPARE(f.Edit1->text(), QString("0"));
  // Pressed again when stopped, nothing changes.
  QTest::mouseClick(f.Button4, Qt::LeftButton);
  QVERIFY(!f.Timer1->Enabled());
}

void SweepTest::startWhileRunning() {
  // The end is far enough off that the sweep cannot finish before it is started again.
  RunSweep("0", "1", "100000");
  TForm1& f = *form_;
  QVERIFY(WaitUntil([&] { return f.Memo1->LineCount() >= 5; }));
  f.LabeledEdit3->setText("7");
  QTest::mouseClick(f.Button3, Qt::LeftButton);
  // These checks hold as soon as the click returns, before the new sweep's first tick.
  QCOMPARE(f.Memo1->LineCount(), 0);
  QCOMPARE(f.Edit1->text(), QString("7"));
  QVERIFY(f.Timer1->Enabled());
  QVERIFY(WaitUntil([&] { return f.Memo1->LineCount() >= 3; }));
  QTest::mouseClick(f.Button4, Qt::LeftButton);
  // The first line belongs to 7, so no pass of the old sweep slipped in after the log was cleared.
  QCOMPARE(AngleOf(f.Memo1->Line(0)), QString("7"));
  QCOMPARE(AngleOf(f.Memo1->Line(1)), QString("8"));
}

void SweepTest::visualisation() {
  TForm1& f = *form_;
  f.CheckBox1->setChecked(true);
  QTest::mouseClick(f.Button3, Qt::LeftButton);
  QCOMPARE(f.Timer1->Interval(), 1000);
  QVERIFY(f.Timer1->RemainingTime() > 900);
  QTest::qWait(200);
  // Unchanged interval on a second start: the running period goes on.
  QTest::mouseClick(f.Button3, Qt::LeftButton);
  // After the 200 ms wait about 800 are left; a restarted period would show close to 1000.
  QVERIFY(f.Timer1->RemainingTime() <= 850);
  // The box is read only by START TIM.
  f.CheckBox1->setChecked(false);
  QCOMPARE(f.Timer1->Interval(), 1000);
  // The pass is due within the rest of the 1000 ms period, so 2000 ms leaves room for a slow
  // machine.
  QTRY_COMPARE_WITH_TIMEOUT(f.Memo1->LineCount(), 1, 2000);
  QCOMPARE(f.Edit1->text(), QString("1"));
  QTest::mouseClick(f.Button3, Qt::LeftButton);
  // This is the first start since the box was unchecked, so the interval drops to 1 ms only here.
  QCOMPARE(f.Timer1->Interval(), 1);
  QVERIFY(WaitUntil([&] { return f.Memo1->LineCount() >= 3; }));
  QTest::mouseClick(f.Button4, Qt::LeftButton);
}

void SweepTest::failedTickStopsSweep() {
  TForm1& f = *form_;
  f.LabeledEdit1->setText("x");
  // Starts as true, so the check below also fails if no box ever opened.
  bool enabled_while_open = true;
  BoxCloser closer(50);
  closer.on_open = [&] { enabled_while_open = f.Timer1->Enabled(); };
  QTest::mouseClick(f.Button3, Qt::LeftButton);
  // The click returns before the tick that fails, so the box has to be waited for.
  QTRY_COMPARE(closer.Boxes().size(), std::size_t{1});
  QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
  // At a period of 1 ms, a sweep still running would open further boxes in this time.
  QTest::qWait(50);
  QCOMPARE(closer.Boxes().size(), std::size_t{1});
  QCOMPARE(closer.Boxes()[0].text, QString("'x' is not a valid integer value."));
  QCOMPARE(closer.Boxes()[0].icon, QMessageBox::Critical);
  QCOMPARE(closer.Boxes()[0].title, ApplicationTitle());
  QVERIFY(!enabled_while_open);  // stopped before the box opened
  QVERIFY(!f.Timer1->Enabled());
  // The failed pass neither moves the angle on nor writes a line.
  QCOMPARE(f.Edit1->text(), QString("0"));
  QCOMPARE(f.Memo1->LineCount(), 0);
}

void SweepTest::failedLaterTickKeepsAngle() {
  // At θ = 90 the ray runs along the middle row, where one cell holds a word.
  TForm1& f = *form_;
  f.StringGrid1->SetCell(1, 2, "one");
  RunSweep("0", "90", "360");
  BoxCloser closer;
  // The pass at 0 succeeds and the next one, at 90, fails, so Edit1 keeps 90 and the log its
  // single line.
  QTRY_COMPARE_WITH_TIMEOUT(closer.Boxes().size(), std::size_t{1}, kSweepTimeoutMs);
  QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
  QTest::qWait(50);
  QCOMPARE(closer.Boxes().size(), std::size_t{1});
  QCOMPARE(closer.Boxes()[0].text, QString("'one' is not a valid floating point value."));
  QVERIFY(!f.Timer1->Enabled());
  QCOMPARE(f.Memo1->LineCount(), 1);  // θ = 0 only
  QCOMPARE(f.Edit1->text(), QString("90"));
}

void SweepTest::overflowDuringTick() {
  // No scene of usable size makes a cell keep three crossings, so a pass that reports one at
  // the angle 2, and then goes on, stands in for the real one.
  TForm1& f = *form_;
  // A line count is never -1, so the checks below also fail if the callbacks did not run.
  int lines_at_open = -1;
  int lines_at_close = -1;
  bool enabled_while_open = false;
  // The overflow callback returns once its box is closed, so the count taken right after it shows
  // whether lines were added meanwhile. The real pass then runs with the same arguments.
  f.ProjectionPass = [&](const pelimor::ProjectionRequest& request,
                         const pelimor::ValueSource& values, pelimor::DrawingSurface& surface,
                         const pelimor::ChordOverflow& on_overflow) {
    if (request.angleText == "2") {
      on_overflow();
      lines_at_close = f.Memo1->LineCount();
    }
    return pelimor::ComputeProjection(request, values, surface, on_overflow);
  };
  BoxCloser closer(60);
  closer.on_open = [&] { lines_at_open = f.Memo1->LineCount(); };
  closer.on_close = [&] { enabled_while_open = f.Timer1->Enabled(); };

  QTest::mouseClick(f.Button3, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(closer.Boxes().size(), std::size_t{1}, 5000);
  QTRY_VERIFY(!f.Timer1->Enabled());
  QTest::qWait(20);
  QCOMPARE(closer.Boxes().size(), std::size_t{1});
  QCOMPARE(closer.Boxes()[0].text, QString("Count>3"));
  QCOMPARE(closer.Boxes()[0].icon, QMessageBox::NoIcon);
  QCOMPARE(closer.Boxes()[0].title, ApplicationTitle());
  QVERIFY(enabled_while_open);  // disabled only once the box is closed
  // No tick started a pass while the box was open; the pass went on and the tick moved on.
  QCOMPARE(lines_at_open, 2);
  QCOMPARE(lines_at_close, 2);
  // Angles 0, 1 and 2 are logged and Edit1 has moved on to 3. Unlike a failed pass, an overflow
  // lets its pass finish before the sweep ends.
  QCOMPARE(f.Memo1->LineCount(), 3);
  QCOMPARE(AngleOf(f.Memo1->Line(2)), QString("2"));
  QCOMPARE(f.Edit1->text(), QString("3"));
}

void SweepTest::piBoxLetsSweepRun() {
  // Only a box that a pass or a tick opened holds the ticks back.
  TForm1& f = *form_;
  // A step of 0 keeps the sweep going for as long as the test needs it.
  RunSweep("0", "0", "360");
  QVERIFY(WaitUntil([&] { return f.Memo1->LineCount() >= 3; }));
  int lines_at_open = -1;
  int lines_at_close = -1;
  BoxCloser closer(100);
  closer.on_open = [&] { lines_at_open = f.Memo1->LineCount(); };
  closer.on_close = [&] { lines_at_close = f.Memo1->LineCount(); };
  // The click returns only when the box has been closed, so both counts are set by then and need
  // no waiting.
  QTest::mouseClick(f.Button5, Qt::LeftButton);
  QCOMPARE(closer.Boxes().size(), std::size_t{1});
  QCOMPARE(closer.Boxes()[0].text, QString("3.14159265358979"));
  QVERIFY2(
      lines_at_close > lines_at_open,
      qPrintable(QString("%1 lines at open, %2 at close").arg(lines_at_open).arg(lines_at_close)));
  QVERIFY(f.Timer1->Enabled());
  QTest::mouseClick(f.Button4, Qt::LeftButton);
}

QTEST_MAIN(SweepTest)
#include "sweep_test.moc"
