/*
 * Turns splitter primitives into black pixels on white and checks the result against a stored
 * picture. Primitive picks the shape, the shape routines step along their outlines, and each point
 * ends in Set, the one place that scales, flips and clips. ExpectGolden then compares decoded
 * pixels, not file bytes, so a different compression of the same picture still matches. DecodePng
 * undoes just what EncodePng writes, so a change of row layout or filter has to be made in both.
 */
#pragma once
// A tiny greyscale rasteriser for golden pictures of drawing output (no fonts, no platform), the
// PNG form it is stored in, and the strict comparison with a stored picture. Set the environment
// variable QUOR_UPDATE_GOLDENS to rewrite the stored pictures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cad/CAD.Definitions.h"
#include "cad/CAD.Routines.h"

namespace quor::cadtest {

struct TinyRaster {
    int width, height;
    double scale;  // pixels per drawing unit; drawing (0, 0) is the bottom-left pixel
    // Stored row by row with the top row first, 255 for white and 0 for black. There are no shades
    // between, and drawing over a pixel again changes nothing.
    std::vector<uint8_t> px;

    TinyRaster(int w, int h, double s) : width(w), height(h), scale(s), px(static_cast<std::size_t>(w * h), 255) {}

    void Set(double x, double y) {
        const int ix = static_cast<int>(std::lround(x * scale));
        // Drawing y grows upward but rows count downward. With height 100 and scale 2, y = 0 lands
        // in row 99 and y = 10 in row 79. Points outside the picture are dropped below, so shapes
        // may run over its edge.
        const int iy = height - 1 - static_cast<int>(std::lround(y * scale));
        if (ix >= 0 && ix < width && iy >= 0 && iy < height) px[static_cast<std::size_t>(iy * width + ix)] = 0;
    }
    void Line(const tKoord& a, const tKoord& b) {
        // Two steps per pixel of length leave no gaps: 3 units at scale 2 give 12 steps of half a
        // pixel. The minimum of 1 keeps the division by n valid when both ends coincide.
        const int n = std::max(1, static_cast<int>(std::ceil(std::hypot(b.X - a.X, b.Y - a.Y) * scale * 2)));
        for (int k = 0; k <= n; ++k) Set(a.X + (b.X - a.X) * k / n, a.Y + (b.Y - a.Y) * k / n);
    }
    void Circle(const tKoord& c, double r) {
        // The number of points is fixed at 64, so their spacing grows with the radius; at a radius
        // of 10 pixels they are about one pixel apart.
        for (int k = 0; k < 64; ++k) Set(c.X + r * std::cos(k * cPi / 32), c.Y + r * std::sin(k * cPi / 32));
    }
    // Clockwise for a positive sweep.
    void Arc(const tKoord& c, const tKoord& start, double sweep) {
        const double r = std::hypot(start.X - c.X, start.Y - c.Y);
        // The steps follow the arc length, so half a turn at radius 5 and scale 2 takes 63. The
        // sweep may be negative, hence the absolute value.
        const int n = std::max(2, static_cast<int>(std::ceil(std::fabs(sweep) * r * scale * 2)));
        for (int k = 0; k <= n; ++k) {
            tKoord p;
            // Each point is turned from the start and not from the point before it, so rounding
            // errors do not add up along the arc.
            RotateKoordAbout(c, start, p, sweep * k / n);
            Set(p.X, p.Y);
        }
    }
    // One primitive of the splitter: lines, circles, arcs, arrows (three lines) and bars (outline).
    void Primitive(const tCadRealEnt& h) {
        // The fields change meaning with the kind: p1 is the start point of an arc but holds
        // length and thickness for a bar, and winkel is a sweep for one and a direction for the
        // other.
        switch (h.typ) {
            case CAD_CIRCLE: Circle(h.p0, h.radius); break;
            case CAD_ARC: Arc(h.p0, h.p1, h.winkel); break;
            case CAD_ARROW: {
                // The factor is 1 / cos(7.5 degrees), and cPi / 24 is 7.5 degrees. The barbs
                // therefore reach exactly groesse along the axis: for 10 the sides are 10.086
                // long.
                const double s = 1.008628961 * h.groesse;
                const tKoord b1{h.p0.X + s * std::cos(h.winkel - cPi / 24), h.p0.Y + s * std::sin(h.winkel - cPi / 24)};
                const tKoord b2{h.p0.X + s * std::cos(h.winkel + cPi / 24), h.p0.Y + s * std::sin(h.winkel + cPi / 24)};
                Line(h.p0, b1);
                Line(h.p0, b2);
                Line(b1, b2);
                break;
            }
            case CAD_BAR: {
                // The angle of a bar runs clockwise, hence the minus. The thickness goes to the
                // right of the direction: with angle 0, length 5 and thickness 1 from (0, 0), the
                // corners are (5, 0), (5, -1) and (0, -1).
                const double ux = std::cos(-h.winkel), uy = std::sin(-h.winkel);
                const double L = h.p1.X, T = h.p1.Y;
                const tKoord a = h.p0, b{a.X + L * ux, a.Y + L * uy};
                const tKoord c{b.X + T * uy, b.Y - T * ux}, d{a.X + T * uy, a.Y - T * ux};
                Line(a, b);
                Line(b, c);
                Line(c, d);
                Line(d, a);
                break;
            }
            default: Line(h.p0, h.p1); break;
        }
    }
};

namespace tinyraster_detail {

inline void Chunk(std::string& out, const char* type, const std::string& data) {
    const uint32_t len = static_cast<uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((len >> s) & 0xFF));
    // The checksum covers type and data, but the length written above counts the data alone. The
    // type must have four characters.
    std::string body = std::string(type, 4) + data;
    out += body;
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((crc >> s) & 0xFF));
}

}  // namespace tinyraster_detail

// 8-bit greyscale PNG, filter 0 on every row.
inline std::string EncodePng(const TinyRaster& g) {
    std::string raw;
    for (int y = 0; y < g.height; ++y) {
        raw.push_back(0);
        raw.append(reinterpret_cast<const char*>(&g.px[static_cast<std::size_t>(y * g.width)]), static_cast<std::size_t>(g.width));
    }
    // The bound covers the worst case, so the buffer is large enough. The call then sets size to
    // the bytes really used, and the resize cuts off the rest.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
    z.resize(size);
    std::string ihdr;
    for (uint32_t v : {uint32_t(g.width), uint32_t(g.height)})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<char>((v >> s) & 0xFF));
    // The explicit length is needed because the literal contains zero bytes and would otherwise
    // end after the first one.
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // depth 8, greyscale, deflate, filter 0, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    tinyraster_detail::Chunk(png, "IHDR", ihdr);
    tinyraster_detail::Chunk(png, "IDAT", z);
    tinyraster_detail::Chunk(png, "IEND", "");
    return png;
}

// The pixels of a PNG written by EncodePng (IDAT inflated, filter bytes dropped); empty when it
// does not hold width x height pixels.
inline std::vector<uint8_t> DecodePng(const std::string& png, int width, int height) {
    std::string z;
    // Starts after the 8-byte signature. The 12 bytes besides the data are length, type and
    // checksum; the checksum is skipped without being checked.
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        uint32_t len = 0;
        for (int k = 0; k < 4; ++k) len = (len << 8) | static_cast<uint8_t>(png[pos + k]);
        if (png.compare(pos + 4, 4, "IDAT") == 0) z += png.substr(pos + 8, len);
        pos += 12 + len;
    }
    const std::size_t stride = static_cast<std::size_t>(width) + 1;
    std::string raw(stride * static_cast<std::size_t>(height), '\0');
    // The buffer has exactly the expected size, so a larger picture fails to inflate and a smaller
    // one fails the size check; both return empty.
    uLongf size = static_cast<uLongf>(raw.size());
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(z.data()), z.size()) !=
            Z_OK ||
        size != raw.size())
        return {};
    std::vector<uint8_t> px;
    for (int y = 0; y < height; ++y)
        px.insert(px.end(), raw.begin() + static_cast<std::ptrdiff_t>(y * stride + 1),
                  raw.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride));
    return px;
}

// Strict comparison with tests/cad/goldens/<name>.
inline void ExpectGolden(const TinyRaster& g, const std::string& name) {
    const std::filesystem::path golden = std::filesystem::path(QUOR_TEST_SOURCE_DIR) / "cad" / "goldens" / name;
    // The temporary stream is closed at the end of this statement, so the read below sees the
    // complete file. A rewritten picture is therefore still read back and compared.
    if (std::getenv("QUOR_UPDATE_GOLDENS")) std::ofstream(golden, std::ios::binary) << EncodePng(g);
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden;
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<uint8_t> want = DecodePng(stored, g.width, g.height);
    // Has to come before the count, which indexes px by position in want; an undecodable picture,
    // returned as empty, stops here.
    ASSERT_EQ(want.size(), g.px.size()) << golden;
    // The lambda carries its own index into px, so it relies on want being visited in order.
    const auto differ = std::count_if(want.begin(), want.end(), [&, i = std::size_t{0}](uint8_t w) mutable {
        return w != g.px[i++];
    });
    EXPECT_EQ(differ, 0) << "pixels differ from " << golden;
}

}  // namespace quor::cadtest
