// The cell patterns, drawn with a seeded generator by a tiny rasteriser, against stored pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cad/FillFixtures.h"
#include "tests/cad/TinyRaster.h"

namespace quor {
namespace {

TEST(FillGolden, SeededCellPatternsMatchTheirPictures) {
    const std::vector<tKoord> outline{{1, 1}, {28, 1}, {28, 12}, {18, 19}, {10, 8}, {1, 16}};
    for (int16_t code : {10, 24, 27, 28}) {
        cadtest::OwnedPolygon p(outline, code, code == 27 ? 0.6 : 0.4);
        cadtest::TinyRaster g(240, 160, 8);
        // The modulo closes the outline: for the last of the six corners, k = 5, the line ends at
        // index 6 % 6 = 0.
        for (std::size_t k = 0; k < outline.size(); ++k) g.Line(outline[k], outline[(k + 1) % outline.size()]);
        // Each code starts a new generator from the same seed, so a picture does not depend on the
        // codes drawn before it in the loop.
        for (const auto& e : cadtest::Fill(p.e, cadtest::SeededRandom(2024))) {
            if (e.typ == CAD_CIRCLE)
                g.Circle(e.p, e.r);
            else
                g.Line(e.p, e.q);
        }
        SCOPED_TRACE("code " + std::to_string(code));
        cadtest::ExpectGolden(g, "fill_code" + std::to_string(code) + ".png");
    }
}

}  // namespace
}  // namespace quor
