/*
 * Checks the colour and coater records: the RAL number found in a colour's name, the text made of
 * its details, and the place of each field in the stored bytes. The layout test copies raw bytes
 * into a record and back, so moving or resizing a field breaks it.
 */
#include "base/st_main.types.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/Conversions.h"

namespace quor {
namespace {

tStOberflaechenFarbe Colour(const std::string& name, float dicke = 0, const std::string& gloss = "",
                            const std::string& powder = "") {
    tStOberflaechenFarbe f;
    f.Bezeichnung = name;
    f.Dicke = dicke;
    f.Glanzgrad = gloss;
    f.PulverID = powder;
    return f;
}

TEST(CoaterColour, RalColour) {
    // The number has to end the name, apart from blanks: "matt" after it makes the search fail.
    // Case and the blanks before the number do not matter.
    struct Case { std::string name; bool ok; std::string ral; } cases[] = {
        {"Ral  9016", true, "9016"},
        {"RAL 9016 matt", false, ""},
        {"Weiss", false, ""},
        {"Verkehrsweiss ral 9016 ", true, "9016"},
        {"RAL", false, ""},
        {"RAL7016", true, "7016"},
    };
    for (const auto& c : cases) {
        // A failed search must empty the string, not leave the old value.
        std::string ral = "stale";
        EXPECT_EQ(Colour(c.name).GetRALColor(ral), c.ok) << c.name;
        EXPECT_EQ(ral, c.ral) << c.name;
    }
}

TEST(CoaterColour, DetailsText) {
    EXPECT_EQ(Colour("x", 0, "", "P1").GetDetailsAsString(), "P1");
    EXPECT_EQ(Colour("x", 60, "matt", "P1").GetDetailsAsString(), "60.0 µm, matt, P1");
    // So thin a coat counts as none; otherwise "0.0 µm" would appear.
    EXPECT_EQ(Colour("x", 0.000001f, "", "").GetDetailsAsString(), "");
    // Gloss level and powder id are stored OEM-coded.
    EXPECT_EQ(Colour("x", 0, "gl\x84nzend", "").GetDetailsAsString(), "glänzend");
    SetLocaleDecimalSeparator(",");
    // 80.25 is exact as a float, so this shows that a half is rounded up.
    EXPECT_EQ(Colour("x", 80.25f, "", "").GetDetailsAsString(), "80,3 µm");
    SetLocaleDecimalSeparator("");
}

// A record read from file bytes puts every field where the file has it.
TEST(CoaterRecords, ReadFromStoredBytes) {
    unsigned char raw[485] = {};
    raw[0] = 0x78;                                          // GUID
    raw[16] = 4; std::memcpy(raw + 17, "Blau", 4);           // Bezeichnung
    raw[178] = 2; std::memcpy(raw + 179, "P7", 2);           // PulverID
    const float dicke = 60.5f;
    // Offset 259 is not aligned for a float, hence the copy by bytes.
    std::memcpy(raw + 259, &dicke, 4);
    raw[263] = ob_Rechteck;
    raw[264] = ot_anodisiert;
    const int32_t rgb = 0x00C0FFEE;
    std::memcpy(raw + 265, &rgb, 4);
    raw[269] = 0x99;                                        // FGrpGUID
    raw[285] = 2;                                           // a flag byte other than 0 or 1
    tStOberflaechenFarbe f;
    std::memcpy(&f, raw, sizeof raw);
    EXPECT_EQ(f.Bezeichnung.Str(), "Blau");
    EXPECT_EQ(f.PulverID.Str(), "P7");
    EXPECT_EQ(float(f.Dicke), 60.5f);
    EXPECT_EQ(f.Bezug, ob_Rechteck);
    EXPECT_EQ(f.Typ, ot_anodisiert);
    EXPECT_EQ(int32_t(f.RGB), 0x00C0FFEE);
    EXPECT_NE(f.Inaktiv, 0);
    unsigned char back[485];
    std::memcpy(back, &f, sizeof back);
    // Also covers bytes that no check above reads, and the flag must still be 2, not 1.
    EXPECT_EQ(std::memcmp(raw, back, sizeof raw), 0);

    tStOberflaechenBeschichter b;
    b.SetEndabzug(2.5f);
    b.SetEndabzugEloxal(-1.25f);
    EXPECT_EQ(b.GetEndAbzug(), 2.5f);
    EXPECT_EQ(b.GetEndAbzugEloxal(), -1.25f);
    unsigned char braw[151];
    std::memcpy(braw, &b, sizeof braw);
    float stored;
    std::memcpy(&stored, braw + 101, 4);
    // Setting the second value must not have overwritten the first.
    EXPECT_EQ(stored, 2.5f);
}

}  // namespace
}  // namespace quor
