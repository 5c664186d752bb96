// The article record's byte image and the text helper that fills its fixed fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "articles/Kfm.Text.h"
#include "articles/st_kfm.types.h"

using namespace quor;

namespace {

// A tStKey holds 16 bytes of text, and the cases lie around that limit. Thirteen digits and one
// three-byte character fill it exactly, so a second such character is dropped whole. A lone \x84
// is not valid UTF-8, so that text is cut by plain byte count.
TEST(StoreFieldText, CutsUtf8AtCharacterBoundaries) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"ABC 12345", "ABC 12345"},
        {"12345678901234567", "1234567890123456"},
        {"123456789012345\xC3\xA4", "123456789012345"},          // ä would straddle byte 16
        {"12345678901234\xC3\xA4x", "12345678901234\xC3\xA4"},   // ä fits exactly
        {"1234567890123\xE2\x82\xAC\xE2\x82\xAC", "1234567890123\xE2\x82\xAC"},
        {"123456789012345\x84z", "123456789012345\x84"},        // single-byte OEM text stays bytes
        {"", ""},
    };
    for (const auto& c : cases) {
        tStKey k;
        StoreFieldText(k, c.in);
        EXPECT_EQ(k.Str(), c.out) << c.in;
    }
}

// A fully set record, every field a distinct value, against its byte image.
TEST(KfmRecord, GoldenByteImage) {
    // The golden image is zero wherever nothing is put, so NewKfmRecord must deliver zeros in
    // every byte not set below.
    tStKfm r = NewKfmRecord();
    StoreFieldText(r.Nummer, "ABC 4711");
    StoreFieldText(r.Waehr, "EUR");
    r.Gewicht = 1.5f;
    r.KfmKlasse = tKfmKlasse::Profil;
    StoreFieldText(r.NummerAlias, "Ä-4711");
    StoreFieldText(r.BezeichnungLang, "Rahmen");
    r.Teilart = taHilfsprofil;
    StoreFieldText(r.PreisKlasse, "PK1");
    r.GrundVE = 2.0f;
    StoreFieldText(r.Schalen[1], "S1");
    StoreFieldText(r.Schalen[2], "S2");
    StoreFieldText(r.Steg[1], "T1");
    StoreFieldText(r.Steg[2], "T2");
    r.Abwicklung = 0x0102;
    r.Sichtflaeche = -2;
    r.optiStablaenge[3] = 6000.0f;
    r.CADNR = 0x01020304;
    r.Ober[2].sichtflaeche = 0x0A0B;
    r.Zeit[10].ZeitIndex = 9;
    r.Zeit[10].MinM = 0.5f;
    r.geloescht = 1;
    r.PBZP.P[63] = 0xEE;
    r.HolzArt = 108;
    r.Material = km_PTSteg;
    r.isUTF8 = 1;
    r.VCS.revisionserver = 7;
    r.VCS.status = vs_committed;
    r.VCScad.revisionlocal = -1;
    r.ArtikelKennzeichnung = ak_reaktivierterArtikel;
    StoreFieldText(r.steg34[4], "T4");
    r.StegAnzahl[4] = 4;
    r.Flag = KfmFlagInternal;
    r.Bereiche = 0x80;
    r.TechDrehpunktUnten.valid = 1;
    r.SetArticleOption = tSetArticleOption::OnlyInSet;
    r.MirroredInReports = 1;
    r.reserve[16] = 0x5A;

    // 708 bytes run up to and including reserve[16], which lies at offset 707.
    unsigned char golden[708] = {};
    // Copies exactly the bytes of the string, without a terminating zero. Values with zero bytes
    // need a std::string with an explicit length, because a bare literal would end at the first of
    // them.
    auto put = [&](std::size_t off, std::string bytes) { std::memcpy(golden + off, bytes.data(), bytes.size()); };
    // Text fields start with a length byte. The literal is split because A, B and C are hex digits
    // and would otherwise be read as part of the \x08 escape.
    put(0, "\x08" "ABC 4711");
    put(17, "\x03" "EUR");
    // 1.5f is 0x3FC00000, stored low byte first. Offset 21 is not a multiple of four, so the
    // record is packed without alignment gaps here.
    put(21, std::string("\x00\x00\xC0\x3F", 4));
    put(25, "\x01");
    // The length counts bytes, not characters: Ä takes two in UTF-8, which makes 7 for six
    // characters.
    put(26, "\x07\xC3\x84-4711");
    put(53, "\x06" "Rahmen");
    put(114, "\x1C");
    put(115, "\x03" "PK1");
    put(132, std::string("\x00\x00\x00\x40", 4));
    put(136, "\x02S1");
    put(153, "\x02S2");
    put(170, "\x02T1");
    put(187, "\x02T2");
    put(204, "\x02\x01");
    // -2 as a 16-bit two's complement number, low byte first.
    put(206, "\xFE\xFF");
    put(220, std::string("\x00\x80\xBB\x45", 4));
    put(228, "\x04\x03\x02\x01");
    put(240, "\x0B\x0A");
    put(324, "\x09");
    put(329, std::string("\x00\x00\x00\x3F", 4));
    put(333, "\x01");
    put(401, "\xEE");
    put(509, "\x6C");
    put(518, "\x08");
    put(545, "\x01");
    put(556, "\x07");
    put(564, "\x05");
    put(576, "\xFF\xFF\xFF\xFF");
    put(587, "\x06");
    put(623, "\x02T4");
    put(647, "\x04");
    put(648, "\x01");
    put(649, "\x80");
    put(681, "\x01");
    put(684, "\x02");
    put(690, "\x01");
    put(707, "\x5A");
    EXPECT_EQ(std::memcmp(&r, golden, sizeof golden), 0);
    // The comparison above only says whether the images match; this loop reports the offset of
    // each differing byte, which leads to the field that moved.
    for (std::size_t i = 0; i < sizeof golden; ++i)
        if (reinterpret_cast<const unsigned char*>(&r)[i] != golden[i]) ADD_FAILURE() << "byte " << i;
}

}  // namespace
