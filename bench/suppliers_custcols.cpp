// custcols.xml with 40 suppliers of 250 customer colours each (10,000 colours): loading one
// supplier's colours, and the save after changing one colour and adding one (the road a user's
// edit of customer colours takes), and a save with nothing changed.
//   bench_suppliers_custcols [suppliers (at most 80) [colours (at most 350) [rounds]]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/Basics.h"
#include "support/TempDir.h"
#include "suppliers/SupplierColor.h"

using namespace quor;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

std::string SupplierKey(int i) { return "S" + std::to_string(100 + i); }
// Colour numbers are the file's keys: each supplier's colours have numbers of their own.
int Number(int supplier, int colour) { return 1000 + supplier * 400 + colour; }

void Report(const char* what, std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    std::printf("%-40s median %9.3f ms   best %9.3f ms\n", what, v[v.size() / 2], v.front());
}

ICustomerSupplierColor Colour(const std::string& supplier, int n, const std::string& text) {
    auto c = std::make_shared<TCustomerSuppliercolor>();
    c->SetSupplierKey(supplier);
    c->SetColorNumber(n);
    c->SetShortDescription("K" + std::to_string(n));
    c->SetDescription(text);
    c->SetRGBColor(n * 977);
    c->SetRGBColorValid(true);
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    // Colour numbers stay in the file's 16-bit range.
    const int suppliers = argc > 1 ? std::min(std::atoi(argv[1]), 80) : 40;
    const int colours = argc > 2 ? std::min(std::atoi(argv[2]), 350) : 250;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 9;
    test::TempDir dir("quor-bench-custcols");
    const std::string path = (dir / "custcols.xml").string();
    TXmlFileCustomerSupplierColor::CreateDefaultInstance(path);
    for (int s = 0; s < suppliers; ++s) {
        TCustomerSupplierColorList list(SupplierKey(s));
        for (int c = 0; c < colours; ++c)
            list.Add(Colour(SupplierKey(s), Number(s, c), "Kundenfarbe " + std::to_string(c)));
        list.SaveToStammFile();
    }
    std::printf("custcols.xml: %d suppliers x %d colours, %.1f MB\n", suppliers, colours,
                static_cast<double>(std::filesystem::file_size(path)) / 1e6);

    std::vector<double> load, saveChanged, saveUnchanged;
    for (int r = 0; r < rounds; ++r) {
        const int s = (r * 7) % suppliers;
        const std::string key = SupplierKey(s);
        const auto t0 = Clock::now();
        TCustomerSupplierColorList list(key);
        const auto t1 = Clock::now();
        if (list.Count() < colours) std::printf("loaded %d of %d colours\n", list.Count(), colours);
        list.findColor(Number(s, r % colours))->SetDescription("geaendert " + std::to_string(r));
        list.Add(Colour(key, Number(s, colours + r), "neu " + std::to_string(r)));
        const auto t2 = Clock::now();
        list.SaveToStammFile();
        const auto t3 = Clock::now();
        list.SaveToStammFile();
        const auto t4 = Clock::now();
        load.push_back(Ms(t0, t1));
        saveChanged.push_back(Ms(t2, t3));
        saveUnchanged.push_back(Ms(t3, t4));
    }
    std::printf("after the saves: %.1f MB\n", static_cast<double>(std::filesystem::file_size(path)) / 1e6);
    Report("load one supplier's colours", load);
    Report("save (one changed, one added)", saveChanged);
    Report("save again (nothing changed)", saveUnchanged);
    TXmlFileCustomerSupplierColor::DestroyDefaultInstance();
    return 0;
}
