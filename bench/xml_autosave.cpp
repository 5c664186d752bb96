// The autosave file's main road: opening a master of a few hundred settings and saving it again,
// with the direct file provider.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "base/Quor.Dependency.Container.h"
#include "support/TempDir.h"
#include "xml/AutosaveXml.h"
#include "xml/FileSettingsResourceProvider.h"

namespace {

using namespace quor;

// Writes the master both benchmarks open: 300 elements, fm0 to fm299, with three attributes each.
struct Fixture {
    test::TempDir tmp{"quor-bench-autosave"};
    std::string master;
    Fixture() {
        std::filesystem::create_directories(tmp / "pref");
        // Set before the first TAutosaveXml is created, and overwriting any existing value, so
        // that the data folder looked up through this variable lies in the temporary folder and
        // not in the user's home.
        setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
        TQuorDIContainer::Instance().RegisterComponent<TFileSettingsResourceProvider>().Implements<ISettingsResourceProvider>();
        master = (tmp / "pref" / "AUTOSAVE.XML").string();
        TAutosaveXml a(master);
        for (int i = 0; i < 300; ++i) {
            TQuorXMLNode* fm = a.DocumentNode()->GetElementByTagNameorCreate("fm" + std::to_string(i));
            fm->SetIntAttribute("WIDTH", 640 + i);
            fm->SetIntAttribute("HEIGHT", 480 + i);
            fm->SetBoolAttribute("RELATIVE", i % 2 == 0);
        }
        a.Save();
    }
};

Fixture& F() {
    static Fixture f;
    return f;
}

// One pass covers construction, access to the document node and destruction of the object.
void BM_AutosaveOpen(benchmark::State& state) {
    for (auto _ : state) {
        TAutosaveXml a(F().master);
        benchmark::DoNotOptimize(a.DocumentNode());
    }
}
BENCHMARK(BM_AutosaveOpen)->Unit(benchmark::kMicrosecond);

void BM_AutosaveSave(benchmark::State& state) {
    TAutosaveXml a(F().master);
    int n = 0;
    for (auto _ : state) {
        // The number rises with every pass, so consecutive saves never write the same document.
        // The element is created on the first pass and found again afterwards.
        a.DocumentNode()->GetElementByTagNameorCreate("count")->SetIntAttribute("n", ++n);
        a.Save();
    }
}
BENCHMARK(BM_AutosaveSave)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
