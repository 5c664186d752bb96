// libFuzzer target for the drawing reader: any bytes as a drawing file and as a stream, read to
// the end through open and get-next, once with everything split into primitives and once with
// every kind handed out whole (polygons with their fill information). Nothing may crash, leak or
// reach the fatal-error hook.
//
// With CAD_FUZZ_SEEDS=<folder> set, the target writes seed drawings there and exits.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/Basics.h"
#include "cad/CadArray.h"
#include "cadarchive/ReadCad.h"
#include "platform/os/Streams.h"
#include "tests/cad/CadFixtures.h"

namespace {

std::string gFile;

void WriteSeed(const std::string& path, quor::tCadArray& drawing) {
    const auto bytes = quor::cadtest::Save(drawing);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

void Drain(quor::tReadCAD& r) {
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
        quor::tCadArray every("SEED");
        quor::cadtest::AddEveryExtendedKind(every);
        WriteSeed(std::string(dir) + "/every-kind.cad", every);
        quor::tCadArray lines("SEED");
        for (int i = 0; i < 4; ++i) {
            quor::tCadRealEnt l = quor::cadtest::Line(i, i, i + 1, i * 2);
            lines.AddEnt(l, quor::tCadExtraEnt{});
        }
        auto block = std::make_unique<quor::tCadArray>("B");
        quor::tCadRealEnt bl = quor::cadtest::Line(0, 0, 1, 1);
        block->AddEnt(bl, quor::tCadExtraEnt{});
        lines.AddBlock("B", {1, 1}, std::move(block));
        quor::tCadRealEnt ref = quor::cadtest::Extended();
        quor::tCadExtraEnt re;
        re.SetKind(quor::EX_BLOCKREF);
        re.blockref.blockbez.Set("B");
        re.blockref.blockfakx = re.blockref.blockfaky = 1;
        lines.AddEnt(ref, re);
        WriteSeed(std::string(dir) + "/lines-and-block.cad", lines);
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
    quor::tReadCAD r;
    r.OpenFile(gFile);
    Drain(r);
    return 0;
}
