/*
 * Converts supplier data between the old record files HERST60.DAT, HERST80.DAT and HERSBCOL.DAT
 * and supplier.xml, and checks the outcome in both directions. Helpers fill records with known
 * bytes and write them to a temporary folder; the tests then open a TSupplierXMLFile there, or
 * call TSupplierConverter directly, and compare the resulting files by name and content. The
 * installed conversion steps, the status provider and the file-switch hooks are shared by the
 * whole process, so they are either reset after use or set in a forked child. Such a child ends
 * with _exit at a chosen point, and the parent opens the folder it left behind.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "LegacySupplierFiles.h"
#include "base/Exception.h"
#include "masterdata/StammConvertStatus.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/Streams.h"
#include "suppliers/Supplier.Legacy.h"
#include "suppliers/SupplierConverter.h"
#include "suppliers/SupplierXMLFile.h"
#include "support/TempDir.h"

using namespace quor;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk, which the byte-for-byte comparisons depend on.
// A file that cannot be opened yields an empty string, not an error.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();  // in blocks: a character at a time costs seconds for the 19 MB fixture
    return all.str();
}

// A supplier record with every field the converter carries set, and nothing else.
tStHersteller FullRecord(const std::string& key) {
    tStHersteller r;
    // The record is later compared byte by byte, so bytes that no assignment below touches must
    // have a known value too.
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.HKey = TShortString<3>(key);
    r.KurzName = TShortString<16>("Kurz");
    r.Bezeichnung = TShortString<26>("Beschreibung");
    r.StmVer = 42;
    r.Ablauf = 46000.5;
    r.Waehr = TShortString<3>("EUR");
    r.IstZusatz = 1;
    r.cadpath = TShortString<200>("C:\\CAD\\ABC");
    r.Alternativ = 1;
    r.HerstBVT = TShortString<60>("BVT-Name");
    r.Lieferant = 7;
    r.MainLanguage = 2;
    r.needhigherversion = 1;
    r.zweifarbreihenfolge = 1;
    r.GrundspannlagenGueltig = 1;
    r.IsUTF8 = 1;
    r.NurHerstellerfarben = 1;
    r.StdBeschlFarbenAnzeigen = 1;
    r.Farbschluessel = TShortString<20>("FK");
    r.KeineHalbschalen = 1;
    r.IstBeschlaghersteller = 1;
    r.IstGlashersteller = 1;
    r.UseFixedHardwareColorList = 1;
    r.EliminateLeadingZero = 1;
    r.NichtAnzeigen = 1;
    r.TuerbeschNurAlsTechnischWie = 1;
    r.BestellnummerMitFarbbez = 1;
    r.preisvar = 3;
    r.PreisVarBez = TShortString<5>("Exp");
    // Price variants run from 0 to 30 with a distinct value each, so a shifted index shows up.
    // Variant 3 gets price version 103, price level 45003, category 3 and no free profile colours,
    // since 3 % 3 is 0.
    for (int v = 0; v <= 30; ++v) {
        r.SetPreisVer(v, 100 + v);
        r.SetPreisstand(v, 45000 + v);
        const int16_t cat = static_cast<int16_t>(v % 4);
        // The categories are laid out as consecutive 16-bit values, so variant v starts at byte 2
        // * v; variant 5 is written at bytes 10 and 11.
        std::memcpy(reinterpret_cast<uint8_t*>(&r.GruppPreisklassen) + 2 * v, &cat, 2);
        if (v >= 1) r.SetFreeProfileColorsAvailable(v, v % 3 != 0);
    }
    // First and last places are filled to catch counting errors: the record counts from 0 and the
    // supplier from 1, so TVerbVars[9] is read back as connection 10 and Herstellervariablen[19]
    // as variable 20.
    r.EckverbVars[0] = TShortString<25>("Eck1");
    r.TVerbVars[0] = TShortString<25>("T1");
    r.TVerbVars[9] = TShortString<25>("T10");
    r.Herstellervariablen[0] = TShortString<25>("Var1");
    r.Herstellervariablen[19] = TShortString<25>("Var20");
    // The first 1200 combinations fill one array and number 1201 goes to the second, so the
    // conversion has to carry on across the border between them.
    for (int i = 0; i < 1201; ++i) {
        TZweiFarbKombi& k = i < 1200 ? r.zweifarbkombis[i] : r.zweifarbkombis2[0];
        // The inside colour stays between 2 and 201, because 0 would mark the entry as empty. The
        // triples repeat after 200 entries, so entry 1200 is {2, 3, 4} like entry 0, and the
        // expected count of 1201 also shows that duplicates are kept.
        k = {static_cast<uint8_t>(2 + i % 200), static_cast<uint8_t>(3 + i % 100), static_cast<uint8_t>(4 + i % 50)};
    }
    // The numbers lie on both sides of 60 and 200, where the prices and the variant bits set below
    // change. Colour 2 of the record appears as colour 102 in the supplier, and colour 60 as 160.
    for (int n : {2, 60, 61, 150, 200, 201, 500}) {
        tHerstCol c{};
        c.bez = TShortString<30>("Farbe " + std::to_string(n));
        c.bezkurz = TShortString<30>("F" + std::to_string(n));
        c.typ = tColNrTyp::ct_ral;
        c.codeS = static_cast<int16_t>(n);
        c.codei = 0x0102;
        c.codei2 = 3;
        c.codea = 4;
        c.ext = TShortString<15>("-" + std::to_string(n));
        c.colrgb = 0x102030 + n;
        c.colrgbvalid = true;
        c.preistyp = tColNrPreisTyp::ct_qm;
        c.preisvars = n <= 200 ? 0x00050003 : 0x0003;
        c.preise.MinBestellpreis = n <= 60 ? 9.5f : 0.f;
        if (n <= 60) c.preise.Ruestkosten[0] = {1.5f, 2};
        r.SetColor(n, c);
    }
    return r;
}

// Builds one sub-colour entry; type is the supplier's colour number it belongs to, so two slots of
// type 102 become two sub-colours of colour 102. Zeroing first gives the unset bytes a known value
// in the file.
TStHerstellerSubCol Slot(int16_t type, const std::string& code, int32_t rgb) {
    TStHerstellerSubCol s;
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    s.o.art = type;
    s.o.Setbez(tStKey(code));
    s.rgb = rgb;
    s.rgbvalid = 1;
    return s;
}

// Gives each test its own folder and an installed converter, so that opening a TSupplierXMLFile on
// legacy files converts them. Googletest builds a new fixture object for each test, hence a new
// TempDir as well.
class SupplierConverting : public ::testing::Test {
protected:
    void SetUp() override { InstallSupplierConverter(); }
    // The installed steps outlive the fixture object; an empty conversion takes them out again, so
    // that later tests in this process do not convert by surprise.
    void TearDown() override { SetSupplierFileConversion({}); }
    std::string Dir() const { return tmp.Path().string() + "/"; }
    void WriteLegacy(const std::vector<tStHersteller>& recs, const std::vector<TStHerstellerSubCol>& subColors,
                     const std::string& key) {
        test::WriteLegacySupplierFiles(Dir(), recs, subColors, key);
    }
    quor::test::TempDir tmp{"suppliers-convert"};
};

}  // namespace

// HERST80.DAT becomes supplier.xml on first opening; written back for an older program, every
// record byte and every sub-colour slot comes back as it was.
TEST_F(SupplierConverting, Herst80ToXmlAndBackIsByteIdentical) {
    const tStHersteller original = FullRecord("ABC");
    WriteLegacy({original, FullRecord("XYZ")}, {Slot(102, "S1", 1), Slot(102, "S2", 2), Slot(160, "S3", 3)}, "ABC");
    // Read before the first opening, so that the comparison at the end is against the bytes as the
    // helper wrote them.
    const std::string subcolsBefore = ReadAll(tmp / "HERSBCOL.DAT");
    {
        auto file = TStammXmlBaseFile::Make<TSupplierXMLFile>(Dir());
        file->SetIgnoreBackup(true);
        file->Open();
        ASSERT_EQ(file->GetSize(), 2);
        // The lookup ignores case, so "abc" finds "ABC". With true a missing key throws instead of
        // returning null, which is why the result is used without a check.
        ISupplier s = file->GetSupplier("abc", true);
        EXPECT_EQ(s->GetShortName(), "Kurz");
        EXPECT_TRUE(s->GetIsStandalone());
        EXPECT_TRUE(s->GetIsCustomSupplier());
        EXPECT_EQ(s->GetCurrentPriceVariant(), 3);
        EXPECT_EQ(s->Colors().GetCount(), 7);
        EXPECT_EQ(s->Colors().GetColor(102)->GetSubColorList().Count(), 2);
        EXPECT_EQ(s->Colors().GetColor(160)->GetSubColorList().Count(), 1);
        EXPECT_EQ(s->DualColorCombinations().Count(), 1201);
        EXPECT_EQ(s->Variables().GetVariable(20), "Var20");
        EXPECT_EQ(s->Connections().GetTConnection(10).Str(), "T10");
        EXPECT_FALSE(s->GetVariantData(3)->FreeProfileColorsAvailable);
        file->Close();
    }
    EXPECT_TRUE(fs::exists(tmp / "supplier.xml"));
    EXPECT_TRUE(fs::exists(tmp / "HERST80.DAT.tStHersteller"));
    EXPECT_FALSE(fs::exists(tmp / "HERST80.DAT"));
    // Moving the file away makes sure that the HERSBCOL.DAT compared at the end was written by the
    // way back and is not the one left from the start.
    fs::rename(tmp / "HERSBCOL.DAT", tmp / "HERSBCOL.before");

    {
        // The copy for an older program: HERST80.DAT and HERSBCOL.DAT beside supplier.xml.
        auto file = TStammXmlBaseFile::Make<TSupplierXMLFile>(Dir());
        ASSERT_TRUE(file->CreatePrevStmfileFormat());
    }
    EXPECT_TRUE(fs::exists(tmp / "supplier.xml"));
    tFileHersteller back(Dir());
    back.Open();
    ASSERT_EQ(back.GetSize(), 2);
    tStHersteller rec;
    // Entries count from 1, and ABC was written first, so this is the counterpart of original.
    back.ReadEnt(1, &rec);
    back.Close();
    const auto* a = reinterpret_cast<const uint8_t*>(&original);
    const auto* b = reinterpret_cast<const uint8_t*>(&rec);
    // A loop instead of one memcmp, because the offset of the first difference tells which field
    // was not carried over. It stops there, as one wrong length would otherwise report a long run
    // of bytes.
    for (std::size_t i = 0; i < sizeof rec; ++i)
        if (a[i] != b[i]) {
            ADD_FAILURE() << "first difference at byte " << i;
            break;
        }
    EXPECT_EQ(ReadAll(tmp / "HERSBCOL.DAT"), subcolsBefore);
}

// Starts from HERST60.DAT alone, so one Open has to run both steps, first to HERST80.DAT and then
// to supplier.xml.
TEST_F(SupplierConverting, OnlyHerst60UpgradesInTwoStepsWithBackups) {
    std::string rec(31963, '\0');
    // Strings are stored as a length byte followed by the characters: 3 and "ABC" from byte 0 for
    // the key, 4 and "Name" from byte 21 for the description.
    rec[0] = 3;
    std::memcpy(&rec[1], "ABC", 3);
    rec[21] = 4;
    std::memcpy(&rec[22], "Name", 4);
    {
        std::ofstream out(tmp / "HERST60.DAT", std::ios::binary);
        out << rec;
    }
    auto file = TStammXmlBaseFile::Make<TSupplierXMLFile>(Dir());
    file->SetIgnoreBackup(true);
    file->Open();
    ASSERT_EQ(file->GetSize(), 1);
    EXPECT_EQ(file->GetSupplier("ABC", true)->GetDescription(), "Name");
    file->Close();
    EXPECT_TRUE(fs::exists(tmp / "HERST60.DAT.tStHersteller60"));
    // HERST80.DAT was not there at the start, so its renamed copy proves that the step in between
    // really wrote one.
    EXPECT_TRUE(fs::exists(tmp / "HERST80.DAT.tStHersteller"));
    EXPECT_FALSE(fs::exists(tmp / "HERST60.DAT"));
    EXPECT_FALSE(fs::exists(tmp / "HERST80.DAT"));
    EXPECT_EQ(ReadAll(tmp / "HERST60.DAT.tStHersteller60"), rec);
}

namespace {

// Exit code for a child that reached its intended point. It differs from the 0 of a child that ran
// through, so the parent can tell the two apart.
constexpr int kDied = 42;

// Ends the process when the conversion of record number `dieAt` (0-based) begins.
class DyingStatus : public IStammConvertStatus {
public:
    explicit DyingStatus(int32_t dieAt) : dieAt_(dieAt) {}
    void SetText2(const std::string&) override {}
    void SetRange(int32_t, int32_t) override {}
    void SetPosition(int32_t Position) override {
        // _exit runs no destructors and flushes no streams, so the folder is left much as a killed
        // program would leave it; exit or an exception would let open files finish tidily.
        if (Position == dieAt_) _exit(kDied);
    }
    void Show() override {}

private:
    int32_t dieAt_;
};

class DyingStatusProvider : public IStammConvertStatusProvider {
public:
    explicit DyingStatusProvider(int32_t dieAt) : dieAt_(dieAt) {}
    // A new status object is made for each request but with the same dieAt, so the first
    // conversion to report that position ends the process.
    std::unique_ptr<IStammConvertStatus> CreateConvertStatus() override {
        return std::make_unique<DyingStatus>(dieAt_);
    }
    void ProcessMessages() override {}

private:
    int32_t dieAt_;
};

}  // namespace

// The upgrade of a supplier folder (HERST60.DAT to HERST80.DAT to supplier.xml) dies at one point
// of its run; the next open, in a new process, finds every supplier of HERST60.DAT.
TEST_F(SupplierConverting, UpgradeKilledHalfWayFindsEverySupplierAtTheNextOpen) {
    constexpr int32_t n = 600;
    // Makes unique three-character keys from the number: 0 gives "A00", 188 gives "B88" and 599
    // gives "F99".
    auto keyOf = [](int32_t k) {
        return std::string(1, static_cast<char>('A' + k / 100)) + std::to_string(k / 10 % 10) + std::to_string(k % 10);
    };
    std::string old;
    for (int32_t k = 0; k < n; ++k) {
        std::string rec(31963, '\0');
        const std::string key = keyOf(k), name = "Lieferant " + key;
        rec[0] = 3;
        std::memcpy(&rec[1], key.data(), 3);
        // The length byte must match the text: "Lieferant B88" has 13 characters.
        rec[21] = static_cast<char>(name.size());
        std::memcpy(&rec[22], name.data(), name.size());
        old += rec;
    }
    // Each place needs its own way to stop: the status provider for a record of HERST60.DAT, the
    // return of the first step for a finished HERST80.DAT, and the converter's callback for a
    // supplier. The index has no meaning for Herst80Done.
    enum class At { RecordOfHerst60, Herst80Done, SupplierOfXml };
    const struct Case {
        const char* name;
        At at;
        int32_t index;
    } cases[] = {
        {"at the first record of HERST60.DAT", At::RecordOfHerst60, 0},
        {"at record 188 of HERST60.DAT", At::RecordOfHerst60, 188},
        {"at the last record of HERST60.DAT", At::RecordOfHerst60, n - 1},
        {"after HERST80.DAT is written", At::Herst80Done, 0},
        {"at supplier 300 of supplier.xml", At::SupplierOfXml, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files left by the case before would let the next open find a finished upgrade, so each
        // case starts from HERST60.DAT alone.
        for (auto& e : fs::directory_iterator(tmp.Path())) fs::remove_all(e.path());
        {
            // The inner block closes the stream before the fork, so the child finds the whole file
            // on disk and inherits no unwritten buffer.
            std::ofstream out(tmp / "HERST60.DAT", std::ios::binary);
            out << old;
        }
        // The child works on its own copy of the memory, so the provider and steps it sets do not
        // reach the parent, which keeps the converter installed by SetUp.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (c.at == At::RecordOfHerst60) SetStammConvertStatusProvider(std::make_shared<DyingStatusProvider>(c.index));
            TSupplierFileConversion steps;
            steps.ApplyPreviousUpgrades = [&](const std::string& aFolder) {
                const bool done = TSupplierConverter().ApplyPreviousUpgrades(aFolder);
                // At this point the first step has returned, but its caller has not yet seen the
                // result.
                if (c.at == At::Herst80Done) _exit(kDied);
                return done;
            };
            steps.ConvertStammFileToXml = [&](TSupplierXMLFile& aTarget, const std::string& aFolder) {
                TSupplierConverter converter;
                int32_t count = 0;
                converter.OnSupplierConverted = [&](tStHersteller&, const ISupplier&, tFileHersteller&,
                                                    tFileHerstellerSubcols&, bool&) {
                    // The count is taken before it is raised, so index 300 stops at the 301st
                    // supplier. In the other cases the left side is false and nothing is counted.
                    if (c.at == At::SupplierOfXml && count++ == c.index) _exit(kDied);
                };
                return converter.ConvertStammFileToXml(aTarget, aFolder);
            };
            SetSupplierFileConversion(std::move(steps));
            auto file = TStammXmlBaseFile::Make<TSupplierXMLFile>(Dir());
            file->SetIgnoreBackup(true);
            file->Open();
            // Reached only when the intended point was missed; the parent then sees 0 instead of
            // kDied and fails. The child must end here, or it would go on as a second test run.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), kDied) << "the child died at its point";

        auto file = TStammXmlBaseFile::Make<TSupplierXMLFile>(Dir());
        file->SetIgnoreBackup(true);
        file->Open();
        EXPECT_EQ(file->GetSize(), n);
        int32_t found = 0;
        for (int32_t k = 0; k < n; ++k) {
            // With false a missing key gives null, so the loop counts on and reports one total
            // instead of stopping at the first gap.
            ISupplier s = file->GetSupplier(keyOf(k), false);
            if (s && s->GetDescription() == "Lieferant " + keyOf(k)) ++found;
        }
        EXPECT_EQ(found, n) << "suppliers found by key with their names";
        file->Close();
        // The older files are kept, each whole.
        EXPECT_TRUE(ReadAll(tmp / "HERST60.DAT.tStHersteller60") == old);
        // A HERST80.DAT record takes 51031 bytes, so 600 of them make 30,618,600; a file cut short
        // by the killed run would be smaller.
        EXPECT_EQ(fs::file_size(tmp / "HERST80.DAT.tStHersteller"), static_cast<uintmax_t>(n) * 51031);
    }
}

TEST(SupplierConverter, FieldRulesBothWays) {
    // Trimmed key, the independent supplier's currency, flags.
    tStHersteller r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.HKey = TShortString<3>("AB ");
    r.Waehr = TShortString<3>("CHF");
    r.zweifarbkombis[0] = {0, 5, 6};  // empty: inside colour 0
    r.zweifarbkombis[1] = {1, 5, 6};
    tFileHersteller none("/nonexistent/");
    ISupplier s = TSupplierConverter::RecordToSupplier(r, none, nullptr);
    EXPECT_EQ(s->GetKey(), "AB");
    EXPECT_EQ(s->GetCurrency(), "CHF");
    EXPECT_EQ(s->DualColorCombinations().Count(), 1);
    // The empty first entry is dropped, so index 0 is the record's second one. Its inside colour 1
    // becomes supplier colour 101, an offset of 100.
    EXPECT_EQ(s->DualColorCombinations()[0]->ColorInside, 101);
    EXPECT_EQ(s->Colors().GetCount(), 0);  // colours without a name are skipped
    // The record still holds "CHF", but for the key of three 0xFF bytes the currency is left out,
    // unlike for "AB" above.
    r.HKey = TShortString<3>("\xFF\xFF\xFF");
    EXPECT_EQ(TSupplierConverter::RecordToSupplier(r, none, nullptr)->GetCurrency(), "");

    quor::test::TempDir tmp{"suppliers-convert-rules"};
    // The way back also takes the sub-colour file, so an empty one is created and opened for
    // writing before the first call.
    tFileHerstellerSubcols subcols(tmp.Path().string() + "/");
    subcols.IgnoreBackup = true;
    subcols.CreateFile();
    subcols.OpenRW();
    TSupplier x;
    x.SetKey("ABC");
    x.SetIsCustomSupplier(true);  // the custom flag alone is not IstZusatz
    tStHersteller back;
    TSupplierConverter::SupplierToRecord(x, back, subcols);
    EXPECT_EQ(back.IstZusatz, 0);
    x.SetIsStandalone(true);
    TSupplierConverter::SupplierToRecord(x, back, subcols);
    EXPECT_EQ(back.IstZusatz, 1);

    // 256 is one above the largest value of a byte; it is refused with ERangeError and not cut
    // down to fit.
    x.SetCurrentPriceVariant(256);
    EXPECT_THROW(TSupplierConverter::SupplierToRecord(x, back, subcols), ERangeError);
    // Back to a valid value, so that the next error can only come from the variable. The record
    // has room for 20 of them, so number 21 does not fit.
    x.SetCurrentPriceVariant(1);
    x.Variables().SetVariable(21, "too far");
    EXPECT_THROW(TSupplierConverter::SupplierToRecord(x, back, subcols), ERangeError);
}

TEST_F(SupplierConverting, DowngradeForVersion8MovesSupplierXmlAside) {
    WriteLegacy({FullRecord("ABC")}, {}, "ABC");
    auto file = TStammXmlBaseFile::Make<TSupplierXMLFile>(Dir());
    file->SetIgnoreBackup(true);
    // This call already converts the legacy files, so supplier.xml exists when the downgrade
    // starts and HERST80.DAT has been moved away. Finding HERST80.DAT afterwards shows that the
    // downgrade wrote it.
    ASSERT_TRUE(file->FileExists());
    ASSERT_TRUE(file->Downgrade(8, 2, 0, 0));
    EXPECT_TRUE(fs::exists(tmp / "HERST80.DAT"));
    EXPECT_TRUE(fs::exists(tmp / "HERSBCOL.DAT"));
    EXPECT_TRUE(fs::exists(tmp / "supplier.xml.CURRENT"));
}

// Without supplier.xml the conversion answers false instead of throwing, and leaves no empty
// HERST80.DAT that could pass for a folder without suppliers.
TEST(SupplierConverter, MissingXmlWritesNothing) {
    quor::test::TempDir tmp{"suppliers-convert-missing"};
    auto file = TStammXmlBaseFile::Make<TSupplierXMLFile>(tmp.Path().string() + "/");
    EXPECT_FALSE(TSupplierConverter().ConvertXmlToStammFile(*file));
    EXPECT_FALSE(fs::exists(tmp / "HERST80.DAT"));
}

namespace {

// Supplier.xml with the given suppliers beside old legacy files of one other supplier.
void WriteXmlBesideOldFiles(const std::string& dir, const std::vector<ISupplier>& suppliers) {
    // The XML file is finished and closed before the legacy files are written. These hold the key
    // "OLD", so a single read tells whether a conversion replaced them.
    auto xml = TStammXmlBaseFile::Make<TSupplierXMLFile>(dir);
    xml->SetIgnoreBackup(true);
    xml->CreateFile();
    for (const auto& s : suppliers) xml->AddEnt(s);
    xml->Close();
    test::WriteLegacySupplierFiles(dir, {FullRecord("OLD")}, {Slot(102, "S1", 1)}, "OLD");
}

// Colour 150 with sub-colour W1 differs from slot S1 of colour 102 in the old files, so a
// rewritten HERSBCOL.DAT cannot equal the old one by chance.
ISupplier SupplierWithSubColor(const std::string& key) {
    auto s = std::make_shared<TSupplier>();
    s->SetKey(key);
    auto color = std::make_shared<TSupplierColor>();
    color->SetDescription("Weiss");
    auto sub = std::make_shared<TSupplierSubColor>();
    sub->SetColorName("W1");
    color->GetSubColorList().Add(sub);
    s->Colors().SetColor(150, color);
    return s;
}

// Directory order is unspecified, so the names are sorted; comparing the whole list also reveals
// temporary files or kept copies left behind.
std::vector<std::string> FileNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A range error half way through (the second supplier's variable 21) leaves HERST80.DAT and
// HERSBCOL.DAT byte for byte as they were, and no half-written file beside them; without the
// error both are replaced.
TEST(SupplierConverter, ErrorHalfWayKeepsTheOldLegacyFiles) {
    const std::vector<std::string> files{"HERSBCOL.DAT", "HERST80.DAT", "supplier.xml"};
    // The run without the error is the counter-check: it shows that the same input does change
    // both files when nothing stops it.
    for (bool withError : {true, false}) {
        quor::test::TempDir tmp{"suppliers-convert-error"};
        const std::string dir = tmp.Path().string() + "/";
        auto bad = std::make_shared<TSupplier>();
        bad->SetKey("XYZ");
        if (withError) bad->Variables().SetVariable(21, "too far");
        // The faulty supplier comes second, so the first one with its sub-colour has already been
        // converted when the error is thrown.
        WriteXmlBesideOldFiles(dir, {SupplierWithSubColor("ABC"), bad});
        const std::string herstBefore = ReadAll(tmp / "HERST80.DAT");
        const std::string subcolsBefore = ReadAll(tmp / "HERSBCOL.DAT");
        ASSERT_EQ(herstBefore.size(), sizeof(tStHersteller));

        auto xml = TStammXmlBaseFile::Make<TSupplierXMLFile>(dir);
        if (withError) {
            EXPECT_THROW(TSupplierConverter().ConvertXmlToStammFile(*xml), ERangeError);
            EXPECT_EQ(ReadAll(tmp / "HERST80.DAT"), herstBefore);
            EXPECT_EQ(ReadAll(tmp / "HERSBCOL.DAT"), subcolsBefore);
        } else {
            EXPECT_TRUE(TSupplierConverter().ConvertXmlToStammFile(*xml));
            tFileHersteller back(dir);
            back.Open();
            ASSERT_EQ(back.GetSize(), 2);
            tStHersteller rec;
            back.ReadEnt(1, &rec);
            EXPECT_EQ(rec.HKey.Str(), "ABC");
            back.Close();
            EXPECT_NE(ReadAll(tmp / "HERSBCOL.DAT"), subcolsBefore);
        }
        EXPECT_EQ(FileNames(tmp.Path()), files);
    }
}

// The pair's switch cut off half way: the program ended with HERSBCOL.DAT new and HERST80.DAT
// moved aside (a file system without hard links), or HERST80.DAT could not be switched and putting
// HERSBCOL.DAT back failed too. The next open of a legacy file by a new file object finds both new
// or both old, neither missing, and nothing left beside them.
TEST(SupplierConverter, PairSwitchCutOffHalfWayIsSettledByTheNextOpen) {
    const std::vector<std::string> files{"HERSBCOL.DAT", "HERST80.DAT", "supplier.xml"};
    for (const bool programEnded : {true, false}) {
        SCOPED_TRACE(programEnded ? "program ended" : "put-back failed");
        quor::test::TempDir tmp{"suppliers-convert-cut"};
        const std::string dir = tmp.Path().string() + "/";
        WriteXmlBesideOldFiles(dir, {SupplierWithSubColor("ABC")});
        const std::string subcolsBefore = ReadAll(tmp / "HERSBCOL.DAT");
        // Without links the old file has to be moved aside first, which opens a short span with no
        // HERST80.DAT at all. The setting is process-wide and the forked child inherits it.
        os::SetKeepOldFilesByLinkForTests(false);
        if (programEnded) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // The hook gets the step name and the place in the pair, 0 for HERSBCOL.DAT and 1
                // for HERST80.DAT. The child ends once HERST80.DAT has been moved aside, as the
                // check for the missing file below confirms.
                os::SetFileSwitchStepHookForTests([](std::string_view step, size_t i) {
                    if (step == "move" && i == 1) ::_exit(42);
                    return true;
                });
                try {
                    TSupplierConverter().ConvertXmlToStammFile(*TStammXmlBaseFile::Make<TSupplierXMLFile>(dir));
                } catch (...) {
                }
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42);
            EXPECT_FALSE(fs::exists(tmp / "HERST80.DAT"));
        } else {
            // Returning false makes a step count as failed: first the move of HERST80.DAT, then
            // the attempt to put HERSBCOL.DAT back, which leaves the pair mixed.
            os::SetFileSwitchStepHookForTests([](std::string_view step, size_t i) {
                return !(step == "move" && i == 1) && !(step == "put back" && i == 0);
            });
            try {
                TSupplierConverter().ConvertXmlToStammFile(*TStammXmlBaseFile::Make<TSupplierXMLFile>(dir));
                ADD_FAILURE() << "the switch went through";
            } catch (const Exception& e) {
                EXPECT_NE(e.Message().find("HERST80.DAT could not be replaced"), std::string::npos) << e.Message();
            }
            os::SetFileSwitchStepHookForTests({});
            EXPECT_NE(ReadAll(tmp / "HERSBCOL.DAT"), subcolsBefore);  // half switched for now
        }
        // The hook is cleared and links are allowed again before the next open, so the pair is
        // settled with ordinary file operations.
        os::SetKeepOldFilesByLinkForTests(true);

        tFileHersteller herst(dir);
        // After the ended program HERST80.DAT was missing on disk a moment ago, so the pair must
        // be settled by the time this answers.
        ASSERT_TRUE(herst.Exist());
        herst.Open();
        ASSERT_EQ(herst.GetSize(), 1);
        tStHersteller rec;
        herst.ReadEnt(1, &rec);
        herst.Close();
        // A cut-off switch is completed and gives the new "ABC", while a switch that reported an
        // error is undone and gives "OLD". The next check holds HERSBCOL.DAT to the same side.
        EXPECT_EQ(rec.HKey.Str(), programEnded ? "ABC" : "OLD");
        EXPECT_EQ(ReadAll(tmp / "HERSBCOL.DAT") == subcolsBefore, !programEnded);
        EXPECT_EQ(FileNames(tmp.Path()), files);
    }
}

// HERSBCOL.DAT and HERST80.DAT switch together: when HERST80.DAT, switched second, is read-only,
// HERSBCOL.DAT gets its old file back and both stay byte for byte; writable again, the same
// conversion replaces both.
TEST(SupplierConverter, PairThatCannotBeSwitchedKeepsBothOldFilesAndGoesThroughWhenTriedAgain) {
    const std::vector<std::string> files{"HERSBCOL.DAT", "HERST80.DAT", "supplier.xml"};
    quor::test::TempDir tmp{"suppliers-convert-pair"};
    const std::string dir = tmp.Path().string() + "/";
    WriteXmlBesideOldFiles(dir, {SupplierWithSubColor("ABC")});
    const std::string herstBefore = ReadAll(tmp / "HERST80.DAT");
    const std::string subcolsBefore = ReadAll(tmp / "HERSBCOL.DAT");
    // Only the file loses its write permission; the folder stays writable, so the new files can
    // still be made beside the old ones and the failure comes at the switch.
    fs::permissions(tmp / "HERST80.DAT", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    auto xml = TStammXmlBaseFile::Make<TSupplierXMLFile>(dir);
    try {
        TSupplierConverter().ConvertXmlToStammFile(*xml);
        ADD_FAILURE() << "a read-only HERST80.DAT was replaced";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("HERST80.DAT could not be replaced"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(ReadAll(tmp / "HERST80.DAT"), herstBefore);
    EXPECT_EQ(ReadAll(tmp / "HERSBCOL.DAT"), subcolsBefore);
    EXPECT_EQ(FileNames(tmp.Path()), files);  // no new file and no kept copy beside them

    fs::permissions(tmp / "HERST80.DAT", fs::perms::owner_write, fs::perm_options::add);
    // The same xml object is used as in the failed attempt, so a failure must leave it fit for
    // another try.
    EXPECT_TRUE(TSupplierConverter().ConvertXmlToStammFile(*xml));
    tFileHersteller back(dir);
    back.Open();
    ASSERT_EQ(back.GetSize(), 1);
    tStHersteller rec;
    back.ReadEnt(1, &rec);
    EXPECT_EQ(rec.HKey.Str(), "ABC");
    back.Close();
    EXPECT_NE(ReadAll(tmp / "HERSBCOL.DAT"), subcolsBefore);
    EXPECT_EQ(FileNames(tmp.Path()), files);
}
