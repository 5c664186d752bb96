#pragma once
// The translate call: German source texts with a group and an id are looked up in the language
// file of the program language, fall back to a second language, keep the German text otherwise,
// and get their parameters filled in ("%1" to "%5" and "#").

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Basics.Languages.h"
#include "xml/translation/TrTextFile.h"

namespace quor {

using TParameterArray = std::array<std::string, 5>;

struct TLatestTranslationEntry {
    std::string TranslatedText;
    std::string OriginalText;
    TParameterArray Parameters;
};

// The last ten translations with their source texts, so that a shown text can be traced back.
class TLatestTranslationRegistry {
public:
    static constexpr std::size_t kMaxEntries = 10;

    void AddTranslationEntry(const std::string& aTranslatedText, const std::string& aOriginalText,
                             const std::string& aParameter1 = "", const std::string& aParameter2 = "",
                             const std::string& aParameter3 = "", const std::string& aParameter4 = "",
                             const std::string& aParameter5 = "");
    // Oldest entry with exactly that translated text; a copy, empty TranslatedText when none.
    bool GetTranslationEntry(const std::string& aTranslatedText, TLatestTranslationEntry& entry) const;
    // Entries whose non-empty translated text occurs inside the argument, oldest first.
    std::vector<TLatestTranslationEntry> GetMatchingTranslationEntries(const std::string& aTranslatedText) const;
    std::size_t Count() const;

private:
    mutable std::mutex fMonitor;
    std::vector<TLatestTranslationEntry> fTranslationEntryList;
};

class TTranslator {
public:
    TTranslator(const std::string& aPath, tLanguageEnum aLanguage1, tLanguageEnum aLanguage2);
    virtual ~TTranslator();
    TTranslator(const TTranslator&) = delete;
    TTranslator& operator=(const TTranslator&) = delete;

    std::string LanguageFileName(tLanguageEnum Language) const;
    std::string GetTrText(TTextType typ, int32_t vId, int32_t idx1, int32_t idx2, const std::string& idx3,
                          TTextSubType subTyp, const std::string& text) const;
    std::string GetText(int32_t vId, int32_t idx1, int32_t idx2, const std::string& text) const;
    std::string GetFormText(int32_t vId, int32_t idx1, const std::string& idx3, const std::string& text) const;
    std::string GetIconText(int32_t vId, int32_t idx1, int32_t idx2, TTextSubType subTyp, const std::string& text) const;
    // Reverse translation of a German text through lang1.dat.
    std::string FindTrText(TTextType typ, int32_t vId, int32_t idx1, const std::string& aText, bool& afound) const;
    bool LanguageExists(tLanguageEnum aLang) const;

    const std::string& Path() const { return fPath; }
    tLanguageEnum language1() const { return fLanguage1; }
    void Setlanguage1(tLanguageEnum v);
    tLanguageEnum language2() const { return fLanguage2; }
    void Setlanguage2(tLanguageEnum v);
    TLatestTranslationRegistry& LatestTranslationRegistry() { return *fLatestTranslationRegistry; }

protected:
    virtual void SetTextFileLanguage(TTrTextfile& TextFile, tLanguageEnum Language);

private:
    tLanguageEnum fLanguage1;
    tLanguageEnum fLanguage2;
    std::unique_ptr<TTrTextfile> fTrFile1;
    std::unique_ptr<TTrTextfile> fTrFile2;
    std::string fPath;
    std::unique_ptr<TLatestTranslationRegistry> fLatestTranslationRegistry;
};

// Reads the language files from a local copy, so that a file on a share is read once.
class TPavilexTranslator : public TTranslator {
public:
    using TTranslator::TTranslator;

protected:
    void SetTextFileLanguage(TTrTextfile& TextFile, tLanguageEnum Language) override;
};

// The program translator (null until the application assigns one; the layer owns it).
TTranslator* ProgramTranslator();
void SetProgramTranslator(std::unique_ptr<TTranslator> translator);
// Language of TranslateTextOutputLanguage (lg_Standard: the program language) and the second
// language of the output translator.
extern tLanguageEnum AlternativeOutputLanguage;
extern tLanguageEnum SecondLanguage;

// The translation log: a switch, two files, and the flag that suspends the second one. Any
// thread that translates reads them, so they change only through these setters (under a lock).
bool TranslationLogActive();
void SetTranslationLogActive(bool Value);
std::string TranslationLogFile1();
std::string TranslationLogFile2();
void SetTranslationLogFiles(const std::string& File1, const std::string& File2);
bool TranslationLog2Suspended();
void SetTranslationLog2Suspended(bool Value);

std::string TranslateText(const std::string& Text, int32_t Group, int32_t Id, const std::string& P1 = "",
                          const std::string& P2 = "", const std::string& P3 = "", const std::string& P4 = "",
                          const std::string& P5 = "");
std::string TranslateTextAlt(const std::string& Text, int32_t Group, int32_t Id, const std::string& P1 = "",
                             const std::string& P2 = "", const std::string& P3 = "", const std::string& P4 = "",
                             const std::string& P5 = "");
std::string TranslateTextParam(const std::string& Text, int32_t Group, int32_t Id, const std::string& P1);
std::string TranslateTextWide(const std::string& Text, int32_t vId, int32_t idx1, int32_t idx2,
                              const std::string& P1 = "", const std::string& P2 = "", const std::string& P3 = "",
                              const std::string& P4 = "", const std::string& P5 = "");
std::string TranslateTextOutputLanguage(const std::string& Text, int32_t Group, int32_t Id, const std::string& P1 = "",
                                        const std::string& P2 = "", const std::string& P3 = "",
                                        const std::string& P4 = "", const std::string& P5 = "");
std::string TranslateTextInLanguage(tLanguageEnum Language, const std::string& Text, int32_t vId, int32_t idx1,
                                    int32_t idx2, const std::string& P1 = "", const std::string& P2 = "",
                                    const std::string& P3 = "", const std::string& P4 = "", const std::string& P5 = "");
std::string TranslateFormText(const std::string& Text, int32_t vId, int32_t idx1, const std::string& idx3);
inline std::string NoTranslation(const std::string& Text) { return Text; }
inline std::string NoTranslationWithId(const std::string& Text, int32_t) { return Text; }
inline std::string NoTranslationDefault(const std::string& Text) { return NoTranslationWithId(Text, 0); }
void LogTranslationSource(const std::string& Text);
void LogFormTranslation(int32_t FormId, const std::string& Text);
void LogTranslationId(int32_t Group, int32_t Id);
void FreeTranslators();
// Shutdown of the translate layer: frees the translators and clears the log file names.
void FinalizeLanguageTr();

// Fills "%1" to "%5" and "#" placeholders; positions refer to the text before any replacement.
std::string SubstitutePlaceholders(const std::string& Text, const std::string& P1, const std::string& P2,
                                   const std::string& P3, const std::string& P4, const std::string& P5);

}  // namespace quor
