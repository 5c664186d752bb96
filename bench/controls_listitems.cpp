// Filling and sorting a list items model of 100,000 rows, as a list view or list combo does it.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "controls/QuorListItems.h"

namespace {

using namespace quor;

std::vector<std::string> RowTexts(int n) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> d(0, 999999);
    std::vector<std::string> r;
    r.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) r.push_back("Artikel " + std::to_string(d(rng)));
    return r;
}

// Add inside an update bracket, then the first read sorts once.
void BM_FillAndSortText(benchmark::State& state) {
    const auto texts = RowTexts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TQUORListItems m(nullptr, 0, 0);
        m.BeginUpdate();
        for (const auto& t : texts) {
            TQUORListItem* it = m.Add(t);
            it->SetSubItems({t.substr(8)});
        }
        m.SetTextSort();
        m.EndUpdate();
        benchmark::DoNotOptimize(m.GetItem(0));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FillAndSortText)->Arg(100000)->Unit(benchmark::kMillisecond);

// Adds without a bracket: each Add only marks the order stale, so the sort still runs once.
void BM_FillWithoutBracketThenSortNumbers(benchmark::State& state) {
    const auto texts = RowTexts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TQUORListItems m(nullptr, 0, 0);
        for (const auto& t : texts) m.Add(t)->SetSubItems({t.substr(8)});
        m.SetColumnType(1, ct_Number);
        m.SetColumnSort(1);
        benchmark::DoNotOptimize(m.GetItem(0));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FillWithoutBracketThenSortNumbers)->Arg(100000)->Unit(benchmark::kMillisecond);

// Re-sorting a filled model by another column (a header click).
void BM_ResortFilled(benchmark::State& state) {
    const auto texts = RowTexts(static_cast<int>(state.range(0)));
    TQUORListItems m(nullptr, 0, 0);
    m.BeginUpdate();
    for (const auto& t : texts) m.Add(t)->SetSubItems({t.substr(8)});
    m.EndUpdate();
    bool up = true;
    for (auto _ : state) {
        m.SetTextSort();
        m.SetSortUp(up = !up);
        benchmark::DoNotOptimize(m.GetItem(0));
    }
}
BENCHMARK(BM_ResortFilled)->Arg(100000)->Unit(benchmark::kMillisecond);

// A word filter over the filled model.
void BM_FilterWords(benchmark::State& state) {
    const auto texts = RowTexts(static_cast<int>(state.range(0)));
    TQUORListItems m(nullptr, 0, 0);
    m.BeginUpdate();
    for (const auto& t : texts) m.Add(t);
    m.EndUpdate();
    for (auto _ : state) {
        m.Filtern(ift_filter, "artikel 12", {});
        benchmark::DoNotOptimize(m.count());
    }
}
BENCHMARK(BM_FilterWords)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
