// XML master-data file: parse and write back a 50,000-entry document (about 20 MB of UTF-16),
// with xmllint's streaming parse of the same file in the same run as the reference, and 100,000
// random finds by key.
//   bench_masterdata_xml [entries [rounds]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "masterdata/StammXmlFixtures.h"
#include "support/TempDir.h"

using namespace quor;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Starting at 1000000 keeps the keys at one width: Key(0) is "K1000000" and Key(49999) is
// "K1049999", so text order and number order agree for any index below 9,000,000.
std::string Key(int i) { return "K" + std::to_string(1000000 + i); }

// One entry of about 200 characters: a name, and two elements the entry does not know, which it
// keeps and writes back.
std::string EntryText(int i) {
    const std::string n = std::to_string(i);
    return "<Entry Key=\"" + Key(i) + "\" Future=\"v2\"><Name>Profil " + n +
           " Blendrahmen mit Dichtung und Verstaerkung, Serie " + std::to_string(i % 97) +
           "</Name><Price Value=\"" + std::to_string(i % 1000) + ".25\" Unit=\"m\"/><Color Id=\"" +
           std::to_string(i % 50) + "\" Text=\"RAL 9016 verkehrsweiss\"/></Entry>";
}

struct Stats {
    std::vector<double> v;
    // Sorts v in place, so the order of the rounds is lost. With 3 rounds it takes index 1, the
    // middle; with 4 it takes index 2, the upper of the two middle values. v must not be empty,
    // which main ensures by refusing rounds below 1.
    double Median() {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    double Best() { return *std::min_element(v.begin(), v.end()); }
};

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // atoi gives 0 for text that is not a number, so such arguments end here too.
    if (entries <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_masterdata_xml [entries [rounds]] (both above 0)\n");
        return 2;
    }
    test::TempDir dir("quor-bench-stammxml");
    const std::string file = (dir / "bench.xml").string();
    {
        std::string doc = "<Root Version=\"1\">";
        for (int i = 0; i < entries; ++i) doc += EntryText(i);
        doc += "</Root>";
        test::WriteAll(file, test::Utf16File(doc));
    }
    const double mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    std::printf("file: %d entries, %.1f MB UTF-16LE\n", entries, mb);

    Stats parse, write, save, lint, finds;
    const std::string lintCmd = "xmllint --stream --noout '" + file + "'";
    for (int r = 0; r < rounds; ++r) {
        // A new object each round, so nothing parsed earlier is reused. Make stays outside the
        // clock; the parse time is whatever the first GetSize takes. From the second round on, the
        // input is the file the previous round wrote back.
        auto f = TStammXmlBaseFile::Make<test::TestXmlFile>(file);
        auto t0 = Clock::now();
        const int32_t n = f->GetSize();
        auto t1 = Clock::now();
        if (n != entries) {
            std::fprintf(stderr, "parsed %d entries, expected %d\n", n, entries);
            return 1;
        }
        parse.v.push_back(Seconds(t0, t1));

        // The seed differs per round but is the same in every run. The keys are built before the
        // clock starts, so making the strings does not count as find time.
        std::mt19937 rng(42 + r);
        std::uniform_int_distribution<int> pick(0, entries - 1);
        std::vector<std::string> keys(100000);
        for (auto& k : keys) k = Key(pick(rng));
        auto f0 = Clock::now();
        std::size_t found = 0;
        for (const auto& k : keys) found += f->FindEnt(k, false) != nullptr;
        auto f1 = Clock::now();
        if (found != keys.size()) {
            std::fprintf(stderr, "only %zu of %zu keys found\n", found, keys.size());
            return 1;
        }
        finds.v.push_back(Seconds(f0, f1));

        // Two spans share one end: s0 to w1 is the whole save, w0 to w1 only the Close within it.
        auto s0 = Clock::now();
        f->OpenRw();
        // Entry 1 is written back as it was read, so the next round still expects the same number
        // of entries.
        f->WriteEnt(1, f->ReadEnt(1));
        auto w0 = Clock::now();
        f->Close();
        auto w1 = Clock::now();
        write.v.push_back(Seconds(w0, w1));
        save.v.push_back(Seconds(s0, w1));

        // This time includes starting the shell and the xmllint process, not just the parse.
        auto l0 = Clock::now();
        if (std::system(lintCmd.c_str()) != 0) {
            std::fprintf(stderr, "xmllint failed on the written file\n");
            return 1;
        }
        auto l1 = Clock::now();
        lint.v.push_back(Seconds(l0, l1));
    }
    const double p = parse.Median(), w = write.Median(), l = lint.Median(), fd = finds.Median();
    std::printf("parse (whole document into entries): median %.3f s, %.1f MB/s (best %.3f s)\n", p, mb / p, parse.Best());
    std::printf("write back (flush, UTF-16LE, temp + rename): median %.3f s, %.1f MB/s (best %.3f s)\n", w, mb / w,
                write.Best());
    std::printf("save (open for writing with the backup copies, change one entry, write back): median %.3f s\n",
                save.Median());
    std::printf("xmllint --stream --noout, same file: median %.3f s, %.1f MB/s\n", l, mb / l);
    std::printf("ratio parse / xmllint: %.2f; write / xmllint: %.2f\n", p / l, w / l);
    // 100,000 finds are 0.1 million, so a median of 0.05 s prints as 2.00 M finds/s.
    std::printf("100,000 random finds by key: median %.3f s, %.2f M finds/s\n", fd, 0.1 / fd);
    return 0;
}
