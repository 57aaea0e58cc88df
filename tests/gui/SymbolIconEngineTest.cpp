/*
 * Checks the icons that SymbolIcons hands out by drawing them to pixmaps and counting or comparing
 * their pixels. Each requested square size must come back at that size in the fill colour, and the
 * outlined variant must add pixels near the outline colour. A painter on a 2x image must give the
 * same pixels as a 32-pixel pixmap. Disabled must match the style's generated pixmap and active
 * must match normal, while an unknown name gives a null icon. opaquePixels is the counter the size
 * test shares.
 */
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/SymbolIconEngine.h"
#include "app/SymbolIcons.h"

namespace vintrel {
namespace {

// Tallies from opaquePixels: each opaque pixel lands in exactly one field, and fill is checked
// before outline.
struct Count {
    int fill = 0;
    int outline = 0;
    int other = 0;
};

// Opaque pixels by colour: near fill, near outline, or anything else.
Count opaquePixels(const QImage& image, const QColor& fill, const QColor& outline) {
    Count count;
    // Near means within 20 on each of red, green and blue, with alpha ignored; (240, 10, 5) is
    // near (255, 0, 0), but (230, 0, 0) is not, since 25 is not under 20.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) < 20 && std::abs(a.green() - b.green()) < 20 &&
               std::abs(a.blue() - b.blue()) < 20;
    };
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Pixels under alpha 250 are skipped, so antialiased edges count in no field.
            if (pixel.alpha() < 250) continue;
            if (near(pixel, fill)) {
                ++count.fill;
            } else if (near(pixel, outline)) {
                ++count.outline;
            } else {
                ++count.other;
            }
        }
    }
    return count;
}

TEST(SymbolIconEngine, DrawsEachSizeAskedForListedOrNot) {
    const QColor fill(255, 0, 0);
    const QColor outline(0, 0, 255);
    const QIcon plain = SymbolIcons::icon("bolt.horizontal.circle.fill", fill);
    const QIcon outlined = SymbolIcons::outlinedIcon("bolt.horizontal.circle.fill", fill, outline);
    // The sizes 30 and 96 are not the first or last of the six listed sizes, yet each must still
    // come back at exactly that size.
    for (const int side : {16, 22, 30, 64, 96}) {
        SCOPED_TRACE(side);
        const QImage drawn = plain.pixmap(QSize(side, side)).toImage();
        ASSERT_EQ(drawn.size(), QSize(side, side));
        const Count plainCount = opaquePixels(drawn, fill, outline);
        // Something of the symbol's size, in its colour alone.
        EXPECT_GT(plainCount.fill, side * side / 8);
        // With a red fill and a blue outline the two colours never match each other under the
        // 20-per-channel test, so any outline-coloured pixel here would be a stray.
        EXPECT_EQ(plainCount.outline, 0);

        const QImage ringed = outlined.pixmap(QSize(side, side)).toImage();
        ASSERT_EQ(ringed.size(), QSize(side, side));
        const Count outlinedCount = opaquePixels(ringed, fill, outline);
        EXPECT_GT(outlinedCount.fill, side * side / 10);
        // The outline must cover more than one pixel per unit of side, so over 64 pixels at side
        // 64, while the fill threshold drops to side squared over 10.
        EXPECT_GT(outlinedCount.outline, side);
    }
    // A rectangle gets the largest square that fits.
    EXPECT_EQ(plain.actualSize(QSize(40, 24)), QSize(24, 24));
}

TEST(SymbolIconEngine, DrawsAtTheDevicesPixelsOnADenseScreen) {
    const QIcon icon = SymbolIcons::icon("stop.fill", QColor(255, 0, 0));
    // A 32-pixel image with ratio 2 makes the 16-pixel logical rect below cover 32 device pixels.
    QImage dense(32, 32, QImage::Format_ARGB32_Premultiplied);
    dense.setDevicePixelRatio(2.0);
    dense.fill(Qt::transparent);
    {
        QPainter painter(&dense);
        icon.paint(&painter, QRect(0, 0, 16, 16));
    }
    // Brought to the dense image's format and ratio, so the comparison below is between like
    // images.
    QImage sparse = icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    sparse.setDevicePixelRatio(2.0);
    // Drawn at 32 device pixels, not drawn at 16 and scaled up.
    EXPECT_EQ(dense, sparse);
}

TEST(SymbolIconEngine, DisabledLooksAsTheStyleMakesItActiveAsNormal) {
    const QColor fill(255, 0, 0);
    const QIcon icon = SymbolIcons::icon("play.fill", fill);
    const QImage normal = icon.pixmap(QSize(24, 24), QIcon::Normal).toImage();
    // Active mode must give exactly the normal pixels.
    EXPECT_EQ(icon.pixmap(QSize(24, 24), QIcon::Active).toImage(), normal);

    const QImage disabled = icon.pixmap(QSize(24, 24), QIcon::Disabled).toImage();
    // The expected disabled look is whatever the current style generates from the normal pixmap
    // with the application palette.
    QStyleOption option;
    option.palette = QApplication::palette();
    const QImage expected =
        QApplication::style()->generatedIconPixmap(QIcon::Disabled, QPixmap::fromImage(normal), &option).toImage();
    EXPECT_NE(disabled, normal);
    // Converted to the expected format first, so a difference in pixel format alone does not fail
    // the check.
    EXPECT_EQ(disabled.convertToFormat(expected.format()), expected);
    // Asking for normal again after disabled does not hand back the disabled drawing.
    EXPECT_EQ(icon.pixmap(QSize(24, 24), QIcon::Normal).toImage(), normal);
}

TEST(SymbolIconEngine, OffersTheUsualSizesAndNothingForAnUnknownName) {
    const QIcon icon = SymbolIcons::outlinedIcon("pause.circle.fill", Qt::white, Qt::black);
    const QList<QSize> sizes = icon.availableSizes();
    // Six sizes are listed, 16 first and 64 last; the ones between are not checked.
    ASSERT_EQ(sizes.size(), 6);
    EXPECT_EQ(sizes.front(), QSize(16, 16));
    EXPECT_EQ(sizes.back(), QSize(64, 64));

    // An unknown name gives a null icon in both the plain and the outlined form.
    EXPECT_TRUE(SymbolIcons::icon("no.such.symbol", Qt::white).isNull());
    EXPECT_TRUE(SymbolIcons::outlinedIcon("no.such.symbol", Qt::white, Qt::black).isNull());
}

}  // namespace
}  // namespace vintrel
