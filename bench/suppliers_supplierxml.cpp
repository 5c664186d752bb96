// supplier.xml with 50 suppliers of 400 colours with 5 sub-colours each: parse every supplier and
// write the whole file back, 100,000 supplier lookups by key, and 100,000 colour texts of supplier
// colours with and without a sub-colour code.
//   bench_suppliers_supplierxml [suppliers [colours [rounds]]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "articles/SurfaceValue.h"
#include "base/TextRoutines.h"
#include "support/TempDir.h"
#include "suppliers/SupplierXMLFile.h"
#include "suppliers/SurfaceColorTexts.h"

using namespace quor;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The two letters count in base 26: 0 gives SAA, 27 gives SBB (27 / 26 = 1, 27 % 26 = 1), and the
// default 50 suppliers end at SBX. Keys are distinct up to 676 suppliers; from there they start
// again at SAA.
std::string SupplierKey(int i) {
    std::string k = "S";
    k += static_cast<char>('A' + i / 26 % 26);
    k += static_cast<char>('A' + i % 26);
    return k;
}

// Appends one Supplier element as plain text. Nothing is escaped, which holds because every
// inserted value is made of letters, digits or Base64. The key goes in twice, plain and as Base64,
// both from the same string.
std::string SupplierText(int i, int colours) {
    const std::string key = SupplierKey(i);
    std::string s = "<Supplier Key=\"" + key + "\" KeyMime=\"" + EncodeBase64(key) + "\" ShortName=\"" + key +
                    "\" Description=\"Lieferant " + std::to_string(i) + "\" IsLaminatedSupplier=\"1\"><Colors>";
    for (int c = 0; c < colours; ++c) {
        // Numbers run from 102 without gaps. The text loop in main builds its surfaces with the
        // same 102 + i % colours, so a change to the start value has to be made in both places.
        const std::string n = std::to_string(102 + c);
        s += "<Color ColorNumber=\"" + n + "\" ShortDescription=\"F" + n + "\" Description=\"Farbe " + n +
             " seidenmatt\" ColorType=\"3\" RGBColor=\"" + std::to_string(c * 977) + "\" RGBColorValid=\"1\"><SubColors>";
        for (int k = 0; k < 5; ++k)
            s += "<SubColor ColorName=\"S" + std::to_string(k) + "\" ColorType=\"" + n + "\" Description=\"Variante " +
                 std::to_string(k) + "\" RGBColor=\"" + std::to_string(k) + "\" RGBColorValid=\"1\"/>";
        s += "</SubColors></Color>";
    }
    return s + "</Colors></Supplier>";
}

// Sorts the caller's vector in place, and main relies on that later when it takes the middle
// elements for the ratio. The vector must not be empty. With an even number of rounds the median
// is the upper of the two middle values. The times are seconds, and scale turns them into the
// printed unit.
void Report(const char* what, std::vector<double>& v, const char* unit, double scale) {
    std::sort(v.begin(), v.end());
    std::printf("%-34s median %9.3f %s   best %9.3f %s\n", what, v[v.size() / 2] * scale, unit, v.front() * scale, unit);
}

}  // namespace

int main(int argc, char** argv) {
    const int suppliers = argc > 1 ? std::atoi(argv[1]) : 50;
    const int colours = argc > 2 ? std::atoi(argv[2]) : 400;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    // atoi gives 0 for text that is no number, so a mistyped argument ends here too. Zero must not
    // get further: the counts are divisors in the lookup loops, and no rounds would leave Report
    // with empty vectors.
    if (suppliers <= 0 || colours <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_suppliers_supplierxml [suppliers [colours [rounds]]] (all above 0)\n");
        return 2;
    }
    test::TempDir dir("quor-bench-supplierxml");
    {
        std::string doc = "<Suppliers>";
        for (int i = 0; i < suppliers; ++i) doc += SupplierText(i, colours);
        doc += "</Suppliers>";
        FILE* f = std::fopen((dir / "supplier.xml").c_str(), "wb");
        std::fwrite(doc.data(), 1, doc.size(), f);
        // Closing flushes the buffered bytes, so the size printed next is that of the whole
        // document.
        std::fclose(f);
    }
    std::printf("supplier.xml: %d suppliers x %d colours x 5 sub-colours, %.1f MB UTF-8 in\n", suppliers, colours,
                static_cast<double>(std::filesystem::file_size(dir / "supplier.xml")) / 1e6);

    std::vector<double> load, write;
    for (int r = 0; r < rounds; ++r) {
        // A new object each round, so no round can use entries parsed by the one before. The file
        // on disk does carry over: the first round reads the UTF-8 text generated above, later
        // rounds read what the previous round wrote.
        auto f = TStammXmlBaseFile::Make<TSupplierXMLFile>(dir.Path().string());
        const auto t0 = Clock::now();
        const int32_t n = f->GetSize();
        // Entries are numbered from 1, so the loop runs up to and including n.
        for (int32_t i = 1; i <= n; ++i) f->ReadEnt(i);
        const auto t1 = Clock::now();
        f->OpenRw();
        // Entry 1 is replaced by itself, which leaves the data as it was while still going through
        // a write. The measured time runs from OpenRw to the end of Close.
        f->WriteEnt(1, f->ReadEnt(1));
        f->Close();
        const auto t2 = Clock::now();
        load.push_back(Seconds(t0, t1));
        write.push_back(Seconds(t1, t2));
    }
    std::printf("written: %.1f MB UTF-16LE\n", static_cast<double>(std::filesystem::file_size(dir / "supplier.xml")) / 1e6);
    Report("load (parse every supplier)", load, "s ", 1);
    Report("write (whole file)", write, "s ", 1);
    // The reference: xmllint's streaming parse of the same UTF-16 file.
    std::vector<double> lint;
    const std::string cmd = "xmllint --noout --stream '" + (dir / "supplier.xml").string() + "' 2>/dev/null";
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        // The measured time includes starting the shell and xmllint, not just the parse. A failed
        // run is reported, but its time still goes into the list.
        if (std::system(cmd.c_str()) != 0) std::printf("xmllint failed\n");
        lint.push_back(Seconds(t0, Clock::now()));
    }
    Report("xmllint --stream (reference)", lint, "s ", 1);
    // Both vectors were sorted by Report, so these are medians; with the default 3 rounds that is
    // index 1 of each.
    std::printf("load / xmllint: %.2f\n", load[load.size() / 2] / lint[lint.size() / 2]);

    TSupplierXMLFile::CreateDefaultInstance(dir.Path().string());
    auto* file = TSupplierXMLFile::DefaultInstance();
    // The count is dropped; whatever work the first access causes is done before the clock starts.
    file->GetSize();
    std::vector<double> lookups, texts;
    constexpr int kCalls = 100000;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        int found = 0;
        // Building the key string is part of the measured lookup. Every key was written to the
        // file, so each call should find its supplier, and any shortfall is printed below.
        for (int i = 0; i < kCalls; ++i) found += file->GetSupplier(SupplierKey(i % suppliers), false) != nullptr;
        const auto t1 = Clock::now();
        if (found != kCalls) std::printf("lookup misses: %d\n", kCalls - found);
        std::size_t chars = 0;
        for (int i = 0; i < kCalls; ++i) {
            // Odd calls carry sub-colour S3, one of the S0 to S4 written for each colour; even
            // calls carry none. The i % 4 == 1 flag below is set for every second odd call, so i =
            // 1 has S3 with the flag and i = 3 has S3 without it.
            const t1Oberfl v = MakeSurfaceColor(static_cast<int16_t>(102 + i % colours), i % 2 ? "S3" : "");
            chars += GetSurfaceColorText(SupplierKey(i % suppliers), v, false, i % 4 == 1, false, true).size();
        }
        const auto t2 = Clock::now();
        if (chars == 0) std::printf("no text\n");
        // Stored as seconds per call: a round of 0.2 s over 100,000 calls is 2e-6, which the scale
        // of 1e6 prints as 2 us.
        lookups.push_back(Seconds(t0, t1) / kCalls);
        texts.push_back(Seconds(t1, t2) / kCalls);
    }
    Report("GetSupplier", lookups, "us", 1e6);
    Report("GetSurfaceColorText", texts, "us", 1e6);
    // Released while the temporary folder still exists, since dir goes only when main returns.
    TSupplierXMLFile::DestroyDefaultInstance();
    return 0;
}
