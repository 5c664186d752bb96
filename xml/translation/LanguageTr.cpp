/*
 * Turns German source texts into the program language or a chosen output language. A translate
 * call asks a translator, which searches a first and then a second language file by ids and falls
 * back to the source text; placeholders are filled afterwards. TranslateText also logs the ids
 * beforehand, and TranslateTextWide records the finished text in the translator's registry. Log
 * and registry have their own mutexes, but the two global translators have none, so they must be
 * set before and freed after the threads that translate.
 */
#include "xml/translation/LanguageTr.h"

#include <algorithm>
#include <mutex>

#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "xml/XmlText.h"

namespace quor {

namespace {

// ProgramTranslator hands this out as a raw pointer, which must not be used after
// SetProgramTranslator or FreeTranslators has destroyed the object.
std::unique_ptr<TTranslator> gProgramTranslator;
std::unique_ptr<TPavilexTranslator> gSecondTranslator;

// With five empty parameters substitution is skipped, so "Item #" keeps its "#". One non-empty
// parameter is enough for all slots to be processed, including those whose own value is empty.
bool AnyParameter(const std::string& P1, const std::string& P2, const std::string& P3, const std::string& P4,
                  const std::string& P5) {
    return !P1.empty() || !P2.empty() || !P3.empty() || !P4.empty() || !P5.empty();
}

struct TranslationLogState {
    std::mutex lock;  // also keeps the lines of concurrent writers whole
    bool active = false;
    std::string file1;
    std::string file2;
    bool log2Suspended = false;
};

TranslationLogState& Log() {
    static TranslationLogState state;
    return state;
}

// The switch "active" governs file1 only; file2 is written whenever it has a name and is not
// suspended. The lock is not recursive, so nothing called while it is held may use the log
// functions.
void WriteLogLine(const std::string& line) {
    TranslationLogState& log = Log();
    std::lock_guard guard(log.lock);
    if (log.active && !log.file1.empty()) AppendLineToFile(log.file1, line);
    if (!log.file2.empty() && !log.log2Suspended) AppendLineToFile(log.file2, line);
}

}  // namespace

tLanguageEnum AlternativeOutputLanguage = lg_Standard;
tLanguageEnum SecondLanguage = lg_Standard;

bool TranslationLogActive() {
    std::lock_guard guard(Log().lock);
    return Log().active;
}

void SetTranslationLogActive(bool Value) {
    std::lock_guard guard(Log().lock);
    Log().active = Value;
}

std::string TranslationLogFile1() {
    std::lock_guard guard(Log().lock);
    return Log().file1;
}

std::string TranslationLogFile2() {
    std::lock_guard guard(Log().lock);
    return Log().file2;
}

void SetTranslationLogFiles(const std::string& File1, const std::string& File2) {
    std::lock_guard guard(Log().lock);
    Log().file1 = File1;
    Log().file2 = File2;
}

bool TranslationLog2Suspended() {
    std::lock_guard guard(Log().lock);
    return Log().log2Suspended;
}

void SetTranslationLog2Suspended(bool Value) {
    std::lock_guard guard(Log().lock);
    Log().log2Suspended = Value;
}

// ---- TLatestTranslationRegistry --------------------------------------------------------------

void TLatestTranslationRegistry::AddTranslationEntry(const std::string& aTranslatedText, const std::string& aOriginalText,
                                                     const std::string& aParameter1, const std::string& aParameter2,
                                                     const std::string& aParameter3, const std::string& aParameter4,
                                                     const std::string& aParameter5) {
    // Duplicates are kept. New entries go to the back and surplus ones leave at the front, so the
    // list stays ordered by age and the eleventh entry pushes out the first.
    std::lock_guard<std::mutex> lock(fMonitor);
    fTranslationEntryList.push_back(
        {aTranslatedText, aOriginalText, {aParameter1, aParameter2, aParameter3, aParameter4, aParameter5}});
    while (fTranslationEntryList.size() > kMaxEntries) fTranslationEntryList.erase(fTranslationEntryList.begin());
}

bool TLatestTranslationRegistry::GetTranslationEntry(const std::string& aTranslatedText,
                                                     TLatestTranslationEntry& entry) const {
    std::lock_guard<std::mutex> lock(fMonitor);
    for (const auto& e : fTranslationEntryList) {
        if (e.TranslatedText == aTranslatedText) {
            entry = e;
            return true;
        }
    }
    entry = {};
    return false;
}

std::vector<TLatestTranslationEntry> TLatestTranslationRegistry::GetMatchingTranslationEntries(
    const std::string& aTranslatedText) const {
    std::lock_guard<std::mutex> lock(fMonitor);
    std::vector<TLatestTranslationEntry> out;
    for (const auto& e : fTranslationEntryList) {
        // An empty string is found in any text, so without the first test an entry with an empty
        // translation would match every argument.
        if (!e.TranslatedText.empty() && aTranslatedText.find(e.TranslatedText) != std::string::npos) out.push_back(e);
    }
    return out;
}

std::size_t TLatestTranslationRegistry::Count() const {
    std::lock_guard<std::mutex> lock(fMonitor);
    return fTranslationEntryList.size();
}

// ---- TTranslator -----------------------------------------------------------------------------

TTranslator::TTranslator(const std::string& aPath, tLanguageEnum aLanguage1, tLanguageEnum aLanguage2)
    : fLanguage1(aLanguage1),
      fLanguage2(aLanguage2),
      fPath(aPath),
      fLatestTranslationRegistry(std::make_unique<TLatestTranslationRegistry>()) {
    // The files are created in the body because LanguageFileName needs fPath, which the header
    // declares after both file members. A virtual call to SetTextFileLanguage from here would not
    // reach an override.
    fTrFile1 = std::make_unique<TTrTextfile>(LanguageFileName(aLanguage1));
    fTrFile2 = std::make_unique<TTrTextfile>(LanguageFileName(aLanguage2));
}

TTranslator::~TTranslator() = default;

std::string TTranslator::LanguageFileName(tLanguageEnum Language) const {
    return JoinPath(fPath, "lang" + std::to_string(static_cast<int>(Language)) + ".dat");
}

std::string TTranslator::GetTrText(TTextType typ, int32_t vId, int32_t idx1, int32_t idx2, const std::string& idx3,
                                   TTextSubType subTyp, const std::string& text) const {
    // The source texts are German already, so these two values need no lookup, and fLanguage2 is
    // not consulted either.
    if (fLanguage1 == lg_Standard || fLanguage1 == lg_Deutsch) return text;
    std::string found;
    // A hit ends the search even if its text is empty; the second file is asked only when the
    // first has no such entry.
    if (fTrFile1->findText(typ, vId, idx1, idx2, idx3, subTyp, found)) return found;
    if (fTrFile2->findText(typ, vId, idx1, idx2, idx3, subTyp, found)) return found;
    return text;
}

std::string TTranslator::GetText(int32_t vId, int32_t idx1, int32_t idx2, const std::string& text) const {
    return GetTrText(ttText, vId, idx1, idx2, "", tstNone, text);
}

std::string TTranslator::GetFormText(int32_t vId, int32_t idx1, const std::string& idx3, const std::string& text) const {
    return GetTrText(ttForm, vId, idx1, 0, idx3, tstNone, text);
}

std::string TTranslator::GetIconText(int32_t vId, int32_t idx1, int32_t idx2, TTextSubType subTyp,
                                     const std::string& text) const {
    return GetTrText(ttIkone, vId, idx1, idx2, "", subTyp, text);
}

// Finds the German entry whose text equals aText, then looks up that entry's full key in the
// current languages. The German file is loaded anew for each search, which makes this far more
// costly than GetText.
std::string TTranslator::FindTrText(TTextType typ, int32_t vId, int32_t idx1, const std::string& aText,
                                    bool& afound) const {
    afound = false;
    std::string german = LanguageFileName(lg_Deutsch);
    if (!FilePresent(german)) return {};
    TTrTextfile file(german);
    TTrIndex e = file.findText(typ, vId, idx1, aText);
    if (e.idx1 <= 0) return {};
    // GetTrText expects the key in UTF-8 and converts it back for the search, hence the conversion
    // from ANSI here.
    std::string result = GetTrText(static_cast<TTextType>(e.typ), e.vId, e.idx1, e.idx2, xmltext::AnsiToUtf8(e.Key()),
                                   static_cast<TTextSubType>(e.subtyp), aText);
    // When GetTrText falls back to aText, the result is filled but afound stays false.
    afound = !xmltext::SameTextAscii(result, aText);
    return result;
}

bool TTranslator::LanguageExists(tLanguageEnum aLang) const {
    return aLang == lg_Deutsch || FilePresent(LanguageFileName(aLang));
}

void TTranslator::Setlanguage1(tLanguageEnum v) {
    // TranslateTextInLanguage sets both languages before each lookup and relies on this test to
    // avoid reloading the file every time.
    if (v == fLanguage1) return;
    fLanguage1 = v;
    SetTextFileLanguage(*fTrFile1, v);
}

void TTranslator::Setlanguage2(tLanguageEnum v) {
    if (v == fLanguage2) return;
    fLanguage2 = v;
    SetTextFileLanguage(*fTrFile2, v);
}

void TTranslator::SetTextFileLanguage(TTrTextfile& TextFile, tLanguageEnum Language) {
    // An empty name leaves the reader without entries, so lookups miss and GetTrText goes on to
    // the next file or the source text.
    TextFile.SetfileName(Language == lg_Deutsch ? std::string() : LanguageFileName(Language));
}

void TPavilexTranslator::SetTextFileLanguage(TTrTextfile& TextFile, tLanguageEnum Language) {
    if (Language == lg_Deutsch) {
        TextFile.SetfileName("");
        return;
    }
    std::string local;
    MakeLocalFileCopy(LanguageFileName(Language), 1, local);
    TextFile.SetfileName(local);
}

// ---- the translate layer ---------------------------------------------------------------------

TTranslator* ProgramTranslator() { return gProgramTranslator.get(); }

void SetProgramTranslator(std::unique_ptr<TTranslator> translator) { gProgramTranslator = std::move(translator); }

// Records the first "%1" to "%5", gives the "#" signs the slots still free, then replaces. In "#
// of %1" the "%1" takes slot 0, so "#" gets slot 1 and thus P2; P1 "9" and P2 "3" give "3 of 9".
std::string SubstitutePlaceholders(const std::string& Text, const std::string& P1, const std::string& P2,
                                   const std::string& P3, const std::string& P4, const std::string& P5) {
    struct Slot {
        std::size_t pos = 0;  // 1-based; 0 = free
        std::size_t len = 0;
        int param = 0;
    };
    const std::string* params[5] = {&P1, &P2, &P3, &P4, &P5};
    Slot slots[5];
    for (int i = 0; i < 5; ++i) {
        // Only the first occurrence counts; a second "%1" stays in the text. "%10" is read as "%1"
        // followed by "0".
        std::size_t p = Text.find("%" + std::to_string(i + 1));
        if (p != std::string::npos) slots[i] = {p + 1, 2, 0};
    }
    for (std::size_t p = 0; p < Text.size(); ++p) {
        if (Text[p] != '#') continue;
        int free = -1;
        for (int i = 0; i < 5 && free < 0; ++i) {
            if (slots[i].pos == 0) free = i;
        }
        if (free < 0) continue;  // all five taken: the "#" stays
        Slot& s = slots[free];
        s = {p + 1, 1, 0};
        if (p + 1 < Text.size() && Text[p + 1] >= '0' && Text[p + 1] <= '9') {
            // The digit is removed with the sign. In "#2/#1" the first sign takes slot 0 but
            // inserts P2. With 0 or 6 to 9 the slot's own parameter is used.
            int d = Text[p + 1] - '0';
            s.len = 2;
            s.param = d >= 1 && d <= 5 ? d : 0;
        }
    }
    int order[5] = {0, 1, 2, 3, 4};
    // Replacing from the right keeps the smaller positions valid, as only the text behind a
    // placeholder shifts. Inserted values are not scanned again, so a "#" inside a parameter
    // survives.
    std::sort(order, order + 5, [&](int a, int b) { return slots[a].pos > slots[b].pos; });
    std::string result = Text;
    for (int i : order) {
        const Slot& s = slots[i];
        if (s.pos == 0) continue;
        result.erase(s.pos - 1, s.len);
        const std::string& value = *params[(s.param ? s.param : i + 1) - 1];
        if (!value.empty()) result.insert(s.pos - 1, value);
    }
    return result;
}

std::string TranslateText(const std::string& Text, int32_t Group, int32_t Id, const std::string& P1,
                          const std::string& P2, const std::string& P3, const std::string& P4, const std::string& P5) {
    // Logged before the lookup, so the log also lists ids that have no translation.
    LogTranslationId(Group, Id);
    return TranslateTextWide(Text, 0, Group, Id, P1, P2, P3, P4, P5);
}

std::string TranslateTextAlt(const std::string& Text, int32_t Group, int32_t Id, const std::string& P1,
                             const std::string& P2, const std::string& P3, const std::string& P4, const std::string& P5) {
    return TranslateText(Text, Group, Id, P1, P2, P3, P4, P5);
}

std::string TranslateTextParam(const std::string& Text, int32_t Group, int32_t Id, const std::string& P1) {
    return TranslateText(Text, Group, Id, P1);
}

std::string TranslateTextWide(const std::string& Text, int32_t vId, int32_t idx1, int32_t idx2, const std::string& P1,
                              const std::string& P2, const std::string& P3, const std::string& P4,
                              const std::string& P5) {
    std::string result = Text;
    TTranslator* tr = gProgramTranslator.get();
    if (tr) result = tr->GetText(vId, idx1, idx2, Text);
    if (AnyParameter(P1, P2, P3, P4, P5)) result = SubstitutePlaceholders(result, P1, P2, P3, P4, P5);
    // The registry gets the text with its parameters filled in, as it is shown, next to the source
    // text that still has its placeholders.
    if (tr) tr->LatestTranslationRegistry().AddTranslationEntry(result, Text, P1, P2, P3, P4, P5);
    return result;
}

std::string TranslateTextOutputLanguage(const std::string& Text, int32_t Group, int32_t Id, const std::string& P1,
                                        const std::string& P2, const std::string& P3, const std::string& P4,
                                        const std::string& P5) {
    tLanguageEnum language = AlternativeOutputLanguage == lg_Standard ? ProgramLanguage : AlternativeOutputLanguage;
    return TranslateTextInLanguage(language, Text, 0, Group, Id, P1, P2, P3, P4, P5);
}

// Without a program translator the source text is used for any language, because the second
// translator takes its path from it. Results are neither logged nor added to the registry.
std::string TranslateTextInLanguage(tLanguageEnum Language, const std::string& Text, int32_t vId, int32_t idx1,
                                    int32_t idx2, const std::string& P1, const std::string& P2, const std::string& P3,
                                    const std::string& P4, const std::string& P5) {
    std::string result = Text;
    TTranslator* tr = gProgramTranslator.get();
    if (tr) {
        if (Language == ProgramLanguage) {
            result = tr->GetText(vId, idx1, idx2, Text);
        } else {
            if (!gSecondTranslator) {
                // Both languages start as lg_Standard, so the setters below load the real files
                // through the override that makes a local copy. The path is kept until
                // FreeTranslators.
                gSecondTranslator = std::make_unique<TPavilexTranslator>(tr->Path(), lg_Standard, lg_Standard);
            }
            // The shared translator is switched in place, so calls for different languages must
            // not overlap. Alternating between two languages reloads the file at each switch.
            gSecondTranslator->Setlanguage1(Language);
            gSecondTranslator->Setlanguage2(SecondLanguage);
            result = gSecondTranslator->GetText(vId, idx1, idx2, Text);
        }
    }
    if (AnyParameter(P1, P2, P3, P4, P5)) result = SubstitutePlaceholders(result, P1, P2, P3, P4, P5);
    return result;
}

std::string TranslateFormText(const std::string& Text, int32_t vId, int32_t idx1, const std::string& idx3) {
    TTranslator* tr = gProgramTranslator.get();
    return tr ? tr->GetFormText(vId, idx1, idx3, Text) : Text;
}

void LogTranslationSource(const std::string& Text) { WriteLogLine("[" + Text + "]"); }

void LogFormTranslation(int32_t FormId, const std::string& Text) {
    WriteLogLine("Form:" + std::to_string(FormId) + "," + Text);
}

void LogTranslationId(int32_t Group, int32_t Id) { WriteLogLine(std::to_string(Group) + "," + std::to_string(Id)); }

// Later translate calls still return the source text with its parameters filled in.
void FreeTranslators() {
    gProgramTranslator.reset();
    gSecondTranslator.reset();
}

void FinalizeLanguageTr() {
    TraceFinalizationStart("LanguageTr", 0);
    FreeTranslators();
    // With both names empty WriteLogLine writes nothing, so late translate calls leave the log
    // files alone.
    SetTranslationLogFiles({}, {});
    TraceFinalizationEnd("LanguageTr");
}

}  // namespace quor
