#pragma once
// Article restrictions: for one article of a supplier and one surface type, the colours it is
// offered in only (Include) or never (Exclude). All suppliers' restrictions live in one file of
// 61-byte records; a list holds one supplier's (optionally one article's) and answers whether an
// article may have a surface colour.
#include <cstdint>
#include <string>
#include <vector>

#include "base/StammBaseTypes.h"
#include "base/st_main.types.h"
#include "masterdata/st_base.h"

namespace quor {

#pragma pack(push, 1)
struct tStKfmRestrictions {
    tStHerstKey Hersteller;
    tStKey Nummer;
    t1Oberfl Farbe;
    tKfmEinschraenkung Einschraenkung = tKfmEinschraenkung::Include;
    uint8_t res[20] = {};
};
#pragma pack(pop)
static_assert(sizeof(tStKfmRestrictions) == 61);

// The restrictions file: ordered by supplier key, article number and colour.
class tStKfmRestrictionsFile : public tStammFile {
public:
    static constexpr const char* kFileName = "KFMRESTR.DAT";
    explicit tStKfmRestrictionsFile(const std::string& aPath, const std::string& aName = kFileName);
    std::string ClassName() const override { return "tStKfmRestrictionsFile"; }
    int32_t Gleich(const void* v1, const void* v2) override;
    ShortString GetPrimary(const void* v) override;
};

// The registry's slot for the restrictions file; empty unless the program assigns one.
void SetKfmRestrictionsFile(tStammFile* aFile);
tStammFile* KfmRestrictionsFile();

class tStKfmRestrictionsList {
public:
    // The supplier's restrictions in file order; with an article number only that article's
    // (numbers compared trimmed and upper-cased). No file: an empty list.
    void Load(const std::string& aSupplierKey, const std::string& aArticleNumber);
    // Replaces the supplier's records in the file by the list.
    void Save();
    // Whether the article may have the colour: an empty number or a value without code always
    // may; else the last restriction of the article with the value's type decides.
    bool IsArticleAllowed(const std::string& aArticleNumber, const t1Oberfl& aValue) const;

    const std::string& Herst() const { return fHerst; }
    void SetHerst(const std::string& aKey) { fHerst = aKey; }
    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    const tStKfmRestrictions& Items(int32_t i) const { return fItems.at(static_cast<size_t>(i)); }
    tStKfmRestrictions& Items(int32_t i) { return fItems.at(static_cast<size_t>(i)); }
    void Add(const tStKfmRestrictions& r) { fItems.push_back(r); }
    void Delete(int32_t i) { fItems.erase(fItems.begin() + i); }
    void Clear() { fItems.clear(); }

private:
    std::string fHerst;
    std::vector<tStKfmRestrictions> fItems;
};

}  // namespace quor
