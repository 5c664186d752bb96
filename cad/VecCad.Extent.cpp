// The extent measure of extended entities: texts, labels and areas by their frames, everything
// else by the primitives of a splitter with text frames on.
#include <memory>

#include "base/Exception.h"
#include "cad/CadArray.h"
#include "cad/CadLabels.h"
#include "cad/VecCad.h"

namespace quor {

namespace {
// One splitter per thread ("VECCAD"); a measure that runs inside another gets its own.
thread_local std::unique_ptr<tVecCAD> shared;
}  // namespace

void TouchExtentThreadState() { (void)shared.get(); }

bool MeasureExtendedExtent(const tCadArray& array, tCADRealHead& extent, const tCadRealEnt&, const tCadExtraEnt& e) {
    if (MeasureTextLabelAreaExtent(extent, e)) return true;
    thread_local int depth = 0;
    std::unique_ptr<tVecCAD> nested;
    tVecCAD* v;
    if (depth == 0) {
        if (!shared) shared = std::make_unique<tVecCAD>("VECCAD");
        v = shared.get();
    } else {
        nested = std::make_unique<tVecCAD>("VECCAD");
        v = nested.get();
    }
    struct tDepth {
        int& d;
        explicit tDepth(int& x) : d(x) { ++d; }
        ~tDepth() { --d; }
    } scope(depth);
    v->Reset();
    v->SetOptions(false, false, false, false, true, true);
    v->TextFrames = true;
    v->NullPunktOben = array.OriginAtTop() != 0;
    v->Verdreh = array.ViewRotation();
    tCadExtraEnt copy = e;
    bool widened = false;
    try {
        // Polygons without a border are measured by their outline all the same.
        if (e.typ == EX_POLYGON)
            v->StartEnt(copy, 0, 0, 0, true, false, true);
        else
            v->Split(copy, 0, 0, 0, nullptr);
        tCadRealEnt p;
        while (v->NextPrimitive(p)) widened |= ExtendHeadByEnt(extent, p);
    } catch (const ERangeError&) {
        // a colour outside its range ends the entity's primitives; what came before counts
    }
    v->Reset();
    return widened;
}

}  // namespace quor
