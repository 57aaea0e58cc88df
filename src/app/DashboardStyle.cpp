/*
 * Helpers that turn the dashboard's colour values and sizes into Qt colours, fonts and style-sheet
 * text, so every widget draws from the same values.
 */
#include "app/DashboardStyle.h"

namespace vintrel::dashboard_style {

QColor color(const Rgba& rgba) { return QColor::fromRgbF(rgba.red, rgba.green, rgba.blue, rgba.alpha); }

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, opacity); }

QString css(const QColor& c) {
    // Each channel is written as Qt's 0–255 integer, alpha included. For example, white(0.30)
    // gives an alpha near 77 rather than 0.3.
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QFont font(int pixelSize, QFont::Weight weight, double letterSpacing) {
    QFont result;
    result.setPixelSize(pixelSize);
    result.setWeight(weight);
    // A spacing of zero leaves the font's default spacing alone instead of forcing absolute
    // spacing.
    if (letterSpacing != 0) {
        result.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    }
    return result;
}

QFont caption(QFont::Weight weight) { return font(11, weight); }

QString thinScrollBarCss() {
    return QStringLiteral(
               "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
               "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 24px; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
        .arg(css(white(0.30)));
}

QColor orange() { return QColor(255, 159, 10); }
QColor red() { return QColor(255, 69, 58); }

}  // namespace vintrel::dashboard_style
