#pragma once
// Translation of the texts that suppliers deliver in one language (article descriptions, colour
// descriptions, surface order-number texts) through up to three translation files, in order of
// preference; every answer is cached.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "masterdata/TextCache.h"

namespace quor {

// The 359-byte search record, laid out as the records of the translation files.
struct TTranslationSearchRec {
    uint8_t bytes[359] = {};
    void SetKey(const std::string& aKey);  // at most 38 single-byte characters
    std::string Key() const;
    uint8_t Kind() const { return bytes[258]; }
};
constexpr uint8_t kTrKindArticleDescription = 12;
constexpr uint8_t kTrKindSupplierColorText = 6;
constexpr uint8_t kTrKindSurfaceOrderNumberText = 22;

// One translation file: its records, its language and its caches. The record store is the
// subclass's; the caches are guarded here, so several threads may translate at once.
class TMasterDataTranslationFile {
public:
    explicit TMasterDataTranslationFile(uint8_t aLanguage) : fLanguage(aLanguage) {}
    virtual ~TMasterDataTranslationFile() = default;
    // The file's data exists.
    virtual bool Exist() = 0;
    // The translated text (single-byte text with UTF-8 sequences) of the record that matches the
    // search record; false when there is none.
    virtual bool FindTranslation(const TTranslationSearchRec& aSearch, std::string& aText) = 0;
    // The primary key text of a search record (the cache key's first part).
    virtual std::string GetPrimary(const TTranslationSearchRec& aSearch);

    uint8_t Language() const { return fLanguage; }
    bool CacheOff = false;
    TTextCache& TextCache() { return fTextCache; }
    // Whether the supplier's main language is this file's (asked of the supplier facts once per
    // supplier; the answer is kept, also for an unknown supplier).
    bool SupplierUsesFileLanguage(const std::string& aSupplierKey);

private:
    uint8_t fLanguage;
    TTextCache fTextCache;
    std::mutex fSupplierLock;
    std::map<std::string, bool> fSupplierLanguage;
};

// The three files (any may be null: it is skipped); not owned.
void SetMasterDataTranslationFiles(TMasterDataTranslationFile* aFirst, TMasterDataTranslationFile* aSecond,
                                   TMasterDataTranslationFile* aThird);

std::string TranslateMasterDataText(const std::string& aSource, const TTranslationSearchRec& aSearch, bool aHashFlag);
std::string TranslateArticleDescription(const std::string& aArticleKey, const std::string& aDescription);
std::string TranslateSupplierColorDescription(const std::string& aSupplierKey, const std::string& aDescription,
                                              int32_t aColorNumber);
std::string TranslateSupplierColorShortDescription(const std::string& aSupplierKey,
                                                   const std::string& aShortDescription, int32_t aColorNumber);
std::string TranslateSurfaceOrderNumberText(const std::string& aSupplierKey, const std::string& aText,
                                            int32_t aSurfaceId, bool aLaminationColor);
// The displayable number of an article key without its supplier part.
std::string GetDisplayNumberWithoutSupplier(const std::string& aArticleKey);

}  // namespace quor
