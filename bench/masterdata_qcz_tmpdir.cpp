// Drawing containers changed one drawing at a time: the temporary-folder storage (one pack at
// close) beside the zip storage (one save per change), how often the zip file is rewritten, and how
// long a second workstation's change waits while the first one keeps its container open, and how
// long a real container takes to open through the temporary folder (row 6; compare with the same
// run under `taskset -c 0`).
//   bench_masterdata_qcz_tmpdir [rounds [rows, e.g. 1245]]   (BENCH_QCZ_REAL: see row 6)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "files/ZipUnit.h"
#include "masterdata/QuorCadZip.Resource.Zip.h"
#include "masterdata/QuorCadZip.h"
#include "support/TempDir.h"

#include "QczBenchDrawings.h"

using namespace quor;
using namespace quor::bench;

namespace {

// The file's identity and time: a change means the zip was written again.
struct FileStamp {
    ino_t ino = 0;
    off_t size = 0;
    long long mtime = 0;
    bool operator!=(const FileStamp& o) const { return ino != o.ino || size != o.size || mtime != o.mtime; }
};
FileStamp Stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

// Adds `count` drawings one call each (from `first`), then closes; answers the seconds and counts
// the rewrites of the zip file seen after each call and after the close.
double AddOneByOne(const std::string& qcz, bool tmpDir, int first, int count, std::mt19937& rng, int* rewrites) {
    std::vector<std::string> drawings;
    for (int i = 0; i < count; ++i) drawings.push_back(Drawing(rng, first + i));
    int seen = 0;
    FileStamp last = Stamp(qcz);
    auto note = [&] {
        const FileStamp now = Stamp(qcz);
        if (now != last) ++seen;
        last = now;
    };
    const auto t0 = Clock::now();
    {
        tQuorCadZipFile f(0, qcz, false, nullptr);
        f.SetUseTmpZipDir(tmpDir);
        for (int i = 0; i < count; ++i) {
            os::TMemoryStream m;
            m.WriteBuffer(drawings[i].data(), static_cast<int64_t>(drawings[i].size()));
            f.AddEntry(Key(first + i), tQuorCadZipFile::GenerateFileGuid(), &m);
            if (rewrites) note();
        }
        f.Close();
        if (rewrites) note();
    }
    const double s = Seconds(t0, Clock::now());
    if (rewrites) *rewrites = seen;
    return s;
}

// Seconds of processor time this process has used so far.
double CpuSeconds() {
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A container of n drawings, packed in one go (the same on every version of the containers).
void MakeContainer(const std::string& qcz, int n, std::mt19937& rng, bool real = false) {
    TQuorAbbreviaZip z;
    z.SetFileName(qcz);
    z.SetPassword(ZipContainerPassword());
    TIndexXmlDb index;
    for (int i = 0; i < n; ++i) {
        const std::string guid = tQuorCadZipFile::GenerateFileGuid();
        const std::string d = real ? RealDrawing(rng, i) : Drawing(rng, i);
        os::TMemoryStream m;
        m.WriteBuffer(d.data(), static_cast<int64_t>(d.size()));
        z.AddFileFromStream(guid, m);
        index.Add(std::make_unique<TIndexXmlDbEntry>(Key(i), guid, TIndexXmlDbEntry::GenerateMime(Key(i))));
    }
    os::TMemoryStream x;
    index.SaveToXml(x);
    z.AddFileFromStream("Index.Xml", x);
    z.DoZip();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string rows = argc > 2 ? argv[2] : "1234";
    auto row = [&](char r) { return rows.find(r) != std::string::npos; };
    test::TempDir tmp("bench_qcz_tmpdir");
    const std::string dir = tmp.Path().string();
    std::mt19937 rng(42);

    for (int r = 0; r < rounds && row('1'); ++r) {
        const std::string qcz = dir + "/R" + std::to_string(r) + ".QCZ";
        int rewrites = 0;
        const double s = AddOneByOne(qcz, true, 0, 500, rng, &rewrites);
        std::printf("500 drawings added one by one, then close (temporary folder): %.3f s, %d zip rewrites\n", s,
                    rewrites);
    }
    const std::string big = dir + "/BIG.QCZ";
    if (row('2')) MakeContainer(big, 5000, rng);
    for (int r = 0; r < rounds && row('2'); ++r) {
        for (bool tmpDir : {true, false}) {
            const std::string qcz = dir + "/C" + std::to_string(r) + (tmpDir ? "t" : "z") + ".QCZ";
            std::system(("cp '" + big + "' '" + qcz + "'").c_str());
            int rewrites = 0;
            const double s = AddOneByOne(qcz, tmpDir, 5000, 50, rng, &rewrites);
            std::printf("50 drawings added to a container of 5,000, then close (%s): %.3f s, %d zip rewrites\n",
                        tmpDir ? "temporary folder" : "zip", s, rewrites);
        }
    }
    // A colleague (zip storage, one drawing per change) saves between each two of 50 changes of
    // this program to the container of 5,000: this program's own time, its longest single change.
    if (row('5') && !row('2')) MakeContainer(big, 5000, rng);
    for (int r = 0; r < rounds && row('5'); ++r) {
        for (bool tmpDir : {true, false}) {
            const std::string qcz = dir + "/D" + std::to_string(r) + (tmpDir ? "t" : "z") + ".QCZ";
            std::system(("cp '" + big + "' '" + qcz + "'").c_str());
            std::vector<std::string> drawings;
            for (int i = 0; i < 50; ++i) drawings.push_back(Drawing(rng, 6000 + i));
            double own = 0, longest = 0;
            {
                tQuorCadZipFile f(0, qcz, false, nullptr);
                f.SetUseTmpZipDir(tmpDir);
                tQuorCadZipFile colleague(0, qcz, false, nullptr);
                for (int i = 0; i < 50; ++i) {
                    os::TMemoryStream c;
                    c.WriteBuffer(drawings[i].data(), static_cast<int64_t>(drawings[i].size()));
                    colleague.AddEntry("COLL" + std::to_string(i), tQuorCadZipFile::GenerateFileGuid(), &c);
                    colleague.Close();
                    os::TMemoryStream m;
                    m.WriteBuffer(drawings[i].data(), static_cast<int64_t>(drawings[i].size()));
                    const auto t0 = Clock::now();
                    f.AddEntry(Key(6000 + i), tQuorCadZipFile::GenerateFileGuid(), &m);
                    const double s = Seconds(t0, Clock::now());
                    own += s;
                    longest = std::max(longest, s);
                }
                const auto t0 = Clock::now();
                f.Close();
                own += Seconds(t0, Clock::now());
            }
            tQuorCadZipFile g(0, qcz, false, nullptr);
            std::printf("50 drawings added to a container of 5,000, a colleague saving between them, then close (%s): "
                        "%.3f s own, longest add %.3f s; keys at the end %zu of 5,100\n",
                        tmpDir ? "temporary folder" : "zip", own, longest, g.GetEntries("").size());
        }
    }
    // A real container (5,000 drawings of 60 KB) opened through the temporary folder: the open
    // unpacks it whole before the first drawing is read; the close removes the folder again.
    if (row('6')) {
        // $BENCH_QCZ_REAL keeps the container for the next run (of this or another version).
        const char* kept = std::getenv("BENCH_QCZ_REAL");
        const std::string qcz = kept && *kept ? kept : dir + "/REAL.QCZ";
        struct stat st {};
        if (::stat(qcz.c_str(), &st) != 0) {
            MakeContainer(qcz, 5000, rng, true);
            ::stat(qcz.c_str(), &st);
        }
        for (int r = 0; r < rounds; ++r) {
            tQuorCadZipFile f(0, qcz, false, nullptr);
            f.SetUseTmpZipDir(true);
            const double cpu0 = CpuSeconds();
            const auto t0 = Clock::now();
            auto m = f.GetEntryStream(Key(r % 5000));
            const double s = Seconds(t0, Clock::now()), cpu = CpuSeconds() - cpu0;
            f.Close();
            std::printf("open and first read of 5,000 drawings of 60 KB (%.0f MB zip, temporary folder): %.3f s, "
                        "CPU %.0f %%%s\n",
                        st.st_size / 1e6, s, 100 * cpu / s, m && m->Size() == 60 * 1024 ? "" : " (drawing missing)");
        }
    }
    if (row('3')) {
        int rewrites = 0;
        const double s = AddOneByOne(dir + "/H.QCZ", true, 0, 100, rng, &rewrites);
        std::printf("100 drawings added one by one, then close (temporary folder): %.3f s, %d zip rewrites\n", s,
                    rewrites);
    }

    // A second workstation changes the container (one drawing per change, zip storage) while the
    // first adds 200 drawings one by one through the temporary folder and closes every 50: the
    // longest single change of the second one.
    if (row('4')) {
        const std::string qcz = dir + "/SHARED.QCZ";
        MakeContainer(qcz, 500, rng);
        int pipeFd[2];
        if (pipe(pipeFd) != 0) return 1;
        const pid_t child = fork();
        if (child == 0) {
            close(pipeFd[0]);
            std::mt19937 own(7);
            double longest = 0;
            SetQczWriteLockTimeout(120000);
            tQuorCadZipFile g(0, qcz, false, nullptr);
            for (int i = 0; i < 40; ++i) {
                const std::string d = Drawing(own, i);
                os::TMemoryStream m;
                m.WriteBuffer(d.data(), static_cast<int64_t>(d.size()));
                const auto t0 = Clock::now();
                g.AddEntry("B" + std::to_string(i), tQuorCadZipFile::GenerateFileGuid(), &m);
                longest = std::max(longest, Seconds(t0, Clock::now()));
                usleep(20000);
            }
            g.Close();
            (void)!write(pipeFd[1], &longest, sizeof longest);
            _exit(0);
        }
        close(pipeFd[1]);
        const auto t0 = Clock::now();
        {
            tQuorCadZipFile f(0, qcz, false, nullptr);
            f.SetUseTmpZipDir(true);
            for (int i = 0; i < 200; ++i) {
                const std::string d = Drawing(rng, i);
                os::TMemoryStream m;
                m.WriteBuffer(d.data(), static_cast<int64_t>(d.size()));
                f.AddEntry("A" + std::to_string(i), tQuorCadZipFile::GenerateFileGuid(), &m);
                if (i % 50 == 49) f.Close();
                usleep(5000);
            }
            f.Close();
        }
        const double first = Seconds(t0, Clock::now());
        double longest = -1;
        (void)!read(pipeFd[0], &longest, sizeof longest);
        int status = 0;
        waitpid(child, &status, 0);
        tQuorCadZipFile f(0, qcz, false, nullptr);
        std::printf("two workstations: first (temporary folder, 200 adds, 4 closes) %.3f s; second (zip storage) "
                    "longest single change %.3f s; keys at the end %zu of 740\n",
                    first, longest, f.GetEntries("").size());
    }
    return 0;
}
