/*
 * Implements the colour entries of an article: their identity, order, text form and file access. A
 * surface is compared by GUID for two of its kinds and by name for the others, and this rule is
 * shared by the entries, the list and the file. Entries are created through a registered factory,
 * so InitializeKfmColorEntries or another registration has to come before CreateKfmColorEntry.
 * Customer stock flags are not kept in the record but asked from a resolver that the parent entry
 * provides.
 */
#include "articles/Kfm.ColorEntries.h"

#include <cmath>
#include <mutex>

#include "articles/Kfm.Registrations.h"
#include "articles/Kfm.Text.h"
#include "base/Basics.CodeTables.h"
#include "base/Conversions.h"
#include "base/TextRoutines.h"
#include "files/quorsystem.h"
#include "xml/translation/LanguageTr.h"

namespace quor {
namespace {

// Text order without regard to the case of the letters a to z.
int32_t CompareAsciiNoCase(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Works on unsigned bytes and ignores the locale, so umlauts are compared by their byte
        // value and their case does count.
        auto up = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
        const int d = up(static_cast<unsigned char>(a[i])) - up(static_cast<unsigned char>(b[i]));
        if (d != 0) return d;
    }
    // With an equal beginning the shorter text comes first: "ab" against "ABC" gives -1.
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The kinds whose surface is identified by id(); the others use the name in bez(). Both
// comparisons below must go by the same rule, or equality and order would contradict each other.
bool IsGuidColorType(int16_t t) { return t == 18 || t == 19; }

bool SameColorType(const t1Oberfl& a, const t1Oberfl& b) {
    // Names and GUIDs mean something only within one kind, so different kinds never match, even
    // with the same name.
    if (a.art != b.art) return false;
    if (IsGuidColorType(a.art)) return a.id() == b.id();
    return CompareAsciiNoCase(a.bez().View(), b.bez().View()) == 0;
}

bool SameColorKey(const std::string& a, const std::string& b) { return StringsEqual(a, b, true); }

std::string Number2(double v) {
    std::string s;
    FloatToDisplayStrTrim(0, 2, false, s, 0, v);
    return s;
}

// Guards the registered factory against a registration and a creation running at the same time.
std::mutex gFactoryLock;
TKfmColorEntryFactory& Factory() {
    // A local static is built on first use, so registering also works during the start-up of other
    // static objects.
    static TKfmColorEntryFactory f;
    return f;
}

const char* const kColorItemName = "Kfm-Farbe ";

}  // namespace

int32_t CompareColorEntrySurface(const t1Oberfl& a, const t1Oberfl& b) {
    // The kind decides first: a surface of kind 2 comes before one of kind 18, whatever their
    // names.
    if (a.art != b.art) return a.art - b.art;
    if (IsGuidColorType(a.art)) return CompareAsciiNoCase(a.id().ToString(), b.id().ToString());
    return CompareAsciiNoCase(a.bez().View(), b.bez().View());
}

std::string VerbundKennzeichnungText(uint8_t aValue) {
    struct Row {
        uint8_t value;
        const char* text;
        int32_t id;
    };
    // The numbers are stored in the records and must keep their meaning. 8 has no row, so it gets
    // the same text as values above 42.
    static const Row rows[] = {
        {0, "Ohne", 20331},
        {1, "Hersteller-Verbund PT-Steg", 210561},
        {2, "Hersteller-Verbund PA-Steg", 210562},
        {3, "Werksverbund PA-Steg", 20334},
        {4, "Kundenverbund PT-Steg", 20335},
        {5, "Kundenverbund PA-Steg", 20336},
        {6, "Stahl alle", 204175},
        {7, "Edelstahl alle", 204176},
        {9, "Aluminium", 202945},
        {10, "Cor-Ten", 202946},
        {11, "Cor-Ten oxidiert", 202947},
        {12, "Edelstahl 1.43", 202948},
        {13, "Edelstahl 1.43 geschliffen Korn 220-240", 202949},
        {14, "Edelstahl 1.43 geschliffen Korn 320-400", 202950},
        {15, "Edelstahl 1.44", 202951},
        {16, "Edelstahl 1.44 geschliffen Korn 220-240", 202952},
        {17, "Edelstahl 1.44 geschliffen Korn 320-400", 202953},
        {18, "Edelstahl poliert 1.44", 202954},
        {19, "Edelstahl satiniert 1.43", 202955},
        {20, "Edelstahl Scotch Brite 1.44", 202956},
        {21, "Messing brüniert", 202957},
        {22, "Messing natur", 202958},
        {23, "Stahl bandverzinkt", 202959},
        {24, "Stahl blank", 202960},
        {25, "Stahl feuerverzinkt", 202961},
        {26, "Stahl galvanisch verzinkt / gelb chromatisiert", 202962},
        {27, "Stahl Zink-Magnesium", 202963},
        {28, "Grundkörper Weiß", 202964},
        {29, "Grundkörper Creme", 202965},
        {30, "Grundkörper Braun", 202966},
        {31, "Grundkörper Ocker/Lehm", 202967},
        {32, "Grundkörper Beige", 202968},
        {33, "Grundkörper Karamell", 202969},
        {34, "Grundkörper Grau", 202970},
        {35, "Grundkörper Recyclat", 202971},
        {36, "Grundkörper Bunt/beliebig", 202972},
        {37, "Grundkörper Schwarz", 202973},
        {38, "Grundkörper Sonderrezeptur", 202974},
        {39, "PT-Steg ohne Schaum", 2111997},
        {40, "PA-Steg ohne Schaum", 2111998},
        {41, "PT-Steg mit Schaum", 2111999},
        {42, "PA-Steg mit Schaum", 2112000},
    };
    for (const Row& r : rows)
        if (r.value == aValue) return TranslateText(r.text, 99, r.id);
    // Keeps a value without a row displayable instead of failing.
    return TranslateText("unbekannt", 99, 20337);
}

// ---- the factory ---------------------------------------------------------------------------

void RegisterKfmColorEntryFactory(TKfmColorEntryFactory aFactory) {
    std::lock_guard<std::mutex> lock(gFactoryLock);
    // Replaces an earlier registration; the last one counts.
    Factory() = std::move(aFactory);
}

std::shared_ptr<IKfmColorEntry> CreateKfmColorEntry(const std::shared_ptr<IEntryWithColorList>& aParent) {
    TKfmColorEntryFactory f;
    {
        std::lock_guard<std::mutex> lock(gFactoryLock);
        // Takes a copy under the lock and calls it after the lock is released. Called inside, a
        // factory that itself creates or registers an entry would block on the mutex, which is not
        // recursive.
        f = Factory();
    }
    // Reached when nothing was registered or an empty function was.
    if (!f) throw EAssertionFailed("No colour-entry factory is registered (InitializeKfmColorEntries)");
    return f(aParent);
}

void InitializeKfmColorEntries() {
    RegisterKfmColorEntryFactory([](const std::shared_ptr<IEntryWithColorList>& aParent) {
        return std::make_shared<TKfmColorEntry>(aParent);
    });
}

// ---- the entry -----------------------------------------------------------------------------

TKfmColorEntry::TKfmColorEntry(const std::shared_ptr<IEntryWithColorList>& aParent) {
    // The parent prepares the entry only if it offers IColorEntryParent. With a null parent or
    // another kind the cast gives null and the entry starts without a parent's resolver, which the
    // customer stock methods allow for.
    if (auto* p = dynamic_cast<IColorEntryParent*>(aParent.get())) p->PrepareColorEntry(*this);
}

std::shared_ptr<ISubEntry> TKfmColorEntry::clone() {
    // Preparing by the parent only makes it the resolver; copying the resolver does the same.
    auto copy = std::make_shared<TKfmColorEntry>();
    copy->fRec = fRec;
    copy->fResolver = fResolver;
    return copy;
}

void TKfmColorEntry::assign(const std::shared_ptr<ISubEntry>& srcEntry) {
    // Needs the concrete class and not just the interface, because the resolver is copied along
    // with the record.
    auto* src = dynamic_cast<TKfmColorEntry*>(srcEntry.get());
    if (!src) throw EInvalidCast();
    fRec = src->fRec;
    fResolver = src->fResolver;
}

// Null or another class is unequal; no exception is thrown here.
bool TKfmColorEntry::equals(const std::shared_ptr<ISubEntry>& otherEntry) {
    auto* o = dynamic_cast<TKfmColorEntry*>(otherEntry.get());
    return o && SameBytes(*o);
}

void TKfmColorEntry::SetKfmKey(const std::string& aKey) { StoreFieldText(fRec.kfmKey, aKey); }
void TKfmColorEntry::SetColorKey(const std::string& aKey) { StoreFieldText(fRec.key, aKey); }
void TKfmColorEntry::SetDiscountGroup(const std::string& aKey) { StoreFieldText(fRec.discountGroup, aKey); }
void TKfmColorEntry::SetOrderNumber(const std::string& aText) { StoreFieldText(fRec.OrderNumber, aText); }
// Decodes the stored bytes, so read the number through this method and not straight from the
// record.
std::string TKfmColorEntry::GetOrderNumber() { return DecodeFileTextOem(fRec.OrderNumber.View()); }

bool TKfmColorEntry::GetIsCustomerStockItem() {
    // Without a resolver there is no customer data, and the item counts as not in stock for the
    // customer.
    if (!fResolver) return false;
    // The customer entry is found by colour key, surface, verbundKennzeichnung and from-amount id.
    // After a change to one of these the entry may answer with another customer flag.
    auto c = fResolver->FindCustomerColorEntry(fRec.key.Str(), fRec.color, fRec.verbundKennzeichnung,
                                               fRec.fromAmountId);
    // A missing customer entry means false.
    return c && c->GetIsInStock();
}

void TKfmColorEntry::SetIsCustomerStockItem(bool aFlag) {
    // Without a resolver the flag is dropped silently; reading it back then still gives false.
    if (!fResolver) return;
    // The find-or-create call is made for false as well, not only when the flag is set.
    auto c = fResolver->FindOrCreateCustomerColorEntry(fRec.key.Str(), fRec.color, fRec.verbundKennzeichnung,
                                                       fRec.fromAmountId);
    if (c) c->SetIsInStock(aFlag);
}

uint8_t TKfmColorEntry::GetArtikelKennzeichnung() {
    // For an item that is not in stock the stored marking is hidden behind kMarkingNotStockItem,
    // so this value can differ from the byte in the record.
    return GetIsStockItem() ? fRec.artikelKennzeichnung : kMarkingNotStockItem;
}

void TKfmColorEntry::SetArtikelKennzeichnung(uint8_t aValue) {
    fRec.artikelKennzeichnung = aValue;
    // Keeps the option in step with the marking: kMarkingNotStockItem sets it and every other
    // value clears it. Writing only the byte would let the getter go on reporting the old state.
    SetOption(kColorOptNotStockItem, aValue == kMarkingNotStockItem);
}

bool TKfmColorEntry::isSameColorType(IKfmColorEntry& aOther) { return SameColorType(fRec.color, aOther.GetColor()); }

bool TKfmColorEntry::isSameFromAmount(IKfmColorEntry& aOther) {
    // Allows for rounding in the floating-point amounts: 5 and 5.000001 are the same, 5 and 5.001
    // are not.
    return std::fabs(static_cast<double>(fRec.fromAmount) - aOther.GetFromAmount()) < 1e-5;
}

bool TKfmColorEntry::isSamePrimaries(IKfmColorEntry& aOther) {
    // Compares the fields that also identify a record in the file's Gleich, apart from the article
    // key. The from-amount counts by its id here, not by its value.
    return isSameColorType(aOther) && isSameFromAmountId(aOther) && isSameVerbundKennzeichnung(aOther) &&
           SameColorKey(GetColorKey(), aOther.GetColorKey());
}

bool TKfmColorEntry::isSameColorConfig(IKfmColorEntry& aOther) {
    // Compares the configuration instead of the file identity: the amount itself replaces its id,
    // and gasket and base body must agree too. Two entries can therefore match here and still
    // differ in isSamePrimaries.
    return isSameColorType(aOther) && isSameFromAmount(aOther) && isSameVerbundKennzeichnung(aOther) &&
           isSameGasket(aOther) && isSameBaseBody(aOther) && SameColorKey(GetColorKey(), aOther.GetColorKey());
}

std::string TKfmColorEntry::AsString() {
    // The customer stock flag in this text comes from the resolver, so building the text can
    // trigger a lookup.
    return "Key: " + GetColorKey() + ", Color: (" + std::to_string(fRec.color.art) + ", " + fRec.color.bez().Str() +
           "), Price: " + Number2(fRec.price) + ", PackingUnit: " + Number2(fRec.packingUnit) +
           ", fromAmount: " + Number2(fRec.fromAmount) + ", discountGroup: " + GetDiscountGroup() +
           ", priceOnRequest: " + BoolToJaNein(GetPriceOnRequest()) + ", isStockItem: " +
           BoolToJaNein(GetIsStockItem()) + ", isCustomerStockItem: " + BoolToJaNein(GetIsCustomerStockItem()) +
           ", barLength: " + Number2(fRec.barLength) + ", OrderNumber: " + GetOrderNumber() +
           ", Gasket: " + VerbundKennzeichnungText(fRec.verbundKennzeichnung);
}

// ---- the list ------------------------------------------------------------------------------

void TKfmColorList::SortEntries() {
    // A strict order: the exact from-amount refines "less than 1 apart counts as equal", which is
    // no ordering a sort may rely on.
    StableSortBy([](const TItem& a, const TItem& b) {
        int32_t c = CompareKeyWildcardAnsi(a->GetColorKey(), b->GetColorKey());
        if (c == 1) c = 0;
        if (c != 0) return c < 0;
        c = CompareColorEntrySurface(a->GetColor(), b->GetColor());
        if (c != 0) return c < 0;
        // Reached only for the same colour key and surface; entries that also share the amount
        // keep their previous order.
        return a->GetFromAmount() < b->GetFromAmount();
    });
}

std::vector<std::string> TKfmColorList::getEntriesAsStringList() const {
    std::vector<std::string> out;
    out.reserve(fItems.size());
    for (const auto& e : fItems) out.push_back(e->AsString());
    return out;
}

// ---- the sub-file --------------------------------------------------------------------------

tFileKfmColorEntry::tFileKfmColorEntry(const std::string& aPath, const std::vector<TOldFormatRow>* aOldFiles,
                                       const std::string& aFileName)
    : tFileKfmSubEntry(aPath, aFileName.empty() ? DefaultName : aFileName, sizeof(TKfmColorEntryRec)) {
    // A list passed in replaces the default old format completely; even an empty one leaves no old
    // format registered here.
    if (aOldFiles) {
        for (const auto& r : *aOldFiles)
            AddOldFormat(r.FileName, r.RecordSize, r.RecordName, r.Major, r.Minor, r.Release, r.Build);
    } else {
        // The default conversion zero-fills the new record and copies the first 167 bytes.
        AddOldFormat(OldName, OldRecordSize, "TKfmColorEntryRec90", 11, 2, 1, 23);
    }
}

int32_t tFileKfmColorEntry::Gleich(const void* v1, const void* v2) {
    auto* a = static_cast<const TKfmColorEntryRec*>(v1);
    auto* b = static_cast<const TKfmColorEntryRec*>(v2);
    // Order of the records: article key, colour key, surface, from-amount id,
    // verbundKennzeichnung. Each step counts only when the earlier ones are equal. Changing it
    // requires existing files to be sorted again.
    int32_t c = CompareSubEntryKeys(a->kfmKey, b->kfmKey);
    if (c != 0) return c;
    c = CompareKeyWildcardAnsi(a->key.Str(), b->key.Str());
    if (c != 0) return c;
    c = CompareColorEntrySurface(a->color, b->color);
    if (c != 0) return c;
    // The last two comparisons return plain differences, so callers may rely on the sign but not
    // on -1 or 1.
    c = a->fromAmountId - b->fromAmountId;
    if (c != 0) return c;
    return a->verbundKennzeichnung - b->verbundKennzeichnung;
}

std::string tFileKfmColorEntry::GetEntStr(const void* v) {
    auto* r = static_cast<const TKfmColorEntryRec*>(v);
    // The limits leave room for full fields: 16 characters of article key and ", " make 18, and 50
    // of colour key make 68.
    const std::string head = (r->kfmKey.Str() + ", ").substr(0, 18);
    return (head + r->key.Str()).substr(0, 68);
}

void tFileKfmColorEntry::GetEntInfo(const void* v, TStEntInfo& info) {
    auto* r = static_cast<const TKfmColorEntryRec*>(v);
    FillSubEntryInfo(info, r->key.View(), static_cast<int32_t>(r->key.Length()), GetEntStr(v),
                     InfoFields({8, 12, 14}));
}

std::string tFileKfmColorEntry::GetItemName() { return TranslateText(kColorItemName, 5, 49190); }

ShortString tFileKfmColorEntry::GetPrimary(const void* v) {
    auto* r = static_cast<const TKfmColorEntryRec*>(v);
    // Joins the identifying fields with semicolons: article "A100", colour key "7016", art 2,
    // from-amount id 1 and verbundKennzeichnung 0 give "A100;7016;2;1;0". The cuts at 17, 67 and
    // 68 bound the two text parts before the numbers follow.
    std::string s = (r->kfmKey.Str() + ";").substr(0, 17);
    s = (s + r->key.Str()).substr(0, 67);
    s = (s + ";").substr(0, 68);
    s += std::to_string(r->color.art) + ";" + std::to_string(r->fromAmountId) + ";" +
         std::to_string(r->verbundKennzeichnung);
    return ShortString(s);
}

void* tFileKfmColorEntry::FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) {
    auto s = KeySearchRecord(aKfmKey);
    // Puts "*" in place of a colour key, because Gleich compares that field directly after the
    // article key and the caller names only the article.
    reinterpret_cast<TKfmColorEntryRec*>(s.data())->key = TShortString<50>("*");
    void* r = FindFirstWith(s, true);
    // Only the fatal flag turns a missing article into an error; otherwise null is returned.
    if (!r && aFatalErrorIfNotFound) RaiseEntNotFound("Farbeintrag für Kfm-Eintrag \"" + aKfmKey + "\"", s.data());
    return r;
}

tStKey tFileKfmColorEntry::GetKfmKey(const void* rec) { return static_cast<const TKfmColorEntryRec*>(rec)->kfmKey; }

}  // namespace quor
