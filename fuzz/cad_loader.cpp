// libFuzzer target for the drawing loader: reads any bytes as an entity stream into a drawing
// array (every record version through the head's marker), measures it, splits every entity into
// primitives (records handed back split again), copies it (a clone, and an append that brings the
// blocks its references name), writes it back and reads that again. Nothing may crash, leak or reach the fatal-error hook (whose default raises, which
// ends the run).
//
// With CAD_FUZZ_SEEDS=<folder> set, the target writes seed drawings there and exits.
#include <cstdint>
#include <cstdlib>

#include "cad/CadArray.h"
#include "cad/CompCad.h"
#include "cad/VecCad.h"
#include "base/Exception.h"
#include "platform/os/Streams.h"
#include "tests/cad/CadFixtures.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("CAD_FUZZ_SEEDS")) {
        quor::cadtest::WriteSeedDrawings(dir);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Blocks that place each other many times stop at a budget small enough for a quick run.
    quor::tBlockExpansionBudget budget(int64_t{4} << 20);
    quor::os::TMemoryStream in;
    if (size > 0) in.Write(data, static_cast<int32_t>(size));
    quor::tCompCad drawing("FUZZ");
    drawing.LoadFromStream(in);
    drawing.GetMinX();
    quor::tVecCAD splitter("FUZZ");
    splitter.SetOptions(true, false, false, false, true, true);
    for (int32_t i = 1; i <= drawing.GetSize(); ++i) {
        quor::tCadRealEnt h;
        quor::tCadExtraEnt e;
        drawing.GetEntEx(i, h, e);
        if (h.typ != quor::CAD_EXTENDED) continue;
        try {
            splitter.Split(e, 0, 0, 0, &drawing);
            for (int popped = 0; popped < 10000; ++popped) {
                quor::tCadRealEnt p;
                while (splitter.NextPrimitive(p)) {
                }
                if (!splitter.PopEnt(e)) break;
                splitter.Split(e, 0, 0, 0, &drawing);
            }
        } catch (const quor::ERangeError&) {
            splitter.Reset();  // a colour or scale value outside its range ends that entity
        } catch (const quor::EBlockExpansionLimit&) {
            splitter.Reset();  // so do blocks past the budget
        }
    }
    quor::tCadArray clone(quor::tCadArray::CloneTag{}, drawing);
    quor::tCadArray appended("FUZZ");
    appended.AddArray(clone);
    quor::os::TMemoryStream out;
    drawing.SaveToStream(out, true);
    quor::tCadArray again("FUZZ");
    if (again.LoadFromStream(out) < 0) std::abort();  // what we write we must read
    return 0;
}
