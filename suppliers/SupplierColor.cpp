/*
 * Implements the colours of a supplier in two layers and the file that stores customer colours.
 * The base colour keeps its data in one plain record and turns it into XML attributes and back;
 * the supplier colour adds permitted price variants and price tiers through the same read and
 * write steps. The custcols.xml class groups entries by supplier, and TCustomerSupplierColorList
 * loads one such group, keeps a cloned snapshot, and on saving writes only what differs from it.
 * The file must be set up with CreateDefaultInstance before a list can save.
 */
#include "suppliers/SupplierColor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "articles/Kfm.Text.h"
#include "articles/SurfaceValue.h"
#include "base/Basics.CodeTables.h"
#include "base/Conversions.h"
#include "base/System.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "files/PATHES.h"
#include "masterdata/st_base.h"
#include "files/FBasics.h"
#include "xml/QuorXmlSax.h"

namespace quor {

namespace {

// Amounts smaller than this count as "no price": 0.000001 is ignored, 0.01 is a price. The
// comparisons use the absolute value, so a negative price counts as well.
constexpr double kPriceEpsilon = 1e-5;

bool InSmallInt(int64_t v) {
    return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max();
}

void SkipValue(const std::string& aWhat, const std::string& aName, const std::string& aValue) {
    DebugLog(aWhat + ": attribute " + aName + "=\"" + aValue + "\" skipped (value out of range)", 0);
}

std::string DecodeText(std::string_view aBytes) { return DecodeFileText(aBytes, true, true); }

// Leaves the field untouched when the number does not fit into 16 bits: "40000" is logged and the
// former value stays, while "-5" is stored. Assigning without the check would silently turn 40000
// into a negative number.
bool ToSmallInt(const std::string& aName, const std::string& aValue, int16_t& aField) {
    const int32_t v = ValInt(aValue);
    if (!InSmallInt(v)) {
        SkipValue("Color", aName, aValue);
        return false;
    }
    aField = static_cast<int16_t>(v);
    return true;
}

// Keeps the lowest eight bits for the enum fields, so "258" becomes 2. Nothing here checks that
// the result is a named value of the enum.
uint8_t LowByte(const std::string& aValue) { return static_cast<uint8_t>(ValInt(aValue) & 0xFF); }

// Guards creating, destroying and fetching the instance. It does not cover later use of the
// pointer, so the instance must not be destroyed while someone still works with it.
std::mutex gInstanceLock;
std::unique_ptr<TXmlFileCustomerSupplierColor, TStammXmlBaseFile::Deleter> gDefaultInstance;

}  // namespace

// A tier is in use when it has either a minimum bar count or a price. Count 5 with price 0 is
// valid; count 0 with price 0 is an empty slot, which is not written.
bool IsPriceTierValid(const TStHerstColRuestkosten& t) {
    return t.MinStangen > 0 || std::fabs(t.Preis) >= kPriceEpsilon;
}

// ---- one colour -------------------------------------------------------------------------------

TCustomerSuppliercolor::TCustomerSuppliercolor()
    : fSubColorList(std::make_unique<TSupplierSubColorList>()),
      fNotAssignableNodes(std::make_unique<tNotAssignableNodes>("")) {
    // Active is the normal state. WriteAttributes writes IsActive only for an inactive colour, so
    // a missing attribute has to read back as active.
    fRec.IsActive = true;
}

TCustomerSuppliercolor::~TCustomerSuppliercolor() {
    fNotAssignableNodes.reset();
    fSubColorList.reset();
}

void TCustomerSuppliercolor::SetColorNumber(int32_t aValue) {
    // Checked before anything is assigned, so a number that is refused leaves the colour
    // unchanged. The cast to int16_t below relies on this check.
    if (!InSmallInt(aValue)) throw ERangeError("Colour number " + std::to_string(aValue) + " out of range");
    fRec.colnr = aValue;
    // The surface value is derived from the number, and the two must change together. Set the
    // number through this method and not directly in the record.
    fRec.oberfl = MakeSurfaceColor(static_cast<int16_t>(aValue), "");
}

std::string TCustomerSuppliercolor::GetShortDescription() const { return DecodeText(fRec.bezkurz.View()); }
void TCustomerSuppliercolor::SetShortDescription(const std::string& v) { StoreFieldText(fRec.bezkurz, v); }

std::string TCustomerSuppliercolor::GetDescription() const {
    // Joined first and decoded afterwards. The split after byte 30 ignores character boundaries,
    // so a two-byte character at bytes 30 and 31 lies half in each field and could not be decoded
    // from either alone.
    return DecodeText(std::string(fRec.bez.View()) + std::string(fRec.bez2.View()));
}

void TCustomerSuppliercolor::SetDescription(const std::string& v) {
    // The whole text is cut to 40 bytes at a character boundary; bytes 1 to 30 and 31 to 40 then
    // go to the two fields, which are only ever read joined.
    const std::string_view all = std::string_view(v).substr(0, Utf8CutLength(v, 40));
    fRec.bez.Assign(all.substr(0, std::min<std::size_t>(all.size(), 30)));
    // For a 35-byte text this field gets the last 5 bytes. For 30 bytes or fewer it is emptied, as
    // the tail of an earlier, longer description would otherwise be appended when reading.
    fRec.bez2.Assign(all.size() > 30 ? all.substr(30) : std::string_view(""));
}

std::string TCustomerSuppliercolor::GetExtension() const { return DecodeText(fRec.ext.View()); }
void TCustomerSuppliercolor::SetExtension(const std::string& v) { StoreFieldText(fRec.ext, v); }

std::string TCustomerSuppliercolor::GetSupplierKey() const { return DecodeText(fSupplierKey.View()); }
void TCustomerSuppliercolor::SetSupplierKey(const std::string& v) { fSupplierKey.Assign(v); }

// Supplier "ABC" with colour 7 gives "ABC;00007". BuildFilteredKey must produce the same form, or
// entries are not found by their key.
std::string TCustomerSuppliercolor::GetPrimary() { return GetSupplierKey() + ";" + IntToStrZero(fRec.colnr, 5); }

bool TCustomerSuppliercolor::Equals(const TCustomerSuppliercolor& o) const {
    if (fSupplierKey.View() != o.fSupplierKey.View()) return false;
    const tHerstCol other = o.GetHerstColRecord();
    // Compares raw bytes and not field by field, so any difference in memory counts, even 0.0
    // against -0.0 in a price. For SaveToStammFile an unneeded "different" costs just one extra
    // write.
    if (std::memcmp(&fRec, &other, sizeof fRec) != 0) return false;
    return fSubColorList->Equals(*o.fSubColorList);
}

ISupplierSubColor TCustomerSuppliercolor::AddSubColorFromElement(const std::string& aElementName,
                                                                  const TXmlAttributeDict& aAttributes) {
    auto sub = std::make_shared<TSupplierSubColor>();
    sub->ReadFromElement(aElementName, aAttributes);
    fSubColorList->Add(sub);
    return sub;
}

void TCustomerSuppliercolor::ReadElement(const std::string& QName, const std::string&, int32_t,
                                         const TXmlAttributeDict& Attributes) {
    if (QName.empty()) return;
    if (SameName(QName, "Color")) {
        // Starts a new collection of unknown attributes for this element. The record itself is not
        // reset: an attribute that is absent leaves its field as it was, so reading expects a
        // newly created entry.
        fNotAssignableNodes = std::make_unique<tNotAssignableNodes>(QName);
        fColorNumberSkipped = false;
        for (const auto& [name, value] : Attributes) ReadAttribute(name, value);
    } else if (SameName(QName, "SubColor")) {
        AddSubColorFromElement(QName, Attributes);
    } else if (SameName(QName, "SubColorVariant") && !fSubColorList->Empty()) {
        // Customer sub-colours keep their variant lists as supplier sub-colours do.
        std::string v;
        // A variant belongs to the sub-colour added last, which relies on the order of the
        // elements in the file. Without a preceding sub-colour it is ignored.
        if (Attributes.TryGetValue("VarNumber", v) && !v.empty())
            (*fSubColorList)[fSubColorList->Count() - 1]->SetVariantAvailable(ValInt(v), true);
    }
}

// Attributes without a field here are collected in fNotAssignableNodes, the first one of each name
// only, and WriteElement puts them out again, so they survive reading and writing.
void TCustomerSuppliercolor::ReadAttribute(const std::string& n, const std::string& v) {
    if (n.empty()) return;
    if (SameName(n, "SupplierKey")) fSupplierKey.Assign(v);
    else if (SameName(n, "ColorNumber")) {
        const int32_t nr = ValInt(v);
        // Tested here because SetColorNumber throws for a number out of range, which would break
        // off reading. Such a number is logged and flagged instead, and the rest of the colour is
        // still read.
        if (InSmallInt(nr)) {
            SetColorNumber(nr);
        } else {
            SkipValue("Color", n, v);
            fColorNumberSkipped = true;
        }
    } else if (SameName(n, "ShortDescription")) SetShortDescription(v);
    else if (SameName(n, "Description")) SetDescription(v);
    else if (SameName(n, "ColorType")) fRec.typ = static_cast<tColNrTyp>(LowByte(v));
    else if (SameName(n, "CodeS")) ToSmallInt(n, v, fRec.codeS);
    else if (SameName(n, "CodeI")) ToSmallInt(n, v, fRec.codei);
    else if (SameName(n, "CodeI2")) ToSmallInt(n, v, fRec.codei2);
    else if (SameName(n, "CodeA")) ToSmallInt(n, v, fRec.codea);
    else if (SameName(n, "Extension")) SetExtension(v);
    else if (SameName(n, "RGBColor")) fRec.colrgb = ValInt(v);
    else if (SameName(n, "RGBColorValid")) fRec.colrgbvalid = IntToBool(ValInt(v));
    else if (SameName(n, "PriceType")) fRec.preistyp = static_cast<tColNrPreisTyp>(LowByte(v));
    else if (SameName(n, "IsActive")) fRec.IsActive = IntToBool(ValInt(v));
    else if (SameName(n, "NameReplacementActive")) fRec.NameReplacementActive = IntToBool(ValInt(v));
    else if (SameName(n, "SubColsWithoutClass")) fRec.SubColsWithoutClass = IntToBool(ValInt(v));
    else if (SameName(n, "Foiling")) fRec.ColorFolierung = static_cast<tColorFolierung>(LowByte(v));
    else if (SameName(n, "SupplierColorCoatingProcess"))
        fRec.SupplierColorCoatingProcess = static_cast<TSupplierColorCoatingProcess>(LowByte(v));
    else if (!fNotAssignableNodes->Attributes() || !fNotAssignableNodes->Attributes()->ContainsKey(n))
        fNotAssignableNodes->AddNotAssignableAttribute({n, v});
}

void TCustomerSuppliercolor::WriteAttributes(TAttributeNameValueList& a) {
    // The cast lets one helper serve integers and enum values alike, since std::to_string does not
    // accept a scoped enum.
    auto num = [](auto v) { return std::to_string(static_cast<int64_t>(v)); };
    if (fSupplierKey.Length() > 0) a.Add("SupplierKey", GetSupplierKey());
    a.Add("ColorNumber", num(fRec.colnr));
    if (auto s = GetShortDescription(); !s.empty()) a.Add("ShortDescription", s);
    if (auto s = GetDescription(); !s.empty()) a.Add("Description", s);
    if (static_cast<uint8_t>(fRec.typ) > 0) a.Add("ColorType", num(fRec.typ));
    if (fRec.codeS > 0) a.Add("CodeS", num(fRec.codeS));
    if (fRec.codei > 0) a.Add("CodeI", num(fRec.codei));
    if (fRec.codei2 > 0) a.Add("CodeI2", num(fRec.codei2));
    if (fRec.codea > 0) a.Add("CodeA", num(fRec.codea));
    if (auto s = GetExtension(); !s.empty()) a.Add("Extension", s);
    if (fRec.colrgb > 0) a.Add("RGBColor", num(fRec.colrgb));
    if (fRec.colrgbvalid) a.Add("RGBColorValid", "1");
    if (static_cast<uint8_t>(fRec.preistyp) > 0) a.Add("PriceType", num(fRec.preistyp));
    if (!fRec.IsActive) a.Add("IsActive", "0");
    // Written both ways, so that a set flag survives writing and reading.
    a.Add("NameReplacementActive", fRec.NameReplacementActive ? "1" : "0");
    if (fRec.SubColsWithoutClass) a.Add("SubColsWithoutClass", "1");
    if (static_cast<uint8_t>(fRec.ColorFolierung) > 0) a.Add("Foiling", num(fRec.ColorFolierung));
    if (static_cast<uint8_t>(fRec.SupplierColorCoatingProcess) > 0)
        a.Add("SupplierColorCoatingProcess", num(fRec.SupplierColorCoatingProcess));
}

void TCustomerSuppliercolor::WriteChildElements(TQuorEventWriter& aWriter) {
    // Without sub-colours no wrapper element is written. The wrapper carries no data, and
    // ReadElement passes over it and reacts to the SubColor elements inside.
    if (fSubColorList->Empty()) return;
    aWriter.WriteStartElement("SubColors");
    for (const auto& sub : *fSubColorList)
        if (sub) sub->WriteElement(aWriter);
    aWriter.WriteEndElement(false);
}

void TCustomerSuppliercolor::WriteElement(TQuorEventWriter& writer) {
    TAttributeNameValueList a;
    WriteAttributes(a);
    // Appended after the known attributes. A name that gains a field of its own must be handled in
    // ReadAttribute too, or it would be written from both places.
    fNotAssignableNodes->WriteAttributesToList(a);
    writer.WriteStartElement("Color", a);
    WriteChildElements(writer);
    writer.WriteEndElement(false);
}

void TCustomerSuppliercolor::AssignColor(const TCustomerSuppliercolor& s) {
    // The record holds the price data too, so this one copy also serves TSupplierColor, which
    // needs no copy step of its own.
    fRec = s.fRec;
    fSupplierKey = s.fSupplierKey;
    fSubColorList->assign(s.fSubColorList.get());
}

TStammXmlEntryPtr TCustomerSuppliercolor::clone() {
    auto c = std::make_shared<TCustomerSuppliercolor>();
    c->AssignColor(*this);
    return c;
}

void TCustomerSuppliercolor::assign(const TStammXmlEntryPtr& aSource) {
    auto* s = dynamic_cast<TCustomerSuppliercolor*>(aSource.get());
    // Reached for a null source as well as for another kind of entry. A supplier colour is
    // accepted here because it derives from this class; the reverse is refused in
    // TSupplierColor::assign.
    if (!s) throw EInvalidCast();
    AssignColor(*s);
}

// ---- supplier colour --------------------------------------------------------------------------

bool TSupplierColor::IsPriceVariantValid(int32_t aVariant) const {
    // A mask of 0 means no restriction, and a variant of 0 or less asks about none in particular;
    // both count as valid.
    if (aVariant <= 0 || fRec.preisvars == 0) return true;
    // Has to precede the shift, because shifting a 64-bit value by 64 or more is undefined in C++.
    if (aVariant > 64) return false;
    // Variant n is bit n-1. With preisvars 5, binary 101, variants 1 and 3 are valid and variant 2
    // is not.
    return (static_cast<uint64_t>(fRec.preisvars) >> (aVariant - 1)) & 1U;
}

bool TSupplierColor::IsPriceValid(int32_t aTier) const {
    // Tiers are counted from 1 to 10 outside and stored at index 0 to 9. Out-of-range tiers are
    // answered with false, so callers can loop without checking.
    if (aTier < 1 || aTier > 10) return false;
    return IsPriceTierValid(fRec.preise.Ruestkosten[aTier - 1]);
}

bool TSupplierColor::HasValidSetupCosts() const {
    for (int32_t t = 1; t <= 10; ++t)
        if (IsPriceValid(t)) return true;
    return false;
}

void TSupplierColor::ReadPriceElement(const std::string& aElementName, const TXmlAttributeDict& aAttributes) {
    std::string v;
    if (SameName(aElementName, "Prices")) {
        // Clears all tiers along with the minimum price, so Prices has to arrive before its
        // SetupCosts elements, as it does when it encloses them.
        fRec.preise = TStHerstColPreis{};
        if (aAttributes.TryGetValue("MinOrderPrice", v))
            fRec.preise.MinBestellpreis = static_cast<float>(SupplierTextToDecimal(v));
    } else if (SameName(aElementName, "SetupCosts")) {
        // A missing or unreadable Index ends up as 0 or below and is dropped without a log entry,
        // while one above 10 is logged. Index 3 fills Ruestkosten[2].
        const int32_t tier = aAttributes.TryGetValue("Index", v) ? ValInt(v) : 0;
        if (tier <= 0) return;
        if (tier > 10) {
            SkipValue("SetupCosts", "Index", v);
            return;
        }
        auto& t = fRec.preise.Ruestkosten[tier - 1];
        if (aAttributes.TryGetValue("MinBarCount", v)) ToSmallInt("MinBarCount", v, t.MinStangen);
        if (aAttributes.TryGetValue("Price", v)) t.Preis = static_cast<float>(SupplierTextToDecimal(v));
    }
}

void TSupplierColor::ReadAttribute(const std::string& aName, const std::string& aValue) {
    if (SameName(aName, "ValidPriceVariants")) {
        int64_t v = 0;
        if (TryValInt64(aValue, v)) fRec.preisvars = v;
        else SkipValue("Color", aName, aValue);
        // Returns even when the value could not be parsed. Falling through would make the base
        // class store the attribute as unknown and write it a second time. The mask keeps its
        // former value in that case.
        return;
    }
    TCustomerSuppliercolor::ReadAttribute(aName, aValue);
}

void TSupplierColor::WriteAttributes(TAttributeNameValueList& a) {
    TCustomerSuppliercolor::WriteAttributes(a);
    if (fRec.preisvars > 0) a.Add("ValidPriceVariants", std::to_string(fRec.preisvars));
}

void TSupplierColor::WriteChildElements(TQuorEventWriter& aWriter) {
    TCustomerSuppliercolor::WriteChildElements(aWriter);
    const bool hasMin = std::fabs(fRec.preise.MinBestellpreis) >= kPriceEpsilon;
    // The Prices element appears only if it has something to carry. Reading creates zeroed prices
    // anyway, so nothing is lost by leaving it out.
    if (!hasMin && !HasValidSetupCosts()) return;
    TAttributeNameValueList p;
    if (hasMin) p.Add("MinOrderPrice", SupplierDecimalToText(fRec.preise.MinBestellpreis, 10));
    aWriter.WriteStartElement("Prices", p);
    for (int32_t tier = 1; tier <= 10; ++tier) {
        // Empty tiers are skipped but the others keep their number: if only tiers 1 and 3 are
        // used, they are written with Index 1 and 3, and the gap is restored on reading.
        if (!IsPriceValid(tier)) continue;
        const auto& t = fRec.preise.Ruestkosten[tier - 1];
        TAttributeNameValueList a;
        a.Add("Index", std::to_string(tier));
        if (t.MinStangen > 0) a.Add("MinBarCount", std::to_string(t.MinStangen));
        if (std::fabs(t.Preis) >= kPriceEpsilon) a.Add("Price", SupplierDecimalToText(t.Preis, 10));
        aWriter.WriteEmptyElement("SetupCosts", a);
    }
    aWriter.WriteEndElement(false);
}

TStammXmlEntryPtr TSupplierColor::clone() {
    // Needs its own override so that the copy is again a supplier colour; the inherited clone
    // would create the base type and lose the price handling.
    auto c = std::make_shared<TSupplierColor>();
    c->AssignColor(*this);
    return c;
}

void TSupplierColor::assign(const TStammXmlEntryPtr& aSource) {
    auto* s = dynamic_cast<TSupplierColor*>(aSource.get());
    if (!s) throw EInvalidCast();
    AssignColor(*s);
}

// ---- custcols.xml -----------------------------------------------------------------------------

TXmlFileCustomerSupplierColor::TXmlFileCustomerSupplierColor(const std::string& aFilename)
    : TStammXmlBaseFile(aFilename) {
    SetFilterKey(0, std::make_shared<tFilterSelector>("Supplier", "Name", ""));
    SetEnableLastFilterApply(true);
}

std::string TXmlFileCustomerSupplierColor::getStdFilePath() { return JoinPath(GetPathKndStamm(), "custcols.xml"); }

TXmlFileCustomerSupplierColor* TXmlFileCustomerSupplierColor::DefaultInstance() {
    std::lock_guard g(gInstanceLock);
    return gDefaultInstance.get();
}

void TXmlFileCustomerSupplierColor::CreateDefaultInstance(const std::string& aFilename) {
    std::lock_guard g(gInstanceLock);
    // A second call keeps the existing instance and ignores the new file name. To change the file,
    // destroy the instance first.
    if (gDefaultInstance) return;
    gDefaultInstance.reset(new TXmlFileCustomerSupplierColor(aFilename));
    gDefaultInstance->AfterConstruction();
    TStammfileRegistration::RegisterStammXml(gDefaultInstance.get(), 8);
}

void TXmlFileCustomerSupplierColor::DestroyDefaultInstance() {
    std::lock_guard g(gInstanceLock);
    if (!gDefaultInstance) return;
    // The registration holds a plain pointer, so it has to be removed before the object is
    // deleted.
    TStammfileRegistration::UnRegisterStammXml(gDefaultInstance.get());
    gDefaultInstance.reset();
}

void TXmlFileCustomerSupplierColor::FilterBySupplier(const std::string& aSupplierKey) {
    // The key is cut to three bytes and decoded just as GetSupplierKey does it, so the filter text
    // matches the key an entry reports.
    SetFilterKey(0, std::make_shared<tFilterSelector>("Supplier", "Name",
                                                      DecodeText(TShortString<3>(aSupplierKey).View())));
}

TStammXmlEntryPtr TXmlFileCustomerSupplierColor::CreateEntry() { return std::make_shared<TCustomerSuppliercolor>(); }

void TXmlFileCustomerSupplierColor::PrepareFiltersForEntry(IStammXmlEntry* entry) {
    SetFilterKey(0, std::make_shared<tFilterSelector>("Supplier", "Name", entry->GetHersteller()));
}

void TXmlFileCustomerSupplierColor::ApplyLastFilter(const TFilterSelectorPtr& filter, IStammXmlEntry* entry) {
    auto* c = dynamic_cast<TCustomerSuppliercolor*>(entry);
    // A colour without a key of its own takes the one of the group it stands in. A key given on
    // the colour itself is kept.
    if (filter && c && c->GetSupplierKey().empty()) c->SetSupplierKey(filter->GetFilterMatch());
}

std::string TXmlFileCustomerSupplierColor::BuildFilteredKey(const TFilterSelectorPtr& filter, const std::string& text) {
    const std::string group = filter ? filter->GetFilterMatch() : std::string();
    // The text goes through a number, so "7" and "00007" both lead to "ABC;00007" within the group
    // "ABC".
    return group + ";" + IntToStrZero(ValInt(text), 5);
}

// ---- one supplier's customer colours ---------------------------------------------------------

TCustomerSupplierColorList::TCustomerSupplierColorList(const std::string& aSupplierKey)
    : fSupplierKey(TShortString<3>(aSupplierKey).Str()) {
    if (!fSupplierKey.empty()) LoadFromStammFile();
}

void TCustomerSupplierColorList::LoadFromStammFile() {
    fItems.clear();
    fSaved.clear();
    TXmlFileCustomerSupplierColor* f = TXmlFileCustomerSupplierColor::DefaultInstance();
    // Without the file the list just stays empty; only saving treats this as an error.
    if (!f) return;
    // Must come before GetSize and ReadEnt, so that count and positions refer to this supplier's
    // group. Positions start at 1.
    f->FilterBySupplier(fSupplierKey);
    const int32_t n = f->GetSize();
    for (int32_t i = 1; i <= n; ++i)
        if (auto c = std::dynamic_pointer_cast<TCustomerSuppliercolor>(f->ReadEnt(i))) fItems.push_back(c);
    f->Close();
    KeepAsSaved();
}

void TCustomerSupplierColorList::KeepAsSaved() {
    fSaved.clear();
    // Stores clones because the list shares its colours with callers, who edit them in place. With
    // the same objects in the snapshot, every colour would look unchanged and nothing would be
    // saved.
    for (const auto& c : fItems)
        if (c)
            if (auto copy = std::dynamic_pointer_cast<TCustomerSuppliercolor>(c->clone()))
                fSaved[StammXmlUpperKey(c->GetPrimary())] = copy;
}

void TCustomerSupplierColorList::SaveToStammFile() {
    TXmlFileCustomerSupplierColor* f = TXmlFileCustomerSupplierColor::DefaultInstance();
    if (!f)
        throw ECustomerColorsNotAvailable("Customer colours of supplier " + fSupplierKey +
                                          " cannot be saved: custcols.xml is not set up");
    f->FilterBySupplier(fSupplierKey);
    f->OpenRw();
    for (const auto& c : fItems) {
        if (!c) continue;
        const auto saved = fSaved.find(StammXmlUpperKey(c->GetPrimary()));
        // Skipped colours keep whatever the file holds by now. A colour renumbered from 7 to 8 has
        // no snapshot under its new key, so it is always written, as an update or an addition
        // depending on whether the key exists.
        if (saved != fSaved.end() && saved->second->Equals(*c)) continue;  // not changed here
        if (f->FindEnt(c->GetPrimary(), false)) f->WriteEnt(c);
        else f->AddEnt(c);
    }
    f->Close();
    // Makes the saved state the new reference, so an immediate second save writes no colour.
    KeepAsSaved();
}

ICustomerSupplierColor TCustomerSupplierColorList::findColor(int32_t aColorNumber) const {
    // The first match in list order wins if a number occurs twice. Null entries are tolerated.
    for (const auto& c : fItems)
        if (c && c->GetColorNumber() == aColorNumber) return c;
    return nullptr;
}

void TCustomerSupplierColorList::SetsupplierKey(const std::string& aKey) {
    // Shortened before comparing, so "ABCD" on a list for "ABC" changes nothing. A real change
    // reloads the list, and edits not yet saved are lost with it.
    const std::string key = TShortString<3>(aKey).Str();
    if (key == fSupplierKey) return;
    fSupplierKey = key;
    LoadFromStammFile();
}

}  // namespace quor
