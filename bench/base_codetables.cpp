// Per-field text decoding of old master-data records and the tolerant double comparison, with the
// system converter and a plain comparison as references in the same run.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cmath>
#include <string>

#include "base/Basics.CodeTables.h"
#include "base/Quor.Math.h"

namespace {

// An 80-byte designation field: mostly ASCII with a few OEM umlauts.
std::string OemField() {
    // The literal is split after \xe1 because a hex escape takes in every hex digit that follows,
    // so the e would become part of it.
    std::string s = "Fl\x81gelrahmen Aluminium gr\x94\xe1" "e 80 mm, T\x81r mit Schlie\xe1zylinder ";
    s.resize(80, ' ');
    return s;
}

// The same text with its five non-ASCII letters at two bytes each: 65 bytes plus 15 spaces,
// against 60 plus 20 in OemField, so both fields are 80 bytes long.
std::string Utf8Field() {
    std::string s = "Flügelrahmen Aluminium größe 80 mm, Tür mit Schließzylinder ";
    s.resize(80, ' ');
    return s;
}

void BM_DecodeFileTextOem(benchmark::State& state) {
    const std::string f = OemField();
    for (auto _ : state) benchmark::DoNotOptimize(quor::DecodeFileTextOem(f));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size()));
}
BENCHMARK(BM_DecodeFileTextOem);

void BM_DecodeFileTextUtf8(benchmark::State& state) {
    const std::string f = Utf8Field();
    for (auto _ : state) benchmark::DoNotOptimize(quor::DecodeFileTextOem(f));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size()));
}
BENCHMARK(BM_DecodeFileTextUtf8);

void BM_StrToOemText(benchmark::State& state) {
    // Decoded once before the loop, so that only the way back to OEM is timed.
    const std::string t = quor::OemTextToStr(OemField());
    std::string out;
    for (auto _ : state) {
        quor::StrToOemText(t, false, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_StrToOemText);

// Reference: the system converter on the same bytes (code page 850, a comparable table).
void BM_IconvCp850(benchmark::State& state) {
    const std::string f = OemField();
    iconv_t cd = iconv_open("UTF-8", "CP850");
    // Each input byte gives one character of at most four UTF-8 bytes, so 320 bytes are enough for
    // the 80.
    std::string out(f.size() * 4, '\0');
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(f.data());
        // iconv advances both pointers and counts both lengths down, so they are set anew in each
        // round; 320 minus outLeft is the length written.
        size_t inLeft = f.size(), outLeft = out.size();
        char* o = out.data();
        iconv(cd, &in, &inLeft, &o, &outLeft);
        benchmark::DoNotOptimize(std::string(out.data(), out.size() - outLeft));
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size()));
}
BENCHMARK(BM_IconvCp850);

void BM_TolerantEquals(benchmark::State& state) {
    double a = 1.0, b = 1.000001;
    for (auto _ : state) {
        // Makes the compiler assume that a may have changed, so the comparison is not folded into
        // a constant.
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(quor::TDoubleTools::Equals(a, b));
    }
}
BENCHMARK(BM_TolerantEquals);

void BM_PlainEquals(benchmark::State& state) {
    double a = 1.0, b = 1.000001;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        // The difference of 0.000001 is below the limit of 0.00001, so the result is true.
        benchmark::DoNotOptimize(std::fabs(a - b) < 0.00001);
    }
}
BENCHMARK(BM_PlainEquals);

}  // namespace

BENCHMARK_MAIN();
