#include "controls/boxes.h"

#include <QAbstractSpinBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>
#include <exception>
#include <limits>
#include <string>

#include "text/number_text.h"

namespace pelimor::ui {

namespace {

int tick_holds = 0;

// Texts longer than this are not measured (that alone would take long): no screen shows them.
constexpr qsizetype kMeasurableLength = 20000;
// Characters of a long message shown at each end of the box's own text.
constexpr qsizetype kSummaryEnd = 100;
// Room a box needs besides its text: frame, title bar, margins, the button row; beside it the
// icon and the margins.
constexpr int kBoxChrome = 160;
constexpr int kBoxSides = 100;

// Whether the box can show text in full. QMessageBox wraps a long text at half the screen's
// width, at most 500 pixels, and grows downwards without limit; a narrower guess errs on the
// safe side.
bool FitsOnScreen(const QMessageBox& box, const QString& text) {
  if (text.size() > kMeasurableLength)
    return false;
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr)
    return true;
  const QSize room = screen->availableGeometry().size();
  const int width = std::max(100, std::min(room.width() / 2, 500) - kBoxSides);
  const QFontMetrics metrics(box.font());
  const QRect bounds(0, 0, width, std::numeric_limits<int>::max() / 2);
  // The box breaks at blanks, or anywhere once a word is wider than it is.
  const int height = std::max(metrics.boundingRect(bounds, Qt::TextWordWrap, text).height(),
                              metrics.boundingRect(bounds, Qt::TextWrapAnywhere, text).height());
  return height + kBoxChrome <= room.height();
}

// The start and the end of a long text on one line; a message's point is often at its end.
QString Summary(const QString& text) {
  qsizetype head = kSummaryEnd;
  if (text[head - 1].isHighSurrogate())
    --head;
  qsizetype tail = kSummaryEnd;
  if (text[text.size() - tail].isLowSurrogate())
    --tail;
  QString summary = text.left(head) + QStringLiteral(" \u2026 ") + text.right(tail);
  for (QChar& ch : summary) {
    if (ch == u'\n' || ch == u'\r')
      ch = u' ';
  }
  return summary;
}

void RunBox(QMessageBox::Icon icon, const QString& text) {
  // No parent: Qt then centres the box on the screen, and exec() makes it application-modal.
  QMessageBox box(icon, ApplicationTitle(), QString(), QMessageBox::Ok);
  // Messages carry user text ("'<b>' is not ..."), which must never be read as markup.
  box.setTextFormat(Qt::PlainText);
  if (text.size() <= 2 * kSummaryEnd || FitsOnScreen(box, text)) {
    box.setText(text);
  } else {
    box.setText(Summary(text));
    box.setDetailedText(text);
  }
  box.exec();
}

}  // namespace

QString TitleFromExecutable(const QString& path) {
  QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.indexOf(u'.');
  if (dot >= 0)
    name.truncate(dot);
  if (name.isEmpty())
    return name;
  return name.left(1) + name.mid(1).toLower();
}

QString ApplicationTitle() {
  if (QCoreApplication::instance() == nullptr)
    return QString();
  return TitleFromExecutable(QCoreApplication::applicationFilePath());
}

void ShowMessage(const QString& text) {
  RunBox(QMessageBox::NoIcon, text);
}

void ShowErrorBox(const QString& message) {
  RunBox(QMessageBox::Critical, QString::fromStdString(WithFullStop(message.toStdString())));
}

TickHold::TickHold() {
  ++tick_holds;
}

TickHold::~TickHold() {
  --tick_holds;
}

bool TicksHeld() {
  return tick_holds > 0;
}

void SelectField(QWidget* field) {
  if (field == nullptr)
    return;
  field->window()->raise();
  field->window()->activateWindow();
  field->setFocus(Qt::OtherFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(field))
    edit->selectAll();
  else if (auto* spin = qobject_cast<QAbstractSpinBox*>(field))
    spin->selectAll();
}

void ReportCurrentFailure() {
  try {
    throw;
  } catch (const PassCancelled&) {
  } catch (const FieldError& e) {
    ShowErrorBox(QString::fromStdString(e.what()));
    SelectField(e.Field());
  } catch (const std::exception& e) {
    ShowErrorBox(QString::fromStdString(MessageOf(e)));
  } catch (...) {
    ShowErrorBox(QString());
  }
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ReportCurrentFailure();
  }
  return false;
}

}  // namespace pelimor::ui
