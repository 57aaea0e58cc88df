#pragma once

#include <QColor>
#include <QIconEngine>
#include <QPixmap>
#include <QSize>

#include <optional>
#include <string>

namespace vintrel {

// Draws a bundled symbol at whatever size it is asked for, when it is asked for, instead of
// keeping a pixmap of every usual size for the life of the icon: a tray or a menu shows one or two
// sizes. Only the last drawing is kept, so a repaint at the same size draws nothing again.
class SymbolIconEngine : public QIconEngine {
public:
    // The symbol in fill; with an outline colour, it carries a one-pixel outline of it (see
    // SymbolIcons::outlinedPixmap). The symbol name must have a bundled icon.
    SymbolIconEngine(std::string symbolName, QColor fill, std::optional<QColor> outline);

    // The sizes a caller that wants a list (the D-Bus tray) is offered; any other size is drawn too.
    static constexpr int kListedSizes[] = {16, 22, 24, 32, 48, 64};

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    // A square as large as fits in size.
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    // The symbol drawn at actualSize; the disabled and selected modes as the style derives them.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;

private:
    QPixmap draw(int side, QIcon::Mode mode) const;

    std::string symbolName_;
    QColor fill_;
    std::optional<QColor> outline_;
    // The last drawing and what it was drawn for.
    QPixmap last_;
    int lastSide_ = -1;
    QIcon::Mode lastMode_ = QIcon::Normal;
};

}  // namespace vintrel
