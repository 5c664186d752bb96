/*
 * Checks the fixed-size supplier record down to single bytes, then the files that store it and its
 * sub-colours. A colour is reached by its index, which the record maps to one of several arrays;
 * its surface type is the index plus 100. Codes wider than one byte are split between such an
 * array and a table that the whole record shares. The record tests work on a zeroed record in
 * memory, the file tests in a temporary folder of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/Basics.h"
#include "base/Exception.h"
#include "suppliers/Supplier.Legacy.h"
#include "support/TempDir.h"

using namespace quor;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk, which the size and offset checks need. A file
// that can't be opened gives an empty string.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Clears the whole record, so a byte found set later was written by the call under test.
tStHersteller Zero() {
    tStHersteller r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    return r;
}

// Collects fatal reports instead of ending the test.
struct FatalCatcher {
    std::vector<std::string> reports;
    TFatalErrorHandler previous;
    FatalCatcher() {
        // The handler keeps a pointer to this object, so the catcher must stay where it is until
        // its destructor puts the previous handler back.
        previous = SetFatalErrorHandler(
            [this](const std::string& m, const std::string&, const std::exception*) { reports.push_back(m); });
    }
    ~FatalCatcher() { SetFatalErrorHandler(previous); }
};

// p must point into r itself; for a pointer to a copy the difference would mean nothing.
std::size_t Offset(const tStHersteller& r, const void* p) {
    return static_cast<std::size_t>(static_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(&r));
}

}  // namespace

// Each colour index lands in its range's array: the byte offset of the name entry, the extension,
// the RGB value and the code S byte, as the record layout places them.
TEST(LegacySupplierRecord, ColourRangesAddressTheirArrays) {
    tStHersteller r = Zero();
    struct Row {
        int32_t n;
        // Name entries are 35 bytes apart, extensions 16, RGB values 4 and code S bytes 1. The
        // ranges differ by field: names change arrays between colours 10 and 11, while extensions
        // run on from 16572 up to colour 60, which lies at 16572 + 59 * 16.
        std::size_t bez, ext, rgb, codeS;
    } rows[] = {
        {1, 330, 16572, 17538, 21964},          {10, 330 + 9 * 35, 16572 + 9 * 16, 17538 + 36, 21973},
        {11, 11622, 16572 + 160, 17538 + 40, 21974}, {60, 11622 + 49 * 35, 16572 + 59 * 16, 17538 + 236, 22023},
        {61, 2880, 4920, 5560, 22024},          {100, 2880 + 39 * 35, 4920 + 39 * 16, 5560 + 156, 22063},
        {101, 9100, 7500, 7300, 22064},         {150, 9100 + 49 * 35, 7500 + 49 * 16, 7300 + 196, 22113},
        {151, 23938, 22338, 22138, 25888},      {200, 23938 + 49 * 35, 22338 + 49 * 16, 22138 + 196, 25937},
        {201, 38031, 28431, 27231, 49731},      {500, 38031 + 299 * 35, 28431 + 299 * 16, 27231 + 299 * 4, 50030},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.n);
        EXPECT_EQ(Offset(r, &r.GetHerstColBez(row.n)), row.bez);
        tHerstCol c{};
        c.ext = TShortString<15>("x");
        c.colrgb = 0x123456;
        c.codeS = 0x2A;
        // Cleared for each row, so that bytes written for an earlier colour can't satisfy the
        // checks of this one.
        r = Zero();
        r.SetColor(row.n == 1 ? 2 : row.n, c);  // colour 1 is never written
        if (row.n == 1) {
            // Colour 2 was written in this round. Its extension starts at 16572 + 16 = 16588, so
            // the length byte of colour 1 at 16572 must still be 0.
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(&r)[row.ext], 0);
            continue;
        }
        const auto* b = reinterpret_cast<const uint8_t*>(&r);
        EXPECT_EQ(b[row.ext], 1) << "extension length byte";
        EXPECT_EQ(b[row.ext + 1], 'x');
        int32_t rgb;
        // Some offsets are odd, such as 27231 for colour 201, so the value is copied out and not
        // read through an int32_t pointer.
        std::memcpy(&rgb, b + row.rgb, 4);
        EXPECT_EQ(rgb, 0x123456);
        EXPECT_EQ(b[row.codeS], 0x2A);
    }
}

TEST(LegacySupplierRecord, ColorRoundTripAndTypes) {
    tStHersteller r = Zero();
    tHerstCol in{};
    in.bez = TShortString<30>("Weiss");
    in.bezkurz = TShortString<30>("WS");
    in.typ = tColNrTyp::ct_ral;
    in.codeS = 0x1234;
    in.codei = 0x0101;
    in.codei2 = 7;
    in.codea = -2;
    in.ext = TShortString<15>("-9016");
    in.preistyp = tColNrPreisTyp::ct_kg;
    in.colrgb = 0xF0F0F0;
    in.colrgbvalid = true;
    in.preisvars = 0x00030005;
    in.preise.MinBestellpreis = 12.5f;
    in.preise.Ruestkosten[2] = {3.5f, 4};
    // These indexes sit on both sides of the limits at 60 and 200, where prices end and the
    // price-variant sets shrink, plus the first and last colour that can be written.
    for (int32_t n : {2, 60, 61, 200, 201, 500}) {
        SCOPED_TRACE(n);
        r.SetColor(n, in);
        tHerstCol out;
        r.GetColor(n, out);
        // The unary plus passes a copy of the number, because the macro would otherwise bind a
        // reference to the field itself.
        EXPECT_EQ(+out.colnr, n);
        EXPECT_EQ(+out.oberfl.art, n + 100);
        EXPECT_EQ(out.bez.Str(), "Weiss");
        EXPECT_EQ(out.bezkurz.Str(), "WS");
        EXPECT_EQ(out.typ, tColNrTyp::ct_ral);
        EXPECT_EQ(+out.codeS, 0x1234);
        EXPECT_EQ(+out.codei, 0x0101);
        EXPECT_EQ(+out.codei2, 7);
        EXPECT_EQ(+out.codea, -2);
        EXPECT_EQ(out.ext.Str(), "-9016");
        EXPECT_EQ(out.preistyp, tColNrPreisTyp::ct_kg);
        EXPECT_EQ(+out.colrgb, 0xF0F0F0);
        EXPECT_TRUE(out.colrgbvalid);
        // Price-variant sets have 32 bits up to colour 200 and 16 above.
        EXPECT_EQ(+out.preisvars, n <= 200 ? 0x00030005 : 0x0005);
        // Prices exist only up to colour 60.
        EXPECT_EQ(+out.preise.MinBestellpreis, n <= 60 ? 12.5f : 0.f);
        EXPECT_EQ(+out.preise.Ruestkosten[2].MinStangen, n <= 60 ? 4 : 0);
        tHerstCol byType;
        // Type 102 must lead to colour 2, and the result must match the access by index in every
        // byte.
        r.GetColorByType(n + 100, byType);
        EXPECT_EQ(std::memcmp(&byType, &out, sizeof out), 0);
    }
    // The stored set-up step is bar count first, then price.
    const auto* step = reinterpret_cast<const uint8_t*>(&r) + 1280 + 64 * 1 + 4 + 6 * 2;  // colour 2, step 3
    int16_t bars;
    float price;
    // The step lies at 1280 + 64 + 4 + 12 = 1360: 64 bytes per colour, four bytes ahead of the
    // steps and six bytes per step.
    std::memcpy(&bars, step, 2);
    std::memcpy(&price, step + 2, 4);
    EXPECT_EQ(bars, 4);
    EXPECT_EQ(price, 3.5f);

    tHerstCol none;
    // Colour 1 and indexes outside the range give a colour of zero bytes only.
    for (int32_t n : {1, 0, 501, 9999}) {
        r.GetColor(n, none);
        const auto* b = reinterpret_cast<const uint8_t*>(&none);
        EXPECT_TRUE(std::all_of(b, b + sizeof none, [](uint8_t x) { return x == 0; })) << n;
    }
}

TEST(LegacySupplierRecord, CodeHighBytesStayPacked) {
    tStHersteller r = Zero();
    r.SetCodeS(150, 0x0102);
    r.SetCodeI(5, 0x0203);
    r.SetCodeA(7, 0x0304);
    // 0x0102 is split: the low byte 0x02 goes to the array at index 149, the high byte 0x01 to the
    // shared table. Colour 150 is the last one in this array, and 151 starts the next at index 0.
    EXPECT_EQ(r.fColCodeSLoByte[149], 0x02);
    EXPECT_EQ(r.fColCodes151LoByte[0], 0);
    r.SetCodeS(151, 0x0005);
    EXPECT_EQ(r.fColCodes151LoByte[0], 0x05);
    EXPECT_EQ(r.GetCodeS(150), 0x0102);
    EXPECT_EQ(r.GetCodeI(5), 0x0203);
    EXPECT_EQ(r.GetCodeA(7), 0x0304);
    // The table fills in the order of the calls. The code 0x0005 of colour 151 has no high byte
    // and takes no entry, so the third place still belongs to code A.
    EXPECT_EQ(r.fColCodeHiByteArray[0].CodeType, TColorCodeType::CodeS);
    EXPECT_EQ(r.fColCodeHiByteArray[2].CodeType, TColorCodeType::CodeA);

    // A zero high byte removes the entry and moves the rest forward.
    r.SetCodeS(150, 0x0002);
    EXPECT_EQ(r.GetCodeS(150), 0x0002);
    EXPECT_EQ(r.fColCodeHiByteArray[0].CodeType, TColorCodeType::CodeI);
    EXPECT_EQ(r.fColCodeHiByteArray[1].CodeType, TColorCodeType::CodeA);
    EXPECT_EQ(r.fColCodeHiByteArray[2].CodeType, TColorCodeType::undefined);
    // The entry has moved from the third place to the second, so the lookup can't depend on a
    // fixed place.
    EXPECT_EQ(r.GetCodeA(7), 0x0304);
    // Changing a code keeps its entry.
    r.SetCodeI(5, 0x0703);
    EXPECT_EQ(+r.fColCodeHiByteArray[0].CodeHiByte, 7);
    // Code S above 500 reads 0 and writes nothing.
    EXPECT_EQ(r.GetCodeS(600), 0);

    // A full table goes to the fatal hook.
    FatalCatcher fatal;
    // Colours 2 to 124 add 123 entries to the two present, which fills all 125 places without a
    // report. The next call needs a 126th.
    for (int i = 0; i < 123; ++i) r.SetCodeI2(2 + i, 0x0100);  // two entries are taken already
    EXPECT_TRUE(fatal.reports.empty());
    r.SetCodeI2(200, 0x0100);
    ASSERT_EQ(fatal.reports.size(), 1u);
    EXPECT_EQ(fatal.reports[0], "No free position found for color code.");
}

TEST(LegacySupplierRecord, IndexRangesAndFatalReports) {
    tStHersteller r = Zero();
    // Price versions run from 0 to 30 and colour indexes from 1 to 500. An index outside its range
    // throws here before anything is read or written.
    EXPECT_THROW(r.GetPreisVer(31), ERangeError);
    EXPECT_THROW(r.SetPreisstand(-1, 1.0), ERangeError);
    EXPECT_THROW(r.GetColPreisVars(501), ERangeError);
    EXPECT_THROW(r.GetFreeProfileColorsAvailable(0), ERangeError);
    EXPECT_THROW(r.SetCodeI(501, 1), ERangeError);

    r.SetPreisVer(15, 7);
    r.SetPreisVer(16, 8);
    r.SetPreisstand(30, 45000.5);
    // Versions 0 to 15 lie in the first array and 16 to 30 in a second one that counts from 0
    // again, so version 30 is found at index 14.
    EXPECT_EQ(+r.fPreisVer[15], 7);
    EXPECT_EQ(+r.fPreisVer16[0], 8);
    EXPECT_EQ(+r.fPreisstand16[14], 45000.5);
    // Clears from the given version upwards; version 15 just below it keeps its value.
    r.ClearPriceVersionsFrom(16);
    EXPECT_EQ(r.GetPreisVer(15), 7);
    EXPECT_EQ(r.GetPreisVer(16), 0);
    EXPECT_EQ(r.GetPreisstand(30), 0.0);

    EXPECT_TRUE(r.GetFreeProfileColorsAvailable(3));
    r.SetFreeProfileColorsAvailable(3, false);
    // The stored flag is the reverse of the property: 1 means not available, so a zeroed record
    // offers everything. The index counts from 1, which puts number 3 at place 2.
    EXPECT_EQ(r.fPreisvarFreieProfilfarbenNichtVerfuegbar[2], 1);
    EXPECT_FALSE(r.GetFreeProfileColorsAvailable(3));
    r.ClearFreeProfileColorsNotAvailable();
    EXPECT_TRUE(r.GetFreeProfileColorsAvailable(3));

    // Reading a code with a bad index reports to the fatal handler, whereas writing one above
    // threw ERangeError. The catcher therefore has to be in place before the call.
    FatalCatcher fatal;
    (void)r.GetCodeI(501);
    ASSERT_EQ(fatal.reports.size(), 1u);
    EXPECT_EQ(fatal.reports[0], "TStHersteller.GetHerstColBez: Color index (501) out of bounds.");
}

class LegacySupplierFile : public ::testing::Test {
protected:
    std::string Dir() const { return tmp.Path().string() + "/"; }
    static tStHersteller Supplier(const std::string& key, const std::string& name) {
        tStHersteller r = Zero();
        r.HKey = TShortString<3>(key);
        r.Bezeichnung = TShortString<26>(name);
        return r;
    }
    quor::test::TempDir tmp{"suppliers-legacy"};
};

TEST_F(LegacySupplierFile, OlderFormatIsZeroExtended) {
    // HERST50.DAT: 22,330-byte records become 51,031-byte records, the tail zero.
    std::string old;
    for (const char* key : {"ABC", "XYZ"}) {
        // The filler 0x5A differs from zero, so the copied part can be told from the added tail.
        // The key sits at the start as a length byte of 3 followed by its characters.
        std::string rec(22330, '\x5A');
        rec[0] = 3;
        std::memcpy(&rec[1], key, 3);
        old += rec;
    }
    tmp.Write("HERST50.DAT", old);
    {
        tFileHersteller f(Dir());
        f.IgnoreBackup = true;
        // Opening the folder is enough to convert the old file; the test calls no separate
        // conversion step.
        f.Open();
        EXPECT_EQ(f.GetSize(), 2);
        const tStHersteller* x = f.FindEntBuf("xyz", true);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->HKey.Str(), "XYZ");
        f.Close();
    }
    const std::string now = ReadAll(tmp / "HERST80.DAT");
    ASSERT_EQ(now.size(), 2u * 51031);
    for (int i = 0; i < 2; ++i) {
        const char* n = now.data() + i * 51031;
        EXPECT_EQ(std::memcmp(n, old.data() + i * 22330, 22330), 0);
        // The tail is 51031 - 22330 = 28701 bytes long in each record.
        EXPECT_TRUE(std::all_of(n + 22330, n + 51031, [](char c) { return c == 0; }));
    }
}

TEST_F(LegacySupplierFile, FindsAndReportsWithDisplayKeys) {
    tFileHersteller f(Dir());
    f.IgnoreBackup = true;
    f.CreateFile();
    f.OpenRW();
    for (const char* k : {"ABC", "\xFF\xFF\xFF", "MNO"}) {
        tStHersteller r = Supplier(k, "Name");
        f.SortinEnt(&r);
    }
    // Only the supplier part at the start of the text counts, so a whole article number finds its
    // supplier.
    EXPECT_EQ(f.GetEntStr(f.FindEnt("MNO 4711", true)), "MNO / Name");
    EXPECT_EQ(f.FindEnt("ZZZ", false), nullptr);
    try {
        // The literal is split because a hexadecimal escape takes in all digits that follow:
        // written in one piece, the 1 would become part of the last escape.
        f.FindEnt("\xFF\xFF\xFF" "1", true);  // present: no error
        f.FindEnt("QQQ", true);
        // Reached only if the search for QQQ threw nothing.
        FAIL() << "no not-found error";
    } catch (const EFindEntNotFoundFatal& e) {
        EXPECT_NE(std::string(e.what()).find("Hersteller \"QQQ\""), std::string::npos) << e.what();
    }
    EXPECT_EQ(tFileHersteller::GetSupplierKeyForDisplay("\xFF\xFF\xFF"), "QRV");
    TStEntInfo info;
    f.GetEntInfo(f.FindEnt("ABC", true), info);
    EXPECT_EQ(info.fields, 16448);
    EXPECT_EQ(info.description, "ABC");

    // The buffer is dropped when the file is opened again.
    EXPECT_NE(f.FindEntBuf("ABC", false), nullptr);
    tStHersteller late = Supplier("DEF", "Late");
    f.SortinEnt(&late);
    // The lookup above filled the buffer before DEF was sorted in, so the buffered search misses
    // the new record until the file is opened again.
    EXPECT_EQ(f.FindEntBuf("DEF", false), nullptr);
    f.OpenRW();
    EXPECT_NE(f.FindEntBuf("DEF", false), nullptr);
}

TEST_F(LegacySupplierFile, SubColoursSpreadOverRecordsAndAreDeleted) {
    tFileHerstellerSubcols f(Dir());
    f.IgnoreBackup = true;
    f.CreateFile();
    f.OpenRW();
    auto sub = [](int16_t type, const std::string& code) {
        TStHerstellerSubCol s{};
        std::memset(static_cast<void*>(&s), 0, sizeof s);
        s.o.art = type;
        s.o.Setbez(tStKey(code));
        s.rgb = type;
        return s;
    };
    // 101 sub-colours of one supplier take two records.
    TSubColorPositionInFile last;
    // Odd numbers get type 103 and even ones 102. A record has 100 slots, so S101 opens a second
    // one.
    for (int i = 1; i <= 101; ++i) last = f.AddSubColor(sub(static_cast<int16_t>(102 + i % 2), "S" + std::to_string(i)), "ABC");
    f.AddSubColor(sub(102, "other"), "XYZ");
    EXPECT_EQ(f.GetSize(), 3);
    // Both parts of a position count from 1.
    EXPECT_EQ(last.IndexSubColorList, 2);
    EXPECT_EQ(last.IndexSubColor, 1);

    // Neither the code nor the supplier key depends on upper or lower case. A search without a
    // match gives a zeroed sub-colour, as the next check shows.
    EXPECT_EQ(f.GetSubColor("s101", "abc").o.art, 102 + 101 % 2);
    EXPECT_EQ(f.GetSubColor("other", "ABC").o.art, 0);  // another supplier's
    EXPECT_EQ(f.GetSubColorListByMainColor("ABC", 2)->size(), 50u);  // even i: type 102
    auto pos = f.GetSubColorPosition(sub(103, "S7"), "ABC");
    EXPECT_EQ(pos.IndexSubColorList, 1);
    EXPECT_EQ(pos.IndexSubColor, 7);

    tFileHersteller suppliers(Dir());
    // This call takes the surface type 102, where the list above took the colour index 2; both
    // give the 50 even numbers from S2 to S100.
    auto list = suppliers.FindSubColsBuf("ABC", 102, &f);
    EXPECT_EQ(list->size(), 50u);
    EXPECT_EQ(list->ToString().substr(0, 11), "S2, S4, S6,");

    // Deleting the only slot of the second record deletes that record.
    EXPECT_EQ(f.ExtractSubColor(last).o.bez().Str(), "S101");
    // The first record of ABC and the one of XYZ remain.
    EXPECT_EQ(f.GetSize(), 2);
    f.DeleteSubColor(sub(103, "S7"), "ABC");
    EXPECT_EQ(f.GetSubColor("S7", "ABC").o.art, 0);
    // S8 is still in slot 8 after S7 was deleted: the slots behind a deleted one don't move up, so
    // positions already handed out within the record stay valid.
    EXPECT_EQ(f.ReadSubColor({1, 8}).o.bez().Str(), "S8");
    EXPECT_THROW(f.ReadSubColor({1, 101}), ERangeError);
}
