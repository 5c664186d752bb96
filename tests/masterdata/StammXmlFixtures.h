/*
 * Gives the tests a concrete entry and file on top of the XML master-data classes, with helpers
 * that work on the raw bytes of a document. On reading, the file makes entries through
 * CreateEntry, and each collects its own data from the elements handed to ReadElement;
 * WriteElement puts them out again. An entry's group is not part of its own element: it passes
 * between the entry and the filter of level 0. The conversion overrides log their calls, so a test
 * can check which steps ran.
 */
#pragma once
// An XML master file for the tests: root "Root", entries "Entry" keyed by "Key" with an optional
// "Name" child; with one filter level the entries stand in "Group" elements named by "Name".
// The entry keeps every attribute and element it does not know.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "masterdata/StammXml.NotAssignableNodesHandler.h"
#include "masterdata/StammXml.h"
#include "xml/QuorXmlSax.h"

namespace quor::test {

class TestEntry : public IStammXmlEntry {
public:
    TestEntry() = default;
    TestEntry(std::string key, std::string name, std::string group = {})
        : Key(std::move(key)), Name(std::move(name)), Group(std::move(group)) {}

    void ReadElement(const std::string& QName, const std::string& Text, int32_t Ebene,
                     const TXmlAttributeDict& Attributes) override {
        // An empty name carries no element. At level 0 below an entry at level 2 the subtraction
        // further down would wrap to a huge size, nothing would be popped, and the empty name
        // would join the path.
        if (QName.empty()) return;
        if (fOwnLevel == 0) {
            fOwnLevel = Ebene;
            fKeeper = std::make_unique<tNotAssignableNodes>(QName);
            for (const auto& [n, v] : Attributes) {
                if (n == "Key") Key = v;
                else fKeeper->AddNotAssignableAttribute({n, v});
            }
            fPath = {QName};
            return;
        }
        while (fPath.size() > static_cast<std::size_t>(Ebene - fOwnLevel)) fPath.pop_back();
        // The trim leaves just the ancestors. With Entry at level 3, New at 4 gives {Entry, New},
        // Deep at 5 gives {Entry, New, Deep}, and Plain at 4 cuts back to {Entry} before it is
        // added.
        fPath.push_back(QName);
        if (QName == "Name" && Ebene == fOwnLevel + 1) {
            Name = Text;
            return;
        }
        fKeeper->AddNotAssignableNodeWithAttributes(fPath, Attributes);
    }
    void WriteElement(TQuorEventWriter& writer) override {
        TAttributeNameValueList attrs;
        attrs.Add("Key", Key);
        if (fKeeper) fKeeper->WriteAttributesToList(attrs);
        writer.WriteStartElement("Entry", attrs);
        // An entry without a name gets no child at all, so <Entry Key="b1"/> is written back in
        // the same form.
        if (!Name.empty()) writer.WriteTextElement("Name", Name);
        if (fKeeper) fKeeper->WriteNotAssignableNodes(writer);
        writer.WriteEndElement(false);
    }
    std::string GetPrimary() override { return Key; }
    std::string GetPrimaryAlias() override { return "#" + Key; }
    std::string GetHersteller() override { return Group; }
    bool GetVCSRec(tVCSRec&) override { return false; }
    void SetVCSRec(const tVCSRec&) override {}
    std::string GetEntStr() override { return Key; }
    void GetEntInfo(TStEntInfo&) override {}
    void SetEntInfo(TStEntInfo&) override {}
    TStammXmlEntryPtr clone() override { return std::make_shared<TestEntry>(Key, Name, Group); }
    void assign(const TStammXmlEntryPtr& s) override {
        auto* o = dynamic_cast<TestEntry*>(s.get());
        Key = o->Key;
        Name = o->Name;
        Group = o->Group;
    }

    std::string Key, Name, Group;

private:
    // 0 means that no element has been read yet; entries built in code stay at 0 and have no
    // fKeeper.
    int32_t fOwnLevel = 0;
    std::vector<std::string> fPath;
    std::unique_ptr<tNotAssignableNodes> fKeeper;
};

inline TStammXmlEntryPtr E(std::string key, std::string name = {}, std::string group = {}) {
    return std::make_shared<TestEntry>(std::move(key), std::move(name), std::move(group));
}
// The entry must not be null; one of another type throws std::bad_cast.
inline TestEntry& AsTest(const TStammXmlEntryPtr& e) { return dynamic_cast<TestEntry&>(*e); }

// A conversion step as the file saw it.
struct Step {
    std::string from, to;
    bool operator==(const Step&) const = default;
};

class TestXmlFile : public TStammXmlBaseFile {
public:
    // levels: 0 or 1 grouping level.
    TestXmlFile(const std::string& filename, int levels = 0) : TStammXmlBaseFile(filename), fLevels(levels) {
        // Called here and not by the base constructor, because fLevels must be set and virtual
        // calls reach the overrides of this class only from now on.
        Setup();
    }
    TestXmlFile(os::TMemoryStream* buffer, int levels = 0) : TStammXmlBaseFile(buffer), fLevels(levels) { Setup(); }

    std::string GetRootElementName() override { return "Root"; }
    std::string GetPrimaryElementName() override { return "Entry"; }
    std::string GetPrimaryElementAttributeName() override { return "Key"; }
    TStammXmlEntryPtr CreateEntry() override { return std::make_shared<TestEntry>(); }
    int32_t GetFilterCount() override { return fLevels; }
    void PrepareFiltersForEntry(IStammXmlEntry* entry) override {
        if (fLevels) SetFilterKey(0, std::make_shared<tFilterSelector>("Group", "Name", entry->GetHersteller()));
    }
    // The reverse of PrepareFiltersForEntry. The cast relies on CreateEntry making TestEntry
    // objects or ones derived from it.
    void ApplyLastFilter(const TFilterSelectorPtr& filter, IStammXmlEntry* entry) override {
        if (filter) static_cast<TestEntry*>(entry)->Group = filter->GetFilterMatch();
    }
    void InitFormats() override {
        if (OnInitFormats) OnInitFormats(FormatConverter());
    }
    bool DoConvertFormat(const TFileOldFormat& from, const TFileOldFormat& to) override {
        Steps.push_back({from.filename, to.filename});
        if (OnConvert) return OnConvert(*this, from, to);
        return false;
    }
    void ConvertStart() override {
        ++Starts;
        TStammXmlBaseFile::ConvertStart();
    }
    void ConvertEnd(bool ok) override {
        Ends.push_back(ok);
        TStammXmlBaseFile::ConvertEnd(ok);
    }

    // Static, so a test can set it before a file object exists; it then holds for all objects
    // until it is cleared.
    static inline std::function<void(TFileFormatConverter&)> OnInitFormats;
    std::function<bool(TestXmlFile&, const TFileOldFormat&, const TFileOldFormat&)> OnConvert;
    std::vector<Step> Steps;
    int Starts = 0;
    std::vector<bool> Ends;

private:
    void Setup() {
        if (fLevels) {
            // The empty match lets a new file show the entries of all groups until a test sets a
            // narrower filter.
            SetFilterKey(0, std::make_shared<tFilterSelector>("Group", "Name", ""));
            SetEnableLastFilterApply(true);
        }
    }
    int fLevels;
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The zero bytes of UTF-16 text are written too, since the length comes from the string and not
// from a terminator.
inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// UTF-16LE with byte-order mark, as the file writes its documents.
inline std::string Utf16File(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The ASCII text of a UTF-16LE file with byte-order mark.
inline std::string AsciiOf(const std::string& utf16) {
    std::string out;
    // Starts behind the two-byte mark and takes the low byte of each pair, so 'R' stored as 52 00
    // comes back as 'R'. An odd last byte is left out, and input of fewer than four bytes gives an
    // empty string.
    for (std::size_t i = 2; i + 1 < utf16.size(); i += 2) out += utf16[i];
    return out;
}

// 0 means well-formed. Its messages are discarded, and a missing xmllint also gives a value other
// than 0.
inline int XmlLint(const std::string& path) {
    return std::system(("xmllint --noout --nonet '" + path + "' 2>/dev/null").c_str());
}

}  // namespace quor::test
