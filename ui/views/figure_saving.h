// What the windows' figures and images become as files: a figure of four image views two by
// two as SVG (text kept as text), PDF (images lossless) or PNG, and one view's image as PNG or
// as a float TIFF of its values.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QString>

#include <array>
#include <initializer_list>

#include "views/image_view.h"
#include "views/plane.h"

namespace pelimor::ui {

// Whether path ends in one of suffixes, in any case.
bool EndsWith(const QString& path, std::initializer_list<const char*> suffixes);

// The image as PNG. Throws std::runtime_error when it cannot be encoded.
QByteArray PngBytes(const QImage& image);

// "svg" or "pdf" by the path's end, else "png".
QString FigureFormatOf(const QString& path);

// The panels two by two, in a figure twice the size of the first on screen and never less
// than a readable one, as a file of format ("svg", "pdf", else PNG at twice its pixels);
// title names an SVG or PDF, font draws the axes' texts.
QByteArray FigureFileBytes(const QString& format, const std::array<const ImageView*, 4>& panels,
                           const QFont& font, const QString& title);

// An image view's picture at path: PNG, or with .tif/.tiff the plane's values rounded to
// float. False, writing nothing, when a TIFF is asked for and the plane is empty.
bool WriteImageFile(const QString& path, const QImage& picture, const Plane& plane);

}  // namespace pelimor::ui
