// The drawing reader and the numbered drawing archive: reading and splitting a 100,000-entity
// drawing (entities and primitives per second, beside loading the same bytes into a drawing array),
// and 10,000 archive path resolutions ("CAD;DIRn\SUBn\DRAWING n", two folder levels) with a cold and
// a warm index cache. The drawing's own folder index is read by every resolution either way.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cad/CadArray.h"
#include "cadarchive/CadDos.IndexArr.h"
#include "cadarchive/CadDos.h"
#include "cadarchive/ReadCad.h"
#include "files/PATHES.h"
#include "files/tFile.h"
#include "platform/os/Streams.h"
#include "support/TempDir.h"
#include "tests/cad/CadFixtures.h"

using namespace quor;

namespace {

constexpr int32_t kEntities = 100000;

// Lines and arcs, filled polygons of six points, one-line texts and linear dimensions.
const std::vector<uint8_t>& DrawingBytes() {
    // Runs once, on the first call; later callers get the same bytes, so BM_ReadAndSplit and
    // BM_LoadIntoArray are measured on identical input. The array dies with the lambda and the
    // saved bytes remain.
    static const std::vector<uint8_t> bytes = [] {
        tCadArray a("BENCH");
        for (int32_t i = 0; i < kEntities; ++i) {
            // A grid of 500 columns and 200 rows: i = 1234 lands at x = 234 * 3 = 702 and y = 2 *
            // 4 = 8.
            const double x = (i % 500) * 3.0, y = (i / 500) * 4.0;
            tCadRealEnt h;
            tCadExtraEnt e;
            // Ten entities in a row hold 5 lines, 1 arc, 2 polygons, 1 text and 1 dimension, so
            // the drawing has 50,000 lines and 20,000 polygons.
            switch (i % 10) {
                case 0: case 1: case 2: case 3: case 4: h = cadtest::Line(x, y, x + 2, y + 1); break;
                case 5:
                    InitCadEnt(h, CAD_ARC, 3, 2);
                    h.p0 = {x, y};
                    h.p1 = {x + 1, y};
                    h.winkel = 1.0;
                    break;
                case 6: case 7:
                    h = cadtest::Extended();
                    e.SetKind(EX_POLYGON);
                    e.polygon.startp = {x, y};
                    e.polygon.poly = new tPolyPointList;
                    // k / 3 is an integer division, so the offsets from x, y are (1, 0), (2, 0),
                    // (0, 1.5), (1, 1.5), (2, 1.5) and (0, 3).
                    for (int k = 1; k <= 6; ++k) e.polygon.poly->push_back({0, x + (k % 3), y + (k / 3) * 1.5, 0});
                    e.polygon.filltype = 31;
                    e.polygon.filldist = 0.4;
                    break;
                case 8:
                    h = cadtest::Extended();
                    e.SetKind(EX_TEXT);
                    e.text.txtp = {x, y};
                    e.text.txtstr.Set("Pos 7");
                    e.text.txtf_h = 1.0f;
                    e.text.txtf_b = 0.8f;
                    break;
                default:
                    h = cadtest::Extended();
                    e.SetKind(EX_DIMLINEAR);
                    e.dimension.lin1b = e.dimension.lin1 = {x, y};
                    e.dimension.lin2b = e.dimension.lin2 = {x + 2, y};
                    e.dimension.bemp = {x + 1, y + 1};
                    e.dimension.bemastr.Set("2000");
                    e.dimension.bemf_h = 1;
                    e.dimension.bemf_b = 0.8;
                    break;
            }
            a.AddEnt(h, e);
        }
        return cadtest::Save(a);
    }();
    return bytes;
}

void BM_ReadAndSplit(benchmark::State& state) {
    const auto& bytes = DrawingBytes();
    int64_t primitives = 0, entities = 0;
    for (auto _ : state) {
        // Filled inside the loop, so copying the bytes counts in the time. Declared before the
        // reader, which is given its address, and therefore destroyed after it.
        os::TMemoryStream s;
        s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        tReadCAD r;
        r.OpenStream(&s, false);
        tCadRealEnt h;
        tCadExtraEnt e;
        while (r.GetNext(h, e)) ++primitives;
        // The GetNext loop counts primitives, not the drawing's entities, so the entities are
        // added as a fixed number per pass.
        entities += kEntities;
    }
    state.counters["primitives/s"] = benchmark::Counter(static_cast<double>(primitives), benchmark::Counter::kIsRate);
    state.counters["entities/s"] = benchmark::Counter(static_cast<double>(entities), benchmark::Counter::kIsRate);
    // Each pass reads the same bytes, so if this average moves between runs, the splitter's output
    // has changed and primitives/s can no longer be compared.
    state.counters["primitives/drawing"] = static_cast<double>(primitives) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadAndSplit)->Unit(benchmark::kMillisecond);

// The same bytes into a drawing array, without splitting: the floor that reading alone costs.
void BM_LoadIntoArray(benchmark::State& state) {
    const auto& bytes = DrawingBytes();
    for (auto _ : state) {
        tCadArray a("LOAD");
        benchmark::DoNotOptimize(cadtest::Load(a, bytes));
    }
    state.counters["entities/s"] = benchmark::Counter(static_cast<double>(kEntities) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadIntoArray)->Unit(benchmark::kMillisecond);

// An archive of 10 folders with 10 subfolders of 100 drawings each: 10,000 names.
struct Archive {
    test::TempDir dir{"bench-cadarchive"};
    std::vector<std::string> names;
    Archive() {
        // ResolveArchivePath later gets just a name, so the program path is pointed at the
        // temporary folder here, with the archive below it in cad.
        SetPathProg(dir.Path().string() + "/");
        const std::string base = dir.Path().string() + "/cad";
        std::filesystem::create_directories(base);
        tCadDos a(base, "", false, 2, "CAD", false);
        a.CreateDrive('C');
        for (int d = 0; d < 10; ++d)
            for (int s = 0; s < 10; ++s) {
                const std::string folder = "\\DIR" + std::to_string(d) + "\\SUB" + std::to_string(s);
                // Takes both levels at once: \DIR0 gets no call of its own, and from SUB1 on it
                // exists already.
                a.exMakeDirSub(folder);
                for (int n = 0; n < 100; ++n) {
                    const std::string name = folder + "\\DRAWING " + std::to_string(n);
                    a.exCreateFile(name);
                    // Drops the leading backslash: \DIR3\SUB7\DRAWING 42 becomes
                    // CAD;DIR3\SUB7\DRAWING 42.
                    names.push_back("CAD;" + name.substr(1));
                }
            }
    }
};

Archive& TheArchive() {
    // Made on first use, which is before the loop in Resolve, so the 10,000 creates are not timed;
    // the cold and the warm run share it.
    static Archive a;
    return a;
}

void Resolve(benchmark::State& state, bool cold) {
    auto& archive = TheArchive();
    int64_t resolved = 0;
    for (auto _ : state) {
        // One pass resolves the 10,000 names in folder order, 100 neighbours to a folder. Clearing
        // the cache per name rather than per pass keeps those neighbours from profiting from each
        // other; the clearing itself is timed.
        for (const auto& n : archive.names) {
            // Cold: every resolution reads each folder level's index again.
            if (cold) TIndexArr::ForgetAll();
            if (!ResolveArchivePath(n).empty()) ++resolved;
        }
    }
    // Three passes must give 30,000; a single empty result marks the run as failed, since lookups
    // that give up early could make the rate look too good.
    if (resolved != static_cast<int64_t>(archive.names.size()) * state.iterations()) state.SkipWithError("unresolved");
    state.counters["resolutions/s"] = benchmark::Counter(static_cast<double>(resolved), benchmark::Counter::kIsRate);
}
void BM_ResolveColdCache(benchmark::State& state) { Resolve(state, true); }
void BM_ResolveWarmCache(benchmark::State& state) { Resolve(state, false); }
BENCHMARK(BM_ResolveColdCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveWarmCache)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
