#pragma once
// The installation's main picture archive "main.zbp": program pictures by a fixed index table,
// edition pictures, and the layout values of "images.xml" for the archive's distribution.
#include <array>
#include <memory>

#include "suppliers/QuorResourceFiles.h"

namespace quor {

inline constexpr int MainZbpPictureCount = 85;

class TQuorResourceFileMainZbp : public TQuorResourceFileBase {
public:
    TQuorResourceFileMainZbp(uint8_t aProg, const std::string& aPath);

    // Cached pictures; the object keeps ownership. Index outside 0..84: ERangeError.
    TGraphic* PictureByIndex(int index);
    TGraphic* ProgramPictureByIndex(int index);
    std::unique_ptr<TGraphic> GetEditionBmp(uint8_t edition);
    std::unique_ptr<TGraphic> GetEditionBottomLogo(uint8_t edition);

    static const char* PictureName(int index);

    std::string fHomePageLink;
    int32_t FStartColTop = 0, FStartColBottom = 0, FStartColLeft = 0, FStartColRight = 0;
    int32_t FMainColTop = 0, FMainColBottom = 0, FMainColLeft = 0, FMainColRight = 0;
    int32_t fStartMaskPnlCol = 16777215;
    bool fHidePrgLoadText = false;
    int32_t fPrgLoadL1X = 0, fPrgLoadL1Y = 0, fPrgLoadL2X = 0, fPrgLoadL2Y = 0, fPrgLoadLW = 0, fPrgLoadLH = 0,
            fPrgLoadCrX = 0, fPrgLoadCrY = 0, fPrgLoadFontSize = 0;

protected:
    void LoadSettings() override;

private:
    TGraphic* Picture(int index, int prog);
    std::array<std::unique_ptr<TGraphic>, MainZbpPictureCount> FGraphics;
};

// Writes picture 61 ("applogo.ico") of the installation's main archive in its own format as name in
// the held folder folder, replacing what is there (a link or another name of a file is replaced,
// never written through); false when the archive or the picture is missing or nothing could be
// written.
bool WriteInstallationIcon(uint8_t distribution, const std::string& konstant, int folder, const std::string& name);
// The temporary name the icon is written under beside name; with longest, the longest it can be.
std::string InstallationIconTemporaryName(const std::string& name, bool longest = false);
// The bytes of the icon that WriteInstallationIcon writes for an installation of the package zip
// (its program number, main picture archive and picture 61, read out of the package); 0 when it
// writes none.
std::uint64_t PackagedInstallationIconBytes(const std::string& zipFile);

}  // namespace quor
