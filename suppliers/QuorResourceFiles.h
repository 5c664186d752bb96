#pragma once
// Picture archives of an installation: password-protected zips (".zbp") in its konstant folder
// whose entries carry a two-digit distribution prefix ("05.applogo.ico"); "00." and "01." hold
// the pictures all distributions share. Read through a local copy.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/Exception.h"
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

    void OpenArchive();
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

    std::unique_ptr<TQuorAbbreviaUnZip> FZip;
    std::unique_ptr<os::TStream> FStream;
    std::string fName;
    std::string FFilename;
    std::string FLocalFilename;
    uint8_t FProg;
    std::recursive_mutex fCriticalSection;
};

}  // namespace quor
