// Creating drawings in the numbered archive: 10,000 creates into one folder of a fresh archive, with
// the time per create for each block of 1,000, so that a cost that grows with the archive shows as
// a rising column. Beside it the floor: the same number of empty files created directly in one
// folder. Then opening every drawing read-only by its path, and listing the folder 20 times.
// Run: bench_cadarchive_create [creates] [ascending|shuffled]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "cadarchive/CadDos.h"
#include "files/tFile.h"
#include "platform/os/FolderNameCache.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

std::string Name(int32_t i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "DRAWING %06d", i);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t creates = argc > 1 ? std::atoi(argv[1]) : 10000;
    const bool shuffled = argc > 2 && std::string(argv[2]) == "shuffled";
    const int32_t block = std::max(creates / 10, 1);
    std::vector<int32_t> order(static_cast<std::size_t>(creates));
    for (int32_t i = 0; i < creates; ++i) order[static_cast<std::size_t>(i)] = i + 1;
    if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(7));

    test::TempDir tmp{"bench-cadarchive-create"};
    const std::string base = (tmp.Path() / "cad").string();
    std::filesystem::create_directories(base);
    auto archive = std::make_unique<tCadDos>(base, "", false, 2, "CAD", false);
    if (archive->CreateDrive('C') != cdOk || archive->exMakeDir("\\BENCH") != cdOk) {
        std::fprintf(stderr, "cannot create the archive\n");
        return 1;
    }

    std::printf("%d creates into one folder (%s names), microseconds per create:\n", creates,
                shuffled ? "shuffled" : "ascending");
    std::printf("%-16s %12s\n", "archive size", "us/create");
    std::vector<double> perBlock;
    for (int32_t from = 0; from < creates; from += block) {
        const int32_t to = std::min(from + block, creates);
        const double ms = bench::Ms([&] {
            for (int32_t i = from; i < to; ++i)
                if (archive->exCreateFile("\\BENCH\\" + Name(order[static_cast<std::size_t>(i)])) != cdOk) std::abort();
        });
        perBlock.push_back(1000.0 * ms / (to - from));
        std::printf("%6d..%-9d %12.1f\n", from, to, perBlock.back());
    }
    std::printf("last block / first block: %.2f\n", perBlock.back() / perBlock.front());
    std::printf("data folder listing reads: %lld\n", static_cast<long long>(os::TFolderNameCache::ListingReads()));
    double sum = 0;
    for (double v : perBlock) sum += v;
    std::printf("create: %.1f us per create over the whole run\n", sum / static_cast<double>(perBlock.size()));

    const double openMs = bench::Ms([&] {
        for (int32_t i = 1; i <= creates; ++i) {
            std::unique_ptr<tFile> f;
            if (archive->exReset(f, "\\BENCH\\" + Name(i), true) != cdOk) std::abort();
            f->Close();
        }
    });
    std::printf("open: %.1f us per read-only open by path\n", 1000.0 * openMs / creates);
    std::size_t listed = 0;
    const double listMs = bench::Ms([&] {
        for (int32_t i = 0; i < 20; ++i) listed += archive->exGetFileList("\\BENCH").size();
    });
    if (listed != 20u * static_cast<std::size_t>(creates)) std::abort();
    std::printf("listing: %.2f ms per listing of the folder\n", listMs / 20);

    // The floor: the same number of empty files created directly in one folder.
    const std::filesystem::path plain = tmp.Path() / "plain";
    std::filesystem::create_directories(plain);
    const double plainMs = bench::Ms([&] {
        for (int32_t i = 0; i < creates; ++i) std::ofstream(plain / (Name(i) + ".CAD"));
    });
    std::printf("plain file create: %.1f us/create; archive / plain over the whole run: %.1f\n",
                1000.0 * plainMs / creates,
                [&] {
                    double sum = 0;
                    for (double v : perBlock) sum += v;
                    return sum / static_cast<double>(perBlock.size()) / (1000.0 * plainMs / creates);
                }());
    return 0;
}
