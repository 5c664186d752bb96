#pragma once
// Master files whose entries carry colour entries and additional discount groups (and set
// articles), each list kept in a sub-file of its own beside the main file. The sub-files belong to
// the aggregated file list; the handlers belong to this file and write through those sub-files.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "articles/Kfm.EntryWithColorList.h"
#include "articles/st_aggregatedstammfile.h"

namespace quor {

class TKfmEntry;

// Test hook: called at each step of an entry deletion and of finishing one (1: the record is in
// place, 2..: a file's part deleted, then the record about to be removed); tests end the process.
extern std::function<void(int Step)> EntryDeletionStepHook;

class tStammFileWithColorFile : public tAggregatedStammFile {
public:
    // With aWithColorFile the colour-entry and discount-group sub-files are made in aPath.
    tStammFileWithColorFile(const std::string& aPath, const std::string& aName, int32_t aRecordSize,
                            bool aWithColorFile);
    ~tStammFileWithColorFile() override;
    std::string ClassName() const override { return "tStammFileWithColorFile"; }

    // Sub-file names (empty: the sub-file's default) and the colour file's older formats (null:
    // its own). A constructor reaches only its own class's overrides, so a subclass that names
    // its sub-files passes aWithColorFile false and calls CreateColorSubFiles from its own
    // constructor, where its overrides are in force.
    virtual std::string GetcolorFileName() { return {}; }
    virtual std::string GetdiscountGroupFileName() { return {}; }
    virtual std::unique_ptr<std::vector<tFileKfmColorEntry::TOldFormatRow>> GetColorFileOldFormats() {
        return nullptr;
    }

    bool hasColorFile() const { return ColorEntryHandler != nullptr; }
    bool hasDiscountGroupFile() const { return DiscountGroupHandler != nullptr; }

    // Colours are written when the change set holds KfmWriteAll or KfmColorChanged.
    void SaveColors(TEntryWithColorList& aEntry, TKFMDatachangeStates aChangeStates);
    void SortColorsIn(TEntryWithColorList& aEntry);
    void AddColors(TEntryWithColorList& aEntry);
    void SaveDiscountGroups(TEntryWithColorList& aEntry);
    void SortDiscountGroupsIn(TEntryWithColorList& aEntry);
    void AddDiscountGroups(TEntryWithColorList& aEntry);

    std::unique_ptr<TKfmColorEntryHandler> ColorEntryHandler;
    std::unique_ptr<TKfmDiscountGroupHandler> DiscountGroupHandler;

    // Every first open of the file finishes an entry deletion that a program ended half way (see
    // DeleteEntryWhole) before it opens.
    void Open() override;
    void OpenRW() override;
    bool TryOpen() override;
    bool TryOpenRW() override;
    // The record of an entry deletion beside the file (its name resolved).
    std::string DeletionRecordName();

protected:
    // One file's part of an entry: its name in its folder, its bytes of the entry now (empty:
    // none), how they are deleted, and the check that its disk holds that deletion.
    struct TDeletionPart {
        std::string Name;
        std::function<std::string()> Now;
        std::function<void()> Delete;
        std::function<void()> CheckRoom;
    };
    // The parts of the entry of aKey besides its own record, in the order they are deleted.
    virtual std::vector<TDeletionPart> DeletionParts(const tStKey& aKey);
    // Finds the entry of aKey (its number then in LastEnt); false when there is none.
    virtual bool FindEntryOfKey(const tStKey& /*aKey*/) { return false; }
    // Deletes entry `index` and every part of it as one change: a record of what is deleted is
    // written beside the file first (a disk that cannot hold it refuses the deletion before
    // anything changed), so that whoever opens the file next finishes a deletion that a program
    // ended half way, and it is removed at the end.
    void DeleteEntryWhole(int32_t index);
    // The colour-entry and discount-group sub-files, named by the getters above (once).
    void CreateColorSubFiles();
    // Closes the sub-file, takes it out of the aggregated list, frees it and its handler.
    template <class THandler>
    void DisposeSubFile(std::unique_ptr<THandler>& aHandler);

    std::string fSubFilePath;

private:
    // What a deletion record left by an ended program says is done, where nobody holds it and the
    // file opens for writing without a wait; true when the record stays.
    bool FinishLeftDeletion();
    // The same once this object holds the file open for writing.
    void FinishLeftDeletionOpen();
    enum class TDeletionSettled { None, Held, Stays };
    // The record at `name`: finished (or set aside) where nobody holds it; None when no record
    // stands any more, Held while a deletion under way holds it, Stays when it could not be
    // settled. With aOpen the file is open for writing already.
    TDeletionSettled SettleDeletionRecord(const std::string& name, bool aOpen);
    // The writer lock of the file's entry deletions: held by a deletion from before its record is
    // written until it is removed, and taken by whoever settles a record another program left.
    std::string DeletionLockName();
    bool fFinishingDeletion = false;
    bool fDeletionLockHeld = false;  // this object's deletion holds it now
};

class TStammFileWithColorAndSetFile : public tStammFileWithColorFile {
public:
    TStammFileWithColorAndSetFile(const std::string& aPath, const std::string& aName, int32_t aSize,
                                  bool aWithColorFile, bool aWithSetFile);
    ~TStammFileWithColorAndSetFile() override;
    std::string ClassName() const override { return "TStammFileWithColorAndSetFile"; }

    // As the colour file's name: a subclass that names it passes aWithSetFile false and calls
    // CreateSetSubFile from its own constructor.
    virtual std::string GetSetFileName() { return {}; }
    bool HasSetArticleFile() const { return fSetArticleHandler != nullptr; }
    TKfmSetArticlesHandler* SetArticleHandler() const { return fSetArticleHandler.get(); }

    void SaveSetArticles(TEntryWithColorListAndSetArticles& aEntry);
    void SortInSetArticles(TEntryWithColorListAndSetArticles& aEntry);
    void AddSetArticles(TEntryWithColorListAndSetArticles& aEntry);

    // Reverse reads over the set-article file (callers check HasSetArticleFile first; without it
    // they raise Exception).
    std::shared_ptr<IKfmSetArticle> ReadKfmSetArticle(const std::string& aArticleKey);
    std::vector<std::string> ReadAllSetKeysForSetArticle(const std::shared_ptr<IKfmSetArticle>& aSetArticle);
    std::vector<std::string> ReadAllSetKeysForSetArticleKey(const std::string& aSetArticleKey);
    // The set article of a piece accessory that may stand in sets; null for any other article.
    std::shared_ptr<IKfmSetArticle> ReadKfmEntryAsSetArticle(TKfmEntry* aEntry);

protected:
    // The set-article sub-file, named by GetSetFileName (once).
    void CreateSetSubFile();

    std::unique_ptr<TKfmSetArticlesHandler> fSetArticleHandler;

private:
    TFileKfmSetArticle& RequireSetArticleFile();
};

}  // namespace quor
