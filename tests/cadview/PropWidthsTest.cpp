// The width table of the proportional stroke font, regenerated from Liberation Sans through Qt's
// font metrics: every advance at 100 points and 96 pixels per inch, for the four styles and the
// printable codes 0..255 read as Latin-1, must match the checked-in whole pixels within the one
// pixel that hinting moves them by.
#include <gtest/gtest.h>

#include <QFont>
#include <QRawFont>
#include <QString>
#include <cmath>

#include "cad/VecText.h"
#include "support/UiTest.h"

namespace quor {
namespace {

TEST(PropWidths, TableIsLiberationSansThroughQtMetrics) {
    test::EnsureUi();
    const char* files[4] = {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf", "LiberationSans-Italic.ttf",
                            "LiberationSans-BoldItalic.ttf"};
    for (int style = 0; style < 4; ++style) {
        const QRawFont font(QString("/usr/share/fonts/truetype/liberation/") + files[style], 100.0 * 96 / 72,
                            QFont::PreferNoHinting);
        ASSERT_TRUE(font.isValid()) << files[style];
        int compared = 0;
        for (int c = 32; c < 256; ++c) {
            if (c >= 127 && c < 160) continue;  // control codes: no glyph of their own
            const QList<quint32> glyphs = font.glyphIndexesForString(QString(QChar(c)));
            ASSERT_EQ(glyphs.size(), 1) << c;
            const double advance = font.advancesForGlyphIndexes(glyphs).front().x();
            EXPECT_LE(std::fabs(advance - vectext_data::cPropWidthPixels[style][c]), 1.0)
                << "style " << style << " code " << c << ": Qt " << advance;
            ++compared;
        }
        EXPECT_EQ(compared, 191);
    }
}

}  // namespace
}  // namespace quor
