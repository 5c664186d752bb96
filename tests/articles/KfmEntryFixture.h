/*
 * Builds a complete set of article files that tests can use like an installation, and tears it
 * down again. ArticleFiles creates and opens the sub-files, puts a handler on each and registers
 * an in-memory article file as the global one. Entries made by it load and save their lists
 * through these handlers, while lookups of other articles go to the records put into the global
 * file. Because that registration is global, only one ArticleFiles should be alive at a time.
 */
#pragma once
// The ten article sub-files in a temporary folder with their handlers, an optional customer
// override file, and a global article file of records held in memory.
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "articles/Kfm.ColorEntries.h"
#include "articles/Kfm.Entry.h"
#include "articles/Kfm.Registrations.h"
#include "articles/Kfm.SetArticles.h"
#include "articles/st_main.kfmImpl.h"
#include "masterdata/st_base.keys.h"
#include "support/TempDir.h"

namespace quor::test {

// Records by key; FindEntHash answers the plain or the hash key when stored.
class FakeArticleFile : public IGlobalArticleFile {
public:
    // A number with more than 12 characters, or with text not permitted in a key, is replaced by
    // its hash; others stay readable. The limit counts characters and not bytes, so an umlaut
    // counts once.
    std::string GetHash(const std::string& aSupplierKey, const std::string& aNumber) override {
        if (Utf8CharCount(aNumber) > 12 || !IsKfmKeyText(aNumber))
            return BuildArticleKeyShort(aSupplierKey, KfmHashText(aNumber));
        return BuildArticleKeyShort(aSupplierKey, aNumber);
    }
    TArticleSubEntryHandlers Handlers() override { return handlers; }
    TArticleSubEntryHandlers handlers;
    // Counts each call, including those that find nothing, so tests can tell whether a lookup took
    // place. The key passes through tStKey to take the same form as in Put. On a miss aRecord
    // stays unchanged.
    bool FindKfmRecord(const std::string& aKey, tStKfm& aRecord) override {
        ++finds;
        auto it = records.find(tStKey(aKey).Str());
        if (it == records.end()) return false;
        aRecord = it->second;
        return true;
    }
    // Tries the readable key before the hashed one and returns the key that matched, or an empty
    // text. For a short, valid number both candidates are the same.
    std::string FindEntHash(const std::string& aSupplierKey, const std::string& aNumber) override {
        for (const std::string& k : {BuildArticleKeyShort(aSupplierKey, aNumber), GetHash(aSupplierKey, aNumber)})
            if (records.count(tStKey(k).Str())) return k;
        return {};
    }
    // A record with the same number replaces the earlier one.
    void Put(const tStKfm& r) { records[r.Nummer.Str()] = r; }
    std::map<std::string, tStKfm> records;
    int finds = 0;
};

// Starts from the defaults of a new record, so a test sets only the fields it cares about.
inline tStKfm Record(const std::string& key, uint8_t teilart = taProfil) {
    tStKfm r = NewKfmRecord();
    r.Nummer.Assign(key);
    r.Teilart = static_cast<tTeilart>(teilart);
    return r;
}

// The member order matters: destruction runs backwards, so the handlers go before the files they
// point to, and the temporary folder goes last.
struct ArticleFiles {
    TempDir tmp{"articles-entry"};
    std::unique_ptr<tFileKfmColorEntry> colours;
    std::unique_ptr<tFileKfmDiscountGroup> groups;
    std::unique_ptr<TFileKfmSetArticle> sets;
    std::unique_ptr<tFileAuxProfileReference> refs;
    std::unique_ptr<TFileKfmLabourHour> hours;
    std::unique_ptr<tFileKfmRemarkPart> remarks;
    std::unique_ptr<tFileSubArticle> subArticles;
    std::unique_ptr<TFileKfmPtPaInfo> ptpa;
    std::unique_ptr<TFileKfmBaseBodyReplacement> bodies;
    std::unique_ptr<TFileKfmPlaceholderReplacement> placeholders;
    std::unique_ptr<TKfmColorEntryHandler> colourHandler;
    std::unique_ptr<TKfmDiscountGroupHandler> groupHandler;
    std::unique_ptr<TKfmSetArticlesHandler> setHandler;
    std::unique_ptr<TAuxProfileRefHandler> refHandler;
    std::unique_ptr<TKfmLabourHoursHandler> hourHandler;
    std::unique_ptr<TKfmRemarkPartsHandler> remarkHandler;
    std::unique_ptr<TKfmSubArticlesHandler> subArticleHandler;
    std::unique_ptr<TKfmPtPaInfoHandler> ptpaHandler;
    std::unique_ptr<TKfmBaseBodyReplacementHandler> bodyHandler;
    std::unique_ptr<TKfmPlaceholderReplacementHandler> placeholderHandler;
    // Stays null unless the constructor is asked for a customer file.
    TStammXmlBaseFile::Ptr<TCustomerKfmXMLFile> customer;
    FakeArticleFile global;

    explicit ArticleFiles(bool withCustomerFile = false) {
        InitializeKfmColorEntries();
        InitializeKfmEntrySetArticles();
        const std::string dir = tmp.Path().string() + "/";
        colours = std::make_unique<tFileKfmColorEntry>(dir);
        groups = std::make_unique<tFileKfmDiscountGroup>(dir);
        sets = std::make_unique<TFileKfmSetArticle>(dir);
        refs = std::make_unique<tFileAuxProfileReference>(dir);
        hours = std::make_unique<TFileKfmLabourHour>(dir);
        remarks = std::make_unique<tFileKfmRemarkPart>(dir);
        subArticles = std::make_unique<tFileSubArticle>(dir);
        ptpa = std::make_unique<TFileKfmPtPaInfo>(dir);
        bodies = std::make_unique<TFileKfmBaseBodyReplacement>(dir);
        placeholders = std::make_unique<TFileKfmPlaceholderReplacement>(dir);
        // The explicit element type lets ten different file classes share one loop. Each file is
        // created before it is opened.
        for (tFileKfmSubEntry* f : std::initializer_list<tFileKfmSubEntry*>{
                 colours.get(), groups.get(), sets.get(), refs.get(), hours.get(), remarks.get(), subArticles.get(),
                 ptpa.get(), bodies.get(), placeholders.get()}) {
            f->CreateIfNotExists();
            f->OpenRW();
        }
        colourHandler = std::make_unique<TKfmColorEntryHandler>(colours.get());
        groupHandler = std::make_unique<TKfmDiscountGroupHandler>(groups.get());
        setHandler = std::make_unique<TKfmSetArticlesHandler>(sets.get());
        refHandler = std::make_unique<TAuxProfileRefHandler>(refs.get());
        hourHandler = std::make_unique<TKfmLabourHoursHandler>(hours.get());
        remarkHandler = std::make_unique<TKfmRemarkPartsHandler>(remarks.get());
        subArticleHandler = std::make_unique<TKfmSubArticlesHandler>(subArticles.get());
        ptpaHandler = std::make_unique<TKfmPtPaInfoHandler>(ptpa.get());
        bodyHandler = std::make_unique<TKfmBaseBodyReplacementHandler>(bodies.get());
        placeholderHandler = std::make_unique<TKfmPlaceholderReplacementHandler>(placeholders.get());
        if (withCustomerFile) {
            customer = TStammXmlBaseFile::Make<TCustomerKfmXMLFile>(tmp.Path().string());
            customer->createIfNotExists();
        }
        // Handlers() returns a snapshot of pointers, so it is taken after the handlers and the
        // optional customer file exist.
        global.handlers = Handlers();
        SetGlobalArticleFile(&global);
    }
    ~ArticleFiles() {
        // Runs before the members are destroyed, so the global pointer never refers to a dead
        // article file.
        SetGlobalArticleFile(nullptr);
    }
    // The pointers are borrowed and valid only while this object lives. Without a customer file
    // CustomerKfmFile is null.
    TArticleSubEntryHandlers Handlers() const {
        TArticleSubEntryHandlers h;
        h.Colors = colourHandler.get();
        h.DiscountGroups = groupHandler.get();
        h.SetArticles = setHandler.get();
        h.AuxProfileRefs = refHandler.get();
        h.LabourHours = hourHandler.get();
        h.RemarkParts = remarkHandler.get();
        h.SubArticles = subArticleHandler.get();
        h.PtPaInfo = ptpaHandler.get();
        h.BaseBodyReplacements = bodyHandler.get();
        h.PlaceholderReplacements = placeholderHandler.get();
        h.CustomerKfmFile = customer.get();
        return h;
    }
    // Each call gives an independent entry on the same files, so one can check what another has
    // saved. It must be released before this object.
    std::shared_ptr<TKfmEntry> Entry(const tStKfm& r) {
        auto e = std::make_shared<TKfmEntry>(Handlers());
        e->SetRecord(&r);
        return e;
    }
    // Stores an override for the key in the customer file.
    void StoreOverride(const std::shared_ptr<TCustomerKfmEntry>& o) {
        // Requires withCustomerFile, since customer is null otherwise. The file is open only
        // during the insertion.
        customer->OpenRw();
        customer->SortInEnt(o);
        customer->Close();
    }
};

}  // namespace quor::test
