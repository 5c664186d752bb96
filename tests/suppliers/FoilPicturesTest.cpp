/*
 * Checks the way from a colour number to its foil picture: the lookup fills a colour record from a
 * fake file or the RAL table, the record gives an image name, and that name is sought in a
 * password-protected zip.
 */
#include <gtest/gtest.h>

#include "SupplierTestFakes.h"
#include "cad/RalTable.h"
#include "files/ZipUnit.h"
#include "platform/zip/ZipArchive.h"
#include "support/TempDir.h"

using namespace quor;
using namespace quor::test;

TEST(FoilPictures, NamesArchiveOrderAndLaminationColours) {
    FakeLaminationColorFile file;
    file.Add(1234, 1, 2, "Eiche");
    tStLaminationColor none{};
    EXPECT_EQ(GetFoilImageName(file, none), "");
    EXPECT_EQ(GetFoilGraphic(file, none), nullptr);
    EXPECT_EQ(file.FoilArchive(), nullptr);  // number 0 opens no archive

    TempDir tmp;
    {
        zip::ZipArchive z;
        z.OpenFile(tmp / "foils.zbp");
        z.SetPassword(ZipContainerPassword());
        z.AddFromStream("01.Foil.1234.png", std::make_shared<const std::string>("png bytes"));
        z.Save();
    }
    // Set through the returned reference, and only after Save has written the zip that this object
    // reads.
    file.FoilArchive() = std::make_unique<TQuorResourceFileFoilsZbp>(0, tmp.Path().string());
    tStLaminationColor oak{};
    ASSERT_TRUE(FindLaminationColor(&file, 1234, false, oak));
    // The name carries no "01." prefix, though the archive entry does.
    EXPECT_EQ(GetFoilImageName(file, oak), "Foil.1234.png");
    auto bytes = GetFoilGraphicMemStream(file, oak);
    ASSERT_TRUE(bytes);  // found as "01." after "00." failed
    // The length of "png bytes", so the entry came out whole.
    EXPECT_EQ(bytes->Size(), 9);
    tStLaminationColor missing{};
    missing.Number = 77;
    EXPECT_EQ(GetFoilGraphicMemStream(file, missing), nullptr);

    // RAL colours are made from the RAL table; an unknown number leaves the record as it was.
    tStLaminationColor ral{};
    // The file holds only 1234, so with true the 9016 must come from the table.
    ASSERT_TRUE(FindLaminationColor(&file, 9016, true, ral));
    EXPECT_EQ(ral.Number, 9016);
    EXPECT_EQ(ral.ColorKind, 2);
    EXPECT_EQ(ral.RalFlag, 1);
    EXPECT_EQ(ral.Name.Str(), "RAL 9016");
    tRalEnt entry;
    ASSERT_TRUE(FindRalEnt("9016", entry));
    const int32_t color = ral.Color;
    EXPECT_EQ(color, static_cast<int32_t>(RalEntToColor(entry)));
    // Starts as a copy with number 1234, so a failed lookup that wrote 1 or 4321 would show.
    tStLaminationColor untouched = oak;
    EXPECT_FALSE(FindLaminationColor(&file, 1, true, untouched));
    EXPECT_FALSE(FindLaminationColor(&file, 4321, false, untouched));
    EXPECT_EQ(untouched.Number, 1234);
    EXPECT_FALSE(FindLaminationColor(nullptr, 1234, false, untouched));
}
