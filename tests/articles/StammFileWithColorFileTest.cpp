// Master files with colour, discount-group and set-article sub-files: which sub-files exist, the
// routing of an entry's lists, the colour change set, the reverse set-article reads and disposal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "articles/Kfm.Entry.h"
#include "articles/st_stammfilewithcolorfile.h"
#include "articles/SurfaceValue.h"
#include "support/TempDir.h"

using namespace quor;
namespace fs = std::filesystem;

namespace {

// Covers a master file that owns up to three sub-files, for colours, discount groups and set
// articles. Entry takes its handlers from the master file, collects rows in its own lists, and the
// master file's Save methods route those lists into the sub-files. MasterFile registers the entry
// kinds first, then constructs, creates and opens the file. The later tests read the stored rows
// the other way round, from a member article back to the sets that contain it.
class Entry : public TEntryWithColorListAndSetArticles {
public:
    Entry(TStammFileWithColorAndSetFile& f, const std::string& aKey)
        : TEntryWithColorListAndSetArticles(f.ColorEntryHandler.get(), f.DiscountGroupHandler.get(),
                                            f.SetArticleHandler()),
          key(aKey) {}
    tStKey GetNummer() override { return key; }
    void SetNummer(const std::string& aKey) override { key = tStKey(aKey); }
    void GetRecord(void* rec) override { *static_cast<tStKey*>(rec) = key; }
    std::shared_ptr<IStammEntry> clone() override { return nullptr; }
    tStKey key;
};

struct MasterFile {
    // Declared before the file, so the folder is removed only after the file object is gone.
    test::TempDir tmp{"articles-colourfile"};
    std::unique_ptr<TStammFileWithColorAndSetFile> file;
    MasterFile(bool colours, bool sets) {
        // The registrations come before the constructor, which makes the sub-files when asked for
        // them.
        InitializeKfmColorEntries();
        InitializeKfmEntrySetArticles();
        file = std::make_unique<TStammFileWithColorAndSetFile>(tmp.Path().string() + "/", "MAIN.DAT", 64, colours,
                                                               sets);
        file->CreateIfNotExists();
        file->OpenRW();
    }
};

TEST(StammFileWithColorFile, WithoutSubFilesEveryRoutingDoesNothing) {
    MasterFile m(false, false);
    EXPECT_FALSE(m.file->hasColorFile());
    EXPECT_FALSE(m.file->hasDiscountGroupFile());
    EXPECT_FALSE(m.file->HasSetArticleFile());
    EXPECT_TRUE(m.file->GetAggregatedStammFileList().empty());
    Entry e(*m.file, "A");
    // The entry does have a colour, so the calls below have something to write and the missing
    // file at the end means something.
    e.AddColor()->SetColorKey("x");
    m.file->SaveColors(e, KFMDataChangeBit(KfmWriteAll));
    m.file->AddColors(e);
    m.file->SaveDiscountGroups(e);
    m.file->SaveSetArticles(e);
    EXPECT_FALSE(fs::exists(m.tmp / "KFMC112.DAT"));
}

TEST(StammFileWithColorFile, SubFilesByDefaultNameAndColoursSavedOnlyForTheirChangeStates) {
    MasterFile m(true, true);
    // Colours, discount groups and set articles: the first flag brings two files, the second one.
    ASSERT_EQ(m.file->GetAggregatedStammFileList().size(), 3u);
    for (const char* n : {"KFMC112.DAT", "KFMDGRP.DAT", "KFMSETS.DAT"}) EXPECT_TRUE(fs::exists(m.tmp / n)) << n;
    struct Case {
        TKFMDatachangeStates states;
        bool written;
    };
    // A save writes when the colour bit or the write-all bit is among the states, whatever else is
    // set. Other data changes alone, or no state, leave the colour file untouched.
    const Case cases[] = {
        {KFMDataChangeBit(KFMDataChanged), false},
        {KFMDataChangeBit(KFMTechDataChanged) | KFMDataChangeBit(KFMCadDataChanged), false},
        {0, false},
        {KFMDataChangeBit(KfmColorChanged), true},
        {KFMDataChangeBit(KfmWriteAll), true},
        {KFMDataChangeBit(KFMDataChanged) | KFMDataChangeBit(KfmColorChanged), true},
    };
    tStammFile* colours = m.file->ColorEntryHandler->SubEntryFile();
    for (const Case& c : cases) {
        while (colours->GetSize() > 0) colours->DeleteEnt(1);
        // The file was just emptied, so the size after the save is this case's result alone.
        Entry e(*m.file, "A");
        e.ClearColorList();
        e.AddColor()->SetColor(MakeSurfaceColor(oa_RAL, "9016"));
        m.file->SaveColors(e, c.states);
        EXPECT_EQ(colours->GetSize(), c.written ? 1 : 0) << int(c.states);
    }
}

TEST(StammFileWithColorFile, SetArticleReadsAndRouting) {
    MasterFile m(true, true);
    for (const char* set : {"S1", "S2"}) {
        Entry e(*m.file, set);
        e.AddSetArticle()->SetKfmSetArticleKey("M");
        // Each set gets the shared member M and one of its own, XS1 or XS2, so that a search can
        // find both sets or exactly one.
        e.AddSetArticle()->SetKfmSetArticleKey(std::string("X") + set);
        m.file->SaveSetArticles(e);
    }
    // Searched in lower case while M is stored: case does not count, and both sets are returned in
    // file order.
    EXPECT_EQ(m.file->ReadAllSetKeysForSetArticleKey("m"), (std::vector<std::string>{"S1", "S2"}));
    auto first = m.file->ReadKfmSetArticle("XS2");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetKfmKey().Str(), "S2");
    // Goes by the member key of the entry passed in, XS2, which occurs in S2 only.
    EXPECT_EQ(m.file->ReadAllSetKeysForSetArticle(first), (std::vector<std::string>{"S2"}));
    EXPECT_TRUE(m.file->ReadAllSetKeysForSetArticle(nullptr).empty());
    EXPECT_EQ(m.file->ReadKfmSetArticle("NONE"), nullptr);
}

// A subclass names its sub-files and the colour file's older format; its constructor makes them.
class NamedSubFiles : public TStammFileWithColorAndSetFile {
public:
    // Passes false twice so that the base constructor makes no sub-files. While it runs, virtual
    // calls do not reach this class yet, and the names below would not be used. The sub-files are
    // made in this constructor's body instead.
    explicit NamedSubFiles(const std::string& aPath) : TStammFileWithColorAndSetFile(aPath, "OWN.DAT", 64, false, false) {
        CreateColorSubFiles();
        CreateSetSubFile();
    }
    std::string GetcolorFileName() override { return "OWNC.DAT"; }
    std::string GetdiscountGroupFileName() override { return "OWND.DAT"; }
    std::string GetSetFileName() override { return "OWNS.DAT"; }
    // Returns a new list on each call and hands it over to the caller.
    std::unique_ptr<std::vector<tFileKfmColorEntry::TOldFormatRow>> GetColorFileOldFormats() override {
        return std::make_unique<std::vector<tFileKfmColorEntry::TOldFormatRow>>(std::vector<tFileKfmColorEntry::TOldFormatRow>{
            {"OWNOLD.DAT", tFileKfmColorEntry::OldRecordSize, "TKfmColorEntryRec90", 11, 2, 1, 23}});
    }
};

TEST(StammFileWithColorFile, SubFileNamesOfASubclassTakeEffect) {
    InitializeKfmColorEntries();
    test::TempDir tmp("articles-namedsubfiles");
    NamedSubFiles f(tmp.Path().string() + "/");
    ASSERT_TRUE(f.hasColorFile() && f.hasDiscountGroupFile() && f.HasSetArticleFile());
    EXPECT_EQ(f.ColorEntryHandler->SubEntryFile()->StammName(), "OWNC.DAT");
    EXPECT_EQ(f.DiscountGroupHandler->SubEntryFile()->StammName(), "OWND.DAT");
    EXPECT_EQ(f.SetArticleHandler()->SetArticleFile()->StammName(), "OWNS.DAT");
    std::vector<std::string> names;
    f.ColorEntryHandler->SubEntryFile()->RelatedFilenames(true, names);
    // With true the related names include those of older formats, which is where the subclass's
    // own row shows up.
    EXPECT_NE(std::find(names.begin(), names.end(), "OWNOLD.DAT"), names.end());
    f.CreateIfNotExists();
    for (const char* n : {"OWNC.DAT", "OWND.DAT", "OWNS.DAT"}) EXPECT_TRUE(fs::exists(tmp / n)) << n;
    // The default name must not appear beside the subclass's own one.
    EXPECT_FALSE(fs::exists(tmp / "KFMC112.DAT"));
}

TEST(StammFileWithColorFile, DestroyingAnOpenFileClosesAndFreesEachSubFileOnce) {
    // Under ASan a sub-file freed twice or left open fails here.
    for (bool sets : {false, true}) {
        // Run with and without the set file, since each combination has a different group of
        // sub-files to release.
        MasterFile m(true, sets);
        EXPECT_TRUE(m.file->ColorEntryHandler->SubEntryFile()->IsOpen());
        // Destroyed while still open, with no Close before it.
        m.file.reset();
    }
}


TEST(StammFileWithColorFile, AnArticleEntryIsReadAsSetArticleOnlyWhenItCanBeOne) {
    MasterFile m(true, true);
    {
        Entry e(*m.file, "S2");
        // Stored once for all cases: XS2 is a member of S2 each time, so only the article's kind
        // and option decide whether it is found.
        e.AddSetArticle()->SetKfmSetArticleKey("XS2");
        m.file->SaveSetArticles(e);
    }
    struct Case {
        const char* name;
        uint8_t teilart;
        tSetArticleOption option;
        bool found;
    };
    // Both conditions must hold. A piece accessory that may be in sets, or only in sets, is found;
    // a fitting fails by its kind, and the last one by its option.
    const Case cases[] = {{"piece accessory in sets", taZubehoerStk, tSetArticleOption::CanBeInSet, true},
                          {"piece accessory only in sets", taZubehoerStk, tSetArticleOption::OnlyInSet, true},
                          {"fitting in sets", taBeschlag, tSetArticleOption::CanBeInSet, false},
                          {"not for sets", taZubehoerStk, tSetArticleOption::NotInSet, false}};
    for (const auto& c : cases) {
        tStKfm r = NewKfmRecord();
        r.Nummer.Assign("XS2");
        r.Teilart = static_cast<tTeilart>(c.teilart);
        r.SetArticleOption = c.option;
        // The extra parentheses are needed: without them the line would declare a function instead
        // of an object.
        TKfmEntry article((TArticleSubEntryHandlers()));
        article.SetRecord(&r);
        auto s = m.file->ReadKfmEntryAsSetArticle(&article);
        EXPECT_EQ(s != nullptr, c.found) << c.name;
        // Keeps a wrong null result from being dereferenced; the check above has reported it
        // already.
        if (s) {
            EXPECT_EQ(s->GetKfmKey().Str(), "S2");
        }
    }
    EXPECT_EQ(m.file->ReadKfmEntryAsSetArticle(nullptr), nullptr);
}

}  // namespace
