/*
 * Translates supplier texts by asking up to three files in order of preference, and gives the
 * decoded source text when none of them answers. The Translate functions pack key, kind and
 * numbers into a search record, which TranslateMasterDataText runs through the files. Results are
 * kept in the first file's text cache, so without a first file nothing is cached. The file
 * pointers and each file's supplier answers are shared between threads, each under its own lock.
 */
#include "articles/Kfm.Translation.h"

#include <cstring>

#include "articles/Articles.Services.h"
#include "articles/Kfm.Entry.h"
#include "base/Basics.CodeTables.h"
#include "base/TextRoutines.h"
#include "masterdata/st_base.keys.h"

namespace quor {
namespace {

std::mutex gFilesLock;
std::array<TMasterDataTranslationFile*, 3> gFiles{};

// Hands out a copy so that the lock is not held during lookups. The files must outlive any
// translation still running with that copy.
std::array<TMasterDataTranslationFile*, 3> Files() {
    std::lock_guard<std::mutex> g(gFilesLock);
    return gFiles;
}

TTranslationSearchRec NewSearch(uint8_t aKind, const std::string& aKey) {
    TTranslationSearchRec r;
    r.SetKey(aKey);
    r.bytes[258] = aKind;
    return r;
}

std::string LookupInFile(TMasterDataTranslationFile& f, const TTranslationSearchRec& r, const std::string& aSource,
                         bool aHash) {
    std::string result;
    std::string found;
    if (f.Exist() && f.FindTranslation(r, found) && !found.empty()) result = DecodeFileText(found, true, aHash);
    // A supplier whose main language is this file's already delivers the wanted text, so the
    // source itself becomes the answer and later files are not asked. An empty result sends the
    // caller on to the next file.
    if (result.empty() && f.SupplierUsesFileLanguage(ExtractSupplierKey(r.Key())))
        result = DecodeFileText(aSource, true, aHash);
    return result;
}

}  // namespace

void TTranslationSearchRec::SetKey(const std::string& aKey) {
    const std::size_t n = std::min<std::size_t>(aKey.size(), 38);
    bytes[0] = static_cast<uint8_t>(n);
    std::memcpy(bytes + 1, aKey.data(), n);
}

std::string TTranslationSearchRec::Key() const {
    // The clamp keeps the read inside the key field even when bytes[0] holds more than 38.
    return std::string(reinterpret_cast<const char*>(bytes + 1), std::min<std::size_t>(bytes[0], 38));
}

std::string TMasterDataTranslationFile::GetPrimary(const TTranslationSearchRec& r) {
    // Key text, kind and the kind's numbers (bytes 258..263).
    std::string p = r.Key();
    // Key "ABC" with kind 12 and no numbers gives "ABC;12.0.0.0.0.0".
    p += ';';
    for (int i = 258; i <= 263; ++i) p += std::to_string(r.bytes[i]) + (i < 263 ? "." : "");
    return p;
}

bool TMasterDataTranslationFile::SupplierUsesFileLanguage(const std::string& aSupplierKey) {
    // Keys that share their first three characters share one answer.
    const std::string key = aSupplierKey.substr(0, 3);
    {
        std::lock_guard<std::mutex> g(fSupplierLock);
        if (auto it = fSupplierLanguage.find(key); it != fSupplierLanguage.end()) return it->second;
    }
    TArticleSupplierFacts facts;
    // The facts are asked outside the lock, so a slow answer does not hold up other threads. Two
    // threads may then ask for the same supplier, and emplace keeps the answer stored first.
    const bool uses = ArticleSupplierFacts()->FindSupplier(key, facts) && facts.MainLanguage == fLanguage;
    std::lock_guard<std::mutex> g(fSupplierLock);
    fSupplierLanguage.emplace(key, uses);
    return uses;
}

void SetMasterDataTranslationFiles(TMasterDataTranslationFile* aFirst, TMasterDataTranslationFile* aSecond,
                                   TMasterDataTranslationFile* aThird) {
    std::lock_guard<std::mutex> g(gFilesLock);
    gFiles = {aFirst, aSecond, aThird};
}

std::string TranslateMasterDataText(const std::string& aSource, const TTranslationSearchRec& aSearch, bool aHashFlag) {
    const auto files = Files();
    TMasterDataTranslationFile* first = files[0];
    std::string cacheKey;
    if (first) {
        // The source text is part of the key, so a changed description is translated anew.
        cacheKey = first->GetPrimary(aSearch) + "," + aSource;
        std::string cached;
        if (!first->CacheOff && TextCacheLookup(first->TextCache(), cacheKey, cached)) return cached;
    }
    std::string result;
    if (first) result = LookupInFile(*first, aSearch, aSource, aHashFlag);
    // A file of a language already searched adds nothing.
    auto differs = [&](TMasterDataTranslationFile* f, std::initializer_list<TMasterDataTranslationFile*> earlier) {
        for (auto* e : earlier)
            if (e && e->Language() == f->Language()) return false;
        return true;
    };
    if (result.empty() && files[1] && differs(files[1], {first})) result = LookupInFile(*files[1], aSearch, aSource, aHashFlag);
    // With the languages 1, 2, 1 the third file is skipped. A null earlier file rules nothing out.
    if (result.empty() && files[2] && differs(files[2], {files[1], first}))
        result = LookupInFile(*files[2], aSearch, aSource, aHashFlag);
    if (result.empty()) result = DecodeFileText(aSource, true, aHashFlag);
    if (first) TextCacheStore(first->TextCache(), cacheKey, result);
    return result;
}

std::string TranslateArticleDescription(const std::string& aArticleKey, const std::string& aDescription) {
    return TranslateMasterDataText(aDescription, NewSearch(kTrKindArticleDescription, aArticleKey), true);
}

std::string TranslateSupplierColorDescription(const std::string& aSupplierKey, const std::string& aDescription,
                                              int32_t aColorNumber) {
    TTranslationSearchRec r = NewSearch(kTrKindSupplierColorText, aSupplierKey);
    // Byte 259 is 0 for the full description and 1 for the short one, which keeps the two apart
    // under the same supplier and kind. Here colour 105 is looked up as 5; the short text uses the
    // number unchanged.
    r.bytes[259] = 0;
    const int32_t index = aColorNumber - 100;
    std::memcpy(r.bytes + 260, &index, 4);
    return TranslateMasterDataText(aDescription, r, false);
}

std::string TranslateSupplierColorShortDescription(const std::string& aSupplierKey,
                                                   const std::string& aShortDescription, int32_t aColorNumber) {
    TTranslationSearchRec r = NewSearch(kTrKindSupplierColorText, aSupplierKey);
    r.bytes[259] = 1;
    std::memcpy(r.bytes + 260, &aColorNumber, 4);
    return TranslateMasterDataText(aShortDescription, r, false);
}

std::string TranslateSurfaceOrderNumberText(const std::string& aSupplierKey, const std::string& aText,
                                            int32_t aSurfaceId, bool aLaminationColor) {
    TTranslationSearchRec r = NewSearch(kTrKindSurfaceOrderNumberText, aSupplierKey);
    // The id fills bytes 259 to 262 and leaves 263 for the flag. Both lie in the range GetPrimary
    // reads, so each id and flag has its own cache entries.
    std::memcpy(r.bytes + 259, &aSurfaceId, 4);
    r.bytes[263] = aLaminationColor ? 1 : 0;
    return TranslateMasterDataText(aText, r, false);
}

std::string GetDisplayNumberWithoutSupplier(const std::string& aArticleKey) {
    // The number part is taken from the result of GetRecordNumber, not from the key as given.
    return GetArticleNumberPart(TKfmEntry::GetRecordNumber(aArticleKey), true, true);
}

}  // namespace quor
