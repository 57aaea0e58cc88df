/*
 * Draws a bundled symbol on demand for QIcon. paint asks pixmap for a square at the device's
 * pixels, and pixmap shrinks any size to a square with actualSize. It folds Active into Normal and
 * redraws only when the side or mode differs from the one cached drawing. draw renders through
 * SymbolIcons and lets the application style derive the non-normal looks, so alternating between
 * two sizes redraws on every call.
 */
#include "app/SymbolIconEngine.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <utility>

#include "app/SymbolIcons.h"

namespace vintrel {

SymbolIconEngine::SymbolIconEngine(std::string symbolName, QColor fill, std::optional<QColor> outline)
    : symbolName_(std::move(symbolName)), fill_(fill), outline_(outline) {}

void SymbolIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) {
    // Without a paint device the ratio falls back to 1.0, so the drawing is done at logical size.
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    const int side = std::min(rect.width(), rect.height());
    // Drawn at the device's pixels and placed in the logical square: no scaling on a high-density
    // screen.
    const QPixmap image = pixmap(QSize(side, side) * ratio, mode, state);
    if (image.isNull()) return;
    // Centres the square in a non-square rect: a 40x24 rect at (0,0) gives side 24 and a top-left
    // of (8,0).
    const QPoint topLeft(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
    painter->drawPixmap(QRect(topLeft, QSize(side, side)), image);
}

QSize SymbolIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State) {
    // A negative size clamps to 0, which makes pixmap return a null pixmap.
    const int side = std::max(0, std::min(size.width(), size.height()));
    return {side, side};
}

QPixmap SymbolIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    const int side = actualSize(size, mode, state).width();
    if (side <= 0) return {};
    // Active is drawn as normal, as Qt's own icons do.
    const QIcon::Mode drawn = mode == QIcon::Active ? QIcon::Normal : mode;
    // lastSide_ starts at -1, so the first call always draws; a null last_ (a failed drawing) is
    // retried on every call.
    if (side != lastSide_ || drawn != lastMode_ || last_.isNull()) {
        last_ = draw(side, drawn);
        lastSide_ = side;
        lastMode_ = drawn;
    }
    return last_;
}

QPixmap SymbolIconEngine::draw(int side, QIcon::Mode mode) const {
    QPixmap image = outline_ ? SymbolIcons::outlinedPixmap(symbolName_, side, fill_, *outline_)
                             : SymbolIcons::pixmap(symbolName_, side, fill_);
    // A failed render or the Normal mode skips the style entirely.
    if (image.isNull() || mode == QIcon::Normal) return image;
    // Disabled and selected look as the style makes them look for every other icon.
    if (QApplication::style() == nullptr) return image;
    QStyleOption option;
    option.palette = QApplication::palette();
    const QPixmap derived = QApplication::style()->generatedIconPixmap(mode, image, &option);
    // A style that returns nothing leaves the plain drawing in place.
    return derived.isNull() ? image : derived;
}

QList<QSize> SymbolIconEngine::availableSizes(QIcon::Mode, QIcon::State) {
    QList<QSize> sizes;
    for (int side : kListedSizes) sizes.append(QSize(side, side));
    return sizes;
}

// The copy starts with an empty cache and draws on its first use.
QIconEngine* SymbolIconEngine::clone() const { return new SymbolIconEngine(symbolName_, fill_, outline_); }

QString SymbolIconEngine::key() const { return QStringLiteral("VintrelSymbolIconEngine"); }

}  // namespace vintrel
