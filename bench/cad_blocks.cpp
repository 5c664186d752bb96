// Block expansion and the transformation chain: expanding a reference to a three-level block
// tree of 1,000 entities per level (alone and as the extent of a drawing), a drawing of blocks
// nested 30 deep that place each other twice (stopped by the expansion budget), and a five-step
// chain over 1,000,000 entities.
#include <benchmark/benchmark.h>

#include <memory>

#include "cad/CompCad.h"
#include "tests/cad/CadFixtures.h"

using namespace quor;

namespace {

constexpr int32_t kPerLevel = 1000;

tCadExtraEnt Reference(const std::string& name, tKoord ins, double f, double turn) {
    tCadExtraEnt e;
    e.SetKind(EX_BLOCKREF);
    e.blockref.blockbez.Set(name);
    e.blockref.blockins = ins;
    e.blockref.blockfakx = e.blockref.blockfaky = f;
    e.blockref.blockdreh = turn;
    return e;
}

// L1 holds 999 lines and a reference to L2, L2 999 lines and a reference to L3, L3 1,000 lines.
std::unique_ptr<tCompCad> BlockTree() {
    auto top = std::make_unique<tCompCad>("TOP");
    const char* names[3] = {"L1", "L2", "L3"};
    for (int level = 0; level < 3; ++level) {
        auto d = top->GetNewBlockEnts(nullptr);
        const int32_t lines = level < 2 ? kPerLevel - 1 : kPerLevel;
        for (int32_t i = 0; i < lines; ++i) {
            tCadRealEnt l = cadtest::Line(i, level, i + 0.5, level + 1);
            d->AddEnt(l, tCadExtraEnt{});
        }
        if (level < 2) {
            tCadRealEnt h = cadtest::Extended();
            d->AddEnt(h, Reference(names[level + 1], {5, 5}, 2, 0.3));
        }
        top->AddBlock(names[level], {0, 0}, std::move(d));
    }
    return top;
}

void BM_ExpandThreeLevelTree(benchmark::State& state) {
    auto top = BlockTree();
    const tCadExtraEnt ref = Reference("L1", {100, 100}, 1.5, 0.7);
    int64_t placed = 0;
    for (auto _ : state) {
        auto r = ExpandBlockReference(*top, cadtest::Extended(), ref, false);
        placed += r->GetSize();
        benchmark::DoNotOptimize(r.get());
    }
    state.counters["entities/s"] = benchmark::Counter(static_cast<double>(placed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExpandThreeLevelTree)->Unit(benchmark::kMillisecond);

void BM_ExtentOfAThreeLevelTree(benchmark::State& state) {
    auto top = BlockTree();
    tCadRealEnt h = cadtest::Extended();
    top->SetExtentValid(false);
    top->AddEnt(h, Reference("L1", {100, 100}, 1.5, 0.7));
    for (auto _ : state) {
        top->SetExtentValid(false);
        benchmark::DoNotOptimize(top->GetMaxX());
    }
}
BENCHMARK(BM_ExtentOfAThreeLevelTree)->Unit(benchmark::kMillisecond);

// 2^30 lines unbounded; the measure ends at the budget with the reference left out.
void BM_NestedDoublingStopsAtTheBudget(benchmark::State& state) {
    tCompCad top("TOP");
    cadtest::AddDoublingBlocks(top, 30);
    for (auto _ : state) {
        top.SetExtentValid(false);
        benchmark::DoNotOptimize(top.GetMaxX());
    }
}
BENCHMARK(BM_NestedDoublingStopsAtTheBudget)->Unit(benchmark::kMillisecond);

void BM_FiveStepChainOverAMillionEntities(benchmark::State& state) {
    tUtilCompCad c("CHAIN");
    for (int32_t i = 0; i < 1000000; ++i) {
        tCadRealEnt l = cadtest::Line(i % 1000, i / 1000, i % 1000 + 1, i / 1000 + 1);
        c.AddSimpleEnt(l);
    }
    c.AddMove(false, 10, 20);
    c.AddScale(true, false, 2, 3, 0, 0);
    c.AddRotate(true, 0.05, 0.4, 5, 5);
    c.AddQuarterTurn(true, true, 1, 1);
    c.AddMirror(true, 0, 0, 0, 30);
    for (auto _ : state) c.ApplyToEnts();
    state.counters["entities/s"] =
        benchmark::Counter(1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FiveStepChainOverAMillionEntities)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
