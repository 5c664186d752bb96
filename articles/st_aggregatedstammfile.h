#pragma once
// A record master file that owns further master files (its sub-files) and keeps them in step:
// opening, closing, creating, sorting, localising, re-pointing and copying the main file does the
// same to every binary sub-file, then to every XML sub-file, in the order they were added.
#include <cstdint>
#include <string>
#include <vector>

#include "masterdata/st_base.aggregatedstammfileIF.h"
#include "masterdata/st_base.h"

namespace quor {

class tAggregatedStammFile : public tStammFile, public IAggregatedStammFile {
public:
    tAggregatedStammFile(const std::string& aPath, const std::string& aName, int32_t aRecordSize);
    // Closes the sub-files and frees every sub-file still in the lists, then the main file.
    ~tAggregatedStammFile() override;
    std::string ClassName() const override { return "tAggregatedStammFile"; }

    std::vector<tStammFile*>& GetAggregatedStammFileList() override { return fFiles; }
    std::vector<IStammXmlFile*>& GetAggregatedStammXmlFileList() override { return fXmlFiles; }

    // The aggregated file owns what is added until it is removed again (removing does not free).
    void AddAggregatedFile(tStammFile* aFile);
    void AddAggregatedXmlFile(IStammXmlFile* aFile);
    void RemoveAggregatedFile(tStammFile* aFile);
    void RemoveAggregatedXmlFile(IStammXmlFile* aFile);
    void CreateAggregatedFilesIfNotExist();

    void SetIsVCSActive(bool Value) override;
    void SetInProjectDatabase(bool Value) override;
    void SetShadowFileState(TShadowFileState Value) override;
    bool GetIsDowngradeable() override;
    void CreateRelatedFilesIfNotExist() override;
    void ReInit(const std::string& _path) override;
    bool DowngradeFormat(int16_t major, int16_t minor, int16_t release, int16_t build) override;
    bool CreatePrevStmfileFormat() override;
    void OpenRW() override;
    bool TryOpenRW() override;
    void CreateFile() override;
    bool CreateIfNotExists() override;
    void Close() override;
    bool SetLocal(ILocalStammFileCache* cache = nullptr) override;
    void UnLocal() override;
    void Sort() override;
    void ReAssign(const std::string& _filename) override;
    void CopyTo(const std::string& aDestDir, uint32_t& aCopyErr, std::string& aCopyInfo) override;
    void CopyToNet(const std::string& aDestDir) override;
    void Open() override;
    void RelatedFilenames(bool aOldFilenamesIncluded, std::vector<std::string>& aFilenames) override;
    bool TryOpen() override;
    void ClearDictionary(uint32_t Threadid) override;
    // Where an XML sub-file lives for a main-file directory; the same directory here.
    virtual std::string GetAggregatedXmlFilePath(const std::string& aPath, IStammXmlFile* aXmlFile);

private:
    std::vector<tStammFile*> fFiles;
    std::vector<IStammXmlFile*> fXmlFiles;
};

}  // namespace quor
