// Drawing containers: 10,000 drawings of 2 KiB added through the temporary-folder storage and one
// close, beside Info-ZIP's `zip -r -P` of the same files; random reads by key (cache hits and
// misses); 1,000 calls to a local stand-in of the web service over one kept connection.
//   bench_masterdata_qcz [drawings]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files/ZipUnit.h"
#include "masterdata/QCZServiceStub.h"
#include "masterdata/QczServiceFixture.h"
#include "masterdata/QuorCadZip.Resource.Zip.h"
#include "masterdata/QuorCadZip.h"
#include "support/TempDir.h"

#include "QczBenchDrawings.h"

using namespace quor;
using namespace quor::bench;

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
    test::TempDir tmp("bench_qcz");
    const std::string dir = tmp.Path().string();
    const std::string qcz = dir + "/BENCH.QCZ";
    std::mt19937 rng(42);
    std::vector<std::string> drawings;
    std::vector<std::string> guids;
    for (int i = 0; i < n; ++i) {
        drawings.push_back(Drawing(rng, i));
        guids.push_back(tQuorCadZipFile::GenerateFileGuid());
    }

    // 1. Adding through the temporary-folder storage, one close.
    auto t0 = Clock::now();
    {
        TQuorCadZipFileResource r(0, qcz, nullptr);
        r.SetUseTmpZipDir(true);
        for (int i = 0; i < n; ++i) {
            os::TMemoryStream m;
            m.WriteBuffer(drawings[i].data(), static_cast<int64_t>(drawings[i].size()));
            r.AddEntry(std::make_unique<TIndexXmlDbEntry>(Key(i), guids[i], TIndexXmlDbEntry::GenerateMime(Key(i))),
                       &m);
        }
        r.Close();
    }
    auto t1 = Clock::now();
    const double ours = Seconds(t0, t1);

    // The same files zipped by Info-ZIP with a password.
    const std::string folder = dir + "/plain";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < n; ++i) std::ofstream(folder + "/" + guids[i], std::ios::binary) << drawings[i];
    const std::string cmd = "cd '" + folder + "' && zip -q -r -P '" + ZipContainerPassword() + "' ../ref.zip .";
    auto z0 = Clock::now();
    int rc = std::system(cmd.c_str());
    auto z1 = Clock::now();
    const double ref = Seconds(z0, z1);
    std::printf("add %d drawings of 2 KiB + close (temporary folder): %.3f s; zip -r -P of the same files: %.3f s; "
                "ratio %.2f%s\n",
                n, ours, ref, ours / ref, rc ? " (zip failed)" : "");
    std::printf("container %lld bytes, zip -r -P %lld bytes\n",
                static_cast<long long>(std::filesystem::file_size(qcz)),
                static_cast<long long>(std::filesystem::file_size(dir + "/ref.zip")));

    // 2. Random reads by key: misses (each a new key, beyond the 50-entry cache) and hits.
    {
        TQuorCadZipFileResource r(0, qcz, nullptr);
        (void)r.GetEntries("");  // the index is read once
        std::uniform_int_distribution<int> pick(0, n - 1);
        const int reads = std::min(n, 5000);
        auto m0 = Clock::now();
        int64_t bytes = 0;
        for (int i = 0; i < reads; ++i) {
            auto s = r.GetEntryStream(Key(pick(rng)));
            bytes += s ? s->Size() : 0;
        }
        auto m1 = Clock::now();
        for (int i = 0; i < reads; ++i) {
            auto s = r.GetEntryStream(Key(i % 20));
            bytes += s ? s->Size() : 0;
        }
        auto m2 = Clock::now();
        std::printf("random read by key: miss %.1f us, hit %.2f us (%lld bytes)\n", Seconds(m0, m1) / reads * 1e6,
                    Seconds(m1, m2) / reads * 1e6, static_cast<long long>(bytes));
    }

    // 3. 1,000 calls to the local stand-in of the web service.
    {
        test::FakeQczService server;
        server.Answer("GetZipSize", test::FakeQczService::Ok("<a:Size>42</a:Size>"));
        TQczServiceSettings s;
        s.Address = server.Address();
        SetQczServiceSettings(s);
        auto svc = GetIQCZService();
        GetZipSizeRequest req;
        req.Filename = qcz;
        req.Mime = "QUJD";
        auto c0 = Clock::now();
        for (int i = 0; i < 1000; ++i) (void)svc->GetZipSize(req);
        auto c1 = Clock::now();
        net::SoapClient probe(server.Address() + kQczServicePath, {});
        net::XmlElement body(kQczServiceNs, "GetZipSize");
        body.Add(kQczDataNs, "request");
        for (int i = 0; i < 100; ++i) (void)probe.Call(std::string(kQczServiceNs) + "IQCZService/GetZipSize", body);
        std::printf("1000 service calls: %.3f s (%.0f us each); connections opened for 100 calls: %ld\n",
                    Seconds(c0, c1), Seconds(c0, c1) * 1e3, probe.Http().ConnectionsOpened());
    }
    return 0;
}
