/*
 * Holds what a customer has changed on articles and reads and writes it as XML. Parsing works
 * element by element: Entry sets the fields and clears the colours, and the ColEntry elements
 * after it add colours one by one. Writing leaves out default values, so an absent attribute means
 * unset. Keys travel twice, as readable text and as base64 of the exact bytes, and the base64 form
 * wins. For the conversions the entries are turned into flat TKfmOverride values and back, behind
 * a store that lifts filters before searching and makes the file writable before adding, replacing
 * or deleting.
 */
#include "articles/Kfm.CustKfm.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "articles/SurfaceValue.h"
#include "base/Basics.CodeTables.h"
#include "base/Conversions.h"
#include "base/winlog.h"
#include "base/TextRoutines.h"
#include "files/FBasics.h"
#include "masterdata/st_base.keys.h"
#include "xml/QuorXmlSax.h"
#include "xml/translation/LanguageTr.h"
#include "articles/st_main.kfmConverter.h"
#include "articles/st_main.kfmImpl.h"

namespace quor {
namespace {

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

std::string Flag(bool b) { return b ? "1" : "0"; }

// Decides how surface data is read: for these two types it is the 16 bytes of a GUID, for others a
// short code text. Reading and writing both ask here, or a value written in one form would be read
// in the other.
bool IsGuidCodedType(int16_t aArt) { return aArt == oa_Coater || aArt == oa_Lamination; }

// The key text of the file: decoded stored text without control characters.
std::string KeyText(std::string_view aBytes) { return RemoveControlCharsKeepBreaks(DecodeFileTextOemHash(aBytes)); }

}  // namespace

// Rounds to two decimals first, then prints six and trims: 123.456 becomes 12346 hundredths, then
// 123.460000, then 123.46. to_chars writes a point in every locale, so the text does not depend on
// the machine's settings.
std::string ResidualLengthText(float aLength) {
    const double v = static_cast<double>(std::lround(double(aLength) * 100.0)) / 100.0;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    std::string s(buf, r.ptr);
    while (!s.empty() && s.back() == '0') s.pop_back();
    // As six decimals are printed each time, the loop above stops at the point at the latest:
    // 250.000000 becomes 250. and then 250, keeping the zero of the number itself.
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

// Turns UTF-8 into one ANSI byte per character. The call moves i past the character it reads,
// which may be several bytes long. A character the code page lacks becomes a question mark, so
// AnsiBytesToText cannot bring it back.
std::string TextToAnsiBytes(std::string_view aText) {
    std::string out;
    std::size_t i = 0;
    while (i < aText.size()) {
        const char32_t cp = Utf8NextCodePoint(aText, i);
        uint8_t b = 0;
        out += CodePointToAnsiByte(cp, b) ? static_cast<char>(b) : '?';
    }
    return out;
}

std::string AnsiBytesToText(std::string_view aBytes) {
    std::string out;
    for (char c : aBytes) AppendUtf8(out, AnsiByteToCodePoint(static_cast<uint8_t>(c)));
    return out;
}

// ---- colour list ------------------------------------------------------------------------------

void TCustomerKfmColorEntryList::assign(const TCustomerKfmColorEntryList& aList) {
    // Without this test the clear below would empty the source as well.
    if (&aList == this) return;
    fItems.clear();
    for (const auto& e : aList.fItems) fItems.push_back(e->Clone());
}

// True for a list without items too; IsEmpty relies on that for entries without colours.
bool TCustomerKfmColorEntryList::AreAllEntriesEmpty() const {
    for (const auto& e : fItems)
        if (!e->IsEmpty()) return false;
    return true;
}

// ---- the override -------------------------------------------------------------------------------

std::string TCustomerKfmEntry::GetPrimaryAlias() { return DecodeFileTextOemHash(fKey.View()); }

std::string TCustomerKfmEntry::GetHersteller() { return DecodeFileTextOemHash(ExtractSupplierKey(fKey.View())); }

bool TCustomerKfmEntry::GetVCSRec(tVCSRec& VCS) {
    std::memset(static_cast<void*>(&VCS), 0, sizeof VCS);
    return false;
}

void TCustomerKfmEntry::GetEntInfo(TStEntInfo& info) {
    info.nummer.Assign(fKey.View());
    info.fields = 256;
}

std::shared_ptr<IStammXmlEntry> TCustomerKfmEntry::clone() {
    auto c = std::make_shared<TCustomerKfmEntry>();
    // Wraps this in a shared_ptr with an empty owner: assign needs that type, but the object must
    // not be deleted when the pointer goes. assign therefore must not keep the pointer.
    c->assign(std::shared_ptr<IStammXmlEntry>(std::shared_ptr<void>(), static_cast<IStammXmlEntry*>(this)));
    return c;
}

// Copies through the interface, so the source may be another implementation. The type is checked
// before the first field is touched; a null or foreign source throws EInvalidCast and leaves the
// target unchanged.
void TCustomerKfmEntry::assign(const std::shared_ptr<IStammXmlEntry>& source) {
    auto s = std::dynamic_pointer_cast<ICustomerKfmEntry>(source);
    if (!s) throw EInvalidCast();
    if (s.get() == static_cast<ICustomerKfmEntry*>(this)) return;
    fKey = s->GetKey();
    fInactive = s->GetInactive();
    fOverrideDescription = s->GetOverrideDescription();
    fDescription = s->GetDescription();
    fProfileComposite = s->GetProfileComposite();
    fUseProfileComposite = s->GetUseProfileComposite();
    fOverrideUsableResidualLength = s->GetOverrideUsableResidualLength();
    SetUsableResidualLength(s->GetUsableResidualLength());
    for (int32_t i = 1; i <= 3; ++i) fIgnoreBarLength[static_cast<std::size_t>(i - 1)] = s->GetIgnoreBarLength(i);
    fIgnoreFoil = s->GetIgnoreFoil();
    fIgnoreInOffer = s->GetIgnoreInOffer();
    fPBZSawing = s->GetPBZSawing();
    fPBZMachining = s->GetPBZMachining();
    fProcessingSite = s->GetProcessingSite();
    SetProductGroup(s->GetProductGroup());
    fPriceType = s->GetPriceType();
    fReactivated = s->GetReactivated();
    fColorEntries.assign(s->GetColorEntries());
}

// A stored value counts only while its flag is set; otherwise the general default applies, so
// callers need not test the flag.
float TCustomerKfmEntry::GetUsableResidualLength() {
    if (fOverrideUsableResidualLength) return fUsableResidualLength;
    return KfmDefaultResidualLength();
}

bool TCustomerKfmEntry::GetIgnoreBarLength(int32_t aIndex) {
    if (aIndex < 1 || aIndex > 3) throw ERangeError("IgnoreBarLength index out of range (" + std::to_string(aIndex) + ")");
    return fIgnoreBarLength[static_cast<std::size_t>(aIndex - 1)];
}

void TCustomerKfmEntry::SetIgnoreBarLength(int32_t aIndex, bool v) {
    if (aIndex < 1 || aIndex > 3) throw ERangeError("IgnoreBarLength index out of range (" + std::to_string(aIndex) + ")");
    fIgnoreBarLength[static_cast<std::size_t>(aIndex - 1)] = v;
}

std::string TCustomerKfmEntry::GetProductGroup() { return AnsiBytesToText(fProductGroup); }

void TCustomerKfmEntry::SetProductGroup(const std::string& aText) { fProductGroup = TextToAnsiBytes(aText); }

// True when the entry changes nothing on its article. The key is not looked at, and neither is the
// stored residual length, which has no effect while its flag is off. A new field has to be added
// here too, or an entry holding only that field would count as empty.
bool TCustomerKfmEntry::IsEmpty() {
    return !fInactive && !fOverrideDescription && fDescription.empty() && !fUseProfileComposite &&
           fProfileComposite == 0 && !fOverrideUsableResidualLength && !fIgnoreBarLength[0] && !fIgnoreBarLength[1] &&
           !fIgnoreBarLength[2] && !fIgnoreInOffer && !fIgnoreFoil && fPBZSawing == 0 && fPBZMachining == 0 &&
           fProcessingSite == 0 && fPriceType == 0 && fProductGroup.empty() && !fReactivated &&
           fColorEntries.AreAllEntriesEmpty();
}

// All four values must agree. The key is compared byte by byte in its stored form, with case,
// while the surface goes through CompareSurfaceColour. With duplicates the first one wins; no
// match gives null.
std::shared_ptr<TCustomerKfmColorEntry> TCustomerKfmEntry::FindColorEntry(const std::string& aColorKey,
                                                                          const t1Oberfl& aColor, uint8_t aMarking,
                                                                          int32_t aFromAmountId) {
    for (const auto& e : fColorEntries.Items())
        if (e->ColorKey == aColorKey && CompareSurfaceColour(aColor, e->Color) == 0 &&
            e->FromAmountId == aFromAmountId && e->ProfileComposite == aMarking)
            return e;
    return nullptr;
}

// Handles one element per call and ignores other element names. Attributes that are missing or
// empty leave their fields alone, so the entry has to be fresh to end up with just what the file
// says.
void TCustomerKfmEntry::ReadElement(const std::string& QName, const std::string&, int32_t,
                                    const TXmlAttributeDict& Attributes) {
    if (QName.empty()) return;
    if (SameText(QName, "Entry")) {
        fColorEntries.Clear();
        // KeyMime wins over Key whatever their order.
        std::string mime;
        for (const auto& [n, v] : Attributes)
            if (SameText(n, "KeyMime") && !v.empty()) mime = v;
        // Has to come before the loop below: ReadEntryAttribute accepts the readable Key only
        // while fKey is empty.
        if (!mime.empty()) fKey = tStKey(DecodeBase64ShortStr(mime).View());
        for (const auto& [n, v] : Attributes)
            if (!v.empty()) ReadEntryAttribute(n, v);
    } else if (SameText(QName, "ColEntry")) {
        ReadColorEntry(Attributes);
    }
}

void TCustomerKfmEntry::ReadEntryAttribute(const std::string& n, const std::string& v) {
    auto flag = [&](bool& f) { f = ValInt(v) != 0; };
    if (SameText(n, "Key")) {
        if (fKey.Length() == 0) fKey = tStKey(TextToAnsiBytes(v));
    } else if (SameText(n, "Inactive")) flag(fInactive);
    else if (SameText(n, "OverrideDescription")) flag(fOverrideDescription);
    else if (SameText(n, "UseProfileComposite")) flag(fUseProfileComposite);
    else if (SameText(n, "IgnoreInOffer")) flag(fIgnoreInOffer);
    else if (SameText(n, "IgnoreFoil")) flag(fIgnoreFoil);
    else if (SameText(n, "Reactivated")) flag(fReactivated);
    else if (SameText(n, "IgnoreBarLength1")) flag(fIgnoreBarLength[0]);
    else if (SameText(n, "IgnoreBarLength2")) flag(fIgnoreBarLength[1]);
    else if (SameText(n, "IgnoreBarLength3")) flag(fIgnoreBarLength[2]);
    else if (SameText(n, "Description")) fDescription = v;
    else if (SameText(n, "ProfileComposite")) fProfileComposite = static_cast<uint8_t>(ValInt(v));
    else if (SameText(n, "PBZSawing")) fPBZSawing = ValInt(v);
    else if (SameText(n, "PBZMachining")) fPBZMachining = ValInt(v);
    else if (SameText(n, "ProcessingSite")) fProcessingSite = static_cast<tVerarbeitungsOrt>(static_cast<uint8_t>(ValInt(v)));
    else if (SameText(n, "PriceType")) fPriceType = ValInt(v);
    else if (SameText(n, "UsableResidualLength")) {
        // A value that is no number or lies outside the float range cannot be stored: the
        // override is refused.
        double d = 0;
        // The range test comes before the cast, because converting a double beyond the float range
        // is undefined; 1e39, for instance, exceeds the limit of about 3.4e38.
        if (TryValDouble(v, d) && std::isfinite(d) && std::fabs(d) <= std::numeric_limits<float>::max()) {
            // The file has no flag attribute for this; the presence of a usable value is what
            // switches the override on.
            fOverrideUsableResidualLength = true;
            fUsableResidualLength = static_cast<float>(d);
        } else {
            DebugLog("CustKfm.xml: UsableResidualLength \"" + v.substr(0, 40) + "\" out of range, ignored", 99);
        }
    } else if (SameText(n, "ProductGroup_Mime")) fProductGroup = DecodeBase64ShortStr(v).Str();
}

// Collects the attributes first and interprets key and name after the loop, since ColorType may
// come after ColorName and decides how the name is read.
void TCustomerKfmEntry::ReadColorEntry(const TXmlAttributeDict& Attributes) {
    auto e = std::make_shared<TCustomerKfmColorEntry>();
    std::string keyMime, keyText, name;
    bool hasName = false;
    for (const auto& [n, v] : Attributes) {
        if (v.empty()) continue;
        if (SameText(n, "ColorKeyMime")) keyMime = v;
        else if (SameText(n, "ColorKey")) keyText = v;
        else if (SameText(n, "ColorType")) e->Color.art = static_cast<int16_t>(ValInt(v));
        else if (SameText(n, "ColorName")) {
            name = DecodeBase64(v);
            hasName = true;
        } else if (SameText(n, "Color")) e->FromAmountId = ValInt(v);
        else if (SameText(n, "ProfileComposite")) e->ProfileComposite = static_cast<uint8_t>(ValInt(v));
        else if (SameText(n, "IsInStock")) e->IsInStock = ValInt(v) != 0;
    }
    // Without ColorKeyMime the readable key is used, converted to the ANSI bytes that
    // FindColorEntry compares.
    e->ColorKey = !keyMime.empty() ? DecodeBase64ShortStr(keyMime).Str() : TextToAnsiBytes(keyText);
    // Without a name the surface data stays as created. A GUID type whose name is not exactly 16
    // bytes long is taken as a code, so the byte copy has one fixed length.
    if (hasName) {
        // GUID-coded values carry their 16 bytes; the others a code of at most 16 characters.
        if (IsGuidCodedType(e->Color.art) && name.size() == sizeof(TGUID)) std::memcpy(e->Color.data, name.data(), name.size());
        else e->Color.Setbez(tStKey(std::string_view(name).substr(0, 16)));
    }
    fColorEntries.Add(std::move(e));
}

void TCustomerKfmEntry::WriteElement(TQuorEventWriter& writer) {
    TAttributeNameValueList a;
    // From here on values such as 0 are left out; an untouched flag costs no attribute and reads
    // back as unset.
    a.SetIgnoreDefaultAttributeValues(true);
    a.Add("Key", KeyText(fKey.View()));
    a.Add("KeyMime", EncodeBase64ShortStr(fKey));
    a.Add("Inactive", Flag(fInactive));
    a.Add("OverrideDescription", Flag(fOverrideDescription));
    a.Add("Description", fDescription);
    a.Add("UseProfileComposite", Flag(fUseProfileComposite));
    a.Add("ProfileComposite", std::to_string(fProfileComposite));
    // Presence alone marks the override, so the attribute may appear only when the flag is set.
    if (fOverrideUsableResidualLength) {
        // Written even as "0": dropping it would turn the override off when read back.
        a.SetIgnoreDefaultAttributeValues(false);
        a.Add("UsableResidualLength", ResidualLengthText(fUsableResidualLength));
        a.SetIgnoreDefaultAttributeValues(true);
    }
    for (int i = 0; i < 3; ++i) a.Add("IgnoreBarLength" + std::to_string(i + 1), Flag(fIgnoreBarLength[static_cast<std::size_t>(i)]));
    a.Add("IgnoreFoil", Flag(fIgnoreFoil));
    a.Add("IgnoreInOffer", Flag(fIgnoreInOffer));
    a.Add("PBZSawing", std::to_string(fPBZSawing));
    a.Add("PBZMachining", std::to_string(fPBZMachining));
    a.Add("ProcessingSite", std::to_string(static_cast<int>(fProcessingSite)));
    // A short string holds at most 255 bytes, and ReadEntryAttribute decodes into one; longer
    // groups are cut.
    a.Add("ProductGroup_Mime", EncodeBase64(std::string_view(fProductGroup).substr(0, 255)));
    a.Add("PriceType", std::to_string(fPriceType));
    a.Add("Reactivated", Flag(fReactivated));
    writer.WriteStartElement("Entry", a);
    for (const auto& e : fColorEntries.Items()) {
        // A colour that is not in stock is treated like one without a record, so it is not written
        // and is gone after the next read.
        if (!e->IsInStock) continue;
        TAttributeNameValueList c;
        c.SetIgnoreDefaultAttributeValues(true);
        const std::string_view key = std::string_view(e->ColorKey).substr(0, 255);
        c.Add("ColorKey", KeyText(key));
        c.Add("ColorKeyMime", EncodeBase64(key));
        c.Add("ColorType", std::to_string(e->Color.art));
        if (IsGuidCodedType(e->Color.art)) {
            const TGUID g = e->Color.id();
            if (!(g == TGUID{})) c.Add("ColorName", EncodeBase64(std::string_view(reinterpret_cast<const char*>(&g), sizeof g)));
        } else if (e->Color.bez().Length() > 0) {
            c.Add("ColorName", EncodeBase64ShortStr(e->Color.bez()));
        }
        // The attribute is called Color but carries the from-amount number; ReadColorEntry reads
        // it under the same name.
        c.Add("Color", std::to_string(e->FromAmountId));
        c.Add("ProfileComposite", std::to_string(e->ProfileComposite));
        c.Add("IsInStock", Flag(e->IsInStock));
        writer.WriteEmptyElement("ColEntry", c);
    }
    writer.WriteEndElement(false);
}

// ---- the file ---------------------------------------------------------------------------------

TCustomerKfmXMLFile::TCustomerKfmXMLFile(const std::string& aPath) : TStammXmlBaseFile(JoinPath(aPath, FileName)) {
    FilterAllEntries();
    SetEnableLastFilterApply(true);
    SetIsSynchronized(true);
}

// BeforeDestruction may still write changes and can fail. An exception leaving a destructor would
// end the program, so the failure is only logged and the unwritten changes are lost.
TCustomerKfmXMLFile::~TCustomerKfmXMLFile() {
    try {
        BeforeDestruction();
    } catch (const std::exception& e) {
        DebugLog(std::string("CustKfm.xml: changes not written: ") + e.what(), 99);
    }
}

std::string TCustomerKfmXMLFile::GetItemName() { return TranslateText("Eigene Artikeldaten ", 99, 206913); }

void TCustomerKfmXMLFile::PrepareFiltersForEntry(IStammXmlEntry* entry) {
    if (entry) ConfigureFilters(entry->GetHersteller());
}

void TCustomerKfmXMLFile::ConfigureFilters(const std::string& aSupplier) {
    if (auto f = GetFilterKey(0); f && f->GetFilterValue() == aSupplier) return;
    SetFilterKey(0, std::make_shared<tFilterSelector>("Supplier", "Name", ExtractSupplierKeyStr(aSupplier)));
}

// Gives null when the key is not found or the entry is of another type. Filters are left alone; a
// search over the whole file needs FilterAllEntries first, as in the store below.
std::shared_ptr<ICustomerKfmEntry> TCustomerKfmXMLFile::FindOverride(const tStKey& aKey) {
    return std::dynamic_pointer_cast<ICustomerKfmEntry>(FindEnt(aKey.Str(), false));
}

// ---- the conversions' view ------------------------------------------------------------------

TKfmOverride ToKfmOverride(ICustomerKfmEntry& e) {
    TKfmOverride o;
    o.Key = e.GetKey().Str();
    o.Inactive = e.GetInactive();
    o.OverrideDescription = e.GetOverrideDescription();
    o.Description = e.GetDescription();
    o.UseProfileComposite = e.GetUseProfileComposite();
    o.ProfileComposite = e.GetProfileComposite();
    o.OverrideUsableResidualLength = e.GetOverrideUsableResidualLength();
    // Zero without the override, because the getter would otherwise supply the general default and
    // make it look like a customer value.
    o.UsableResidualLength = o.OverrideUsableResidualLength ? e.GetUsableResidualLength() : 0;
    for (int32_t i = 1; i <= 3; ++i) o.IgnoreBarLength[static_cast<std::size_t>(i - 1)] = e.GetIgnoreBarLength(i);
    o.IgnoreFoil = e.GetIgnoreFoil();
    o.IgnoreInOffer = e.GetIgnoreInOffer();
    o.PBZSawing = e.GetPBZSawing();
    o.PBZMachining = e.GetPBZMachining();
    o.ProcessingSite = static_cast<uint8_t>(e.GetProcessingSite());
    o.ProductGroup = TextToAnsiBytes(e.GetProductGroup());
    o.PriceType = e.GetPriceType();
    o.Reactivated = e.GetReactivated();
    for (const auto& c : e.GetColorEntries().Items())
        o.Colors.push_back({c->ColorKey, c->Color, c->FromAmountId, c->ProfileComposite, c->IsInStock});
    return o;
}

// Reverse of ToKfmOverride; the two have to cover the same fields, or a value is lost on the way
// through the store. Colours become new objects, shared with nobody else.
std::shared_ptr<TCustomerKfmEntry> FromKfmOverride(const TKfmOverride& o) {
    auto e = std::make_shared<TCustomerKfmEntry>();
    e->SetKey(tStKey(o.Key));
    e->SetInactive(o.Inactive);
    e->SetOverrideDescription(o.OverrideDescription);
    e->SetDescription(o.Description);
    e->SetUseProfileComposite(o.UseProfileComposite);
    e->SetProfileComposite(o.ProfileComposite);
    e->SetOverrideUsableResidualLength(o.OverrideUsableResidualLength);
    e->SetUsableResidualLength(o.UsableResidualLength);
    for (int32_t i = 1; i <= 3; ++i) e->SetIgnoreBarLength(i, o.IgnoreBarLength[static_cast<std::size_t>(i - 1)]);
    e->SetIgnoreFoil(o.IgnoreFoil);
    e->SetIgnoreInOffer(o.IgnoreInOffer);
    e->SetPBZSawing(o.PBZSawing);
    e->SetPBZMachining(o.PBZMachining);
    e->SetProcessingSite(static_cast<tVerarbeitungsOrt>(o.ProcessingSite));
    e->SetProductGroup(AnsiBytesToText(o.ProductGroup));
    e->SetPriceType(o.PriceType);
    e->SetReactivated(o.Reactivated);
    for (const auto& c : o.Colors) {
        auto ce = std::make_shared<TCustomerKfmColorEntry>();
        ce->ColorKey = c.ColorKey;
        ce->Color = c.Color;
        ce->FromAmountId = c.FromAmountId;
        ce->ProfileComposite = c.ProfileComposite;
        ce->IsInStock = c.IsInStock;
        e->GetColorEntries().Add(ce);
    }
    return e;
}

namespace {

class TCustomerKfmOverrideStore : public IKfmOverrideStore {
public:
    explicit TCustomerKfmOverrideStore(TCustomerKfmXMLFile& aFile) : fFile(aFile) {}
    void Recreate() override {
        fFile.CreateFile();
        fFile.FilterAllEntries();
    }
    // Fills aOverride only on a hit; otherwise it returns false and leaves the caller's value as
    // it was.
    bool Find(const std::string& aKey, TKfmOverride& aOverride) override {
        fFile.FilterAllEntries();
        auto e = fFile.FindOverride(tStKey(aKey));
        if (e) aOverride = ToKfmOverride(*e);
        return e != nullptr;
    }
    void Add(const TKfmOverride& aOverride) override {
        Writable();
        fFile.AddEnt(FromKfmOverride(aOverride));
    }
    void Write(const TKfmOverride& aOverride) override {
        Writable();
        fFile.FilterAllEntries();
        // LastEnt refers to the entry this search has just found, so no other search or read may
        // come between the two calls.
        if (fFile.FindEnt(tStKey(aOverride.Key).Str(), false))
            fFile.WriteEnt(fFile.LastEnt(), FromKfmOverride(aOverride));
        else
            fFile.AddEnt(FromKfmOverride(aOverride));
    }
    // A key that is not there is no error, and the file is then not made writable.
    void Delete(const std::string& aKey) override {
        fFile.FilterAllEntries();
        if (auto e = fFile.FindEnt(tStKey(aKey).Str(), false)) {
            Writable();
            fFile.DeleteEnt(e);
        }
    }
    std::vector<std::string> Keys() override {
        fFile.FilterAllEntries();
        std::vector<std::string> keys;
        // Entries are numbered from 1 to GetSize, counted after the filters are lifted so that the
        // list covers the whole file.
        for (int32_t i = 1; i <= fFile.GetSize(); ++i) keys.push_back(fFile.ReadEnt(i)->GetPrimary());
        return keys;
    }
    // Lifts the filters so that the sort covers the whole file, and closes last. A later Add or
    // Write opens it again through Writable.
    void SortAndClose() override {
        Writable();
        fFile.FilterAllEntries();
        fFile.Sort();
        fFile.Close();
    }

private:
    // Creates a missing file before opening it, and reopens only if it is closed or read-only; a
    // file already open for writing is left as it is.
    void Writable() {
        fFile.createIfNotExists();
        if (!fFile.IsOpen() || fFile.IsRO()) fFile.OpenRw();
    }
    // Only referred to, not owned: the file has to outlive the store.
    TCustomerKfmXMLFile& fFile;
};

}  // namespace

std::unique_ptr<IKfmOverrideStore> NewCustomerKfmOverrideStore(TCustomerKfmXMLFile& aFile) {
    return std::make_unique<TCustomerKfmOverrideStore>(aFile);
}

TKfmCustomerFileKind CustomerKfmFileKind() {
    TKfmCustomerFileKind kind;
    kind.Create = [](const std::string& aFolder) -> IStammXmlFile* {
        auto* f = new TCustomerKfmXMLFile(aFolder);
        // Runs after the constructor has finished, when virtual calls reach this class and no
        // longer stop at the base.
        f->AfterConstruction();
        return f;
    };
    kind.Store = [](IStammXmlFile* aFile) -> std::unique_ptr<IKfmOverrideStore> {
        auto* f = dynamic_cast<TCustomerKfmXMLFile*>(aFile);
        // A null pointer or a file of another class gives no store, so the caller has to test the
        // result.
        if (!f) return nullptr;
        return NewCustomerKfmOverrideStore(*f);
    };
    return kind;
}

}  // namespace quor
