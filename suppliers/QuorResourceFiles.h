#pragma once
// Picture archives of an installation: password-protected zips (".zbp") in its konstant folder
// whose entries carry a two-digit distribution prefix ("05.applogo.ico"); "00." and "01." hold
// the pictures all distributions share. Read through a local copy.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/Exception.h"
#include "base/TextRoutines.h"
#include "platform/os/Streams.h"
#include "platform/ui/Graphics.h"

namespace quor {

class TQuorAbbreviaUnZip;

class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// A picture read from an archive: its bytes in their own format and, where Qt can decode the
// format, the image. Metafiles keep only their bytes.
class TArchivePicture : public TGraphic {
public:
    TArchivePicture(std::string aFormat, std::vector<uint8_t> aBytes, QImage aImage = {});
    std::string ClassName() const override { return "TArchivePicture"; }
    int Width() const override { return fImage.width(); }
    int Height() const override { return fImage.height(); }
    QImage ToImage() const override { return fImage; }
    const std::string& Format() const { return fFormat; }  // "png", "bmp", "ico", "metafile"
    // Writes the picture in its own format.
    void SaveToStream(os::TStream& aStream) const;

private:
    std::string fFormat;
    std::vector<uint8_t> fBytes;
    QImage fImage;
};

class TQuorResourceFileBase {
public:
    TQuorResourceFileBase(uint8_t AProg, const std::string& APath, const std::string& aName);
    virtual ~TQuorResourceFileBase();
    TQuorResourceFileBase(const TQuorResourceFileBase&) = delete;
    TQuorResourceFileBase& operator=(const TQuorResourceFileBase&) = delete;

    bool Exist() const { return GetExist(); }
    bool GetExist() const;
    const std::string& FileName() const { return FFilename; }
    const std::string& LocalFileName() const { return FLocalFilename; }
    uint8_t Prog() const { return FProg; }

    // Opens the archive once, through the shared local copy when that is the installation's
    // version and free to read; otherwise (another run holds an older one, it cannot be replaced,
    // it is damaged) through a nameless copy of this object's own. Raises EInOutError when no
    // copy can be made (for example on a full disk); the next lookup tries again.
    void OpenArchive();
    // Test hook: called with the step's name after each step of making a local copy ("shared copy
    // refreshed", "own copy created", "own copy unnamed", "own copy written"). Empty: none.
    static void SetCopyStepHookForTests(std::function<void(std::string_view)> hook);
    // The entry's bytes: AProg >= 0 only that prefix; < 0 the own prefix, "00.", "01.", and for a
    // ".bmp" name the same three with ".jpg". foundName receives the name that matched.
    std::unique_ptr<os::TMemoryStream> FindGraphicMemStream(const std::string& Name, int AProg,
                                                            std::string* foundName = nullptr);
    // Decodes by the extension of aName; none for no stream; EInvalidGraphic for bad bytes.
    std::unique_ptr<TGraphic> GetGraphicFromStream(const std::string& aName, os::TStream* aStream);
    std::unique_ptr<TGraphic> FindGraphic(const std::string& Name, int AProg);

protected:
    // Reads the archive's own settings; called by the constructor of a class that has any.
    virtual void LoadSettings() {}
    // Runs fn under the archive's lock.
    template <class F>
    auto Locked(F&& fn) {
        std::lock_guard guard(fCriticalSection);
        return fn();
    }
    TQuorAbbreviaUnZip* Zip() { return FZip.get(); }

private:
    std::unique_ptr<os::TMemoryStream> Lookup(const std::string& entry);
    // The shared local copy brought up to date (Refresh: copied again in any case) and held open;
    // none when that cannot be done now.
    std::unique_ptr<os::TStream> OpenSharedCopy(bool Refresh);
    std::unique_ptr<os::TStream> MakeOwnCopy();

    std::unique_ptr<TQuorAbbreviaUnZip> FZip;
    std::unique_ptr<os::TStream> FStream;
    std::string fName;
    std::string FFilename;
    std::string FLocalFilename;
    uint8_t FProg;
    std::recursive_mutex fCriticalSection;
};

// The archive of lamination-foil pictures.
class TQuorResourceFileFoilsZbp : public TQuorResourceFileBase {
public:
    TQuorResourceFileFoilsZbp(uint8_t aProg, const std::string& aPath);
};

// The 316-byte record of the lamination-colour master file; only the fields used here are named.
#pragma pack(push, 1)
struct tStLaminationColor {
    int32_t Number = 0;            // 0: no colour
    uint8_t ColorKind = 0;         // 1 foil, 2 paint
    uint8_t res1[4] = {};
    TShortString<255> Name;
    uint8_t res2 = 0;
    int32_t Color = 0;             // screen colour (RGB value)
    uint8_t SurfaceStructure = 0;  // 0 none, else a code of SurfaceTypeToText
    uint8_t res3[4] = {};
    uint8_t RalFlag = 0;
    uint8_t res4[40] = {};
};
#pragma pack(pop)
static_assert(sizeof(tStLaminationColor) == 316);
static_assert(offsetof(tStLaminationColor, Name) == 9);
static_assert(offsetof(tStLaminationColor, Color) == 266);
static_assert(offsetof(tStLaminationColor, SurfaceStructure) == 270);
static_assert(offsetof(tStLaminationColor, RalFlag) == 275);

// What the foil procedures need of the lamination-colour master file, which lives outside these
// programs: the primary key text of a record, the in-memory dictionary by number, the search by
// number and the search-first flag. The file keeps the foil archive in its slot.
class ILaminationColorFile {
public:
    virtual ~ILaminationColorFile() = default;
    virtual std::string PrimaryKeyText(const tStLaminationColor& aRecord) = 0;
    virtual bool FindInDictionary(int16_t aNumber, tStLaminationColor& aRecord) = 0;
    virtual bool FindByNumber(int32_t aNumber, tStLaminationColor& aRecord) = 0;
    virtual void SetSearchFirst(bool aValue) = 0;
    // Created by the first foil procedure that needs it.
    std::unique_ptr<TQuorResourceFileFoilsZbp>& FoilArchive() { return fFoilArchive; }

private:
    std::unique_ptr<TQuorResourceFileFoilsZbp> fFoilArchive;
};

// The process's lamination-colour file (not owned); null until a host installs one, and then
// every lookup finds nothing but RAL colours. Returns the previous one.
ILaminationColorFile* SetLaminationColorFile(ILaminationColorFile* aFile);
ILaminationColorFile* LaminationColorFile();

std::string BuildFoilImageName(ILaminationColorFile& aFile, const tStLaminationColor& aRecord);
// Empty for number 0.
std::string GetFoilImageName(ILaminationColorFile& aFile, const tStLaminationColor& aRecord);
// None for number 0 (the archive is not opened then).
std::unique_ptr<TGraphic> GetFoilGraphic(ILaminationColorFile& aFile, const tStLaminationColor& aRecord);
std::unique_ptr<os::TMemoryStream> GetFoilGraphicMemStream(ILaminationColorFile& aFile,
                                                           const tStLaminationColor& aRecord);
std::unique_ptr<TGraphic> GetFoilGraphicFromStream(ILaminationColorFile& aFile, const tStLaminationColor& aRecord,
                                                   os::TStream* aStream);
// aRecord is left as it was when nothing is found. aFile may be null: only RAL colours are found.
bool FindLaminationColor(ILaminationColorFile* aFile, int32_t aNumber, bool aIsRal, tStLaminationColor& aRecord);
bool FindRalLaminationColor(ILaminationColorFile* aFile, int32_t aNumber, tStLaminationColor& aRecord);

}  // namespace quor
