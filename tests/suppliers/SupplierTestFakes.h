#pragma once
// Stand-ins of the supplier tests: a lamination-colour file held in memory, coater-colour record
// files that answer from one reused buffer, and scopes that install them.
#include <map>

#include "suppliers/CoaterColors.h"
#include "suppliers/QuorResourceFiles.h"
#include "suppliers/SupplierXMLFile.h"

namespace quor::test {

class FakeLaminationColorFile : public ILaminationColorFile {
public:
    // Number -> (colour kind, surface structure).
    void Add(int32_t aNumber, uint8_t aKind, uint8_t aStructure, const std::string& aName = "") {
        tStLaminationColor r{};
        r.Number = aNumber;
        r.ColorKind = aKind;
        r.SurfaceStructure = aStructure;
        r.Name.Assign(aName);
        fRecords[aNumber] = r;
    }
    std::string PrimaryKeyText(const tStLaminationColor& r) override { return std::to_string(r.Number); }
    bool FindInDictionary(int16_t n, tStLaminationColor& r) override { return Lookup(n, r); }
    bool FindByNumber(int32_t n, tStLaminationColor& r) override { return Lookup(n, r); }
    void SetSearchFirst(bool) override {}

private:
    bool Lookup(int32_t n, tStLaminationColor& r) {
        auto it = fRecords.find(n);
        if (it == fRecords.end()) return false;
        r = it->second;
        return true;
    }
    std::map<int32_t, tStLaminationColor> fRecords;
};

struct LaminationFileScope {
    explicit LaminationFileScope(ILaminationColorFile* f) : old(SetLaminationColorFile(f)) {}
    ~LaminationFileScope() { SetLaminationColorFile(old); }
    ILaminationColorFile* old;
};

// Answers every search from one buffer, as a paged file does: the next search overwrites what the
// previous answer pointed at.
class PagedCoaterColorFiles : public ICoaterColorFiles {
public:
    std::map<TGUID, tStOberflaechenFarbe> Colors;
    std::map<TGUID, tStOberflaechenFarbgruppe> Groups;
    std::map<TGUID, tStOberflaechenBeschichter> Coaters;
    int ColorSearches = 0;

    bool ColorFileExists() override { return true; }
    const tStOberflaechenFarbe* FindColor(const TGUID& g) override {
        ++ColorSearches;
        return Page(Colors, g, fColorPage);
    }
    const tStOberflaechenBeschichter* FindCoater(const TGUID& g) override { return Page(Coaters, g, fCoaterPage); }
    const tStOberflaechenFarbgruppe* FindGroup(const TGUID& g) override { return Page(Groups, g, fGroupPage); }
    // File order: Order when set, else the colours by GUID.
    std::vector<TGUID> Order;
    std::vector<TGUID> ColorGuids() override {
        if (!Order.empty()) return Order;
        std::vector<TGUID> r;
        for (const auto& [g, c] : Colors) r.push_back(g);
        return r;
    }

private:
    template <class R>
    const R* Page(const std::map<TGUID, R>& m, const TGUID& g, R& page) {
        auto it = m.find(g);
        if (it == m.end()) return nullptr;
        page = it->second;
        return &page;
    }
    tStOberflaechenFarbe fColorPage{};
    tStOberflaechenBeschichter fCoaterPage{};
    tStOberflaechenFarbgruppe fGroupPage{};
};

struct CoaterFilesScope {
    explicit CoaterFilesScope(ICoaterColorFiles* f) : old(TCoaterColorAccess::SetFiles(f)) {
        TCoaterColorAccess::InitializeResources();
    }
    ~CoaterFilesScope() { TCoaterColorAccess::SetFiles(old); }
    ICoaterColorFiles* old;
};

inline TGUID G(uint32_t n) {
    TGUID g;
    g.D1 = n;
    return g;
}

}  // namespace quor::test
