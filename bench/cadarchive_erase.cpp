// Erasing drawings one by one in a large numbered archive. exErase keeps a data file that another
// index entry lists, so each erase must know which entries list the drawing's number. Times
// [erases] erases on an archive of [folders] folders beside the same erases on one of 10 folders,
// in the folder layout and in the flat one, started as soon as the archive is written, and prints
// the ratios. Run: bench_cadarchive_erase [folders [erases]]
#include <chrono>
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

constexpr int32_t kDrawingsPerFolder = 20;

using bench::Name;
using bench::WriteIndex;

// Folders F000001... in the root with 20 drawings each; the erased drawings lie in folder
// F000001, each with its data file, as do the other drawings of the first 10 folders.
double EraseMs(int32_t folders, int32_t erases, bool flat) {
    test::TempDir tmp{"bench-cadarchive-erase"};
    const std::string base = (tmp.Path() / "cad").string();
    std::filesystem::create_directories(base);
    std::unique_ptr<tCadDos> archive;
    if (flat) {
        std::ofstream(base + "/ROOT.DAT").flush();
        archive = std::make_unique<tCadDos>(base + "/ROOT.DAT", "", true, 2, "CAD", false);
        if (!archive->Drive('C')) std::abort();
    } else {
        archive = std::make_unique<tCadDos>(base, "", false, 2, "CAD", false);
        if (archive->CreateDrive('C') != cdOk) std::abort();
    }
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
        const int32_t count = f == 1 ? erases : kDrawingsPerFolder;
        for (int32_t d = 1; d <= count; ++d) {
            tDirEnt e;
            e.name = Name("D", d);
            e.number = ++file;
            list.push_back(e);
            if (f <= 10) std::ofstream(archive->FilePath(drive, e.number)).put('x');
        }
        WriteIndex(archive->DirIndexPath(drive, f), list);
    }
    WriteIndex(archive->DirIndexPath(drive, 0), root);
    std::vector<std::string> paths;
    for (int32_t d = 1; d <= erases; ++d) {
        std::string path = "\\F000001\\";
        path += Name("D", d);
        paths.push_back(path);
    }
    return bench::Ms([&] {
        for (const std::string& path : paths)
            if (archive->exErase(path) != cdOk) std::abort();
    });
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t folders = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int32_t erases = argc > 2 ? std::atoi(argv[2]) : 1000;
    for (const bool flat : {false, true}) {
        const double small = EraseMs(10, erases, flat);
        const double large = EraseMs(folders, erases, flat);
        std::printf("%s layout, %d erases started at once, ms: 10 folders %.1f, %d folders %.1f; ratio %.2f\n",
                    flat ? "flat" : "folder", erases, small, folders, large, large / small);
    }
    return 0;
}
