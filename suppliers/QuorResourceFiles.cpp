#include "suppliers/QuorResourceFiles.h"

#include <atomic>
#include <cstring>

#include "base/Conversions.h"
#include "cad/RalTable.h"
#include "files/BufferedFileStream.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "files/ZipUnit.h"
#include "platform/os/PathResolve.h"

namespace quor {
namespace {

std::string LowerExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = name.substr(dot);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::vector<uint8_t> ReadAll(os::TStream& s) {
    std::vector<uint8_t> bytes(static_cast<size_t>(s.Size()));
    s.SetPosition(0);
    if (!bytes.empty()) s.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

QImage Decode(const std::vector<uint8_t>& bytes, const char* format, const std::string& name) {
    QImage image;
    if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), format))
        throw EInvalidGraphic("Invalid picture: " + name);
    return image;
}

}  // namespace

TArchivePicture::TArchivePicture(std::string aFormat, std::vector<uint8_t> aBytes, QImage aImage)
    : fFormat(std::move(aFormat)), fBytes(std::move(aBytes)), fImage(std::move(aImage)) {}

void TArchivePicture::SaveToStream(os::TStream& aStream) const {
    if (!fBytes.empty()) aStream.Write(fBytes.data(), static_cast<int32_t>(fBytes.size()));
}

TQuorResourceFileBase::TQuorResourceFileBase(uint8_t AProg, const std::string& APath, const std::string& aName)
    : fName(aName), FFilename(JoinPath(APath, aName)), FProg(AProg) {}

TQuorResourceFileBase::~TQuorResourceFileBase() = default;

bool TQuorResourceFileBase::GetExist() const { return FilePresent(FFilename); }

void TQuorResourceFileBase::OpenArchive() {
    Locked([&] {
        if (FStream || !GetExist()) return;
        FLocalFilename = JoinPath(GetPathLocTmp(), fName);
        ForceDirPath(ExtractDirPart(FLocalFilename));
        CopyFileNetIfChanged(FFilename, FLocalFilename);
        FStream = std::make_unique<TBufferedFileStream>(os::ResolvePath(FLocalFilename),
                                                        os::fmOpenRead | os::fmShareDenyWrite);
        FZip = std::make_unique<TQuorAbbreviaUnZip>();
        FZip->SetUsePassword(ZipContainerPassword());
        FZip->LoadFromStream(FStream.get(), FFilename);
    });
}

std::unique_ptr<os::TMemoryStream> TQuorResourceFileBase::Lookup(const std::string& entry) {
    auto m = ExtractEntryToMemStream(entry, nullptr, nullptr, FZip.get());
    if (m && m->Size() == 0) m.reset();
    return m;
}

std::unique_ptr<os::TMemoryStream> TQuorResourceFileBase::FindGraphicMemStream(const std::string& Name, int AProg,
                                                                               std::string* foundName) {
    OpenArchive();
    if (!FZip) return nullptr;
    return Locked([&]() -> std::unique_ptr<os::TMemoryStream> {
        auto tryName = [&](const std::string& entry) {
            auto m = Lookup(entry);
            if (m && foundName) *foundName = entry;
            return m;
        };
        if (AProg >= 0) return tryName(IntToStrZero(AProg, 2) + "." + Name);
        auto inOrder = [&](const std::string& n) -> std::unique_ptr<os::TMemoryStream> {
            for (const std::string& prefix : {IntToStrZero(FProg, 2) + ".", std::string("00."), std::string("01.")})
                if (auto m = tryName(prefix + n)) return m;
            return nullptr;
        };
        if (auto m = inOrder(Name)) return m;
        if (LowerExtension(Name) == ".bmp") return inOrder(Name.substr(0, Name.size() - 4) + ".jpg");
        return nullptr;
    });
}

std::unique_ptr<TGraphic> TQuorResourceFileBase::GetGraphicFromStream(const std::string& aName, os::TStream* aStream) {
    if (!aStream) return nullptr;
    const std::string ext = LowerExtension(aName);
    std::vector<uint8_t> bytes = ReadAll(*aStream);
    if (ext == ".jpg") {
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->Assign(Decode(bytes, "JPG", aName));
        return bitmap;
    }
    if (ext == ".png" || ext == ".bmp" || ext == ".ico") {
        const std::string format = ext.substr(1);
        QImage image = Decode(bytes, format == "png" ? "PNG" : format == "bmp" ? "BMP" : "ICO", aName);
        return std::make_unique<TArchivePicture>(format, std::move(bytes), std::move(image));
    }
    return std::make_unique<TArchivePicture>("metafile", std::move(bytes));
}

std::unique_ptr<TGraphic> TQuorResourceFileBase::FindGraphic(const std::string& Name, int AProg) {
    std::string found;
    auto m = FindGraphicMemStream(Name, AProg, &found);
    if (!m) return nullptr;
    // A ".bmp" found under its ".jpg" name decodes as JPEG.
    return GetGraphicFromStream(LowerExtension(found) == ".jpg" ? found : Name, m.get());
}

// ---- foil pictures of lamination colours -------------------------------------------------------

TQuorResourceFileFoilsZbp::TQuorResourceFileFoilsZbp(uint8_t aProg, const std::string& aPath)
    : TQuorResourceFileBase(aProg, aPath, "foils.zbp") {}

namespace {
std::atomic<ILaminationColorFile*> gLaminationColorFile{nullptr};

TQuorResourceFileFoilsZbp& FoilArchiveOf(ILaminationColorFile& aFile) {
    auto& slot = aFile.FoilArchive();
    if (!slot) slot = std::make_unique<TQuorResourceFileFoilsZbp>(0, GetPathKonstant());
    return *slot;
}
}  // namespace

ILaminationColorFile* SetLaminationColorFile(ILaminationColorFile* aFile) { return gLaminationColorFile.exchange(aFile); }
ILaminationColorFile* LaminationColorFile() { return gLaminationColorFile.load(); }

std::string BuildFoilImageName(ILaminationColorFile& aFile, const tStLaminationColor& aRecord) {
    return "Foil." + aFile.PrimaryKeyText(aRecord) + ".png";
}

std::string GetFoilImageName(ILaminationColorFile& aFile, const tStLaminationColor& aRecord) {
    return aRecord.Number == 0 ? std::string() : BuildFoilImageName(aFile, aRecord);
}

std::unique_ptr<TGraphic> GetFoilGraphic(ILaminationColorFile& aFile, const tStLaminationColor& aRecord) {
    if (aRecord.Number == 0) return nullptr;
    return FoilArchiveOf(aFile).FindGraphic(BuildFoilImageName(aFile, aRecord), -1);
}

std::unique_ptr<os::TMemoryStream> GetFoilGraphicMemStream(ILaminationColorFile& aFile,
                                                           const tStLaminationColor& aRecord) {
    if (aRecord.Number == 0) return nullptr;
    return FoilArchiveOf(aFile).FindGraphicMemStream(BuildFoilImageName(aFile, aRecord), -1);
}

std::unique_ptr<TGraphic> GetFoilGraphicFromStream(ILaminationColorFile& aFile, const tStLaminationColor& aRecord,
                                                   os::TStream* aStream) {
    if (aRecord.Number == 0) return nullptr;
    return FoilArchiveOf(aFile).GetGraphicFromStream(BuildFoilImageName(aFile, aRecord), aStream);
}

bool FindRalLaminationColor(ILaminationColorFile*, int32_t aNumber, tStLaminationColor& aRecord) {
    tRalEnt entry;
    if (!FindRalEnt(std::to_string(aNumber), entry)) return false;
    aRecord.Number = aNumber;
    aRecord.ColorKind = 2;
    aRecord.RalFlag = 1;
    aRecord.Name.Assign("RAL " + std::to_string(entry.nr));
    aRecord.Color = static_cast<int32_t>(RalEntToColor(entry));
    return true;
}

bool FindLaminationColor(ILaminationColorFile* aFile, int32_t aNumber, bool aIsRal, tStLaminationColor& aRecord) {
    if (aFile) aFile->SetSearchFirst(true);
    tStLaminationColor work{};
    bool found = false;
    if (aIsRal) found = FindRalLaminationColor(aFile, aNumber, work);
    else if (aFile && aNumber >= INT16_MIN && aNumber <= INT16_MAX)
        found = aFile->FindInDictionary(static_cast<int16_t>(aNumber), work);
    if (found) {
        aRecord = work;
        return true;
    }
    if (aFile && aNumber > 0 && !aIsRal && aFile->FindByNumber(aNumber, work)) {
        aRecord = work;
        return true;
    }
    return false;
}

}  // namespace quor
