#pragma once
// Legacy supplier files written for a test: the supplier file and its sub-colour file.
#include <string>
#include <vector>

#include "suppliers/Supplier.Legacy.h"

namespace quor::test {

// New legacy files in dir (ending in a slash): recs sorted in, subColors added under key.
inline void WriteLegacySupplierFiles(const std::string& dir, std::vector<tStHersteller> recs,
                                     const std::vector<TStHerstellerSubCol>& subColors = {},
                                     const std::string& key = {}) {
    tFileHersteller f(dir);
    f.IgnoreBackup = true;
    f.CreateFile();
    f.OpenRW();
    for (tStHersteller& r : recs) f.SortinEnt(&r);
    f.Close();
    tFileHerstellerSubcols s(dir);
    s.IgnoreBackup = true;
    s.CreateFile();
    s.OpenRW();
    for (const TStHerstellerSubCol& slot : subColors) s.AddSubColor(slot, key);
    s.Close();
}

}  // namespace quor::test
