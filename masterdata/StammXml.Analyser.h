#pragma once
// Parses the whole document of an XML master-data file into entry lists (one without filter and
// one per grouping filter that has entries) and writes the lists back as one document.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "masterdata/StammXml.types.h"
#include "xml/QuorXmlSax.h"

namespace quor {

class TStammXmlAnalyser : public TQuorBaseSaxReader {
public:
    TStammXmlAnalyser(const std::string& filename, IStammXmlFile* stammXml);
    TStammXmlAnalyser(os::TStream* stream, IStammXmlFile* stammXml);
    ~TStammXmlAnalyser() override;

    // Parses when a parse is due. A failed parse is not retried before the next request.
    void Analyse();
    void RequestReparse(os::TStream* aStream, const std::string& aFilename);
    // Parses the file's content as given (null: there is no file) in place of reading the file,
    // now; the file stays the source of later parses.
    void AnalyseContent(const std::string* aBytes);
    bool NeedsReAnalyse() const { return fNeedsReAnalyse; }
    // The last parse stopped on an error: the lists hold only part of the document.
    bool LastParseFailed() const { return fLastParseFailed; }

    void AddFilterEntry(const TFilterSelectorPtr& aFilter, const TStammXmlEntryPtr& anEntry, bool aForceInsert);
    bool DeleteFilterEntry(IFilterSelector* aFilter, int32_t aSnr);
    void WriteFilterEntry(IFilterSelector* aFilter, int32_t aSnr, const TStammXmlEntryPtr& anEntry);
    TStammXmlEntryPtr ReadFilterEntry(IFilterSelector* aFilter, int32_t aSnr);
    TStammXmlEntryPtr FindFilterEntry(IFilterSelector* aFilter, const std::string& aKeyOrWildcard, int32_t& aLastEnt);
    int32_t GetFilterEntrySnr(IFilterSelector* aFilter, IStammXmlEntry* anEntry);
    int32_t GetFilterListCount(IFilterSelector* aFilter);
    void SortEntries();
    // The whole document (UTF-8 text, no declaration, no indentation).
    std::string GetDocument();

    const std::string& Filename() const { return fFileName; }
    void SetFilename(const std::string& Value) override { fFileName = Value; }
    bool EnableLastFilterApply() const { return fEnableLastFilterApply; }
    void SetEnableLastFilterApply(bool v) { fEnableLastFilterApply = v; }
    const TXmlAttributeDict& RootAttributes() const { return fRootAttributes; }
    TXmlAttributeDict& RootAttributes() { return fRootAttributes; }

    void StartElement(const std::string& uri, const std::string& localName, const std::string& qName,
                      const platform::xml::SaxAttributes& attributes) override;
    void EndElement(const std::string& uri, const std::string& localName, const std::string& qName) override;
    void Characters(const std::string& text) override;

private:
    struct tFilterList {
        TFilterSelectorPtr Filter;  // keeps the key's object alive
        std::unique_ptr<tFilterCacheInfo> List;
    };
    tFilterCacheInfo* ListOf(IFilterSelector* aFilter);
    tFilterCacheInfo& ListFor(const TFilterSelectorPtr& aFilter);
    void CheckContract();
    std::string BuildDocument(int32_t count, std::vector<std::string>& written);

    std::map<IFilterSelector*, tFilterList> fFilterToEntryListDict;
    bool fContainsRoot = false;
    bool fIsInsidePrimaryElement = false;
    bool fNeedsReAnalyse = true;
    bool fLastParseFailed = false;
    IStammXmlFile* fStammXml;
    tElementInfo fElementInfo;
    TXmlAttributeDict fRootAttributes;
    bool fEnableLastFilterApply = false;
    int32_t fElemEbene = 0;

    // Names and levels of the file, read once per parse.
    std::string fRootName, fPrimaryName, fKeyAttribute;
    std::vector<TFilterSelectorPtr> fLevels;
};

}  // namespace quor
