#include "articles/st_stammfilewithcolorfile.h"

#include "articles/Kfm.Entry.h"

namespace quor {

tStammFileWithColorFile::tStammFileWithColorFile(const std::string& aPath, const std::string& aName,
                                                 int32_t aRecordSize, bool aWithColorFile)
    : tAggregatedStammFile(aPath, aName, aRecordSize), fSubFilePath(aPath) {
    if (aWithColorFile) CreateColorSubFiles();
}

void tStammFileWithColorFile::CreateColorSubFiles() {
    if (ColorEntryHandler || DiscountGroupHandler) return;
    auto oldFormats = GetColorFileOldFormats();
    auto colours = std::make_unique<tFileKfmColorEntry>(fSubFilePath, oldFormats.get(), GetcolorFileName());
    ColorEntryHandler = std::make_unique<TKfmColorEntryHandler>(colours.get());
    AddAggregatedFile(colours.release());
    auto groups = std::make_unique<tFileKfmDiscountGroup>(fSubFilePath, GetdiscountGroupFileName());
    DiscountGroupHandler = std::make_unique<TKfmDiscountGroupHandler>(groups.get());
    AddAggregatedFile(groups.release());
}

template <class THandler>
void tStammFileWithColorFile::DisposeSubFile(std::unique_ptr<THandler>& aHandler) {
    if (!aHandler) return;
    tFileKfmSubEntry* file = aHandler->SubEntryFile();
    aHandler.reset();
    if (!file) return;
    file->Close();
    RemoveAggregatedFile(file);
    delete file;
}

tStammFileWithColorFile::~tStammFileWithColorFile() {
    DisposeSubFile(ColorEntryHandler);
    DisposeSubFile(DiscountGroupHandler);
}

void tStammFileWithColorFile::SaveColors(TEntryWithColorList& aEntry, TKFMDatachangeStates aChangeStates) {
    if (hasColorFile() &&
        (aChangeStates & (KFMDataChangeBit(KfmWriteAll) | KFMDataChangeBit(KfmColorChanged))) != 0)
        aEntry.SaveColorsToFile();
}
void tStammFileWithColorFile::SortColorsIn(TEntryWithColorList& aEntry) {
    if (hasColorFile()) aEntry.SortColorsInToFile();
}
void tStammFileWithColorFile::AddColors(TEntryWithColorList& aEntry) {
    if (hasColorFile()) aEntry.AddColorsToFile();
}
void tStammFileWithColorFile::SaveDiscountGroups(TEntryWithColorList& aEntry) {
    if (hasDiscountGroupFile()) aEntry.SaveDiscountGroupsToFile();
}
void tStammFileWithColorFile::SortDiscountGroupsIn(TEntryWithColorList& aEntry) {
    if (hasDiscountGroupFile()) aEntry.SortDiscountGroupsIntoFile();
}
void tStammFileWithColorFile::AddDiscountGroups(TEntryWithColorList& aEntry) {
    if (hasDiscountGroupFile()) aEntry.AddDiscountGroupsToFile();
}

TStammFileWithColorAndSetFile::TStammFileWithColorAndSetFile(const std::string& aPath, const std::string& aName,
                                                             int32_t aSize, bool aWithColorFile, bool aWithSetFile)
    : tStammFileWithColorFile(aPath, aName, aSize, aWithColorFile) {
    if (aWithSetFile) CreateSetSubFile();
}

void TStammFileWithColorAndSetFile::CreateSetSubFile() {
    if (fSetArticleHandler) return;
    auto sets = std::make_unique<TFileKfmSetArticle>(fSubFilePath, GetSetFileName());
    fSetArticleHandler = std::make_unique<TKfmSetArticlesHandler>(sets.get());
    AddAggregatedFile(sets.release());
}

TStammFileWithColorAndSetFile::~TStammFileWithColorAndSetFile() { DisposeSubFile(fSetArticleHandler); }

void TStammFileWithColorAndSetFile::SaveSetArticles(TEntryWithColorListAndSetArticles& aEntry) {
    if (HasSetArticleFile()) aEntry.SaveSetArticlesToFile();
}
void TStammFileWithColorAndSetFile::SortInSetArticles(TEntryWithColorListAndSetArticles& aEntry) {
    if (HasSetArticleFile()) aEntry.SortSetArticlesIntoFile();
}
void TStammFileWithColorAndSetFile::AddSetArticles(TEntryWithColorListAndSetArticles& aEntry) {
    if (HasSetArticleFile()) aEntry.AddSetArticlesToFile();
}

TFileKfmSetArticle& TStammFileWithColorAndSetFile::RequireSetArticleFile() {
    if (!fSetArticleHandler || !fSetArticleHandler->SetArticleFile())
        throw Exception("\"" + StammName() + "\" has no set-article file.");
    return *fSetArticleHandler->SetArticleFile();
}

std::shared_ptr<IKfmSetArticle> TStammFileWithColorAndSetFile::ReadKfmSetArticle(const std::string& aArticleKey) {
    return RequireSetArticleFile().FindFirstSetArticle(aArticleKey, false);
}

std::vector<std::string> TStammFileWithColorAndSetFile::ReadAllSetKeysForSetArticle(
    const std::shared_ptr<IKfmSetArticle>& aSetArticle) {
    std::vector<std::string> keys;
    TFileKfmSetArticle& file = RequireSetArticleFile();
    if (aSetArticle) file.FillListWithAllSetKeysForSetArticle(aSetArticle, &keys);
    return keys;
}

std::vector<std::string> TStammFileWithColorAndSetFile::ReadAllSetKeysForSetArticleKey(
    const std::string& aSetArticleKey) {
    std::vector<std::string> keys;
    RequireSetArticleFile().FillListWithAllSetKeysForSetArticleKey(aSetArticleKey, &keys);
    return keys;
}

std::shared_ptr<IKfmSetArticle> TStammFileWithColorAndSetFile::ReadKfmEntryAsSetArticle(TKfmEntry* aEntry) {
    if (!aEntry || aEntry->kfmRecord().Teilart != taZubehoerStk || !aEntry->GetIsSetArticle()) return nullptr;
    return ReadKfmSetArticle(aEntry->GetNummer().Str());
}

}  // namespace quor
