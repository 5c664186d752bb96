#pragma once
// Drawings and keys for the drawing-container benches.
#include <chrono>
#include <random>
#include <string>

namespace quor::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// 2 KiB (or `bytes`) that compress like a drawing: words of a small vocabulary with numbers.
inline std::string Drawing(std::mt19937& rng, int i, std::size_t bytes = 2048) {
    static const char* words[] = {"LINE", "ARC", "TEXT", "LAYER", "POLY", "HATCH", "BLOCK", "INSERT"};
    std::string s = "DRAWING " + std::to_string(i) + "\n";
    while (s.size() < bytes) {
        s += words[rng() % 8];
        s += ' ' + std::to_string(rng() % 100000) + ' ' + std::to_string(rng() % 100000) + '\n';
    }
    s.resize(bytes);
    return s;
}

// 60 KB as a real drawing has them: 42 KB of drawing text and an 18-KB preview that does not
// compress (zipped, about 60 % of its size).
inline std::string RealDrawing(std::mt19937& rng, int i) {
    std::string s = Drawing(rng, i, 42 * 1024);
    while (s.size() < 60 * 1024) s += static_cast<char>(rng());
    return s;
}

inline std::string Key(int i) { return "ART" + std::to_string(100000 + i); }

}  // namespace quor::bench
