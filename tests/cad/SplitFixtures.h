/*
 * Runs a splitter's two outputs dry into vectors, primitives through NextPrimitive and stacked
 * records through PopEnt, and builds one-line text records whose cell height and width share one
 * value.
 */
#pragma once
// Helpers of the splitter tests: draining a splitter and building text records.
#include <string>
#include <vector>

#include "cad/CAD.Routines.h"
#include "cad/HatchFill.h"
#include "cad/VecCad.h"
#include "files/OpenArr.h"
#include "tests/cad/CadFixtures.h"

namespace quor::cadtest {

inline std::vector<tCadRealEnt> Drain(tVecCAD& v) {
    std::vector<tCadRealEnt> out;
    tCadRealEnt h;
    while (v.NextPrimitive(h)) out.push_back(h);
    return out;
}

// Keeps the order in which PopEnt hands the records out, which callers compare against.
inline std::vector<tCadExtraEnt> PopAll(tVecCAD& v) {
    std::vector<tCadExtraEnt> out;
    tCadExtraEnt e;
    while (v.PopEnt(e)) out.push_back(e);
    return out;
}

inline tCadExtraEnt TextRecord(const std::string& text, char charset, double x, double y, double height) {
    tCadExtraEnt e;
    e.SetKind(EX_TEXT);
    e.col = 1;
    e.pat = 3;
    e.text.txtp = {x, y};
    e.text.txtstr.Set(text);
    e.text.txtcharset = charset;
    e.text.txtf_h = static_cast<float>(height);
    e.text.txtf_b = static_cast<float>(height);
    return e;
}

}  // namespace quor::cadtest
