#pragma once
// The "&" placeholders of the design application: RAL colour names ("&RAL9016"), country names
// ("&DE") and numbered texts ("&1176"). Numbered texts beyond four fixed numbers come from the
// sibling placeholder library "PaviPh.dll" in the program folder, loaded on first use.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "base/Basics.Languages.h"
#include "masterdata/placeholders.h"

namespace quor {

// Set by a caller that wants RAL, country and numbered texts in the alternative output language.
extern std::atomic<bool> PlaceholderOutputLanguageFlag;

// The library entry: (number, UTF-16 buffer or null, length in characters in/out, text type out,
// text id out) → whether the library knows the number. The first call with a null buffer asks
// for the length, the second fills the buffer.
extern "C" {
typedef uint8_t (*TPlaceholderIndexToA)(int32_t Number, char16_t* Buffer, int32_t* Length, int32_t* TextType,
                                        int32_t* TextId);
}

struct TRalColourRow {
    int16_t Key;
    const char* Name;  // German colour name
    int32_t TextId;    // text type 99
};
struct TCountryRow {
    const char* Code;  // ISO 3166-1 alpha-2
    const char* Name;  // German short name
    int32_t TextId;    // text type 99
};
std::span<const TRalColourRow> RalColourTable();
std::span<const TCountryRow> CountryTable();

class TPavilexPlaceholderTools : public TAbstractPlaceholderTools {
public:
    static constexpr const char* kLibraryName = "PaviPh.dll";
    static constexpr int32_t kMaxLibraryTextLength = 65535;

    TPavilexPlaceholderTools();
    ~TPavilexPlaceholderTools() override;

    std::string GetPlaceHolderValue(const std::string& aPlaceholder) override;
    // Every placeholder with its texts in the standard language, German and English; built on the
    // first call and kept.
    TPlaceholderDictionary& getPlaceholders() override;

    // Numbered text; found is false only when the library does not know the number.
    static std::string PlaceholderToA(int32_t i);
    static std::string PlaceholderToA(int32_t i, bool& found, tLanguageEnum aLanguage);
    // Named text (RAL colour or country) for a name without the marker; empty and not found when
    // the name has no entry.
    static std::string PlaceholderToA(const std::string& index, bool& aFound, tLanguageEnum aLanguage);
    static std::string PlaceholderToA(const std::string& index, tLanguageEnum aLanguage);
    static bool StringHasPlaceholder(const std::string& str);

    // Forgets the cached foreign-language translators.
    static void InitPlaceHolderTools();
    // Unloads the library and frees the cached translators and dictionaries.
    static void FreeResources();
    // The folder the library is loaded from; empty (the default) is the program's own folder.
    static void SetLibraryFolder(const std::string& aFolder);

private:
    std::mutex fDictionaryLock;
    std::unique_ptr<TPlaceholderDictionary> fPlaceholderDictionary;
};

// The one shared instance.
class TPavilexPlaceHolderHandler {
public:
    static std::string ReplacePlaceholders(const std::string& aPlaceholderString);
    static TPavilexPlaceholderTools& Instance();
};

}  // namespace quor
