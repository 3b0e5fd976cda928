// Qt's SVG writer puts a text in one <text> element per script run, each placed by Qt's own
// font metrics: "Angle θ (degrees)" becomes "Angle ", "θ (" and "degrees)", which another
// renderer spaces apart. This joins such runs again.
#pragma once

#include <QByteArray>

namespace pelimor::ui {

// Each run of <text> elements that follow one another with nothing but white space between
// them, on the same baseline y with the same attributes otherwise, becomes one element at the
// first one's x with their contents in order. Everything else stays byte for byte.
QByteArray JoinTextRuns(const QByteArray& svg);

}  // namespace pelimor::ui
