// The cell patterns, drawn with a seeded generator by a tiny rasteriser, against stored pictures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cad/CAD.Routines.h"
#include "tests/cad/FillFixtures.h"

namespace quor {
namespace {

constexpr int cWidth = 240, cHeight = 160;
constexpr double cScale = 8;  // pixels per drawing unit

struct Gray {
    std::vector<uint8_t> px = std::vector<uint8_t>(cWidth * cHeight, 255);
    void Set(double x, double y) {
        const int ix = static_cast<int>(std::lround(x * cScale)), iy = cHeight - 1 - static_cast<int>(std::lround(y * cScale));
        if (ix >= 0 && ix < cWidth && iy >= 0 && iy < cHeight) px[iy * cWidth + ix] = 0;
    }
    void Line(const tKoord& a, const tKoord& b) {
        const int n = std::max(1, static_cast<int>(std::ceil(std::hypot(b.X - a.X, b.Y - a.Y) * cScale * 2)));
        for (int k = 0; k <= n; ++k) Set(a.X + (b.X - a.X) * k / n, a.Y + (b.Y - a.Y) * k / n);
    }
    void Circle(const tKoord& c, double r) {
        for (int k = 0; k < 64; ++k) Set(c.X + r * std::cos(k * cPi / 32), c.Y + r * std::sin(k * cPi / 32));
    }
};

void Chunk(std::string& out, const char* type, const std::string& data) {
    const uint32_t len = static_cast<uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((len >> s) & 0xFF));
    std::string body = std::string(type, 4) + data;
    out += body;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((crc >> s) & 0xFF));
}

// 8-bit greyscale PNG, filter 0 on every row.
std::string EncodePng(const Gray& g) {
    std::string raw;
    for (int y = 0; y < cHeight; ++y) {
        raw.push_back(0);
        raw.append(reinterpret_cast<const char*>(&g.px[y * cWidth]), cWidth);
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
    z.resize(size);
    std::string ihdr;
    for (uint32_t v : {uint32_t(cWidth), uint32_t(cHeight)})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<char>((v >> s) & 0xFF));
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // depth 8, greyscale, deflate, filter 0, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", "");
    return png;
}

// The pixels of a PNG written by EncodePng (IDAT inflated, filter bytes dropped).
std::vector<uint8_t> DecodePng(const std::string& png) {
    std::string z;
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        uint32_t len = 0;
        for (int k = 0; k < 4; ++k) len = (len << 8) | static_cast<uint8_t>(png[pos + k]);
        if (png.compare(pos + 4, 4, "IDAT") == 0) z += png.substr(pos + 8, len);
        pos += 12 + len;
    }
    std::string raw((cWidth + 1) * cHeight, '\0');
    uLongf size = static_cast<uLongf>(raw.size());
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(z.data()), z.size()) != Z_OK)
        return {};
    std::vector<uint8_t> px;
    for (int y = 0; y < cHeight; ++y) px.insert(px.end(), raw.begin() + y * (cWidth + 1) + 1, raw.begin() + (y + 1) * (cWidth + 1));
    return px;
}

TEST(FillGolden, SeededCellPatternsMatchTheirPictures) {
    const std::vector<tKoord> outline{{1, 1}, {28, 1}, {28, 12}, {18, 19}, {10, 8}, {1, 16}};
    for (int16_t code : {10, 24, 27, 28}) {
        cadtest::OwnedPolygon p(outline, code, code == 27 ? 0.6 : 0.4);
        Gray g;
        for (std::size_t k = 0; k < outline.size(); ++k) g.Line(outline[k], outline[(k + 1) % outline.size()]);
        for (const auto& e : cadtest::Fill(p.e, cadtest::SeededRandom(2024))) {
            if (e.typ == CAD_CIRCLE)
                g.Circle(e.p, e.r);
            else
                g.Line(e.p, e.q);
        }
        const std::string png = EncodePng(g);
        const std::filesystem::path golden =
            std::filesystem::path(QUOR_TEST_SOURCE_DIR) / "cad" / "goldens" / ("fill_code" + std::to_string(code) + ".png");
        if (std::getenv("QUOR_UPDATE_GOLDENS")) std::ofstream(golden, std::ios::binary) << png;
        std::ifstream in(golden, std::ios::binary);
        ASSERT_TRUE(in) << golden;
        const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::vector<uint8_t> want = DecodePng(stored);
        ASSERT_EQ(want.size(), g.px.size()) << golden;
        EXPECT_TRUE(want == g.px) << "code " << code << " differs from " << golden;
    }
}

}  // namespace
}  // namespace quor
