#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include "app/HostStatusPresentation.h"

namespace vintrel::dashboard_style {

// The sRGB colour as Qt draws it.
QColor color(const Rgba& rgba);
// White at an opacity (0...1).
QColor white(double opacity);
// A CSS colour for style sheets: "rgba(r, g, b, a)".
QString css(const QColor& color);

// A system font at a pixel size and weight, with letter spacing in pixels.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal, double letterSpacing = 0);
// The caption font (small secondary text).
QFont caption(QFont::Weight weight = QFont::Normal);

// A thin vertical scroll bar in the panel's colours, as a style sheet for a QScrollBar (the
// platform's grey trough does not belong on the dark panel).
QString thinScrollBarCss();

// Semantic colours of the dashboard.
QColor orange();
QColor red();

}  // namespace vintrel::dashboard_style
