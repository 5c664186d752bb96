// Packs one generated tree with our zip pack, with Info-ZIP "zip -r -P" and with
// "7z a -tzip -p -mem=ZipCrypto -mmt", and prints times, ratios and sizes side by side.
// usage: bench_zip_pack [scale]   (scale 1: about 330 MB in about 4000 files)
//        bench_zip_pack zip64     (one entry over 4 GiB: pack, test with unzip and 7z, read back)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/zip/ZipArchive.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Both loops append whole units (8 random bytes, or a word and a separator), so the buffer can run
// past `size` and is cut back at the end. With noise and size 1001, 126 draws give 1008 bytes, of
// which 1001 are kept.
std::uint64_t MakeFile(const fs::path& p, std::size_t size, std::mt19937_64& rng, bool noise) {
    static const char* words[] = {"Fenster", "Rahmen", "Profil", "Glas", "Beschlag", "Fluegel", "Sprosse", "Dichtung",
                                  "0.125", "1200", "RAL9016", "weiss", "<Pos>", "</Pos>", "Menge=\"2\"", "\n"};
    std::string s;
    s.reserve(size);
    if (noise) {
        while (s.size() < size) {
            std::uint64_t v = rng();
            s.append(reinterpret_cast<const char*>(&v), 8);
        }
    } else {
        while (s.size() < size) {
            // One draw supplies eight words, one per byte: the low four bits pick the word and the
            // next two the separator. Byte 0x13 gives words[3], "Glas", and a space; a semicolon
            // comes only when both separator bits are 0.
            std::uint64_t v = rng();
            for (int k = 0; k < 8 && s.size() < size; ++k, v >>= 8) {
                s += words[v & 15];
                s += (v & 0x30) ? ' ' : ';';
            }
        }
    }
    s.resize(size);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(s.data(), static_cast<std::streamsize>(s.size()));
    return size;
}

// The fixed seed and the fixed order of draws give the same tree for the same scale, so runs can
// be compared. An extra draw from `rng` changes the sizes and contents of the files made after it.
std::uint64_t MakeTree(const fs::path& root, double scale) {
    std::mt19937_64 rng(42);
    std::uint64_t total = 0;
    // The product is cut to a whole number but kept at 1 or more: at scale 0.01, 60 becomes 0.6,
    // then 0, then 1.
    auto count = [&](int n) { return std::max(1, static_cast<int>(n * scale)); };
    // 7 and 23 share no factor, so the folder pairs repeat only after 161 files: files 0 and 161
    // share a folder.
    auto dir = [&](int i) { return root / ("stamm" + std::to_string(i % 7)) / ("gruppe" + std::to_string(i % 23)); };
    for (int i = 0, n = count(3000); i < n; ++i)
        total += MakeFile(dir(i) / ("klein" + std::to_string(i) + ".dat"), 512 + rng() % 16000, rng, i % 10 == 0);
    for (int i = 0, n = count(900); i < n; ++i)
        total += MakeFile(dir(i) / ("mittel" + std::to_string(i) + ".xml"), 16384 + rng() % 240000, rng, i % 10 == 0);
    // Sizes run from 1 MiB to just under 4 MiB, and one file in five is noise.
    for (int i = 0, n = count(60); i < n; ++i)
        total += MakeFile(root / "cad" / ("gross" + std::to_string(i) + ".bin"), (1 << 20) + rng() % (3 << 20), rng, i % 5 == 0);
    total += MakeFile(root / "cad/riesig.dat", static_cast<std::size_t>(40e6 * scale), rng, false);
    return total;
}

// CPU seconds used by finished child processes so far.
double ChildCpu() {
    // RUSAGE_CHILDREN is a running total over children already waited for, so callers take the
    // difference of two readings.
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double Seconds(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A failing command ends the whole benchmark with exit code 1, so code after a call can rely on
// the command's success.
void Shell(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    if (rc != 0) {
        std::cerr << "command failed: " << cmd << "\n";
        std::exit(1);
    }
}

// Called before each contender's clock and CPU reading start. The shell splits the output of find
// at blanks, so the paths must not contain them.
void DropCaches(const fs::path& root) {
    // Read everything once so each contender starts with the tree in the page cache.
    Shell("cat $(find '" + root.string() + "' -type f) > /dev/null");
}

int Zip64Check() {
    quor::test::TempDir tmp("zip64-bench");
    // 4294967296 + 314572800 = 4609540096 bytes, more than the 32-bit size fields of a plain zip
    // entry can hold.
    const std::uint64_t big = (std::uint64_t(1) << 32) + 300u * 1024 * 1024;  // 4.3 GiB of zeros, sparse
    fs::create_directories(tmp / "src");
    { std::ofstream(tmp / "src/big.bin"); }
    // resize_file needs an existing file, which is why an empty one is created first; the added
    // range reads as zeros.
    fs::resize_file(tmp / "src/big.bin", big);
    std::mt19937_64 rng(1);
    MakeFile(tmp / "src/small.txt", 1000, rng, false);
    fs::path zipPath = tmp / "big.zip";
    double t = Seconds([&] {
        quor::zip::ZipArchive zip;
        zip.OpenFile(zipPath);
        zip.SetPassword("merlkov");
        zip.SetBaseDirectory(tmp / "src");
        zip.AddFiles("*.*");
        zip.Save();
    });
    // The peak is read before the archive is read back, because ru_maxrss never falls and would
    // then include the extraction. Linux reports it in KiB, hence the division by 1024.
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("zip64: packed %.2f GB in %.1f s into %.1f MB, peak resident memory %.1f MB\n", big / 1e9, t,
                fs::file_size(zipPath) / 1e6, ru.ru_maxrss / 1024.0);
    t = Seconds([&] { Shell("unzip -tq -P merlkov '" + zipPath.string() + "'"); });
    std::printf("zip64: unzip -t passed in %.1f s\n", t);
    t = Seconds([&] { Shell("7z t -pmerlkov '" + zipPath.string() + "' > /dev/null"); });
    std::printf("zip64: 7z t passed in %.1f s\n", t);
    quor::zip::ZipArchive back;
    back.OpenFile(zipPath);
    back.SetPassword("merlkov");
    std::uint64_t n = 0;
    // The sink only adds up the block lengths, so the big entry is not written to disk a second
    // time.
    t = Seconds([&] { back.ExtractToSink("big.bin", [&](const void*, std::size_t k) { n += k; }); });
    std::printf("zip64: read back %llu bytes (CRC checked) in %.1f s\n", static_cast<unsigned long long>(n), t);
    return n == big ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "zip64") return Zip64Check();
    // atof gives 0 for text that is not a number; MakeTree then makes one file per group and an
    // empty riesig.dat.
    double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    quor::test::TempDir tmp("zip-bench");
    fs::path tree = tmp / "tree";
    std::uint64_t bytes = MakeTree(tree, scale);
    std::size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(tree)) files += e.is_regular_file();
    std::printf("tree: %zu files, %.1f MB, %u cores\n\n", files, bytes / 1e6, std::thread::hardware_concurrency());

    struct Result { std::string name; double secs; std::uintmax_t size; double cpu; };
    std::vector<Result> results;

    DropCaches(tree);
    // Read after the cache pass, so that the CPU time of its cat is not charged to the packer.
    double cpu0 = ChildCpu();
    fs::path ours = tmp / "ours.zip";
    // Our pack runs in a child process of its own, so that its peak memory is measured alone.
    double t = Seconds([&] {
        pid_t pid = fork();
        if (pid == 0) {
            quor::zip::ZipArchive zip;
            zip.OpenFile(ours);
            zip.SetPassword("merlkov");
            zip.SetBaseDirectory(tree);
            // All files of the tree lie in subfolders, so recursion is switched on before AddFiles
            // runs.
            zip.Store().Recurse = true;
            zip.AddFiles("*.*");
            zip.Save();
            // _exit skips destructors and exit handlers: the child's copy of `tmp` is not
            // destroyed while the parent still uses it, and inherited stdio output is not flushed
            // twice.
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
    });
    rusage ru{};
    // For children ru_maxrss is the largest value of those waited for so far, so it must be read
    // before zip and 7z have run.
    getrusage(RUSAGE_CHILDREN, &ru);
    results.push_back({"quor zip pack", t, fs::file_size(ours), ChildCpu() - cpu0});

    DropCaches(tree);
    cpu0 = ChildCpu();
    fs::path info = tmp / "infozip.zip";
    t = Seconds([&] { Shell("cd '" + tree.string() + "' && zip -q -r -P merlkov '" + info.string() + "' ."); });
    results.push_back({"zip -r -P", t, fs::file_size(info), ChildCpu() - cpu0});

    DropCaches(tree);
    cpu0 = ChildCpu();
    fs::path seven = tmp / "7z.zip";
    t = Seconds([&] {
        Shell("cd '" + tree.string() + "' && 7z a -bd -tzip -pmerlkov -mem=ZipCrypto -mmt '" + seven.string() + "' . > /dev/null");
    });
    results.push_back({"7z a -tzip -mem=ZipCrypto -mmt", t, fs::file_size(seven), ChildCpu() - cpu0});

    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("%-34s %9s %10s %12s %9s %10s\n", "packer", "seconds", "cpu s", "size (MB)", "ratio", "time/ours");
    // The ratio is packed size as a percentage of the raw bytes, so smaller is better. The last
    // column divides by results[0], so our own pack must stay the first entry; 2.00x means twice
    // our time.
    for (auto& r : results)
        std::printf("%-34s %9.2f %10.2f %12.1f %8.1f%% %9.2fx\n", r.name.c_str(), r.secs, r.cpu, r.size / 1e6,
                    100.0 * r.size / bytes, r.secs / results[0].secs);
    std::printf("(load average during the run: %.1f)\n", load[0]);
    std::printf("\nour peak resident memory while packing: %.1f MB\n", ru.ru_maxrss / 1024.0);
    std::printf("our throughput: %.0f MB/s\n", bytes / 1e6 / results[0].secs);

    // The archives must test clean with the password.
    Shell("unzip -tq -P merlkov '" + ours.string() + "' > /dev/null");
    // Reached only if unzip accepted our archive, since Shell exits with 1 otherwise.
    return 0;
}
