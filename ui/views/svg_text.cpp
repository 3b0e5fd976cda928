/*
 * Scans the SVG once for text elements, holding the latest one back in open until the next match
 * shows whether it continues the run. Text between separate elements is copied unchanged, while
 * white space between merged ones is dropped. The held element keeps its own attributes and x, and
 * only its contents grow.
 */
#include "views/svg_text.h"

#include <QRegularExpression>
#include <QString>

namespace pelimor::ui {

QByteArray JoinTextRuns(const QByteArray& svg) {
  const QString text = QString::fromUtf8(svg);
  // Contents hold no '<': the writer escapes it.
  static const QRegularExpression element(
      QStringLiteral(R"re(<text ([^>]*?) x="([^"]*)" y="([^"]*)"([^>]*)>([^<]*)</text>)re"));
  QString out;
  out.reserve(text.size());
  qsizetype copied = 0;          // text[0, copied) is in out or merged
  QRegularExpressionMatch open;  // the element being extended, not yet written
  QString joined;
  const auto flush = [&] {
    if (!open.hasMatch())
      return;
    out += QStringLiteral("<text %1 x=\"%2\" y=\"%3\"%4>%5</text>")
               .arg(open.captured(1), open.captured(2), open.captured(3), open.captured(4), joined);
    open = {};
  };
  for (const QRegularExpressionMatch& match : element.globalMatch(text)) {
    const bool follows =
        open.hasMatch() && text.mid(copied, match.capturedStart() - copied).trimmed().isEmpty() &&
        match.captured(1) == open.captured(1) && match.captured(3) == open.captured(3) &&
        match.captured(4) == open.captured(4);
    if (follows) {
      joined += match.captured(5);
    } else {
      // The held element must go out before the gap that follows it, or the document order would
      // change.
      flush();
      out += text.mid(copied, match.capturedStart() - copied);
      open = match;
      joined = match.captured(5);
    }
    copied = match.capturedEnd();
  }
  // The last element is still held when the matches run out.
  flush();
  out += text.mid(copied);
  return out.toUtf8();
}

}  // namespace pelimor::ui
