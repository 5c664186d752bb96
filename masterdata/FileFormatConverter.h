#pragma once
// The older formats of an XML master-data file and the conversion between them: upgrade of an
// older file on first use, downgrade for an older program version, the newest older format
// written beside the current file, and the renaming of converted source files. The file class
// does every conversion step itself (DoConvertFormat).
#include <cstdint>
#include <string>
#include <vector>

#include "base/StammBaseTypes.h"
#include "base/System.h"

namespace quor {

// A program version; a negative number is not compared.
using TFileFormatVersion = tStFormatVersion;

struct TFileOldFormat {
    std::string filename;  // without folder
    std::string recname;   // "CURRENT" for the current format
    int32_t rsize = 0;
    TFileFormatVersion bisversion;
    bool isCurrentVersion = false;

    bool bisversiongesetzt() const { return bisversion.hauptversion > 0; }
};

// The view of an XML master-data file that its converter uses.
class IFileFormatConvertable : public virtual IInterface {
public:
    static constexpr TGUID IID = "{06F59723-DB38-4938-A408-5060B0AC26AB}"_guid;
    virtual std::string GetPath() = 0;              // folder of the file, with a trailing delimiter
    virtual std::string GetFileNamePart() = 0;      // file name of the file without folder
    virtual int32_t GetCurrentRecordSize() = 0;
    virtual bool DoConvertFormat(const TFileOldFormat& from, const TFileOldFormat& to) = 0;
    // Converts one record; the converted record is handed out in aConverted.
    virtual bool ConvertRecord(const TFileOldFormat& from, const TFileOldFormat& to, void* aRecord,
                               void*& aConverted) = 0;
    virtual void InitFormats() = 0;
    virtual void ConvertStart() = 0;
    virtual void ConvertEnd(bool ok) = 0;
    virtual void LockFile() = 0;
    virtual void UnlockFile() = 0;
};

class TFileFormatConverter {
public:
    explicit TFileFormatConverter(IFileFormatConvertable* aStmFormatConvertable);

    void AddOldFormat(const std::string& aFilename, int32_t aRsize, const std::string& aRecname, int16_t aMajor,
                      int16_t aMinor, int16_t aRelease, int16_t aBuild);
    // A format without version bound: never a downgrade target.
    void AddOldFormat(const std::string& aFilename, int32_t aRsize, const std::string& aRecname);

    void RequestUpgrade();
    bool Downgrade(int16_t aMajor, int16_t aMinor, int16_t aRelease, int16_t aBuild);
    bool CreatePrevStmfileFormat();
    void RenameOldFileToBackup(const std::string& sourceFileName, const std::string& sourceRecName);
    int32_t GetOldFormatCount() const { return static_cast<int32_t>(fOldFormats.size()); }
    bool MustBeUpgraded();
    // The record passes through every format from aSourceFilename's up to the current one; true
    // when a conversion delivered a record.
    bool UpgradeRecord(const std::string& aSourceFilename, void*& aRecordPointer);
    bool DowngradeRecord(const std::string& aTargetFilename, void*& aRecordPointer);

    const std::vector<TFileOldFormat>& OldFormats() const { return fOldFormats; }
    const std::vector<TFileOldFormat>& ConvertedFormats() const { return fConvertedFormats; }
    bool Downgradeable() const { return fDowngradeable; }
    bool ConvertInProgress() const { return fConvertInProgress; }
    TFileOldFormat CurrentFormat();

private:
    class TConversionScope;
    std::string PathOf(const std::string& aFilename);
    // 0: the current file exists; else the 1-based position of the newest format whose file
    // exists; -1: none.
    int32_t NewestExistingFormat();
    int32_t PositionOf(const std::string& aFilename);
    const TFileOldFormat& At(int32_t position) const { return fOldFormats[static_cast<std::size_t>(position - 1)]; }

    IFileFormatConvertable* fStmFile;
    std::vector<TFileOldFormat> fOldFormats;
    std::vector<TFileOldFormat> fConvertedFormats;
    bool fDowngradeable = false;
    bool fConvertInProgress = false;
    bool fRenameSourcefile = true;
};

}  // namespace quor
