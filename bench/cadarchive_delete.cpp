// Deleting in a large numbered archive: DeleteTree and exErase read every index of the archive
// once to see whether an index outside lists what they would delete. Times both on an archive of
// [folders] folders of [drawings] drawings each, beside the same calls on an archive of 10
// folders. Run: bench_cadarchive_delete [folders [drawings]], or bench_cadarchive_delete one (below).
#include <algorithm>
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

struct Figures {
    double deleteTreeMs, eraseMs;
};

// An archive written index by index: folders F000001... in the root, each with its drawings; the
// data files exist for the first rounds folders only.
Figures Run(int32_t folders, int32_t drawings, int32_t rounds) {
    test::TempDir tmp{"bench-cadarchive-delete"};
    const std::string base = (tmp.Path() / "cad").string();
    std::filesystem::create_directories(base);
    auto archive = std::make_unique<tCadDos>(base, "", false, 2, "CAD", false);
    if (archive->CreateDrive('C') != cdOk) std::abort();
    tLfwRec& drive = *archive->Drive('C');
    std::vector<tDirEnt> root;
    int32_t file = 0;
    for (int32_t f = 1; f <= folders; ++f) {
        tDirEnt dir;
        dir.name = Name("F", f);
        dir.attr = 2;
        dir.number = f;
        root.push_back(dir);
        std::vector<tDirEnt> list;
        for (int32_t d = 1; d <= drawings; ++d) {
            tDirEnt e;
            e.name = Name("D", d);
            e.number = ++file;
            list.push_back(e);
            if (f <= 2 * rounds) std::ofstream(archive->FilePath(drive, e.number)).put('x');
        }
        WriteIndex(archive->DirIndexPath(drive, f), list);
    }
    WriteIndex(archive->DirIndexPath(drive, 0), root);

    Figures r{};
    std::vector<double> times;
    for (int32_t i = 1; i <= rounds; ++i) {
        std::string path = "\\";
        path += Name("F", i);
        times.push_back(bench::Ms([&] {
            if (archive->DeleteTree(path) != cdOk) std::abort();
        }));
    }
    std::sort(times.begin(), times.end());
    r.deleteTreeMs = times[times.size() / 2];
    times.clear();
    for (int32_t i = 1; i <= rounds; ++i) {
        std::string path = "\\";
        path += Name("F", rounds + i) + "\\" + Name("D", 1);
        times.push_back(bench::Ms([&] {
            if (archive->exErase(path) != cdOk) std::abort();
        }));
    }
    std::sort(times.begin(), times.end());
    r.eraseMs = times[times.size() / 2];
    return r;
}

// DeleteTree of one folder of [drawings] drawings, each with its data file, in an archive of 10
// folders.
double OneFolderMs(int32_t drawings) {
    test::TempDir tmp{"bench-cadarchive-delete"};
    const std::string base = (tmp.Path() / "cad").string();
    std::filesystem::create_directories(base);
    auto archive = std::make_unique<tCadDos>(base, "", false, 2, "CAD", false);
    if (archive->CreateDrive('C') != cdOk) std::abort();
    tLfwRec& drive = *archive->Drive('C');
    std::vector<tDirEnt> root;
    int32_t file = 0;
    for (int32_t f = 1; f <= 10; ++f) {
        tDirEnt dir;
        dir.name = Name("F", f);
        dir.attr = 2;
        dir.number = f;
        root.push_back(dir);
        std::vector<tDirEnt> list;
        for (int32_t d = 1; d <= (f == 1 ? drawings : 20); ++d) {
            tDirEnt e;
            e.name = Name("D", d);
            e.number = ++file;
            list.push_back(e);
            std::ofstream(archive->FilePath(drive, e.number)).put('x');
        }
        WriteIndex(archive->DirIndexPath(drive, f), list);
    }
    WriteIndex(archive->DirIndexPath(drive, 0), root);
    return bench::Ms([&] {
        std::string path = "\\";
        path += Name("F", 1);
        if (archive->DeleteTree(path) != cdOk) std::abort();
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "one") {
        // Run: bench_cadarchive_delete one: DeleteTree of one large folder, 10,000 against 40,000.
        const double small = OneFolderMs(10000);
        const double large = OneFolderMs(40000);
        std::printf("DeleteTree of one folder, ms: 10,000 drawings %.1f, 40,000 drawings %.1f; ratio %.2f\n", small,
                    large, large / small);
        return 0;
    }
    const int32_t folders = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int32_t drawings = argc > 2 ? std::atoi(argv[2]) : 100;
    const int32_t rounds = 5;
    const Figures small = Run(10, drawings, rounds);
    const Figures large = Run(folders, drawings, rounds);
    std::printf("median of %d calls, ms          %12s %12s\n", rounds, "10 folders", "large");
    std::printf("DeleteTree of %4d drawings      %12.2f %12.2f\n", drawings, small.deleteTreeMs, large.deleteTreeMs);
    std::printf("exErase of one drawing          %12.2f %12.2f\n", small.eraseMs, large.eraseMs);
    std::printf("large: %d folders, %d drawings, %.1f MB of index\n", folders, folders * drawings,
                folders * drawings * double(cDirEntSize) / 1e6);
    return 0;
}
