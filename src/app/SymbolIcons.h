#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <string>
#include <string_view>

namespace vintrel {

// System symbol names, as the host's presentation rules name them ("play.fill",
// "thermometer.medium", ...), drawn from the bundled single-colour SVG icons.
class SymbolIcons {
public:
    // The resource path of the icon drawn for a symbol name; empty for a name without one.
    static QString resourcePath(std::string_view symbolName);

    // The symbol drawn at size x size device-independent pixels in one colour. An unknown name
    // gives a null pixmap.
    static QPixmap pixmap(std::string_view symbolName, int size, const QColor& color,
                          qreal devicePixelRatio = 1.0);

    // An icon of the symbol in one colour, for buttons and menus, drawn at the size it is shown at
    // (SymbolIconEngine). A null icon for an unknown name.
    static QIcon icon(std::string_view symbolName, const QColor& color);

    // The symbol in fill with a one-pixel outline around it, drawn at size x size: it reads on a
    // light panel and a dark one alike, where the panel's colour is not known (the tray). A null
    // pixmap for an unknown name.
    static QPixmap outlinedPixmap(std::string_view symbolName, int size, const QColor& fill, const QColor& outline);
    // outlinedPixmap as an icon, drawn at the size it is shown at. A null icon for an unknown name.
    static QIcon outlinedIcon(std::string_view symbolName, const QColor& fill, const QColor& outline);
};

}  // namespace vintrel
