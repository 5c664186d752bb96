// The drawing model's stream format and extent: load and save of a 200,000-entity mixed drawing
// (entities/s and MB/s) beside a plain read and a plain copy of the same bytes, and an extent
// update over the 200,000 entities.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cad/CadArray.h"
#include "platform/os/Streams.h"
#include "tests/cad/CadFixtures.h"

using namespace quor;

namespace {

// Serves as the loop count of MixedDrawing and as the item count behind the rates, so a change
// here keeps them in step.
constexpr int32_t kEntities = 200000;

// Lines, arcs, circles, markers, polygons of 8 points, texts and dimensions, in the proportions
// of a facade drawing.
std::unique_ptr<tCadArray> MixedDrawing() {
    auto a = std::make_unique<tCadArray>("BENCH");
    for (int32_t i = 0; i < kEntities; ++i) {
        // Spreads the entities over 1,000 columns and 200 rows; i / 1000 is an integer division,
        // so i = 1234 gives x = 234 * 1.5 = 351 and y = 1 * 2.5 = 2.5.
        const double x = (i % 1000) * 1.5, y = (i / 1000) * 2.5;
        // Out of 20 entities in a row, 10 are lines, 2 arcs, 2 circles, 1 a marker, 3 polygons, 1
        // a text and 1 a dimension.
        const int kind = i % 20;
        tCadRealEnt h;
        tCadExtraEnt e;
        if (kind < 10) {
            h = cadtest::Line(x, y, x + 1, y + 0.5);
        } else if (kind < 12) {
            InitCadEnt(h, CAD_ARC, 3, 2);
            h.p0 = {x, y};
            h.p1 = {x + 1, y};
            h.winkel = 1.2;
        } else if (kind < 14) {
            InitCadEnt(h, CAD_CIRCLE, 3, 3);
            h.p0 = {x, y};
            h.radius = 0.4;
        } else if (kind < 15) {
            InitCadEnt(h, CAD_MARKER, 3, 4);
            h.p0 = {x, y};
            h.vpnr = 1;
        } else if (kind < 18) {
            h = cadtest::Extended();
            e.SetKind(EX_POLYGON);
            e.polygon.startp = {x, y};
            e.polygon.poly = new tPolyPointList;
            // A zigzag: x moves on by 0.1 per point while y alternates between 0 and 0.3 above the
            // base; the point for k = 0 repeats startp.
            for (int k = 0; k < 8; ++k) e.polygon.poly->push_back({0, x + k * 0.1, y + (k % 2) * 0.3, 0});
            e.polygon.filltype = 3;
            e.polygon.filldist = 0.5;
        } else if (kind < 19) {
            h = cadtest::Extended();
            e.SetKind(EX_TEXT);
            e.text.txtp = {x, y};
            e.text.txtstr.Set("Pos. 12 Fenster");
            e.text.txtf_h = 2.5f;
        } else {
            h = cadtest::Extended();
            e.SetKind(EX_DIMLINEAR);
            e.dimension.lin1b = {x, y};
            e.dimension.lin2b = {x + 1, y};
            e.dimension.bemp = {x + 0.5, y + 0.5};
            e.dimension.bemlage = 1;
            e.dimension.bemastr.Set("1000");
        }
        // Set after the branches, because several of them assign the whole of h and would
        // overwrite it.
        h.block = i;
        a->AddEnt(h, e);
    }
    return a;
}

struct Shared {
    // Has to stand before bytes: members are initialised in the order of declaration, and saving
    // needs the finished drawing.
    std::unique_ptr<tCadArray> drawing = MixedDrawing();
    std::vector<uint8_t> bytes = cadtest::Save(*drawing);
};

Shared& Data() {
    // Built by the first caller and then shared; the benchmarks call Data() ahead of their timed
    // loops, so building and saving the drawing stay out of the figures.
    static Shared s;
    return s;
}

void Report(benchmark::State& state, std::size_t bytes) {
    state.SetItemsProcessed(state.iterations() * kEntities);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
    // Takes the count for one iteration; the library multiplies by the iterations and divides by
    // the time. Ten iterations in 0.5 s give 200,000 * 10 / 0.5 = 4,000,000 entities/s.
    state.counters["entities/s"] = benchmark::Counter(double(kEntities), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = double(bytes) / 1e6;
}

void BM_Load(benchmark::State& state) {
    const auto& bytes = Data().bytes;
    os::TMemoryStream m;
    m.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    for (auto _ : state) {
        tCadArray a("LOAD");
        if (a.LoadFromStream(m) != 0) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(a.GetSize());
    }
    Report(state, bytes.size());
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state) {
    auto& d = Data();
    for (auto _ : state) {
        // A new stream per pass, so no pass appends to the output of the last one; growing the
        // buffer is part of the time.
        os::TMemoryStream m;
        d.drawing->SaveToStream(m, true);
        benchmark::DoNotOptimize(m.Size());
    }
    Report(state, d.bytes.size());
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

// The same bytes read out of a memory stream in 52-byte records and in one block, and copied.
void BM_PlainReadRecords(benchmark::State& state) {
    const auto& bytes = Data().bytes;
    os::TMemoryStream m;
    m.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    std::vector<uint8_t> rec(52);
    for (auto _ : state) {
        // The inner loop leaves the position at the end, so without the rewind later passes would
        // find nothing to read. A tail shorter than 52 bytes ends the loop.
        m.SetPosition(0);
        while (m.Read(rec.data(), 52) == 52) benchmark::DoNotOptimize(rec[8]);
    }
    Report(state, bytes.size());
}
BENCHMARK(BM_PlainReadRecords)->Unit(benchmark::kMillisecond);

void BM_PlainCopy(benchmark::State& state) {
    const auto& bytes = Data().bytes;
    std::vector<uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    Report(state, bytes.size());
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

void BM_ExtentUpdate(benchmark::State& state) {
    auto& d = Data();
    for (auto _ : state) {
        // Invalidated in each pass before the query; otherwise a later pass could be answered from
        // the extent already held.
        d.drawing->SetExtentValid(false);
        benchmark::DoNotOptimize(d.drawing->GetMaxX());
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
    state.counters["entities/s"] = benchmark::Counter(double(kEntities), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExtentUpdate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
