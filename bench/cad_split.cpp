// The entity splitter over a 100,000-entity drawing of texts, polygons, dimensions and labels
// (primitives/s), with texts as strokes (a painter's setting) and as records with frames (the
// extent measure's setting).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "cad/CompCad.h"
#include "cad/VecCad.h"
#include "tests/cad/CadFixtures.h"

using namespace quor;

namespace {

constexpr int32_t kEntities = 100000;

// Four kinds in rotation, 25,000 of each, on a grid of 1,000 columns and 100 rows. Nothing in it
// is random, so both benchmarks split equal drawings.
std::unique_ptr<tCompCad> SplitDrawing() {
    auto a = std::make_unique<tCompCad>("BENCH");
    for (int32_t i = 0; i < kEntities; ++i) {
        const double x = (i % 1000) * 3.0, y = (i / 1000) * 4.0;
        tCadRealEnt h = cadtest::Extended();
        tCadExtraEnt e;
        switch (i % 4) {
            case 0:
                e.SetKind(EX_TEXT);
                e.text.txtp = {x, y};
                e.text.txtstr.Set("Pos 12^2");
                // This case sees only multiples of 4, so the test for 8 alternates the charset: i
                // = 0 gives 'S', 4 gives 'N', 8 gives 'S' again.
                e.text.txtcharset = i % 8 == 0 ? 'S' : 'N';
                e.text.txtf_h = e.text.txtf_b = 1;
                break;
            case 1:
                e.SetKind(EX_POLYGON);
                e.polygon.startp = {x, y};
                // The list leaves out the start and ends at x, y, which brings the outline back to
                // startp.
                e.polygon.poly = new tPolyPointList{
                    {0, x + 2, y, 0}, {3, x + 2, y + 1, 1.5}, {0, x, y + 2, 0}, {0, x, y, 0}};
                break;
            // The braces give d its own scope; without them the jump to default would cross its
            // initialisation, which C++ rejects.
            case 2: {
                e.SetKind(EX_DIMLINEAR);
                auto& d = e.dimension;
                d.lin1 = {x, y};
                d.lin2 = {x + 2.5, y};
                d.lin1b = {x, y + 1};
                d.lin2b = {x + 2.5, y + 1};
                d.bemp = {x + 1.25, y + 1.2};
                d.bemwinkel = 1.5707963267948966;
                d.bemart = bm_Pfeile;
                d.bemcharset = 'N';
                d.bemf_h = d.bemf_b = 0.3f;
                d.bemastr.Set("2500");
                d.modus = 1;
                d.abstand = 2.5;
                d.info.tol_faktor = 0.6f;
                break;
            }
            default:
                e.SetKind(EX_LABEL);
                e.label.labelp = {x, y};
                e.label.labeltxt.Set("A1");
                e.label.labelpt = 6;
                e.label.kasten = true;
                break;
        }
        a->AddEnt(h, e);
    }
    return a;
}

void Split(benchmark::State& state, bool strokes) {
    // Made before the timed loop, so its cost does not enter the rates.
    auto drawing = SplitDrawing();
    tVecCAD v("BENCH");
    v.SetOptions(strokes, false, false, false, true, true);
    v.TextFrames = !strokes;
    int64_t primitives = 0;
    for (auto _ : state) {
        // Entity numbers run from 1 up to and including GetSize().
        for (int32_t i = 1; i <= drawing->GetSize(); ++i) {
            tCadRealEnt h;
            tCadExtraEnt e;
            drawing->GetEntEx(i, h, e);
            v.Split(e, 0, h.block, h.layer, drawing.get());
            tCadRealEnt p;
            while (v.NextPrimitive(p)) ++primitives;
            // A split can leave further entities to pop; each is split in turn once the primitives
            // before it are drained, until none is left. e is reused for them, while h still
            // supplies the block and layer of the drawing's entity.
            while (v.PopEnt(e)) {
                v.Split(e, 0, h.block, h.layer, drawing.get());
                while (v.NextPrimitive(p)) ++primitives;
            }
        }
    }
    // The count is a total over all passes, hence kIsRate, which divides by the time alone.
    state.counters["primitives/s"] = benchmark::Counter(static_cast<double>(primitives), benchmark::Counter::kIsRate);
    state.counters["entities/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kEntities, benchmark::Counter::kIsRate);
}

void BM_SplitAsStrokes(benchmark::State& state) { Split(state, true); }
void BM_SplitWithTextFrames(benchmark::State& state) { Split(state, false); }

}  // namespace

BENCHMARK(BM_SplitAsStrokes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitWithTextFrames)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
