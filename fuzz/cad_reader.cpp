// libFuzzer target for the drawing reader: any bytes as a drawing file and as a stream, read to
// the end through open and get-next, once with everything split into primitives and once with
// every kind handed out whole (polygons with their fill information). Nothing may crash, leak or
// reach the fatal-error hook.
//
// With CAD_FUZZ_SEEDS=<folder> set, the target writes seed drawings there and exits.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/Basics.h"
#include "cad/CadArray.h"
#include "cad/CompCad.h"
#include "cadarchive/ReadCad.h"
#include "platform/os/Streams.h"
#include "tests/cad/CadFixtures.h"

namespace {

std::string gFile;

// Blocks past the budget end the read (GetNext answers false); the budget is kept small enough
// for a quick run.
void Drain(quor::tReadCAD& r) {
    quor::tBlockExpansionBudget budget(int64_t{4} << 20);
    quor::tCadRealEnt h;
    quor::tCadExtraEnt e;
    for (int guard = 0; guard < 1000000 && r.GetNext(h, e); ++guard) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quor::SetFatalErrorHandler([](const std::string&, const std::string&, const std::exception*) { std::abort(); });
    quor::SetReadCadMessageSink([](const std::string&) {});
    if (const char* dir = std::getenv("CAD_FUZZ_SEEDS")) {
        quor::cadtest::WriteSeedDrawings(dir);
        std::exit(0);
    }
    gFile = "/tmp/cad_reader_fuzz_" + std::to_string(getpid()) + ".cad";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        quor::os::TMemoryStream in;
        if (size > 0) in.Write(data, static_cast<int32_t>(size));
        quor::tReadCAD r;
        r.OpenStream(&in, false);
        Drain(r);
        r.SetOptions(true, true, true, true, true, true, true, true, true, true, true);
        r.HideLabels = false;
        r.DisplayMask = 5;
        r.OpenStream(&in, false);
        Drain(r);
    }
    std::ofstream(gFile, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    {
        quor::tReadCAD r;
        r.OpenFile(gFile);
        Drain(r);
    }
    // The run may end without exit handlers: no file is left behind.
    std::remove(gFile.c_str());
    return 0;
}
