// The package road against the usual tools, on generated installations:
//   packing: our zip + copy to the output folder + full integrity check
//            vs "zip -r -P" and "7z a -tzip -p -mem=ZipCrypto -mmt"
//   unpacking: our installer (unpack + start files + check) vs "unzip -P" of the same package.
// Two installations of about size-mb each: "realistic" (about ten files a MB, most of 4-512 KB,
// records, text, program files and pictures) and "few large files" (files spread over four decades).
// For each it prints the machine's limit: deflating the tree on one core divided by the cores, plus
// reading the tree from the page cache and writing the compressed bytes once.
// usage: bench_package_road [size-mb [files [rounds]]]
//        (or QUOR_BENCH_SIZE_MB / QUOR_BENCH_FILES / QUOR_BENCH_ROUNDS; our side runs rounds times;
//        files is the file count of the few-large-files profile; QUOR_BENCH_PROFILE=realistic|few
//        runs one profile only)
// Default about 1 GB; smaller when the temporary folder's disk is short.

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "migration/PavilexInstallation.h"
#include "platform/os/Resources.h"
#include "restore/PavilexPackage.h"
#include "support/FakeInstallation.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// CPU seconds of this process and of its finished children.
double Cpu() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage ru{};
        getrusage(who, &ru);
        total += double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

double Seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Shell(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) {
        std::cerr << "command failed: " << cmd << "\n";
        std::exit(1);
    }
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Reads the tree once so that every contender starts with it in the page cache.
void Warm(const fs::path& root) { Shell("find " + Quote(root) + " -type f -print0 | xargs -0 cat > /dev/null"); }

long ArgOrEnv(int argc, char** argv, int index, const char* env, long fallback) {
    if (argc > index) return std::atol(argv[index]);
    if (const char* v = std::getenv(env)) return std::atol(v);
    return fallback;
}

struct Phases {
    double zip = 0, copy = 0, check = 0;
    double zipCpu = 0, copyCpu = 0, checkCpu = 0;
    double Total() const { return zip + copy + check; }
    double Cpu() const { return zipCpu + copyCpu + checkCpu; }
};

void Fail(const std::string& what) {
    std::cerr << what << "\n";
    std::exit(1);
}



double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Limit {
    double deflateCpu = 0;  // zlib level 6 over every packed file, one core
    double read = 0;        // reading the packed files from the page cache, one thread
    double write = 0;       // writing the compressed bytes once
    double Seconds(unsigned cores) const { return deflateCpu / cores + read + write; }
};

// What the machine needs at the least to pack the tree: every file the package holds deflated once
// (zlib's normal level, as zip -r does), spread over every core, plus one read of the tree and one
// write of the result.
Limit MeasureLimit(const fs::path& src, const fs::path& scratch) {
    std::vector<fs::path> packed;
    for (auto& e : fs::recursive_directory_iterator(src))
        if (e.is_regular_file() && !quor::test::IsLeftOutOfBackup(fs::relative(e.path(), src).generic_string()))
            packed.push_back(e.path());
    Limit l;
    std::vector<char> buf;
    std::string out;
    std::uint64_t compressed = 0;
    for (const auto& p : packed) {
        const auto t0 = std::chrono::steady_clock::now();
        std::FILE* f = std::fopen(p.c_str(), "rb");
        if (!f) Fail("cannot read " + p.string());
        buf.resize(fs::file_size(p));
        buf.resize(std::fread(buf.data(), 1, buf.size(), f));
        std::fclose(f);
        l.read += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double c0 = ThreadCpu();
        uLongf n = compressBound(uLong(buf.size()));
        out.resize(n);
        compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(buf.data()), uLong(buf.size()), 6);
        l.deflateCpu += ThreadCpu() - c0;
        compressed += std::min<std::uint64_t>(n, buf.size());
    }
    const fs::path file = scratch / "limit-write.bin";
    std::string block(1 << 20, 'x');
    l.write = Seconds([&] {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        for (std::uint64_t left = compressed; left > 0;) {
            const std::size_t k = std::size_t(std::min<std::uint64_t>(left, block.size()));
            std::fwrite(block.data(), 1, k, f);
            left -= k;
        }
        std::fclose(f);
    });
    fs::remove(file);
    return l;
}

struct Row {
    std::string name;
    double secs;
    std::uintmax_t size;
    double cpu = 0;
};

void RunProfile(const std::string& title, const quor::test::FakeInstallationOptions& o, long roundCount) {
    quor::test::TempDir tmp("package-road");
    const fs::path src = tmp / "Pavi";
    std::printf("== %s ==\ngenerating the installation ...\n", title.c_str());
    std::fflush(stdout);
    quor::test::FakeInstallationSummary sum;
    const double gen = Seconds([&] { sum = quor::test::MakeFakeInstallation(src, o); });
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("installation: %d files (%d left out of a package), %.1f MB, generated in %.1f s; %u cores\n",
                sum.Files, sum.ExcludedFiles, double(sum.Bytes) / 1e6, gen, cores);

    Warm(src);
    const Limit limit = MeasureLimit(src, tmp.Path());
    std::printf("limit: deflate %.2f cpu s / %u cores + read %.2f s + write %.2f s = %.2f s\n\n", limit.deflateCpu,
                cores, limit.read, limit.write, limit.Seconds(cores));

    std::vector<Row> pack, unpack;
    double cpu0 = Cpu();
    auto cpuSince = [&] {
        const double now = Cpu();
        const double d = now - cpu0;
        cpu0 = now;
        return d;
    };

    // Our road, step by step as the wizard runs it, several rounds: the machine may be shared, so
    // the best and the median round are shown (CPU seconds are the mean of a round).
    fs::create_directories(tmp / "out");
    fs::path ours;
    std::vector<Phases> rounds;
    for (int round = 0; round < roundCount; ++round) {
        Warm(src);
        quor::TPavilexInstallation inst(src.string());
        Phases p;
        cpuSince();
        p.zip = Seconds([&] {
            const auto r = inst.Compress((tmp / "work").string(), nullptr);
            if (!r.Successful) Fail("Compress: " + r.Error);
        });
        p.zipCpu = cpuSince();
        p.copy = Seconds([&] {
            const auto r = inst.CopyTo((tmp / "out").string());
            if (!r.Successful) Fail("CopyTo: " + r.Error);
        });
        p.copyCpu = cpuSince();
        p.check = Seconds([&] {
            if (!inst.DoIntegrityCheck()->Successful) Fail("integrity check failed");
        });
        p.checkCpu = cpuSince();
        inst.ClearCompressedFiles();
        rounds.push_back(p);
        std::printf("  round %d: zip %.2f s (%.1f cpu s), copy %.2f s (%.1f), check %.2f s (%.1f)\n", round + 1, p.zip,
                    p.zipCpu, p.copy, p.copyCpu, p.check, p.checkCpu);
    }
    for (auto& e : fs::directory_iterator(tmp / "out"))
        if (e.path().extension() == ".zip") ours = e.path();
    std::sort(rounds.begin(), rounds.end(), [](const Phases& a, const Phases& b) { return a.Total() < b.Total(); });
    double meanCpu = 0;
    for (const auto& r : rounds) meanCpu += r.Cpu() / double(rounds.size());
    const Phases& best = rounds.front();
    const Phases& median = rounds[rounds.size() / 2];
    pack.push_back({"ours: zip + copy + check (median)", median.Total(), fs::file_size(ours), meanCpu});
    pack.push_back({"ours: zip + copy + check (best)", best.Total(), fs::file_size(ours), meanCpu});
    pack.push_back({"limit of this machine", limit.Seconds(cores), 0, limit.deflateCpu + limit.read + limit.write});

    const bool oursOnly = std::getenv("QUOR_BENCH_OURS_ONLY") != nullptr;
    if (oursOnly) std::printf("(QUOR_BENCH_OURS_ONLY: the tools are left out)\n");
    if (!oursOnly) {
        Warm(src);
        cpuSince();
        const fs::path info = tmp / "infozip.zip";
        pack.push_back({"zip -r -P", Seconds([&] { Shell("cd " + Quote(src) + " && zip -q -r -P merlkov " + Quote(info) + " ."); }),
                        0});
        pack.back().size = fs::file_size(info);
        pack.back().cpu = cpuSince();
        fs::remove(info);

        Warm(src);
        cpuSince();
        const fs::path seven = tmp / "7z.zip";
        pack.push_back({"7z a -tzip -mem=ZipCrypto -mmt", Seconds([&] {
                            Shell("cd " + Quote(src) + " && 7z a -bd -tzip -pmerlkov -mem=ZipCrypto -mmt " + Quote(seven) +
                                  " . > /dev/null");
                        }),
                        0});
        pack.back().size = fs::file_size(seven);
        pack.back().cpu = cpuSince();
        fs::remove(seven);
    }

    // Unpacking the same package.
    Shell("cat " + Quote(ours) + " > /dev/null");
    quor::TPavilexPackage package(ours.string());
    std::vector<double> installs;
    double installCpu = 0;
    for (int round = 0; round < roundCount; ++round) {
        fs::remove_all(tmp / "restored");
        cpuSince();
        installs.push_back(Seconds([&] {
            const auto r = package.InstallPavilex((tmp / "restored").string(), nullptr);
            if (!r.Successful) Fail("InstallPavilex: " + r.Error);
        }));
        installCpu += cpuSince() / double(roundCount);
    }
    std::sort(installs.begin(), installs.end());
    unpack.push_back({"ours: install (median)", installs[installs.size() / 2], fs::file_size(ours), installCpu});
    unpack.push_back({"ours: install (best)", installs.front(), fs::file_size(ours), installCpu});
    fs::remove_all(tmp / "restored");
    std::printf("  (median round: zip %.2f s, copy %.2f s, check %.2f s)\n", median.zip, median.copy, median.check);
    std::printf("ours against the limit: median %.2fx, best %.2fx of it\n", median.Total() / limit.Seconds(cores),
                best.Total() / limit.Seconds(cores));
    if (oursOnly) {
        std::printf("ours: road median %.2f s, best %.2f s, %.1f cpu s; install median %.2f s, best %.2f s, %.1f cpu s\n\n",
                    median.Total(), best.Total(), meanCpu, installs[installs.size() / 2], installs.front(), installCpu);
        return;
    }
    Shell("cat " + Quote(ours) + " > /dev/null");
    cpuSince();
    unpack.push_back({"unzip -P", Seconds([&] {
                          Shell("unzip -qq -P merlkov " + Quote(ours) + " -d " + Quote(tmp / "unzipped"));
                      }),
                      fs::file_size(ours), cpuSince()});

    const Row& zipR = pack[3];
    std::printf("\n%-36s %9s %8s %12s %10s %14s %12s\n", "packing", "seconds", "cpu s", "size (MB)", "of tree",
                "zip -r / this", "this / limit");
    for (const auto& r : pack)
        std::printf("%-36s %9.2f %8.1f %12.1f %9.1f%% %13.2fx %11.2fx\n", r.name.c_str(), r.secs, r.cpu,
                    double(r.size) / 1e6, 100.0 * double(r.size) / double(sum.Bytes), zipR.secs / r.secs,
                    r.secs / limit.Seconds(cores));
    std::printf("  (zip -r and 7z pack the left-out files too)\n");
    std::printf("  7z -mmt / ours (median): %.2fx\n", pack[4].secs / median.Total());
    std::printf("  CPU seconds, ours against zip -r: %.1f / %.1f = %.2f\n", meanCpu, zipR.cpu, meanCpu / zipR.cpu);
    std::printf("  size of ours against zip -r: %+.2f%%\n\n",
                100.0 * (double(pack[0].size) - double(zipR.size)) / double(zipR.size));
    const Row& unzipR = unpack.back();
    std::printf("%-36s %9s %8s %12s %10s %14s\n", "unpacking", "seconds", "cpu s", "zip (MB)", "", "unzip / this");
    for (const auto& r : unpack)
        std::printf("%-36s %9.2f %8.1f %12.1f %10s %13.2fx\n", r.name.c_str(), r.secs, r.cpu, double(r.size) / 1e6, "",
                    unzipR.secs / r.secs);
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("(load average after the run: %.1f; %s)\n\n", load[0], "time ratios above 1 mean this is faster");
}

}  // namespace

int main(int argc, char** argv) {
    long sizeMb = ArgOrEnv(argc, argv, 1, "QUOR_BENCH_SIZE_MB", 1024);
    const long files = ArgOrEnv(argc, argv, 2, "QUOR_BENCH_FILES", 3000);
    const long roundCount = ArgOrEnv(argc, argv, 3, "QUOR_BENCH_ROUNDS", 3);
    if (sizeMb <= 0 || files <= 0 || roundCount <= 0) Fail("usage: bench_package_road [size-mb [files [rounds]]]");

    // Source, three archives, two unpacked copies and the copied package: about six times the tree.
    struct statvfs vfs{};
    if (statvfs(fs::temp_directory_path().c_str(), &vfs) == 0) {
        const long freeMb = long((unsigned long long)vfs.f_bavail * vfs.f_frsize >> 20);
        if (freeMb / 7 < sizeMb) {
            std::printf("only %ld MB free in %s: using %ld MB instead of %ld MB\n", freeMb,
                        fs::temp_directory_path().c_str(), freeMb / 7, sizeMb);
            sizeMb = freeMb / 7;
        }
    }

    static const std::string program = "restore program";
    quor::os::RegisterResource(quor::RestoreResourceName, quor::RestoreResourceType,
                               std::span(reinterpret_cast<const std::byte*>(program.data()), program.size()));

    const char* only = std::getenv("QUOR_BENCH_PROFILE");
    const std::string profile = only ? only : "";
    quor::test::FakeInstallationOptions o;
    o.TotalBytes = std::uint64_t(sizeMb) << 20;
    o.Sessions.clear();
    if (profile.empty() || profile == "realistic") {
        o.Profile = quor::test::FakeSizeProfile::Realistic;
        RunProfile("realistic installation", o, roundCount);
    }
    if (profile.empty() || profile == "few") {
        o.Profile = quor::test::FakeSizeProfile::Spread;
        o.FileCount = int(files);
        RunProfile("few large files", o, roundCount);
    }
    return 0;
}
