/*
 * Checks that every name in kUsedSymbols renders at 32 pixels in pure red as a visible shape with
 * no opaque pixel of another colour. It also checks that an unknown name gives an empty resource
 * path and a null pixmap.
 */
#include <QImage>

#include <gtest/gtest.h>

#include "app/SymbolIcons.h"

namespace vintrel {
namespace {

// Every symbol name the panel, the dashboard, the thermal rows and the benchmark card use.
const char* const kUsedSymbols[] = {
    "bolt.horizontal.circle", "bolt.horizontal.circle.fill", "pause.circle.fill",
    "exclamationmark.triangle.fill", "thermometer.low", "thermometer.medium", "thermometer.high",
    "flame.fill", "gearshape.fill", "play.fill", "pause.fill", "checkmark.circle.fill", "key.slash", "minus.circle",
    "xmark.circle.fill", "arrow.triangle.2.circlepath", "clock", "circle.dashed",
};

TEST(SymbolIcons, EveryUsedSymbolDrawsInTheRequestedColour) {
    for (const char* name : kUsedSymbols) {
        SCOPED_TRACE(name);
        const QPixmap pixmap = SymbolIcons::pixmap(name, 32, QColor(255, 0, 0));
        ASSERT_FALSE(pixmap.isNull());
        const QImage image = pixmap.toImage();
        int painted = 0;
        int offColour = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only pixels above alpha 200 count, so antialiased edges may blend freely.
                if (pixel.alpha() > 200) {
                    ++painted;
                    // An opaque pixel is off-colour when its red is below 240 or its green or blue
                    // is above 15; (235, 0, 0) would fail.
                    offColour += (pixel.red() < 240 || pixel.green() > 15 || pixel.blue() > 15) ? 1 : 0;
                }
            }
        }
        EXPECT_GT(painted, 20);  // something visible was drawn
        EXPECT_EQ(offColour, 0);
    }
}

TEST(SymbolIcons, AnUnknownNameHasNoIcon) {
    EXPECT_TRUE(SymbolIcons::resourcePath("no.such.symbol").isEmpty());
    EXPECT_TRUE(SymbolIcons::pixmap("no.such.symbol", 16, Qt::white).isNull());
}

}  // namespace
}  // namespace vintrel
