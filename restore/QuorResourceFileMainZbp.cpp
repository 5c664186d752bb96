/*
 * Looks up the pictures of main.zbp by a fixed index and reads the layout values that its
 * images.xml holds for one program number. The constructor loads those values when the archive
 * exists; pictures are fetched on demand and kept in FGraphics, while the edition pictures are
 * handed to the caller. Two free functions serve the installation icon.
 * PackagedInstallationIconBytes estimates its size from the package zip, where main.zbp is an
 * archive inside an archive. WriteInstallationIcon takes the icon from an unpacked main.zbp and
 * puts it into a folder the caller holds open.
 */
#include "restore/QuorResourceFileMainZbp.h"

#include "base/Conversions.h"
#include "base/Exception.h"
#include "files/ZipUnit.h"
#include "files/quorver.h"
#include "platform/zip/ZipArchive.h"
#include "restore/RestoreTools.h"
#include "platform/os/PathResolve.h"
#include "platform/os/NewFiles.h"
#include "xml/quorxmlneu.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <random>

namespace quor {
namespace {

// A name's position is its picture index, so inserting, removing or reordering entries shifts what
// callers get. Both icon functions below rely on position 61 being "applogo.ico".
const char* const kPictures[MainZbpPictureCount] = {
    "ws_Bmp.bmp", "ws_BmpTrans.bmp", "ws_Mask.bmp", "ws_MaskTrans.bmp", "Start.bmp", "Main.bmp", "Main_BL.bmp",
    "Main_BR.bmp", "MainStart_BR.bmp", "prnlogo.wmf", "prnlogo3.wmf", "BottomLogo.bmp", "Dialog.bmp",
    "UpdateInfo.bmp", "StatikDe.bmp", "StatikNl.bmp", "StatikCh.bmp", "MainWSA_BR.bmp", "StatikPl.bmp",
    "StatikUK.emf", "StatikUS01.emf", "StatikUS02.emf", "StatikUS03.emf", "StatikUS04.emf", "StatikUS05.emf",
    "StatikUS06.emf", "StatikFR.emf", "StatikCZ.emf", "StatikZA.emf", "Serie_devel.bmp", "Serie_beta.bmp",
    "Serie_devbeta.bmp", "Verblendung01.bmp", "Verblendung02.bmp", "Verblendung03.bmp", "Verblendung04.bmp",
    "Verblendung05.bmp", "StatikP.emf", "Ausdruck1.bmp", "Ausdruck2.bmp", "Obj.bmp", "ObjVer.bmp", "Main_Logo.bmp",
    "quorvane2012.bmp", "Startmaske_Prog.bmp", "Startmaske_Logo.bmp", "paviLexBlau.bmp", "paviLexws.bmp",
    "paviLexsw.bmp", "pavilexdarkgray.bmp", "StatikAUS.emf", "StatikNZL.emf", "StatikSlowakei.emf",
    "StatikPLNeu.emf", "StatikRUS.emf", "StatikRUS3a.emf", "StatikRUS3b.emf", "StatikRUS3c.emf", "StatikRUS3d.emf",
    "StatikRUS3e.emf", "quorvane2003_white.bmp", "applogo.ico", "EnergyLabel_Small.png", "EnergyLabel_Big.png",
    "ift_energylabel_notallowed.ico", "ift_energylabel_CEComplete.ico", "ift_energylabel_created.ico",
    "ift_energylabel_CEIncomplete.ico", "Start_Splashscreen.jpg", "StatikBE.emf", "StatikDE2019.emf",
    "StatikSE.emf", "StatikNO.emf", "StatikIT.emf", "StatikBY.emf", "StatikUA.emf", "StatikBR.emf",
    "StatikUKEuro.emf", "EmergencyExit.emf", "EmergencyExit_Gray.emf", "EscapeDoorDirectionArrow_Up.png",
    "EscapeDoorDirectionArrow_Down.png", "StatikESP.emf", "StatikHR.emf", "StatikRO.emf"};

// Leaves the field as it was when the attribute is absent or does not read as an integer, so
// values set beforehand act as defaults.
void ReadInt(TQuorXMLNode* node, const char* attr, int32_t& field) {
    int32_t v = 0;
    if (node->HasAttribute(attr) && node->GetIntAttribute(attr, v)) field = v;
}

}  // namespace

// Answers nullptr for an index out of range, where Picture throws ERangeError for the same index.
const char* TQuorResourceFileMainZbp::PictureName(int index) {
    return index >= 0 && index < MainZbpPictureCount ? kPictures[index] : nullptr;
}

TQuorResourceFileMainZbp::TQuorResourceFileMainZbp(uint8_t aProg, const std::string& aPath)
    : TQuorResourceFileBase(aProg, aPath, "main.zbp") {
    if (Exist()) LoadSettings();
}

// Each early return leaves the layout fields untouched, so a missing archive, images.xml or
// program element is not an error.
void TQuorResourceFileMainZbp::LoadSettings() {
    OpenArchive();
    if (!Zip()) return;
    // The extraction runs inside Locked, while parsing works on the memory stream afterwards and
    // needs no archive access.
    std::unique_ptr<os::TMemoryStream> stream =
        Locked([&] { return ExtractEntryToMemStream("images.xml", nullptr, nullptr, Zip()); });
    if (!stream || stream->Size() == 0) return;
    stream->SetPosition(0);
    TQuorXMLNeu xml(*stream, "UTF-16");
    TQuorXMLNode* root = xml.DocumentNode();
    if (!root) return;
    // The number is padded to two digits: program 5 reads the element "Programme_05".
    TQuorXMLNode* prog = root->GetElementByTagName("Programme_" + IntToStrZero(Prog(), 2));
    if (!prog) return;
    if (auto* n = prog->GetElementByTagName("Start")) {
        ReadInt(n, "ColTop", FStartColTop);
        ReadInt(n, "ColBottom", FStartColBottom);
        ReadInt(n, "ColLeft", FStartColLeft);
        ReadInt(n, "ColRight", FStartColRight);
    }
    if (auto* n = prog->GetElementByTagName("Main")) {
        ReadInt(n, "ColTop", FMainColTop);
        ReadInt(n, "ColBottom", FMainColBottom);
        ReadInt(n, "ColLeft", FMainColLeft);
        ReadInt(n, "ColRight", FMainColRight);
    }
    if (auto* n = prog->GetElementByTagName("ProgramLoad")) {
        bool hide = false;
        // True only when the attribute is present, readable and true. Unlike the ReadInt fields,
        // this one is reset to false when the attribute is missing.
        fHidePrgLoadText = n->HasAttribute("HideLabels") && n->GetBoolAttribute("HideLabels", hide) && hide;
        ReadInt(n, "L1X", fPrgLoadL1X);
        ReadInt(n, "L1Y", fPrgLoadL1Y);
        ReadInt(n, "L2X", fPrgLoadL2X);
        ReadInt(n, "L2Y", fPrgLoadL2Y);
        ReadInt(n, "LW", fPrgLoadLW);
        ReadInt(n, "LH", fPrgLoadLH);
        ReadInt(n, "CRX", fPrgLoadCrX);
        ReadInt(n, "CRY", fPrgLoadCrY);
        ReadInt(n, "SIZE", fPrgLoadFontSize);
    }
    if (auto* n = prog->GetElementByTagName("StartMask")) ReadInt(n, "TopPanelColor", fStartMaskPnlCol);
    if (auto* n = prog->GetElementByTagName("Homepage")) fHomePageLink = n->GetTextAttributeDef("Link", "");
}

TGraphic* TQuorResourceFileMainZbp::Picture(int index, int prog) {
    if (index < 0 || index >= MainZbpPictureCount)
        throw ERangeError("Picture index " + std::to_string(index) + " out of range");
    // Found pictures stay owned by FGraphics, so callers must not delete the pointer. A failed
    // search leaves the slot empty, which returns null and searches again on the next call.
    if (!FGraphics[static_cast<size_t>(index)]) FGraphics[static_cast<size_t>(index)] = FindGraphic(kPictures[index], prog);
    return FGraphics[static_cast<size_t>(index)].get();
}

TGraphic* TQuorResourceFileMainZbp::PictureByIndex(int index) { return Picture(index, -1); }

TGraphic* TQuorResourceFileMainZbp::ProgramPictureByIndex(int index) { return Picture(index, Prog()); }

// Not cached: each call searches anew and the caller owns the result. Edition 3 gives "ed.3.bmp".
std::unique_ptr<TGraphic> TQuorResourceFileMainZbp::GetEditionBmp(uint8_t edition) {
    return FindGraphic("ed." + std::to_string(edition) + ".bmp", -1);
}

std::unique_ptr<TGraphic> TQuorResourceFileMainZbp::GetEditionBottomLogo(uint8_t edition) {
    return FindGraphic("ed." + std::to_string(edition) + ".outlook2003.bmp", -1);
}

// With longest set, the answer is a sample for length checks, not a name to create: 7 digits for
// the process number and 10 for the random one, as a 32-bit value has at most 10. It is 25 bytes
// longer than the given name, so "app.ico" gives 32.
std::string InstallationIconTemporaryName(const std::string& name, bool longest) {
    if (longest) return "." + name + ".icon." + std::string(7, '9') + "." + std::string(10, '9');
    std::random_device random;
    return "." + name + ".icon." + std::to_string(::getpid()) + "." + std::to_string(random());
}

// Answers 0 when the size can't be determined, including when opening or reading an archive
// throws.
std::uint64_t PackagedInstallationIconBytes(const std::string& zipFile) {
    try {
        zip::ZipArchive package;
        package.SetPassword(ZipContainerPassword());
        package.OpenFile(zipFile);
        // An entry's bytes, when the package has it as a file of at most limit bytes.
        auto read = [](const zip::ZipArchive& archive, int index, std::uint64_t limit) -> std::optional<std::string> {
            if (index < 0) return std::nullopt;
            const zip::ZipItem& item = archive.Items()[static_cast<std::size_t>(index)];
            // The declared size is compared before extraction, so an entry over the limit is never
            // unpacked into memory.
            if (item.IsDirectory() || item.UncompressedSize > limit) return std::nullopt;
            std::string bytes;
            archive.ExtractItem(item, [&](const void* data, std::size_t n) { bytes.append(static_cast<const char*>(data), n); });
            return bytes;
        };
        // As the launcher finds its edition: the program number, its distribution, then the icon
        // of the distribution's prefix, else of the common ones.
        const auto version = read(package, package.Find(std::string("KONSTANT/") + VersionFileName), 64 * 1024);
        if (!version || version->size() < std::size_t(VersionFileSize)) return 0;
        TVersionFileImage image{};
        std::copy_n(version->begin(), VersionFileSize, image.begin());
        const int number = DecodeVersionFileImage(image);
        const int distribution = ProgNrToProgramDistribution(number, false);
        // Both numbers must fit in a byte, the type WriteInstallationIcon takes for its
        // distribution.
        if (number < 0 || number > 255 || distribution < 0 || distribution > 255) return 0;
        const int archiveIndex = package.Find("KONSTANT/main.zbp");
        if (archiveIndex < 0) return 0;
        const auto archiveBytes = read(package, archiveIndex, std::uint64_t(MaxZipEntryInMemory()));
        if (!archiveBytes) {
            // Too large to read here: no picture in it is larger than the archive itself.
            return package.Items()[static_cast<std::size_t>(archiveIndex)].UncompressedSize;
        }
        zip::ZipArchive pictures;
        pictures.SetPassword(ZipContainerPassword());
        pictures.OpenMemory(std::make_shared<std::string>(*archiveBytes), "main.zbp");
        // The first prefix with a non-empty icon wins. Distribution 7 tries "07.applogo.ico", then
        // "00.applogo.ico", then "01.applogo.ico".
        for (const std::string& prefix : {IntToStrZero(distribution, 2), std::string("00"), std::string("01")}) {
            const std::string wanted = prefix + "." + kPictures[61];
            int index = pictures.Find(wanted);
            // Runs only when Find had no match, and stops at the first hit because index is then
            // no longer negative. It compares the part after the last slash or backslash without
            // regard to case, so "x\00.AppLogo.ico" matches "00.applogo.ico".
            for (std::size_t i = 0; index < 0 && i < pictures.Items().size(); ++i) {
                const std::string& stored = pictures.Items()[i].StoredName;
                const auto slash = stored.find_last_of("/\\");
                if (!pictures.Items()[i].IsDirectory() && os::FoldCase(stored.substr(slash == std::string::npos ? 0 : slash + 1)) == os::FoldCase(wanted))
                    index = static_cast<int>(i);
            }
            if (index >= 0 && pictures.Items()[static_cast<std::size_t>(index)].UncompressedSize > 0)
                return pictures.Items()[static_cast<std::size_t>(index)].UncompressedSize;
        }
    } catch (const std::exception&) {
    }
    return 0;
}

// Answers true only once the icon stands under its final name. The folder is an open descriptor
// that stays the caller's to close.
bool WriteInstallationIcon(uint8_t distribution, const std::string& konstant, int folder, const std::string& name) {
    TQuorResourceFileMainZbp archive(distribution, konstant);
    if (!archive.Exist()) return false;
    // The cast gives null both for a missing picture and for one of another type. The picture
    // belongs to the archive object, which must outlive the SaveToStream call.
    auto* picture = dynamic_cast<TArchivePicture*>(archive.PictureByIndex(61));
    if (!picture) return false;
    os::TMemoryStream stream;
    picture->SaveToStream(stream);
    // Written whole under a name of its own, made new, then renamed over the icon's name.
    const std::string temporary = InstallationIconTemporaryName(name);
    // O_EXCL makes an existing entry of that name a failure, so nothing already there is
    // overwritten.
    const int fd = os::MakeNewFileAt(folder, temporary, O_WRONLY | O_EXCL, 0666);
    if (fd < 0) return false;
    const auto& bytes = stream.Bytes();
    bool written = true;
    // A write may take fewer bytes than asked: if 4096 of 10000 are taken, the next round starts
    // at 4096 with 5904 left. An interrupted call is repeated from the same position.
    for (std::size_t at = 0; written && at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) at += static_cast<std::size_t>(n);
    }
    // The close comes first in the condition so that it runs even after a failed write; its own
    // failure counts too, as write errors may surface only then.
    written = ::close(fd) == 0 && written;
    // The rename replaces an existing entry in one step, and a link under that name is itself
    // replaced, not followed. If writing or renaming fails, the temporary file is removed and the
    // old icon stays.
    if (written && ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0) return true;
    ::unlinkat(folder, temporary.c_str(), 0);
    return false;
}

}  // namespace quor
