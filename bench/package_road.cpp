// The package road against the usual tools, on one generated installation:
//   packing: our zip + copy to the output folder + full integrity check
//            vs "zip -r -P" and "7z a -tzip -p -mem=ZipCrypto -mmt"
//   unpacking: our installer (unpack + start files + check) vs "unzip -P" of the same package.
// usage: bench_package_road [size-mb [files]]   (or QUOR_BENCH_SIZE_MB / QUOR_BENCH_FILES)
// Default about 1 GB in 3000 files; smaller when the temporary folder's disk is short.

#include <sys/resource.h>
#include <sys/statvfs.h>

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

void Fail(const std::string& what) {
    std::cerr << what << "\n";
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    long sizeMb = ArgOrEnv(argc, argv, 1, "QUOR_BENCH_SIZE_MB", 1024);
    const long files = ArgOrEnv(argc, argv, 2, "QUOR_BENCH_FILES", 3000);
    if (sizeMb <= 0 || files <= 0) Fail("usage: bench_package_road [size-mb [files]]");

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

    quor::test::TempDir tmp("package-road");
    const fs::path src = tmp / "Pavi";
    quor::test::FakeInstallationOptions o;
    o.TotalBytes = std::uint64_t(sizeMb) << 20;
    o.FileCount = int(files);
    o.Sessions.clear();
    std::printf("generating the installation ...\n");
    quor::test::FakeInstallationSummary sum;
    const double gen = Seconds([&] { sum = quor::test::MakeFakeInstallation(src, o); });
    std::printf("installation: %d files (%d left out of a package), %.1f MB, generated in %.1f s; %u cores\n\n",
                sum.Files, sum.ExcludedFiles, double(sum.Bytes) / 1e6, gen, std::thread::hardware_concurrency());

    struct Row {
        std::string name;
        double secs;
        std::uintmax_t size;
        double cpu = 0;
    };
    std::vector<Row> pack, unpack;
    double cpu0 = 0;
    auto cpuSince = [&] {
        const double now = Cpu();
        const double d = now - cpu0;
        cpu0 = now;
        return d;
    };

    // Our road, step by step as the wizard runs it.
    Warm(src);
    fs::create_directories(tmp / "out");
    quor::TPavilexInstallation inst(src.string());
    double tZip = 0, tCopy = 0, tCheck = 0;
    cpuSince();
    tZip = Seconds([&] {
        const auto r = inst.Compress((tmp / "work").string(), nullptr);
        if (!r.Successful) Fail("Compress: " + r.Error);
    });
    tCopy = Seconds([&] {
        const auto r = inst.CopyTo((tmp / "out").string());
        if (!r.Successful) Fail("CopyTo: " + r.Error);
    });
    tCheck = Seconds([&] {
        if (!inst.DoIntegrityCheck()->Successful) Fail("integrity check failed");
    });
    inst.ClearCompressedFiles();
    fs::path ours;
    for (auto& e : fs::directory_iterator(tmp / "out"))
        if (e.path().extension() == ".zip") ours = e.path();
    pack.push_back({"ours: zip + copy + check", tZip + tCopy + tCheck, fs::file_size(ours), cpuSince()});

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

    // Unpacking the same package.
    Shell("cat " + Quote(ours) + " > /dev/null");
    quor::TPavilexPackage package(ours.string());
    cpuSince();
    unpack.push_back({"ours: install (unzip + check)", Seconds([&] {
                          const auto r = package.InstallPavilex((tmp / "restored").string(), nullptr);
                          if (!r.Successful) Fail("InstallPavilex: " + r.Error);
                      }),
                      fs::file_size(ours), cpuSince()});
    fs::remove_all(tmp / "restored");
    Shell("cat " + Quote(ours) + " > /dev/null");
    cpuSince();
    unpack.push_back({"unzip -P", Seconds([&] {
                          Shell("unzip -qq -P merlkov " + Quote(ours) + " -d " + Quote(tmp / "unzipped"));
                      }),
                      fs::file_size(ours), cpuSince()});

    std::printf("%-34s %9s %8s %12s %10s %12s\n", "packing", "seconds", "cpu s", "size (MB)", "of tree", "time / ours");
    for (const auto& r : pack)
        std::printf("%-34s %9.2f %8.1f %12.1f %9.1f%% %11.2fx\n", r.name.c_str(), r.secs, r.cpu, double(r.size) / 1e6,
                    100.0 * double(r.size) / double(sum.Bytes), r.secs / pack[0].secs);
    std::printf("  (ours: zip %.2f s, copy %.2f s, check %.2f s; zip -r packs the left-out files too)\n", tZip, tCopy,
                tCheck);
    std::printf("  size of ours against zip -r: %+.2f%%\n\n",
                100.0 * (double(pack[0].size) - double(pack[1].size)) / double(pack[1].size));
    std::printf("%-34s %9s %8s %12s %10s %12s\n", "unpacking", "seconds", "cpu s", "zip (MB)", "", "time / ours");
    for (const auto& r : unpack)
        std::printf("%-34s %9.2f %8.1f %12.1f %10s %11.2fx\n", r.name.c_str(), r.secs, r.cpu, double(r.size) / 1e6, "",
                    r.secs / unpack[0].secs);
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("(load average after the run: %.1f)\n", load[0]);
    return 0;
}
