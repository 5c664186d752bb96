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

// 2 KiB that compress like a drawing: words of a small vocabulary with numbers.
inline std::string Drawing(std::mt19937& rng, int i) {
    static const char* words[] = {"LINE", "ARC", "TEXT", "LAYER", "POLY", "HATCH", "BLOCK", "INSERT"};
    std::string s = "DRAWING " + std::to_string(i) + "\n";
    while (s.size() < 2048) {
        s += words[rng() % 8];
        s += ' ' + std::to_string(rng() % 100000) + ' ' + std::to_string(rng() % 100000) + '\n';
    }
    s.resize(2048);
    return s;
}

inline std::string Key(int i) { return "ART" + std::to_string(100000 + i); }

}  // namespace quor::bench
