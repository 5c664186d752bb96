// DeleteTree of one folder with many subfolders: \T with [n] subfolders of 10 drawings each, every
// drawing with its data file, in an archive written index by index. Times one DeleteTree for each
// size given and prints the growth against the first; the cost should grow no faster than the
// number of subfolders. Run: bench_cadarchive_deletetree [subfolders...] (default 1000 8000).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "CadArchiveBench.h"
#include "cadarchive/CadDos.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

using bench::Name;
using bench::WriteIndex;

double DeleteTreeMs(int32_t subfolders) {
    test::TempDir tmp{"bench-cadarchive-deletetree"};
    const std::string base = (tmp.Path() / "cad").string();
    std::filesystem::create_directories(base);
    auto archive = std::make_unique<tCadDos>(base, "", false, 2, "CAD", false);
    if (archive->CreateDrive('C') != cdOk) std::abort();
    tLfwRec& drive = *archive->Drive('C');
    tDirEnt top;
    top.name = "T";
    top.attr = 2;
    top.number = 1;
    tDirEnt keep;
    keep.name = "KEEP";
    keep.attr = 2;
    keep.number = 2;
    WriteIndex(archive->DirIndexPath(drive, 0), {keep, top});
    WriteIndex(archive->DirIndexPath(drive, 2), {});
    std::vector<tDirEnt> subs;
    int32_t file = 0;
    for (int32_t s = 1; s <= subfolders; ++s) {
        tDirEnt dir;
        dir.name = Name("S", s);
        dir.attr = 2;
        dir.number = 2 + s;
        subs.push_back(dir);
        std::vector<tDirEnt> list;
        for (int32_t d = 1; d <= 10; ++d) {
            tDirEnt e;
            e.name = Name("D", d);
            e.number = ++file;
            list.push_back(e);
            std::ofstream(archive->FilePath(drive, e.number)).put('x');
        }
        WriteIndex(archive->DirIndexPath(drive, dir.number), list);
    }
    WriteIndex(archive->DirIndexPath(drive, 1), subs);
    return bench::Ms([&] {
        if (archive->DeleteTree("\\T") != cdOk) std::abort();
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int32_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 8000};
    double first = 0;
    for (const int32_t n : sizes) {
        const double ms = DeleteTreeMs(n);
        if (first == 0) first = ms;
        std::printf("DeleteTree of %d subfolders of 10 drawings: %.1f ms; %.2f times the first for %.1f times the subfolders\n",
                    n, ms, ms / first, double(n) / sizes.front());
    }
    return 0;
}
