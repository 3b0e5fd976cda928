// The volume window: opening from the menu, a head projected and reconstructed, the linked
// slices, a detector pixel's voxels against the system matrix, files that do not fit, cancel.
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "files/npy_file.h"
#include "files/tiff_file.h"
#include "form/main_window.h"
#include "tomography/projection/phantom3d.h"
#include "tomography/projection/projector3d.h"
#include "tomography/runtime/work.h"
#include "ui_test_support.h"
#include "volume/volume_window.h"
#include "volume/voxel_table.h"

using pelimor::ui::VolumeWindow;
using pelimor::ui::testing::BoxCloser;

namespace {

// Returns true at once when nothing is running, otherwise spins the event loop until RunEnded
// arrives or the timeout passes. True says only that the run is over, not that it succeeded, so
// callers still check the volume, the reconstruction or the status.
bool WaitForEnd(VolumeWindow& window, int timeout_ms = 60000) {
  if (!window.Running())
    return true;
  // No events are processed between the check above and this spy, so an end delivered through the
  // event loop cannot slip in between.
  QSignalSpy ended(&window, &VolumeWindow::RunEnded);
  return ended.wait(timeout_ms);
}

// Sets a cube of n voxels a side through the window's own widgets, so their change signals fire as
// for a user. Beam and iterations keep their values; a test that needs others sets them after this
// call.
void Configure(VolumeWindow& w, int n, int views, int method_index) {
  w.slices->setValue(n);
  w.rows->setValue(n);
  w.columns->setValue(n);
  w.views->setValue(views);
  w.method->setCurrentIndex(method_index);
}

// A click at the centre of a plane's pixel, as the user would make it.
void ClickPixel(pelimor::ui::ImageView* view, int row, int column) {
  // PlaneRect is where the plane is drawn in the widget, ViewRect the part of the plane on show,
  // in plane pixels. With a plane 240 wide starting at x = 10 and 12 columns shown from 0, column
  // 7 lands at 10 + 7.5 * 240 / 12 = 160.
  const QRectF plane = view->PlaneRect();
  const QRectF shown = view->ViewRect();
  const QPointF at(plane.left() + (column + 0.5 - shown.left()) * plane.width() / shown.width(),
                   plane.top() + (row + 0.5 - shown.top()) * plane.height() / shown.height());
  // Rounding to whole widget pixels moves the point by up to half a pixel, so a plane's pixel must
  // be drawn larger than that. The tests that click therefore enlarge the window and wait until it
  // is exposed.
  QTest::mouseClick(view, Qt::LeftButton, {}, at.toPoint());
}

// A failed QVERIFY returns from this helper only: the test is marked as failed, but its caller
// carries on. The file is flushed and closed when it goes out of scope.
void WriteFile(const QString& path, const std::string& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// A .npy header of any type, as NumPy writes it, followed by count zero bytes.
std::string NpyOfType(const std::string& descr, const std::string& shape, std::size_t bytes) {
  // The shape goes in as given and is not compared with the number of bytes, so a header can
  // promise more data than follows.
  std::string header =
      "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
  // Pads so that the whole preamble ends on a multiple of 64: 10 bytes of magic, version and
  // length, then the header and its newline. For "<f8" and "(2, 2, 2)" the text has 62 characters;
  // 55 spaces and the newline make it 118, and 10 + 118 = 128.
  while ((10 + header.size() + 1) % 64 != 0)
    header += ' ';
  header += '\n';
  std::string file = "\x93NUMPY";
  file += '\x01';
  // Added as a single char, because a string literal would end at the zero and add nothing.
  file += '\x00';
  // The header's length as two bytes, low byte first, counting padding and newline but not the 10
  // bytes before it: 118 becomes 0x76, 0x00.
  file += static_cast<char>(header.size() & 0xff);
  file += static_cast<char>(header.size() >> 8);
  return file + header + std::string(bytes, '\0');
}

}  // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the test of
// the same name, which then runs once per row. No state is kept between tests: each builds its own
// window.
class VolumeWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void OpensFromTheViewMenu();
  void HeadProjectedAndReconstructedShowsItsSlices();
  void SlicesAreLinked();
  void DetectorClickListsTheMatrixRow_data();
  void DetectorClickListsTheMatrixRow();
  void FilesThatDoNotFitChangeNothing_data();
  void FilesThatDoNotFitChangeNothing();
  void VolumeFileOpensAndSaves();
  void CancelStopsARun();
  void ChangedSettingsMarkTheFigureUntilRun();
};

void VolumeWindowTest::OpensFromTheViewMenu() {
  pelimor::ui::MainWindow main;
  main.ShowCentred();
  // The main window creates the volume window only when the menu first asks for it.
  QVERIFY(main.Volume() == nullptr);
  main.volumeAction->trigger();
  QVERIFY(main.Volume() != nullptr);
  QVERIFY(QTest::qWaitForWindowExposed(main.Volume()));
  QCOMPARE(main.Volume()->windowTitle(), QStringLiteral("Volume"));
  // The comparison uses the frame, title bar included, which is known only once the window has
  // been exposed.
  const QRect available = main.Volume()->screen()->availableGeometry();
  QVERIFY2(available.contains(main.Volume()->frameGeometry()),
           qPrintable(QStringLiteral("%1 x %2 on %3 x %4")
                          .arg(main.Volume()->frameGeometry().width())
                          .arg(main.Volume()->frameGeometry().height())
                          .arg(available.width())
                          .arg(available.height())));
  // A second trigger has to bring the minimised window back.
  main.Volume()->showMinimized();
  main.volumeAction->trigger();
  QVERIFY(!main.Volume()->isMinimized());
}

void VolumeWindowTest::HeadProjectedAndReconstructedShowsItsSlices() {
  VolumeWindow w;
  w.show();
  Configure(w, 32, 60, 1);  // FDK
  w.Run();
  // Run returns while the work is still going on, so results may be read only after WaitForEnd.
  QVERIFY(w.Running());
  QVERIFY(WaitForEnd(w));
  QVERIFY2(w.Reconstruction() != nullptr, qPrintable(w.status->text()));
  QCOMPARE(w.Volume()->shape, (pelimor::VolumeShape{32, 32, 32}));
  QCOMPARE(w.Reconstruction()->shape, w.Volume()->shape);
  QCOMPARE(w.showChoice->currentIndex(), 1);
  for (const pelimor::ui::ImageView* view : {static_cast<pelimor::ui::ImageView*>(w.axialView),
                                             static_cast<pelimor::ui::ImageView*>(w.coronalView),
                                             static_cast<pelimor::ui::ImageView*>(w.sagittalView)})
    QCOMPARE(view->Picture().size(), QSize(32, 32));
  // QSize takes the width first, hence columns before rows.
  QCOMPARE(w.projectionView->Picture().size(), QSize(w.Projections()->geometry.detectorColumns,
                                                     w.Projections()->geometry.detectorRows));
  // Views count from 0, so 60 of them end at 59.
  QCOMPARE(w.viewSlider->maximum(), 59);
  // The central slice is the head again, to FDK's error on a coarse grid.
  const auto& truth = w.Volume()->values;
  const auto& image = w.Reconstruction()->values;
  double squares = 0;
  // Values are stored slice by slice, then row by row, so slice 16 of 32 starts at 16 * 32 * 32 =
  // 16384 and covers the next 1024 values.
  const std::size_t slice = 16 * 32 * 32;
  for (std::size_t i = slice; i < slice + 32 * 32; ++i)
    squares += (image[i] - truth[i]) * (image[i] - truth[i]);
  // The root mean square difference over the slice's 1024 voxels.
  QVERIFY2(std::sqrt(squares / (32 * 32)) < 0.15,
           qPrintable(QString::number(std::sqrt(squares / 1024))));
  QVERIFY(w.status->text().startsWith(QStringLiteral("Done: FDK")));
}

void VolumeWindowTest::SlicesAreLinked() {
  VolumeWindow w;
  w.resize(1200, 800);
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  Configure(w, 12, 4, 0);
  // Ten slices against twelve rows and columns, so that a mix-up of the axes shows in the sizes.
  w.slices->setValue(10);
  w.Run();
  QVERIFY(WaitForEnd(w));
  QVERIFY(w.Volume() != nullptr);
  // A click on the axial slice moves the row and column of the other two.
  ClickPixel(w.axialView, 3, 7);
  // The crosshair is ordered slice, row, column; an axial click leaves the slice as it was.
  QCOMPARE(w.Crosshair(), (pelimor::ui::VoxelIndex{w.Crosshair()[0], 3, 7}));
  QCOMPARE(w.rowSlider->value(), 3);
  QCOMPARE(w.columnSlider->value(), 7);
  // In the sagittal picture the lines are slices and the columns are volume rows, so this click
  // sets slice and row and keeps column 7 from the click before.
  ClickPixel(w.sagittalView, 8, 2);  // slice 8, row 2
  QCOMPARE(w.Crosshair(), (pelimor::ui::VoxelIndex{8, 2, 7}));
  // Each view takes x before y and marks the middle of a pixel: column 7 and row 2 give (7.5, 2.5)
  // here, column 7 and slice 8 give (7.5, 8.5) in the coronal view.
  QCOMPARE(w.axialView->Crosshair(), QPointF(7.5, 2.5));
  QCOMPARE(w.coronalView->Crosshair(), QPointF(7.5, 8.5));
  // The slider moves the slice shown.
  w.sliceSlider->setValue(1);
  QCOMPARE(w.Crosshair()[0], 1);
  const pelimor::ui::Plane axial =
      pelimor::ui::SliceOf(*w.Volume(), pelimor::ui::SliceAxis::kAxial, 1);
  // The grey range comes from the whole volume, passed as a plane of one line, and not from the
  // slice alone. The same value thus keeps its grey from slice to slice.
  QCOMPARE(
      w.axialView->Picture(),
      pelimor::ui::RenderPlane(
          axial, RangeOf(pelimor::ui::Plane{1, int(w.Volume()->values.size()), w.Volume()->values}),
          pelimor::ui::ColourMap::kGrey));
}

void VolumeWindowTest::DetectorClickListsTheMatrixRow_data() {
  QTest::addColumn<int>("beam");
  QTest::addColumn<int>("view");
  QTest::addColumn<int>("row");
  QTest::addColumn<int>("column");
  // -1 stands for the centre of the detector, whose size is known only after the run.
  QTest::newRow("cone, central pixel") << 0 << 0 << -1 << -1;
  QTest::newRow("cone, off the axis") << 0 << 3 << 4 << 5;
  QTest::newRow("parallel, a corner's ray") << 1 << 2 << 1 << 2;
}

void VolumeWindowTest::DetectorClickListsTheMatrixRow() {
  QFETCH(int, beam);
  QFETCH(int, view);
  QFETCH(int, row);
  QFETCH(int, column);
  VolumeWindow w;
  w.resize(1200, 800);
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  Configure(w, 10, 7, 0);
  w.beam->setCurrentIndex(beam);
  w.Run();
  QVERIFY(WaitForEnd(w));
  QVERIFY(w.Projections() != nullptr);
  const pelimor::VolumeGeometry& g = w.Projections()->geometry;
  if (row < 0) {
    row = g.detectorRows / 2;
    column = g.detectorColumns / 2;
  }
  w.viewSlider->setValue(view);
  // The spy starts after the view has been set, so that it counts the click alone.
  QSignalSpy picked(&w, &VolumeWindow::RayPicked);
  ClickPixel(w.projectionView, row, column);
  QCOMPARE(picked.count(), 1);
  QVERIFY(w.tableDock->isVisible());

  // The expected row comes from a matrix built here from the run's own geometry, independently of
  // the window's table.
  const pelimor::SystemMatrix a = pelimor::BuildVolumeSystemMatrix(g);
  // Rays are numbered by view, then detector row, then column. On a detector of 20 x 20, view 3,
  // row 4, column 5 would be (3 * 20 + 4) * 20 + 5 = 1285. The 64-bit factor keeps the product
  // from overflowing before the cast.
  const auto ray =
      static_cast<int>((view * std::int64_t{g.detectorRows} + row) * g.detectorColumns + column);
  const std::vector<pelimor::ui::VoxelTerm>& terms = w.voxelTable->Model()->Terms();
  std::size_t i = 0;
  // Walks the stored entries of one matrix row, so the table must list the same voxels in the same
  // order. The check on i guards the access to terms; the comparison after the loop catches a
  // table that is too long.
  for (pelimor::SystemMatrix::InnerIterator it(a, ray); it; ++it, ++i) {
    QVERIFY(i < terms.size());
    QCOMPARE(terms[i].index, static_cast<std::int64_t>(it.col()));
    QCOMPARE(terms[i].chord, it.value());
    const std::int64_t per_slice = std::int64_t{g.volume.rows} * g.volume.columns;
    // Splits the voxel's index back into its place. In this volume of 10 x 10 x 10, index 537 is
    // slice 537 / 100 = 5, row 37 / 10 = 3 and column 537 % 10 = 7.
    QCOMPARE(std::int64_t{terms[i].slice}, it.col() / per_slice);
    QCOMPARE(std::int64_t{terms[i].row}, it.col() % per_slice / g.volume.columns);
    QCOMPARE(std::int64_t{terms[i].column}, it.col() % g.volume.columns);
  }
  QCOMPARE(i, terms.size());
  // An empty table would match an empty matrix row, and back() below needs at least one term.
  QVERIFY(!terms.empty());
  // The running sum ends at the projection's value, bit for bit.
  QCOMPARE(terms.back().sum, w.Projections()->values[static_cast<std::size_t>(ray)]);
  // Its ray is drawn in all three slices.
  for (const pelimor::ui::ImageView* v : {static_cast<pelimor::ui::ImageView*>(w.axialView),
                                          static_cast<pelimor::ui::ImageView*>(w.coronalView),
                                          static_cast<pelimor::ui::ImageView*>(w.sagittalView)})
    QVERIFY(v->Overlay().has_value());
  QVERIFY(w.projectionView->Marker().has_value());
}

// kind picks the command to run, file the faulty input that the test writes, and field a word that
// the error message must contain.
void VolumeWindowTest::FilesThatDoNotFitChangeNothing_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("field");
  QTest::newRow("a volume of two dimensions") << "volume"
                                              << "flat.npy"
                                              << "shape";
  QTest::newRow("a volume of integers") << "volume"
                                        << "counts.npy"
                                        << "descr";
  QTest::newRow("a volume cut short") << "volume"
                                      << "short.npy"
                                      << "shape";
  QTest::newRow("projections of fewer views") << "projections"
                                              << "geometry.json"
                                              << "vectors";
  QTest::newRow("projections of another detector") << "projections"
                                                   << "geometry.json"
                                                   << "detector_shape";
  QTest::newRow("a geometry that is not one") << "projections"
                                              << "broken.json"
                                              << "JSON";
}

void VolumeWindowTest::FilesThatDoNotFitChangeNothing() {
  QFETCH(QString, kind);
  QFETCH(QString, file);
  QFETCH(QString, field);
  QTemporaryDir dir;
  const QString at = dir.filePath(file);
  QString projections = dir.filePath(QStringLiteral("projections.npy"));
  pelimor::ConeRequest cone;
  // Three views on a detector of 5 rows and 6 columns: projections that fit this geometry have the
  // shape (3, 5, 6).
  cone.angles = {0, 90, 180};
  cone.detectorShape = std::pair{5, 6};
  const pelimor::VolumeGeometry g = pelimor::MakeConeGeometry({4, 4, 4}, 1, cone);
  if (file == "flat.npy") {
    const std::vector<double> v(12, 1.0);
    const std::int64_t shape[] = {3, 4};
    WriteFile(at, pelimor::files::EncodeNpyArray(v, shape));
  } else if (file == "counts.npy") {
    // Eight values of 8 bytes fill the 64 bytes exactly, so only the type is wrong.
    WriteFile(at, NpyOfType("<i8", "(2, 2, 2)", 64));
  } else if (file == "short.npy") {
    // The shape needs 64 bytes; 40 hold just five of the eight values.
    WriteFile(at, NpyOfType("<f8", "(2, 2, 2)", 40));
  } else if (file == "broken.json") {
    // The JSON breaks off after its first member, while the projections beside it are well formed.
    WriteFile(at, "{\"kind\": \"cone\",");
    WriteFile(projections, NpyOfType("<f8", "(3, 5, 6)", 3 * 5 * 6 * 8));
  } else {
    WriteFile(at, pelimor::VolumeGeometryJson(g));
    // One view fewer than the geometry has, or its detector rows and columns swapped; the swapped
    // shape still holds 90 values, so the count alone would not reveal it.
    const std::string shape = field == "vectors" ? "(2, 5, 6)" : "(3, 6, 5)";
    WriteFile(projections, NpyOfType("<f8", shape, 3 * 5 * 6 * 8));
  }

  VolumeWindow w;
  w.show();
  // A finished run first, so that there is something the failed load could disturb.
  Configure(w, 6, 3, 0);
  w.Run();
  QVERIFY(WaitForEnd(w));
  // Kept as pointers: the window must still hold the very same objects afterwards, not equal new
  // ones.
  const auto* volume = w.Volume();
  const auto* shown_projections = w.Projections();
  const QImage axial = w.axialView->Picture();
  const int phantoms = w.phantom->count();
  const int data = w.data->currentIndex();
  // Answers to the open dialogs in the order they are asked: a volume takes only the first,
  // projections ask for the geometry and then for the data.
  QStringList answers = {at, projections};
  w.askOpenPath = [&](QWidget*, const QString&, const QString&) { return answers.takeFirst(); };
  // Must be alive before the load starts, as the error box is modal and would otherwise wait for a
  // user. Its timer fires inside the box's own event loop.
  BoxCloser closer;
  QSignalSpy failed(&w, &VolumeWindow::LoadFailed);
  if (kind == "volume")
    w.OpenVolume();
  else
    w.OpenProjections();
  QVERIFY(failed.wait(10000));
  QCOMPARE(closer.Boxes().size(), std::size_t{1});
  const QString text = closer.Boxes()[0].text;
  QVERIFY2(text.contains(file) && text.contains(field), qPrintable(text));
  QCOMPARE(closer.Boxes()[0].icon, QMessageBox::Critical);
  QCOMPARE(w.Volume(), volume);
  QCOMPARE(w.Projections(), shown_projections);
  QCOMPARE(w.axialView->Picture(), axial);
  QCOMPARE(w.phantom->count(), phantoms);
  QCOMPARE(w.data->currentIndex(), data);
}

void VolumeWindowTest::VolumeFileOpensAndSaves() {
  QTemporaryDir dir;
  // A float TIFF stack whose pages are the slices: 3 x 4 x 5, every value its own index.
  std::vector<float> values(60);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(i);
  const QString tiff = dir.filePath(QStringLiteral("ramp.tif"));
  // The sizes go in as width, height, pages, the reverse of the volume's slices, rows, columns.
  WriteFile(tiff, pelimor::files::EncodeFloatTiffPages(values, 5, 4, 3));
  VolumeWindow w;
  w.show();
  w.askOpenPath = [&](QWidget*, const QString&, const QString&) { return tiff; };
  QSignalSpy loaded(&w, &VolumeWindow::Loaded);
  w.OpenVolume();
  QVERIFY(loaded.wait(10000));
  QCOMPARE(w.Volume()->shape, (pelimor::VolumeShape{3, 4, 5}));
  QCOMPARE(w.Volume()->values[59], 59.0);
  QCOMPARE(w.phantom->currentIndex(), 4);
  QCOMPARE(w.sagittalView->Picture().size(), QSize(4, 3));
  // The coronal slice at row 2, as float TIFF: its values themselves.
  w.SetCrosshair({1, 2, 3});
  const QString slice = dir.filePath(QStringLiteral("coronal.tif"));
  w.askSavePath = [&](QWidget*, const QString&, const QString&, const QString&) { return slice; };
  w.SaveImage(w.coronalView);
  const pelimor::files::TiffPages read = pelimor::files::ReadFloatTiffPages(slice.toStdString());
  QCOMPARE(read.width, 5);
  QCOMPARE(read.height, 3);
  QCOMPARE(read.values[5 + 1], 20.0 + 10 + 1);  // slice 1, row 2, column 1
  for (const char* format : {"png", "svg", "pdf"}) {
    const QString figure = dir.filePath(QStringLiteral("figure.") + QLatin1String(format));
    // Holds figure by reference, so it is replaced on each round before SaveFigure calls it.
    w.askSavePath = [&](QWidget*, const QString&, const QString&, const QString&) {
      return figure;
    };
    w.SaveFigure();
    QVERIFY2(QFile(figure).size() > 1000, format);
  }
}

void VolumeWindowTest::CancelStopsARun() {
  VolumeWindow w;
  w.show();
  // Shared with the job, because the window counts a run as ended before the job has noticed the
  // cancel.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  // A job that never finishes by itself: it reports a step each millisecond and leaves only by
  // throwing once it sees the cancel.
  w.job = [stopped](const pelimor::ui::VolumeSetup&, pelimor::ui::VolumeControl& control) {
    for (int i = 0;; ++i) {
      control.SetStep({pelimor::ui::VolumeStep::Stage::kIterations, i, 1000000});
      if (control.Cancelled()) {
        stopped->store(true);
        throw pelimor::WorkCancelled();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Never reached, but it gives the lambda its return type.
    return pelimor::ui::VolumeOutcome{};
  };
  w.Run();
  // Waits until a step has reached the progress bar, so that the cancel meets a run in progress
  // and the status has an iteration to name.
  QVERIFY(pelimor::ui::testing::WaitUntil(
      [&] { return w.progress->format().startsWith("iteration"); }));
  QSignalSpy ended(&w, &VolumeWindow::RunEnded);
  w.cancelAction->trigger();
  // No events are processed since the trigger, so RunEnded must come from within the cancel
  // itself.
  QCOMPARE(ended.count(), 1);
  QVERIFY(!w.Running());
  QVERIFY(!w.cancel->isEnabled());
  QVERIFY2(w.status->text().startsWith(QStringLiteral("Cancelled after iteration")),
           qPrintable(w.status->text()));
  // The job stops only at its next look at the flag, hence a wait and not a plain check.
  QVERIFY(pelimor::ui::testing::WaitUntil([&] { return stopped->load(); }));
  // A real run is stopped too, and the window can run again at once.
  Configure(w, 48, 90, 2);
  w.iterations->setValue(500);
  w.job = pelimor::ui::RunVolume;
  w.Run();
  QVERIFY(pelimor::ui::testing::WaitUntil(
      [&] { return w.progress->format().startsWith("projection"); }, 20000));
  w.Cancel();
  QVERIFY(!w.Running());
  QVERIFY(w.status->text().startsWith(QStringLiteral("Cancelled during the projection")));
}

void VolumeWindowTest::ChangedSettingsMarkTheFigureUntilRun() {
  VolumeWindow w;
  w.show();
  Configure(w, 6, 3, 0);
  w.views->setValue(4);  // no figure yet: nothing to go stale
  QVERIFY(w.axialView->Note().isEmpty());
  w.Run();
  QVERIFY(WaitForEnd(w));
  w.views->setValue(5);
  w.method->setCurrentIndex(2);
  // Views change twice, yet the note must name them once, in the order views, method.
  w.views->setValue(6);
  for (const pelimor::ui::ImageView* view :
       {static_cast<pelimor::ui::ImageView*>(w.axialView), w.projectionView})
    QCOMPARE(view->Note(), QStringLiteral("stale: views, method changed"));
  w.Run();
  // The note goes as soon as the new run starts, before there is a new figure.
  QVERIFY(w.projectionView->Note().isEmpty());
  QVERIFY(WaitForEnd(w));
}

// The class with Q_OBJECT is declared in a .cpp file, so its generated moc code has to be included
// here, after the class.
QTEST_MAIN(VolumeWindowTest)
#include "volume_window_test.moc"
