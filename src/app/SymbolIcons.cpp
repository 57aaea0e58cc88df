/*
 * Maps symbol names to bundled SVG resources through one table and renders them. resourcePath
 * registers the resources once and then looks the name up. pixmap renders the SVG into a
 * transparent square and tints it, and outlinedPixmap layers two such renders into an outlined
 * symbol. icon and outlinedIcon check the name up front and leave the drawing to SymbolIconEngine,
 * which calls back into pixmap or outlinedPixmap at each requested size.
 */
#include "app/SymbolIcons.h"

#include <QPainter>
#include <QSvgRenderer>

#include <mutex>
#include <utility>

#include "app/SymbolIconEngine.h"

// The icons are compiled into this static library; their registration must be pulled in by hand.
static void registerBundledSymbols() {
    static std::once_flag once;
    // call_once registers the resources exactly once, even when the first lookups come from
    // several threads.
    std::call_once(once, [] { Q_INIT_RESOURCE(icons); });
}

namespace vintrel {

namespace {

// The one table from symbol names to bundled icons. Each icon carries the symbol's meaning;
// the ".fill" and outline variants differ where the difference is visible at small sizes.
constexpr std::pair<std::string_view, std::string_view> kSymbolTable[] = {
    {"play.fill", "play.svg"},
    {"pause.fill", "pause.svg"},
    {"stop.fill", "stop.svg"},
    {"pause.circle.fill", "pause-circle-fill.svg"},
    {"gearshape.fill", "gear.svg"},
    {"gearshape", "gear.svg"},
    {"thermometer.low", "thermometer-low.svg"},
    {"thermometer.medium", "thermometer-medium.svg"},
    {"thermometer.high", "thermometer-high.svg"},
    {"flame.fill", "flame.svg"},
    {"bolt.horizontal.circle", "bolt-circle.svg"},
    {"bolt.horizontal.circle.fill", "bolt-circle-fill.svg"},
    {"exclamationmark.triangle.fill", "exclamation-triangle.svg"},
    {"checkmark.circle.fill", "checkmark-circle-fill.svg"},
    {"xmark.circle.fill", "xmark-circle-fill.svg"},
    {"arrow.triangle.2.circlepath", "arrow-circlepath.svg"},
    {"arrow.clockwise", "arrow-clockwise.svg"},
    {"clock", "clock.svg"},
    {"circle.dashed", "circle-dashed.svg"},
    {"globe", "globe.svg"},
    {"macwindow", "macwindow.svg"},
    {"power", "power.svg"},
    {"key.slash", "key-slash.svg"},
    {"minus.circle", "minus-circle.svg"},
};

}  // namespace

QString SymbolIcons::resourcePath(std::string_view symbolName) {
    registerBundledSymbols();
    // Linear scan where the first match wins; several names may share one file, as both gearshape
    // names do.
    for (const auto& [name, file] : kSymbolTable) {
        if (name == symbolName) {
            // For example "play.fill" gives ":/symbols/play.svg".
            return QStringLiteral(":/symbols/") + QString::fromUtf8(file.data(), static_cast<qsizetype>(file.size()));
        }
    }
    // An unmatched name gives a null string, which every caller tests with isEmpty.
    return {};
}

QPixmap SymbolIcons::pixmap(std::string_view symbolName, int size, const QColor& color,
                            qreal devicePixelRatio) {
    const QString path = resourcePath(symbolName);
    if (path.isEmpty()) {
        return {};
    }
    QSvgRenderer renderer(path);
    // A resource that does not parse as SVG also gives a null pixmap.
    if (!renderer.isValid()) {
        return {};
    }
    // The canvas is sized in device pixels: size 16 at ratio 1.5 gives a 24-pixel square.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap image(pixels, pixels);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The SVG is stretched to fill the whole square, whatever its own view box.
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        // The icons are drawn in black: recolour every painted pixel, keeping its coverage.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    // With the ratio set, the pixmap's logical size is size again, so painters place it as a size
    // x size image.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QIcon SymbolIcons::icon(std::string_view symbolName, const QColor& color) {
    // The name is checked here so that an unknown symbol gives a null icon rather than an engine
    // that draws nothing.
    if (resourcePath(symbolName).isEmpty()) return {};
    return QIcon(new SymbolIconEngine(std::string(symbolName), color, std::nullopt));
}

QPixmap SymbolIcons::outlinedPixmap(std::string_view symbolName, int size, const QColor& fill, const QColor& outline) {
    // The symbol keeps a pixel free on every side for the outline.
    const QPixmap shape = pixmap(symbolName, size - 2, outline);
    const QPixmap body = pixmap(symbolName, size - 2, fill);
    if (shape.isNull() || body.isNull()) {
        return {};
    }
    QPixmap image(size, size);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        // The outline-coloured shape is stamped at the eight offsets around (1,1), leaving a
        // one-pixel ring beyond its edge.
        for (int dy = 0; dy <= 2; ++dy) {
            for (int dx = 0; dx <= 2; ++dx) {
                if (dx != 1 || dy != 1) painter.drawPixmap(dx, dy, shape);
            }
        }
        // The fill is drawn last, so it covers the outline stamps inside the symbol and leaves
        // only the ring visible.
        painter.drawPixmap(1, 1, body);
    }
    return image;
}

QIcon SymbolIcons::outlinedIcon(std::string_view symbolName, const QColor& fill, const QColor& outline) {
    if (resourcePath(symbolName).isEmpty()) return {};
    return QIcon(new SymbolIconEngine(std::string(symbolName), fill, outline));
}

}  // namespace vintrel
