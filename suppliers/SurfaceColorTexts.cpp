/*
 * Turns a surface value, its kind in art plus a code or an id, into a display text or an RGB
 * colour. A text request is split by kind: supplier colours are looked up in the supplier's
 * colours, laminations in its order numbers and then in the lamination selections, and the rest
 * gets a fixed text. A selection made of several parts sends each part back through the same
 * split, with a list of the ids in progress that stops endless loops. Colour requests follow a
 * similar split but cut the supplier key out of an article text themselves.
 */
#include "suppliers/SurfaceColorTexts.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "articles/Kfm.Translation.h"
#include "articles/SurfaceValue.h"
#include "base/Basics.CodeTables.h"
#include "base/Basics.Languages.h"
#include "base/TextRoutines.h"
#include "cad/RalTable.h"
#include "masterdata/placeholders.lamination.h"
#include "masterdata/placeholders.pavilex.h"
#include "masterdata/st_base.keys.h"
#include "suppliers/CoaterColors.h"
#include "suppliers/QuorResourceFiles.h"
#include "suppliers/Supplier.Constants.h"
#include "suppliers/SupplierXMLFile.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

namespace {

// How a fixed text is shown: translated with text kind 5 or 99, or as it stands (0).
struct TTypeText {
    int16_t Type;
    const char* Text;
    int32_t Kind;
    int32_t Id;
};

constexpr TTypeText kTypeTexts[] = {
    {1, "ROH", 5, 12458},           {17, "ROH", 5, 12458},          {2, "EV1", 5, 12457},
    {3, "C34", 5, 46055},           {5, "E2", 5, 12464},            {10, "E2/EV1", 5, 12461},
    {11, "E2/C34", 5, 12460},       {12, "E6/EV1", 5, 12463},       {13, "E6/C34", 5, 12462},
    {14, "keine", 5, 12579},        {16, "<wie Projekt>", 5, 46642}, {20, "Alle m\xC2\xB2 Profilfarben", 99, 210148},
    {21, "Alle m\xC2\xB2 Profilfarben", 99, 210148}, {22, "Alle m\xC2\xB2 Profilfarben", 99, 210148},
    {50, "Ohne", 5, 12582},         {51, "EV1 silberfarben", 5, 46056}, {52, "DB dunkelbronze", 5, 12456},
    {54, "Edelstahl", 5, 12584},    {55, "Schwarz", 5, 12583},      {56, "silberfarben", 5, 12585},
    {57, "Dunkelbraun", 5, 12590},  {58, "Roh Eloxal", 5, 12586},   {59, "Roh Beschichtung", 5, 12587},
    {60, "Verzinkt", 5, 12588},     {61, "Sonder", 5, 12589},       {62, "Messing", 5, 12549},
    {63, "goldfarben", 5, 12603},   {64, "Weiss", 5, 12650},        {65, "Grau", 5, 12651},
    {66, "Bernstein", 5, 45188},    {67, "Satiniert", 5, 45189},    {68, "bronzefarben", 5, 45665},
    {69, "chromfarben", 5, 45737},  {70, "Verchromt", 5, 45738},    {71, "Vernickelt", 5, 45739},
    {72, "Edelstahl-Effekt", 5, 45775}, {73, "Anolok", 0, 0},       {74, "Paint", 0, 0},
    {75, "Braun", 5, 45779},        {76, "EV2 neusilberfarben", 5, 46057}, {77, "EV3 messingfarben", 5, 46058},
    {78, "C31 edelstahlfarbig", 5, 46059}, {79, "C32 hellbronze", 5, 46060}, {80, "C33 mittelbronze", 5, 46061},
    {81, "C35 schwarz", 5, 46063},  {82, "Messing br\xC3\xBCniert", 5, 46064}, {83, "Bronze", 5, 46065},
    {84, "C34 dunkelbronze", 5, 46062}, {85, "Dichtungsrahmen", 99, 20199},
};

std::string Shown(const TTypeText& t) { return t.Kind == 0 ? std::string(t.Text) : TranslateText(t.Text, t.Kind, t.Id); }

// Colour texts of the supplier with the built-in suppression table: a colour text that the code
// prefix already names is dropped.
constexpr std::pair<const char*, const char*> kSuppression[] = {
    {"49", "FS"},   {"49", "99"},   {"96", "P6"},   {"99", "PR"},   {"59", "79"},   {"99", "FS"},   {"I88", "I61"},
    {"I88", "I71"}, {"I88", "I72"}, {"I88", "I81"}, {"I88", "I82"}, {"I88", "I91"}, {"I24", "I16"}, {"I24", "I19"},
    {"I24", "I20"}, {"I24", "I34"}, {"I24", "I54"}, {"I24", "I64"}, {"I24", "IAL"}, {"I24", "IAR"}, {"I24", "IBL"},
    {"I24", "ITM"}, {"89", "FS"},   {"59", "89"},   {"P79", "P37"}, {"P79", "P68"}, {"P79", "P89"}, {"P37", "P58"},
    {"P37", "P59"}, {"P37", "P79"}, {"P37", "P89"}, {"P58", "P68"}, {"P58", "P79"}, {"P59", "P69"},
};

std::mutex gOutputLanguageLock;

// An empty key, no shared supplier file and an unknown supplier all give null; the false keeps a
// missing supplier from raising the file's not-found error.
ISupplier SupplierWithKey(const std::string& aKey) {
    TSupplierXMLFile* f = TSupplierXMLFile::DefaultInstance();
    return f && !aKey.empty() ? f->GetSupplier(aKey, false) : nullptr;
}

// Both ends belong to the range: 1000 and 1500 count, 999 and 1501 do not. For these colours the
// text leaves out the code and the RGB value comes from the sub-colour's body.
bool InCombinationRange(int32_t n) { return n >= 1000 && n <= 1500; }

std::string CodeText(const t1Oberfl& v) { return DecodeFileText(v.bez().View(), true, true); }

std::string PlainText(const t1Oberfl& aValue, bool aShowNone, bool aDetailed, bool aCoaterDetails) {
    std::string r = GetSurfaceTypeText(aValue, aShowNone, aCoaterDetails);
    // Details change kinds 20, 21 and 22 alone, which otherwise share one text in the table: kind
    // 21 reads "Typ: RAL" with details and "Alle m² Profilfarben" without, each in its
    // translation.
    if (aDetailed) {
        if (aValue.art == 20) r = TranslateText("Typ: RAL + Eloxal", 99, 210145);
        else if (aValue.art == 21) r = TranslateText("Typ: RAL", 99, 210146);
        else if (aValue.art == 22) r = TranslateText("Typ: Eloxal", 99, 210147);
    }
    return r;
}

std::string SupplierColorText(const std::string& aKey, const ISupplier& supplier, const t1Oberfl& aValue,
                              bool aDetailed, bool aUseExtension) {
    ICustomerSupplierColor c = GetSupplierColorOrDefault(supplier, aValue);
    const std::string code = CodeText(aValue);
    ISupplierSubColor sub;
    if (aDetailed && !code.empty()) {
        sub = c->GetSubColorList().FindColor(aValue);
        if (sub) {
            // A copy is told its supplier: the supplier's own sub-colour holding the supplier
            // would make a reference cycle.
            sub = sub->clone();
            sub->SetSupplier(supplier);
            // A sub-colour with its own description is appended at the end, so the colour itself
            // then falls back to its short text; otherwise two long descriptions would stand side
            // by side.
            if (!sub->GetDescription().empty()) aDetailed = false;
        }
    }
    auto translatedDescription = [&] {
        const std::string d = c->GetDescription();
        return ReplaceTextPlaceholders(TranslateSupplierColorDescription(aKey, d, c->GetColorNumber()), false);
    };
    std::string text;
    const std::string shortDescription = TrimAndCollapseSpaces(c->GetShortDescription());
    // The first text that exists wins: the long description when details are wanted, the short
    // description, the extension when allowed, and then the long description again as the last
    // resort. A short description made of blanks counts as missing, because the test looks at the
    // collapsed copy.
    if (aDetailed && !c->GetDescription().empty()) text = translatedDescription();
    else if (!shortDescription.empty())
        text = TranslateSupplierColorShortDescription(aKey, c->GetShortDescription(), c->GetColorNumber());
    else if (aUseExtension && !TrimSpaces(c->GetExtension()).empty()) text = c->GetExtension();
    else text = translatedDescription();
    if (!code.empty()) {
        if (c->GetSubColsWithoutClass()) text.clear();
        else if (tStHerstKey(aKey).View() == cSuppressionTableSupplierKey)
            for (const auto& [colourText, prefix] : kSuppression)
                if (text == colourText && code.rfind(prefix, 0) == 0) {
                    text.clear();
                    break;
                }
        // Text "Weiss" and code "9016" give "Weiss 9016"; an empty text gives "9016" without a
        // leading blank. A colour in the combination range keeps its text without the code.
        if (!InCombinationRange(c->GetColorNumber())) text = text.empty() ? code : text + " " + code;
    }
    if (sub) {
        const std::string d = ReplaceTextPlaceholders(sub->GetDescription(), false);
        // In the combination range the sub-colour's description replaces the text, elsewhere it
        // follows it. An empty description leaves the text as it was.
        if (!d.empty()) text = InCombinationRange(c->GetColorNumber()) ? d : text + " " + d;
    }
    return text;
}

// Declared ahead because ColorText and LaminationText call each other.
std::string LaminationText(const std::string& aKey, const t1Oberfl& aValue, bool aShowNone,
                           std::vector<TGUID>& aVisiting);

std::string ColorText(const std::string& aKey, const t1Oberfl& aValue, bool aShowNone, bool aDetailed,
                      bool aUseExtension, bool aCoaterDetails, std::vector<TGUID>& aVisiting) {
    if (aKey.empty()) return PlainText(aValue, aShowNone, aDetailed, aCoaterDetails);
    if (IsSupplierColorType(aValue.art)) {
        ISupplier supplier = SupplierWithKey(aKey);
        // A supplier colour whose supplier is not found still gets the plain text of its kind. A
        // lamination in the same situation gives an empty text, as LaminationText does its own
        // supplier look-up.
        if (!supplier) return PlainText(aValue, aShowNone, aDetailed, aCoaterDetails);
        return SupplierColorText(aKey, supplier, aValue, aDetailed, aUseExtension);
    }
    if (aValue.art == oa_Lamination) return LaminationText(aKey, aValue, aShowNone, aVisiting);
    return PlainText(aValue, aShowNone, aDetailed, aCoaterDetails);
}

std::string LaminationText(const std::string& aKey, const t1Oberfl& aValue, bool aShowNone,
                           std::vector<TGUID>& aVisiting) {
    const TGUID id = aValue.id();
    // The two marker ids are tested before the supplier look-up, so their texts appear even for a
    // supplier that is not on file.
    if (id == cLaminationBaseElementMarker) return TranslateText("wie Grundelement", 99, 209218);
    if (id == cLaminationPositionMarker) return TranslateText("wie Position", 99, 209217);
    ISupplier supplier = SupplierWithKey(aKey);
    if (!supplier) return {};
    auto generation = supplier->OrderNumberGeneration();
    // The supplier's order numbers come first, in the order body, gasket, surface. The lamination
    // selection is reached only by an id that none of them knows.
    if (auto body = generation->FindBodyOrderNumber(id)) return body->GetDisplayText();
    if (auto gasket = generation->FindGasketOrderNumber(id)) return gasket->GetDisplayText();
    if (auto surface = generation->FindSurfaceOrderNumberByGuid(id)) {
        return TranslateSurfaceOrderNumberText(aKey, surface->GetDisplayText(), surface->GetSurfaceID(),
                                               surface->GetLaminationColorFlag());
    }
    // Extras that name each other (or the selection itself) would recurse without end: a
    // selection already being described gives no text.
    if (std::find(aVisiting.begin(), aVisiting.end(), id) != aVisiting.end()) return {};
    auto selection = TCoaterColorAccess::LaminationColorCopyFromID(id);
    if (!selection) return {};
    // The id stays on the list while its extras are described and is taken off afterwards, so the
    // list holds the current path and not all ids seen. The same selection may therefore appear
    // twice side by side; only one nested inside itself gives no text.
    aVisiting.push_back(id);
    std::string text;
    for (const auto& extra : selection->Extras()) {
        t1Oberfl part{};
        // An extra holds either a complete surface value of its own kind or the GUID of a further
        // lamination. Both go back through ColorText, without details or extension but with coater
        // details, and the parts are joined with ", ".
        if (extra->Id() == cExtraKindSurfaceText) {
            part = ParseSurfaceValueText(extra->StrValue());
        } else {
            auto g = TGUID::TryParse(extra->StrValue());
            part.art = oa_Lamination;
            part.Setid(g ? *g : TGUID{});
        }
        text = JoinWithSeparator(text, ColorText(aKey, part, aShowNone, false, false, true, aVisiting), ", ");
    }
    aVisiting.pop_back();
    return text;
}

}  // namespace

std::string GetSurfaceTypeText(const t1Oberfl& aValue, bool, bool aCoaterDetails) {
    const std::string code = CodeText(aValue);
    // Kinds with a code are handled before the table. Kind 4 with code "9016" gives "RAL 9016",
    // and with an empty code just "RAL".
    switch (aValue.art) {
        case 0: return {};
        case 4:
        case 53: return code.empty() ? "RAL" : "RAL " + code;
        case 6: return code;
        case 7: return code.empty() ? TranslateText("painted", 5, 45663) : "p:" + code;
        case 8: return code.empty() ? TranslateText("anodized", 5, 45664) : "a:" + code;
        case 9: return code.empty() ? "NCS" : "NCS " + code;
        case 18: {
            const tStOberflaechenFarbe* c = TCoaterColorAccess::CoaterColorFromID(aValue.id());
            // An id without a coater colour yields a visible text for an unknown colour, so the
            // loss of the master record shows up in the article text.
            if (!c) return TranslateText("Unbekannte Beschichterfarbe", 99, 204127);
            std::string text = DecodeFileText(c->Bezeichnung.View(), true, true);
            if (aCoaterDetails) text = JoinWithSeparator(text, c->GetDetailsAsString(), ", ");
            return text;
        }
        default: break;
    }
    for (const auto& t : kTypeTexts)
        if (t.Type == aValue.art) return Shown(t);
    return "?? " + std::to_string(aValue.art);
}

std::string GetSurfaceColorText(const std::string& aSupplierKey, const t1Oberfl& aValue, bool aShowNone,
                                bool aDetailed, bool aUseExtension, bool aCoaterDetails) {
    std::vector<TGUID> visiting;
    // The key passes through the fixed key type first, so the test for an empty key in ColorText
    // sees that form. The visiting list starts empty for each request.
    return ColorText(tStHerstKey(aSupplierKey).Str(), aValue, aShowNone, aDetailed, aUseExtension, aCoaterDetails,
                     visiting);
}

std::string GetSurfaceColorTextForKey(const std::string& aSupplierText, const t1Oberfl& aValue, bool aShowNone,
                                      bool aDetailed, bool aUseExtension, bool aCoaterDetails) {
    return GetSurfaceColorText(ExtractSupplierKey(aSupplierText), aValue, aShowNone, aDetailed, aUseExtension,
                               aCoaterDetails);
}

bool IsRalSurfaceColor(const std::string& aSupplierText, const t1Oberfl& aValue) {
    // The two RAL kinds need no supplier. A supplier colour is judged by its colour type, and a
    // missing supplier or colour counts as not RAL.
    if (aValue.art == oa_RAL || aValue.art == oa_HardwareRAL) return true;
    if (!IsSupplierColorType(aValue.art)) return false;
    ISupplier supplier = SupplierWithKey(ExtractSupplierKey(aSupplierText));
    if (!supplier) return false;
    auto c = supplier->GetSupplierColor(aValue);
    if (!c) return false;
    switch (c->GetColorType()) {
        case tColNrTyp::ct_ral:
        case tColNrTyp::ct_ralinfo:
        case tColNrTyp::ct_holzralinfo:
        case tColNrTyp::ct_nurprofil_ral:
        case tColNrTyp::ct_nurprofil_ralinfo: return true;
        default: return false;
    }
}

bool GetSurfaceColorRGB(const std::string& aSupplierText, const t1Oberfl& aValue, int32_t& aRgb) {
    aRgb = 0;
    bool found = false;
    switch (aValue.art) {
        // The kinds that the text table shows as EV1 or E2 without C34 share the anodised finish;
        // those with C34, in the next group, share the bronze one.
        case 2:
        case 5:
        case 10:
        case 12:
            aRgb = static_cast<int32_t>(RalEntToColor(RalAnodisedFinish()));
            return true;
        case 3:
        case 11:
        case 13:
            aRgb = static_cast<int32_t>(RalEntToColor(RalBronzeFinish()));
            return true;
        case oa_Coater:
            if (const auto* c = TCoaterColorAccess::CoaterColorFromID(aValue.id())) {
                aRgb = c->RGB;
                return true;
            }
            return false;
        case oa_Lamination: {
            ISupplier supplier = SupplierWithKey(ExtractSupplierKey(aSupplierText));
            if (!supplier) return false;
            auto generation = supplier->OrderNumberGeneration();
            // Here the surface order number is asked before body and gasket, the reverse of
            // LaminationText. Once it matches, the search ends: without a lamination colour record
            // that has a surface structure the answer is false, and body and gasket are not tried.
            if (auto surface = generation->FindSurfaceOrderNumberByGuid(aValue.id())) {
                tStLaminationColor rec{};
                if (surface->GetSurfaceID() > 0 &&
                    FindLaminationColor(LaminationColorFile(), surface->GetSurfaceID(), surface->GetIsRALColor(), rec) &&
                    rec.SurfaceStructure != 0) {
                    aRgb = surface->GetColor();
                    return true;
                }
                return false;
            }
            if (auto body = generation->FindBodyOrderNumber(aValue.id())) {
                aRgb = body->GetColor();
                return true;
            }
            if (auto gasket = generation->FindGasketOrderNumber(aValue.id())) {
                aRgb = gasket->GetColor();
                return true;
            }
            return false;
        }
        default: break;
    }
    // The RAL table gives a first value. A supplier colour below overwrites it when it has a valid
    // RGB value of its own; otherwise the RAL value and found stay.
    if (IsRalSurfaceColor(aSupplierText, aValue)) {
        tRalEnt entry;
        if (FindRalEnt(aValue.bez().Str(), entry)) {
            aRgb = static_cast<int32_t>(RalEntToColor(entry));
            found = true;
        }
    }
    if (IsSupplierColorType(aValue.art)) {
        ISupplier supplier = SupplierWithKey(ExtractSupplierKey(aSupplierText));
        if (!supplier) return found;
        ICustomerSupplierColor c = GetSupplierColorOrDefault(supplier, aValue);
        // Without a code the colour's own RGB value applies. With a code the matching sub-colour
        // decides, and the colour's own value is not used.
        if (aValue.bez().Length() == 0) {
            if (c->GetRGBColorValid()) {
                aRgb = c->GetRGBColor();
                found = true;
            }
        } else {
            for (const auto& sub : c->GetSubColorList()) {
                if (CompareSurfaceColour(sub->GetColor(), aValue) != 0) continue;
                // A combination takes the colour of its body, looked up as a lamination. The call
                // goes one level deep, since the lamination branch returns in every case, and it
                // resets aRgb, so an earlier RAL value does not survive it.
                if (InCombinationRange(c->GetColorNumber())) {
                    t1Oberfl lamination{};
                    lamination.art = oa_Lamination;
                    lamination.Setid(sub->GetBody());
                    return GetSurfaceColorRGB(aSupplierText, lamination, aRgb);
                }
                if (sub->GetIsRGBValueValid()) {
                    aRgb = sub->GetRgbValue();
                    found = true;
                }
                // The first matching sub-colour ends the search even when it has no valid RGB
                // value.
                break;
            }
        }
    }
    return found;
}

std::string GetRalColorName(const t1Oberfl& aValue) {
    if (aValue.art == oa_RAL || aValue.art == oa_HardwareRAL) return GetRalEntName(aValue.bez().Str());
    static constexpr const char* kFinishNames[] = {"Natur, geb\xC3\xBCrstet", "Dunkelbronze, geb\xC3\xBCrstet",
                                                   "Natur, gebeizt", "Dunkelbronze, gebeizt"};
    // Kinds 10 to 13 index the four names from 0 to 3, so kind 12 gives entry 2, "Natur, gebeizt".
    // In a language other than German the result is empty.
    if (aValue.art >= 10 && aValue.art <= 13)
        return ProgramLanguage == lg_Deutsch ? std::string(kFinishNames[aValue.art - 10]) : std::string();
    return {};
}

std::string ReplaceTextPlaceholders(const std::string& aText, bool aOutputLanguage) {
    if (!aOutputLanguage) return TPavilexPlaceHolderHandler::ReplacePlaceholders(aText);
    // The flag is process-wide: one caller at a time may ask for the output language.
    std::lock_guard g(gOutputLanguageLock);
    PlaceholderOutputLanguageFlag = true;
    // The destructor clears the flag even when the replacement throws. It is declared after the
    // lock guard, so it runs first and the flag is down again before the next caller gets the
    // mutex.
    struct TReset {
        ~TReset() { PlaceholderOutputLanguageFlag = false; }
    } reset;
    return TPavilexPlaceHolderHandler::ReplacePlaceholders(aText);
}

std::string ReplaceLaminationPlaceholders(const std::string& aText) {
    TLaminationPlaceholderTools tools;
    return tools.ReplacePlaceholders(aText);
}

std::string DecodeAndReplacePlaceholders(std::string_view aStored, bool aOutputLanguage) {
    // Decoding comes first, so the placeholders are searched in the decoded text and not in the
    // stored bytes.
    return ReplaceTextPlaceholders(DecodeFileText(aStored, true, false), aOutputLanguage);
}

std::string GetDescriptionTextUTF8(std::string_view aStored) { return DecodeAndReplacePlaceholders(aStored, false); }

}  // namespace quor
