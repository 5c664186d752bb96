/*
 * Keeps the index of a drawing container in memory and converts it to and from its XML form. An
 * entry's number and its variant fields together make a text key, and the index stores and finds
 * entries by that key alone. Loading runs a SAX parser that turns Entry elements into entries and
 * adds them one by one. Lookups fill a probe entry with the wanted values and search for the key
 * it yields, so stored and sought entries must build their keys the same way. Saving writes pure
 * ASCII text and then widens it to UTF-16.
 */
#include "masterdata/QuorCadZip.ResourceIF.h"

#include <cmath>
#include <filesystem>

#include "base/Basics.CodeTables.h"
#include "base/Conversions.h"
#include "base/Exception.h"
#include "base/Quor.Math.h"
#include "base/TextRoutines.h"
#include "platform/xml/XmlChars.h"
#include "xml/QuorXmlSax.h"
#include "xml/XmlText.h"

namespace quor {

namespace {

bool SameAscii(const std::string& a, const char* b) { return xmltext::SameTextAscii(a, b); }

// An attribute value as XML can carry it. Characters XML cannot hold go first into the escaped
// form every reader of the framework reads back (platform/xml/XmlChars.h); then characters from
// 128 on become character references of their code point, "<", ">", "&" and the double quote
// their entities, and tab, line feed and carriage return references, so that they read back
// unchanged. (Earlier files hold other control characters as their control pictures, U+2400 + code;
// they read as those pictures.)
void AppendEscaped(std::string& out, const std::string& raw) {
    std::string held;
    if (platform::xml::NeedsXmlCharEscape(raw)) held = platform::xml::EscapeXmlChars(raw);
    // Goes by code point, not by byte, so a multi-byte character gives one reference: "ä" (U+00E4)
    // becomes "&#228;".
    for (char32_t cp : xmltext::Utf8ToCodePoints(held.empty() ? raw : held)) {
        switch (cp) {
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case '&': out += "&amp;"; continue;
        default: break;
        }
        // SaveToXml relies on this: it widens byte by byte, so a byte from 128 on let through here
        // would come out as a wrong UTF-16 character.
        if (cp < 32 || cp >= 128) out += "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";";
        else out += static_cast<char>(cp);
    }
}

// The value is escaped but the name is written as it is, so it must be a valid ASCII attribute
// name.
void AppendAttr(std::string& out, const char* name, const std::string& value) {
    out += ' ';
    out += name;
    out += "=\"";
    AppendEscaped(out, value);
    out += '"';
}

// Zero is left out because the parser assumes 0 for a missing attribute. A field for which 0 has a
// meaning of its own cannot be written this way.
void AppendIntAttr(std::string& out, const char* name, int32_t value) {
    if (value != 0) AppendAttr(out, name, std::to_string(value));
}

// Builds one index entry from the attributes of an Entry element. Each goes into fDb at once, so
// the index already holds the earlier ones when parsing breaks off.
class TIndexDbXmlParser : public TQuorBaseSaxReader {
public:
    TIndexDbXmlParser(os::TStream* stream, TIndexXmlDb& db) : TQuorBaseSaxReader(stream), fDb(db) {}

    void StartElement(const std::string& uri, const std::string& localName, const std::string& qName,
                      const SaxAttributes& attributes) override {
        TQuorBaseSaxReader::StartElement(uri, localName, qName, attributes);
        if (!SameAscii(qName, "Entry")) return;
        std::string guid, mime;
        // The start values stand for a missing attribute. The sub-index uses -1 because 0 is a
        // valid one.
        int32_t subIndex = -1, weather = 0;
        double material = 0;
        int32_t enev = 0, gll = 0, subsys = 0, fva = 0, fvn = 0, varIdx = 0, varSub = 0;
        // Text that is not a number counts like a missing attribute, so one bad value does not
        // cost the entry.
        auto readInt = [](const std::string& v, int32_t fallback) {
            int32_t r = 0;
            return TryValInt(v, r) ? r : fallback;
        };
        for (int i = 0; i < attributes.Length(); ++i) {
            const std::string& n = attributes.QName(i);
            const std::string& v = attributes.Value(i);
            if (SameAscii(n, "FileGUID")) guid = v;
            else if (SameAscii(n, "Mime")) mime = v;
            else if (SameAscii(n, "SubIndex")) subIndex = readInt(v, -1);
            else if (SameAscii(n, "MaterialGroup")) {
                if (!TryValDouble(v, material)) material = 0;
            } else if (SameAscii(n, "EnEV")) enev = readInt(v, 0);
            else if (SameAscii(n, "GllVar")) gll = readInt(v, 0);
            else if (SameAscii(n, "SubSystem")) subsys = readInt(v, 0);
            else if (SameAscii(n, "FasTVerbArt")) fva = readInt(v, 0);
            else if (SameAscii(n, "FasTVerbNr")) fvn = readInt(v, 0);
            else if (SameAscii(n, "VariableIndex")) varIdx = readInt(v, 0);
            else if (SameAscii(n, "VariableSubIndex")) varSub = readInt(v, 0);
            else if (SameAscii(n, "WeatherBarIndex")) weather = readInt(v, 0);
        }
        // Without a GUID there is no file to point to, and without Mime no number, as the number
        // is taken from there.
        if (guid.empty() || mime.empty()) return;
        // The number comes from the Base64 bytes in Mime. The Nummer attribute, which SaveToXml
        // also writes, is not read.
        auto e = std::make_unique<TIndexXmlDbEntry>(std::string(DecodeBase64ShortStr(mime).View()), guid, mime);
        if (subIndex != -1) e->subIndex = subIndex;
        if (!TDoubleTools::IsZero(material)) e->system_MaterialGroup = static_cast<float>(material);
        e->system_EnEVGroup = enev;
        e->system_GllVar = gll;
        e->system_SubSystem = subsys;
        e->system_FasTVerbArt = fva;
        e->system_FasTVerbNr = fvn;
        e->system_VariableIndex = varIdx;
        e->system_VariableValueIndex = varSub;
        // Zero and negative values leave the -1 set by reset().
        if (weather > 0) e->system_weatherBarIndex = weather;
        fDb.Add(std::move(e));
    }

private:
    TIndexXmlDb& fDb;
};

}  // namespace

TIndexXmlDbEntry::TIndexXmlDbEntry(const std::string& aNummer, const std::string& aGuid, const std::string& aMime) {
    reset();
    SetData(aNummer, aGuid, aMime);
}

// Leaves the variant fields alone; the constructor therefore calls reset() first. On an entry
// already in an index a new number does not move it to a new key.
void TIndexXmlDbEntry::SetData(const std::string& aNummer, const std::string& aGuid, const std::string& aMime) {
    nummer = aNummer.substr(0, 255);
    guidFileName = aGuid;
    mime = aMime;
}

void TIndexXmlDbEntry::reset() {
    nummer.clear();
    guidFileName.clear();
    mime.clear();
    subIndex = -1;
    system_MaterialGroup = 0;
    system_EnEVGroup = system_GllVar = system_SubSystem = 0;
    system_FasTVerbArt = system_FasTVerbNr = 0;
    system_VariableIndex = system_VariableValueIndex = 0;
    system_weatherBarIndex = -1;
}

// Appends a suffix for each field that differs from its default, in fixed order. With the decoded
// number "A1", subIndex 2 and system_GllVar 3 the key is "A1_SI2_GLL3"; with defaults alone it is
// "A1". Changing a suffix or the order here affects stored and probe keys alike, but not keys
// already in a filled index.
std::string TIndexXmlDbEntry::GetLookupKey() const {
    std::string key = DecodeFileText(nummer, true, true);
    auto add = [&](const char* suffix, int32_t v) {
        key += suffix;
        key += std::to_string(v);
    };
    if (subIndex != -1) add("_SI", subIndex);
    if (!TDoubleTools::IsZero(system_MaterialGroup)) key += "_RMG" + FloatToFixedStr(system_MaterialGroup, 0, 6);
    if (system_EnEVGroup != 0) add("_ENEV", system_EnEVGroup);
    if (system_GllVar != 0) add("_GLL", system_GllVar);
    if (system_SubSystem != 0) add("_SUBSYS", system_SubSystem);
    if (system_FasTVerbArt != 0) add("_FASTVERBART", system_FasTVerbArt);
    if (system_FasTVerbNr != 0) add("_FASTVERBNR", system_FasTVerbNr);
    if (system_VariableIndex != 0) add("_VARIDX", system_VariableIndex);
    if (system_VariableValueIndex != 0) add("_VARVALUEIDX", system_VariableValueIndex);
    // Both -1 and 0 mean no index here, so entries differing only in that share a key.
    if (system_weatherBarIndex > 0) add("_WEATHERBARIDX", system_weatherBarIndex);
    return key;
}

// Looks at four system fields only: an entry with a sub-index or a FasTVerb number can still be a
// main variant. The material group is a float, hence the tolerance.
bool TIndexXmlDbEntry::isMainSystemVariant() const {
    return system_EnEVGroup == 0 && system_GllVar == 0 && system_SubSystem == 0 &&
           std::fabs(system_MaterialGroup) < 1e-5;
}

// Cuts at 255 bytes as SetData does, so that decoding gives back the number an entry holds.
std::string TIndexXmlDbEntry::GenerateMime(const std::string& aNummer) { return EncodeBase64(aNummer.substr(0, 255)); }

// Fields not given keep their defaults and add nothing to the key. A subIndex of -1 therefore asks
// for the plain number.
TIndexXmlDbEntry MakeProbe(const std::string& nummer, int32_t subIndex) {
    TIndexXmlDbEntry e;
    e.nummer = nummer.substr(0, 255);
    e.subIndex = subIndex;
    return e;
}

TIndexXmlDbEntry MakeProbe(const std::string& nummer, float FrameMaterialGroup, int32_t EnEVGroup, int32_t GllVar,
                           int32_t SubSystem) {
    TIndexXmlDbEntry e;
    e.nummer = nummer.substr(0, 255);
    e.system_MaterialGroup = FrameMaterialGroup;
    e.system_EnEVGroup = EnEVGroup;
    e.system_GllVar = GllVar;
    e.system_SubSystem = SubSystem;
    return e;
}

TIndexXmlDbEntry MakeFasTVerbProbe(const std::string& nummer, int32_t FasTVerbKind, int32_t FasTVerbNumber) {
    TIndexXmlDbEntry e;
    e.nummer = nummer.substr(0, 255);
    e.system_FasTVerbArt = FasTVerbKind;
    e.system_FasTVerbNr = FasTVerbNumber;
    return e;
}

// ---- index ---------------------------------------------------------------------------------

void TIndexXmlDb::Add(std::unique_ptr<TIndexXmlDbEntry> entry) {
    if (!entry) return;
    // Taken before the entry is moved away. An entry already stored under the same key is
    // destroyed by the assignment, and pointers to it become invalid.
    std::string key = entry->GetLookupKey();
    fDict[std::move(key)] = std::move(entry);
}

// Reuses one object for all lookups, so the result holds only until the next call. The reset
// matters: otherwise a sub-index from the previous lookup would slip into this key.
TIndexXmlDbEntry* TIndexXmlDb::Probe(const std::string& nummer) {
    if (!fCachedGetEntry) fCachedGetEntry = std::make_unique<TIndexXmlDbEntry>();
    fCachedGetEntry->reset();
    fCachedGetEntry->nummer = nummer.substr(0, 255);
    return fCachedGetEntry.get();
}

// Finds just the entry without any variant suffix; there is no fallback to a variant of the same
// number.
TIndexXmlDbEntry* TIndexXmlDb::Get(const std::string& nummer) { return Find(*Probe(nummer)); }

TIndexXmlDbEntry* TIndexXmlDb::Get(const std::string& nummer, int32_t subIndex) {
    auto* p = Probe(nummer);
    p->subIndex = subIndex;
    return Find(*p);
}

TIndexXmlDbEntry* TIndexXmlDb::Get(const std::string& nummer, float FrameMaterialGroup, int32_t EnEVGroup,
                                   int32_t GllVar, int32_t SubSystem) {
    auto* p = Probe(nummer);
    p->system_MaterialGroup = FrameMaterialGroup;
    p->system_EnEVGroup = EnEVGroup;
    p->system_GllVar = GllVar;
    p->system_SubSystem = SubSystem;
    return Find(*p);
}

TIndexXmlDbEntry* TIndexXmlDb::GetFasTVerb(const std::string& nummer, int32_t fasTVerbArt, int32_t fasTVerbNr) {
    auto* p = Probe(nummer);
    p->system_FasTVerbArt = fasTVerbArt;
    p->system_FasTVerbNr = fasTVerbNr;
    return Find(*p);
}

// The index keeps ownership of the result, which lives until its entry is removed, replaced or
// cleared.
TIndexXmlDbEntry* TIndexXmlDb::Find(const TIndexXmlDbEntry& probe) {
    if (probe.nummer.empty()) return nullptr;
    auto it = fDict.find(probe.GetLookupKey());
    return it == fDict.end() ? nullptr : it->second.get();
}

// The result is true also when no entry has this key. If the argument is the stored entry itself,
// it is destroyed here and must not be used afterwards.
bool TIndexXmlDb::Remove(const TIndexXmlDbEntry& entry) {
    fDict.erase(entry.GetLookupKey());
    return true;
}

bool TIndexXmlDb::HasEntryWithGuid(const std::string& guid) const { return CountGuid(guid) > 0; }

// Walks the whole index, since it is keyed by lookup key and several keys may share one GUID.
int32_t TIndexXmlDb::CountGuid(const std::string& guid) const {
    int32_t n = 0;
    for (const auto& [k, e] : fDict)
        if (e->guidFileName == guid) ++n;
    return n;
}

// Adds to what the index already holds; an entry read with an existing key replaces the old one.
void TIndexXmlDb::LoadFromXml(os::TStream& stream) {
    TIndexDbXmlParser parser(&stream, *this);
    parser.Parse();
}

void TIndexXmlDb::LoadFromXml(const std::string& fileName) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) return;
    os::TMemoryStream m;
    m.LoadFromFile(fileName);
    LoadFromXml(m);
}

// Entries come out in the hash map's order, which is unspecified, so equal indexes may give
// differently ordered files.
void TIndexXmlDb::SaveToXml(os::TStream& stream) const {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<INDEX_DB>\r\n";
    for (const auto& [key, e] : fDict) {
        text += "  <Entry";
        AppendAttr(text, "Nummer", DecodeFileText(e->nummer, true, false));
        AppendAttr(text, "FileGUID", e->guidFileName);
        // Written as held, not derived from nummer again. Since loading reads the number from
        // here, both must be changed together.
        AppendAttr(text, "Mime", e->mime);
        // Does not use AppendIntAttr, which would drop a sub-index of 0 and make it read back as
        // -1.
        if (e->subIndex != -1) AppendAttr(text, "SubIndex", std::to_string(e->subIndex));
        if (!TDoubleTools::IsZero(e->system_MaterialGroup))
            AppendAttr(text, "MaterialGroup", xmltext::FixedTrimmed(e->system_MaterialGroup, 12));
        AppendIntAttr(text, "EnEV", e->system_EnEVGroup);
        AppendIntAttr(text, "GllVar", e->system_GllVar);
        AppendIntAttr(text, "SubSystem", e->system_SubSystem);
        AppendIntAttr(text, "FasTVerbArt", e->system_FasTVerbArt);
        AppendIntAttr(text, "FasTVerbNr", e->system_FasTVerbNr);
        AppendIntAttr(text, "VariableIndex", e->system_VariableIndex);
        AppendIntAttr(text, "VariableSubIndex", e->system_VariableValueIndex);
        // The default -1 is not zero and so is written as "-1"; the parser reads it back as no
        // index.
        AppendIntAttr(text, "WeatherBarIndex", e->system_weatherBarIndex);
        text += "/>\r\n";
    }
    text += "</INDEX_DB>\r\n";
    // The text is ASCII throughout (everything else is a character reference): UTF-16LE is each
    // byte followed by a zero.
    std::string bytes;
    // The byte order mark belongs only at the very start of a stream, so the position is asked
    // before anything is written.
    const bool bom = stream.Position() == 0;
    bytes.reserve(text.size() * 2 + 2);
    if (bom) bytes += "\xFF\xFE";
    for (char c : text) {
        // Low byte first, to match the mark FF FE: "<" becomes 3C 00.
        bytes += c;
        bytes += '\0';
    }
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TIndexXmlDb::SaveToXml(const std::string& fileName) const {
    os::TMemoryStream m;
    SaveToXml(m);
    m.SaveToFile(fileName);
}

void TIndexXmlDb::TakeOver(TIndexXmlDb& fresh, std::vector<std::unique_ptr<TIndexXmlDbEntry>>& retired) {
    // With keys A and B here and B and C in fresh, B is overwritten in place, A goes to retired
    // and C moves over afterwards.
    for (auto it = fDict.begin(); it != fDict.end();) {
        auto found = fresh.fDict.find(it->first);
        if (found != fresh.fDict.end()) {
            *it->second = *found->second;
            // Taken out of fresh so that only new keys remain there for the last loop.
            fresh.fDict.erase(found);
            ++it;
        } else {
            // Moved out before the erase, which would otherwise destroy an object that callers may
            // still point to.
            retired.push_back(std::move(it->second));
            it = fDict.erase(it);
        }
    }
    for (auto& [key, e] : fresh.fDict) fDict.emplace(key, std::move(e));
    // The remaining slots hold null pointers after the move and must not stay behind.
    fresh.fDict.clear();
}

}  // namespace quor
