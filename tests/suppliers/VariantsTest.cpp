// Price variants: the list read from VARIANTS.INI, the variant files kept parallel to the article
// file through additions, writes and deletions, the undoing of a failed insertion or deletion,
// and the older variant files packed in variants.dat.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "articles/KfmFixture.h"
#include "articles/Kfm.Registrations.h"
#include "base/Basics.h"
#include "files/PATHES.h"
#include "files/ZipUnit.h"
#include "suppliers/Kfm71.Packed.h"
#include "suppliers/KfmPS.h"
#include "suppliers/Variants.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

using namespace quor;
namespace fs = std::filesystem;

namespace {

std::string Dir(const fs::path& p) { return p.string() + "/"; }

// Binary mode writes "\n" as one byte, so a test can later search the file for the exact text. An
// existing file is replaced. The parent folder must exist, since the stream creates none and a
// failed open goes unreported here.
void WriteText(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Fatal reports are collected instead of raised, except while an operation asks for raising.
struct FatalLog {
    std::vector<std::string> reports;
    TFatalErrorHandler old;
    FatalLog() {
        // The lambda holds this log's address, so the log has to outlive whatever may still
        // report. The tests declare it before the folder and the TVariants object, which are
        // therefore destroyed first.
        old = SetFatalErrorHandler([this](const std::string& m, const std::string& d, const std::exception* e) {
            // In raising mode the report is handed to RaiseFatalException before it can be
            // recorded. Otherwise the handler returns, so the code that reported carries on after
            // its call, and a test can look at the state left behind.
            if (FatalExceptionMode()) RaiseFatalException(m, d, e);
            reports.push_back(d.empty() ? m : m + " | " + d);
        });
    }
    ~FatalLog() { SetFatalErrorHandler(old); }
};

// Article i of the file: a profile in euros with colours C1.. priced 10 * c + i.
std::shared_ptr<TKfmEntry> MakeArticle(tFileKfm& aFile, int i, int colours) {
    auto e = std::make_shared<TKfmEntry>(ArticleFileHandlers(aFile));
    tStKfm r = NewKfmRecord();
    r.Nummer = tStKey(test::KfmFixtureKey(i));
    r.Waehr = tStWaehrKey("EUR");
    r.PreisKlasse = tStKey("PK");
    r.GrundVE = 2;
    r.Teilart = taProfil;
    e->SetRecord(&r);
    e->ClearColorList();
    for (int c = 1; c <= colours; ++c) {
        auto ce = e->AddColor();
        ce->SetColorKey("C" + std::to_string(c));
        t1Oberfl o;
        // C1 gets surface type 4 and C2 type 5. OldArticleRecord uses the same formula, so that
        // converted variant records can be matched to these colours; change both together.
        o.art = static_cast<int16_t>(c + 3);
        ce->SetColor(o);
        // The price tells article and colour apart: C2 of article 1 costs 10 * 2 + 1 = 21, C1 of
        // article 2 costs 12. Expected prices further down rest on this.
        ce->SetPrice(10.0f * c + static_cast<float>(i));
    }
    return e;
}

// A temporary folder with its article file. A test writes the ini before it constructs TVariants,
// because the variant list is read there. The TVariants object works on the tFileKfm owned here,
// so the folder object has to live at least as long as the variants.
struct Folder {
    test::TempDir tmp{"variants"};
    std::unique_ptr<tFileKfm> kfm;
    Folder() {
        InitializeKfmColorEntries();
        InitializeKfmEntries();
    }
    std::string Path() const { return Dir(tmp.Path()); }
    void Ini(const std::string& text) { WriteText(tmp / "VARIANTS.INI", text); }
    // The first call creates the article file and its related files on disk and closes them again.
    // Later calls return the same object in whatever state its users left it.
    tFileKfm& Kfm() {
        if (!kfm) {
            kfm = tFileKfm::CreateWithoutCostumerKfm(Path());
            kfm->CreateIfNotExists();
            kfm->CreateRelatedFilesIfNotExist();
            kfm->Close();
        }
        return *kfm;
    }
    std::shared_ptr<TKfmEntry> Article(int i, int colours = 2) {
        auto e = MakeArticle(Kfm(), i, colours);
        e->ClearDiscountGroupList();
        e->AddAdditionalDiscountGroup()->SetDiscountGroupKey("ABC DG" + std::to_string(i % 3));
        return e;
    }
    // Maps file name to content for the regular files directly in the folder. Comparing two maps
    // therefore also finds an added or missing file, and directory order plays no part. The
    // callers close the files first, so that the bytes on disk are final.
    std::map<std::string, std::vector<uint8_t>> Snapshot() {
        std::map<std::string, std::vector<uint8_t>> out;
        for (const auto& e : fs::directory_iterator(tmp.Path()))
            if (e.is_regular_file()) out[e.path().filename().string()] = test::ReadWholeFile(e.path().string());
        return out;
    }
};

TEST(Variants, TheListTheCurrentVariantAndTheFilesComeFromTheIni) {
    FatalLog fatal;
    Folder f;
    // P3 before P1 separates list position from variant number: the items follow the order of the
    // ini, so number 3 is item 2 and number 1 is item 3, behind the main variant as item 1.
    f.Ini("[COMMON]\nP3=Export\nP1=Inland\n");
    TVariants v(f.Path(), &f.Kfm());
    ASSERT_EQ(v.Count(), 3);
    EXPECT_EQ(v.Items(1)->varType(), vtMain);
    EXPECT_EQ(v.Items(2)->varNumber(), 3);
    EXPECT_EQ(v.Items(2)->varName(), "Export");
    EXPECT_EQ(v.Items(3)->varName(), "Inland");
    EXPECT_EQ(v.PriceVariantCount(), 2);
    // Without PREISVAR in the ini the first price variant is current. PreisVar() is a 1-based item
    // index and GetPreisVarStr() the type letter with the variant's number, hence 2 and "P3" for
    // the same item.
    EXPECT_EQ(v.PreisVar(), 2);
    EXPECT_EQ(v.GetPreisVarStr(), "P3");
    EXPECT_EQ(v.GetVarIndex(1, vtPreise), 3);
    EXPECT_EQ(v.GetVarIndex("Inland", vtPreise), 3);
    EXPECT_EQ(v.GetBezeichnung(vtPreise, 3), "Export");
    for (const char* name : {"P80.DAT", "P80_P3.DAT", "P80_P1.DAT", "P112P3C.DAT", "P80_P3D.DAT"})
        EXPECT_TRUE(fs::exists(f.tmp / name)) << name;
    EXPECT_FALSE(fs::exists(f.tmp / "P112C.DAT"));
    EXPECT_THROW(v.Items(4), ERangeError);

    v.SetPreisVarStr("p1");
    EXPECT_EQ(v.PreisVar(), 3);
    v.SetPreisVarStr("");
    EXPECT_EQ(v.PreisVar(), 1);
    v.SetPreisVarStr("P9");
    EXPECT_EQ(v.PreisVar(), 1);
    ASSERT_EQ(fatal.reports.size(), 1u);
    EXPECT_EQ(fatal.reports[0], "TVariants.SetPreisVarStr: Variante \"P9\" existiert nicht.");

    // Only the one value changes in the ini.
    v.Setvars(3);
    std::ifstream in(f.tmp / "VARIANTS.INI");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("P3=Export\nP1=Inland\n"), std::string::npos);
    EXPECT_NE(text.find("PREISVAR=3"), std::string::npos);
    EXPECT_EQ(TVariants(f.Path(), &f.Kfm()).PreisVar(), 3);
}

TEST(Variants, IniCases) {
    // A refused line changes nothing: it neither makes a variant nor the current one.
    struct Case {
        const char* ini;
        // The main variant counts too, but an empty [COMMON] yields no item at all. A preisVar of
        // 0 stands for no current price variant, as when Px=bad is the sole line. An index beyond
        // the list is brought down to its end, so PREISVAR=7 with three items gives 3, which is
        // variant P1.
        int count, preisVar;
        const char* preisVarStr;
        const char* report;
    } cases[] = {
        {"[VARS]\nPREISVAR=7\n[COMMON]\nP3=Export\nP1=Inland\n", 3, 3, "P1", nullptr},
        {"[COMMON]\n", 0, 0, "", nullptr},
        {"[COMMON]\nS1=x\n", 1, 0, "", nullptr},
        {"[COMMON]\nX1=x\nP2=Two\n", 2, 2, "P2", "var_ReadVariants | Unbekannter Varianten-Typ: Zeile: 0"},
        {"[COMMON]\nPx=bad\n", 1, 0, "", "var_ReadVariants | Ungültige Varianten-Nummer: Zeile: 0"},
        {"[COMMON]\nPx=bad\nP4=Four\n", 2, 2, "P4", "var_ReadVariants | Ungültige Varianten-Nummer: Zeile: 0"},
    };
    for (const Case& c : cases) {
        FatalLog fatal;
        Folder f;
        f.Ini(c.ini);
        TVariants v(f.Path(), &f.Kfm());
        EXPECT_EQ(v.Count(), c.count) << c.ini;
        EXPECT_EQ(v.PreisVar(), c.preisVar) << c.ini;
        EXPECT_EQ(v.GetPreisVarStr(), c.preisVarStr) << c.ini;
        if (c.report) {
            ASSERT_EQ(fatal.reports.size(), 1u) << c.ini;
            EXPECT_EQ(fatal.reports[0], c.report);
        } else {
            EXPECT_TRUE(fatal.reports.empty()) << c.ini;
        }
    }
}

TEST(Variants, ANewArticleInUpdateModeIsInactiveAndWithoutPricesInTheOtherPriceVariants) {
    FatalLog fatal;
    Folder f;
    // PREISVAR is the item index: 3 selects the variant P2, since the main variant is item 1.
    // Items 2 and 4, that is P1 and P3, are therefore the other price variants.
    f.Ini("[VARS]\nPREISVAR=3\n[COMMON]\nP1=A\nP2=B\nP3=C\n");
    TVariants v(f.Path(), &f.Kfm());
    ASSERT_EQ(v.Count(), 4);
    auto a = f.Article(1);
    v.KfmOpenRW();
    // The flag turns on update mode. The article still gets a record with its colours and discount
    // group in the other variants, because record 1 has to be the same article in all parallel
    // files; its activity, currency and prices are what is held back.
    v.KfmSortInEntToAllVariants(*a, true);
    v.KfmClose();
    EXPECT_TRUE(fatal.reports.empty());
    v.KfmCheck();
    for (int i = 2; i <= 4; ++i) {
        auto ps = v.Items(i)->readPSEntry(1);
        ASSERT_EQ(ps->GetColsCount(), 2) << i;
        if (i == 3) {
            EXPECT_FALSE(ps->GetGeloescht());
            EXPECT_EQ(ps->GetWaehr(), "EUR");
            EXPECT_FLOAT_EQ(ps->GetColorEntry(2)->GetPrice(), 21);
        } else {
            EXPECT_TRUE(ps->GetGeloescht()) << i;
            EXPECT_EQ(ps->GetWaehr(), "") << i;
            EXPECT_FLOAT_EQ(ps->GetColorEntry(2)->GetPrice(), 0) << i;
        }
        EXPECT_EQ(ps->getAdditionalDiscountGroupCount(), 1);
    }

    // Reading the article merges the current variant: a price of variant P3 changed on its own
    // reaches the article, as does its version-0 state.
    {
        auto ps = v.Items(3)->readPSEntry(1);
        // The article file keeps price 11 and packing unit 2 for this article, so the 99 and 7
        // read below must come from merging the variant's record.
        ps->GetColorEntry(1)->SetPrice(99);
        ps->SetGrundVE(7);
        v.Items(3)->psFile()->OpenRW();
        v.Items(3)->updatePSEntry(*ps);
        v.Items(3)->psFile()->Close();
    }
    auto read = v.KfmReadEnt(1, nullptr, false);
    EXPECT_FLOAT_EQ(read->GetColorEntry(1)->GetPrice(), 99);
    EXPECT_FLOAT_EQ(read->GetGrundVE(), 7);
    // A variant record of version 0 gives the article its inactive flag, its currency (trimmed),
    // colours and discount groups, but none of its own article values.
    {
        auto ps = v.Items(3)->readPSEntry(1);
        ps->SetVersion(0);
        ps->SetWaehr(" CH");
        v.Items(3)->psFile()->OpenRW();
        v.Items(3)->updatePSEntry(*ps);
        v.Items(3)->psFile()->Close();
    }
    read = v.KfmReadEnt(1, nullptr, false);
    EXPECT_FLOAT_EQ(read->GetGrundVE(), 2);
    EXPECT_EQ(read->GetWaehr(), "CH");
    EXPECT_FLOAT_EQ(read->GetColorEntry(1)->GetPrice(), 99);
    // Item 2 was filled in update mode and is inactive. Reading the same article again takes over
    // that state whole, down to the empty currency, which replaces the article's EUR instead of
    // being passed over.
    v.SetPreisVar(2);
    read = v.KfmReadEnt(1, nullptr, false);
    EXPECT_FLOAT_EQ(read->GetColorEntry(1)->GetPrice(), 0);
    EXPECT_TRUE(read->GetGeloeschtInVar());
    EXPECT_EQ(read->GetWaehr(), "");
}

// The files of the folder, byte for byte, are back after a failure in the middle of an insertion
// or a deletion.
TEST(Variants, AFailureHalfWayRollsBackToTheFilesAsTheyWere) {
    FatalLog fatal;
    Folder f;
    f.Ini("[VARS]\nPREISVAR=2\n[COMMON]\nP1=A\nP2=B\nP3=C\n");
    TVariants v(f.Path(), &f.Kfm());
    for (int i = 1; i <= 6; i += 1) {
        // Even numbers 2 to 12 leave gaps, so article 5 below has to go into the middle of the
        // files, not to their end. The colour counts 1 + i % 3 run 2, 3, 1, 2, 3, 1, which makes
        // twelve colour records per price variant.
        auto a = f.Article(i * 2, 1 + i % 3);
        v.KfmSortInEntToAllVariants(*a, false);
    }
    v.KfmClose();
    const auto before = f.Snapshot();

    // The hook gets the index of the item about to change. Throwing at item 3 of 4 stops the
    // operation part-way, the state that the rollback has to undo.
    v.BeforeVariantChange = [](int32_t item) {
        if (item == 3) throw Exception("disk full");
    };
    auto a = f.Article(5);
    // The exception does not reach the caller: the call returns normally and the failure shows up
    // as one report. A normal return is therefore no proof that the article was added.
    v.KfmSortInEntToAllVariants(*a, false);
    v.KfmClose();
    ASSERT_EQ(fatal.reports, std::vector<std::string>{"disk full"});
    EXPECT_TRUE(f.Snapshot() == before);

    // Record numbers are 1-based positions in key order, so 3 is article 6. Had article 5 survived
    // the failed insertion, it would now be number 3 instead.
    v.KfmDeleteEnt(3);
    v.KfmClose();
    ASSERT_EQ(fatal.reports.size(), 2u);
    EXPECT_TRUE(f.Snapshot() == before) << "the deleted article and its variant entries come back whole";

    v.BeforeVariantChange = nullptr;
    v.KfmDeleteEnt(3);
    v.KfmClose();
    v.KfmCheck();
    EXPECT_EQ(fatal.reports.size(), 2u);
    // The deleted article's variant colours and discount groups went with it.
    const std::string gone = test::KfmFixtureKey(6);
    const auto colours = test::ReadWholeFile((f.tmp / "P112P2C.DAT").string());
    // The colour file is a plain row of fixed-size records, so stepping by the record size visits
    // each one. memcpy takes the record out of the byte buffer, which need not be aligned for the
    // type.
    for (std::size_t at = 0; at < colours.size(); at += sizeof(TKfmColorEntryRec)) {
        TKfmColorEntryRec c;
        std::memcpy(static_cast<void*>(&c), colours.data() + at, sizeof c);
        EXPECT_NE(c.kfmKey.Str(), gone);
    }
    // Eleven records remain: 2 + 3 + 2 + 3 + 1 for articles 2, 4, 8, 10 and 12. Article 6 had one
    // colour of the twelve.
    EXPECT_EQ(colours.size(), (2 + 3 + 1 + 2 + 3) * sizeof(TKfmColorEntryRec));
}

TEST(Variants, RandomAdditionsWritesAndDeletionsKeepTheVariantFilesParallel) {
    FatalLog fatal;
    Folder f;
    f.Ini("[COMMON]\nP1=A\nP2=B\nP3=C\n");
    TVariants v(f.Path(), &f.Kfm());
    std::mt19937 rng(37);
    // The model of the article file: the numbers it should hold. Being ordered, the set gives the
    // highest number through rbegin(), which the append branch needs.
    std::set<int> present;
    const int ops = test::SweepCount(1000, 300);  // a model run: whole with the full sweeps
    for (int op = 0; op < ops; ++op) {
        const int kind = static_cast<int>(rng() % 10);
        // Of ten draws five add, three write and two delete. With fewer than three articles an
        // addition is forced, so the modulo by present.size() in the other branches cannot divide
        // by zero.
        if (kind < 5 || present.size() < 3) {
            // Callers add new articles only: a key the article file holds is not added twice.
            int key = static_cast<int>(rng() % 400) + 1;
            while (present.count(key)) key = static_cast<int>(rng() % 400) + 1;
            auto a = f.Article(key, static_cast<int>(rng() % 3));
            if (rng() % 2)
                v.KfmSortInEntToAllVariants(*a, false);
            else {
                // Appending keeps the order only for a key above all others.
                if (!present.empty() && key < *present.rbegin()) key = *present.rbegin() + 1;
                // The article is built anew because key may have been raised, for instance from
                // 120 to 351 when 350 is the highest, while the entry made above still carries the
                // old number.
                a = f.Article(key, 1);
                v.KfmAddNewEntryToAllVariants(*a, false);
            }
            present.insert(key);
        } else if (kind < 8) {
            const int snr = static_cast<int>(rng() % present.size()) + 1;
            auto e = v.KfmReadEnt(snr, nullptr, false);
            e->GetColorEntry(1)->SetPrice(static_cast<float>(op));
            e->SetGrundVE(static_cast<float>(op % 7));
            v.WriteEntryToCurrentVariants(snr, *e);
        } else {
            const int snr = static_cast<int>(rng() % present.size()) + 1;
            tStKfm r = NewKfmRecord();
            // The article is read before the deletion, since afterwards snr no longer stands for
            // it. Its number is needed to update the model; substr(4) skips the four characters in
            // front of the digits in the key.
            f.Kfm().ReadEnt(snr, r);
            v.KfmDeleteEnt(snr);
            present.erase(std::stoi(r.Nummer.Str().substr(4)));
        }
        v.KfmClose();
        if (op % 100 == 99) {
            v.KfmCheck();
            ASSERT_EQ(f.Kfm().GetSize(), static_cast<int32_t>(present.size()));
        }
    }
    EXPECT_TRUE(fatal.reports.empty()) << fatal.reports.front();
}

}  // namespace

namespace {

// An older variant record of 1,165 bytes: key, currency, version, base packing unit and the
// prices of the article's old colours 1 and 2.
std::vector<uint8_t> OldVariantRecord(const std::string& key) {
    std::vector<uint8_t> r(KfmPSRecordSize71, 0);
    const tStKey k(key);
    std::memcpy(r.data(), &k, sizeof k);
    const tStWaehrKey w("USD");
    std::memcpy(r.data() + 17, &w, sizeof w);
    r[150] = 1;
    const float ve = 3, p1 = 101, p2 = 202;
    std::memcpy(r.data() + 169, &ve, 4);
    // Prices are a float array whose element n starts at byte 106 + 4 * n, so colours 1 and 2 use
    // bytes 110 and 114. The flag bytes count the same way from 772, which puts colour 2 at 774.
    std::memcpy(r.data() + 106 + 4 * 1, &p1, 4);
    std::memcpy(r.data() + 106 + 4 * 2, &p2, 4);
    r[772 + 2] = 1;  // colour 2 is no stock item
    return r;
}

// The old article record the backup holds: colours of the same surface types as today's.
std::vector<uint8_t> OldArticleRecord(const std::string& key) {
    tStKfm71 k;
    std::memset(static_cast<void*>(&k), 0, sizeof k);
    k.Nummer = tStKey(key);
    for (int c = 1; c <= 2; ++c) {
        k.PlainCol(c).o.art = static_cast<int16_t>(c + 3);
        k.PlainCol(c).nummer = TShortString<25>("C" + std::to_string(c));
        k.PlainCol(c).preis = 1;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(&k);
    return std::vector<uint8_t>(b, b + sizeof k);
}

// The variant file names its sub-files through the getters the sub-file construction asks, so
// the names, the older colour format and the files made on disk agree.
TEST(KfmPS, SubFilesAreNamedByTheVariantsGetters) {
    struct Case {
        const char* ext;
        bool withColorFile;
        const char* colours;
        const char* groups;
        const char* oldColours;
    } cases[] = {
        {"_P12", true, "P112P12C.DAT", "P80_P12D.DAT", "P80_P12C.DAT"},
        {"_P3", true, "P112P3C.DAT", "P80_P3D.DAT", "P80_P3C.DAT"},
        {"", false, nullptr, nullptr, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ext);
        test::TempDir tmp("kfmps");
        tFileKfmPS f(Dir(tmp.Path()), k.withColorFile, k.ext);
        EXPECT_EQ(f.IsPreis(), *k.ext != 0);
        ASSERT_EQ(f.hasColorFile(), k.withColorFile);
        ASSERT_EQ(f.hasDiscountGroupFile(), k.withColorFile);
        f.CreateIfNotExists();
        f.CreateRelatedFilesIfNotExist();
        f.Close();
        std::set<std::string> files;
        for (const auto& e : fs::directory_iterator(tmp.Path()))
            if (e.path().extension() == ".DAT") files.insert(e.path().filename().string());
        if (!k.withColorFile) {
            EXPECT_EQ(files, std::set<std::string>{"P80.DAT"});
            continue;
        }
        EXPECT_EQ(f.GetcolorFileName(), k.colours);
        EXPECT_EQ(f.GetdiscountGroupFileName(), k.groups);
        EXPECT_EQ(files, (std::set<std::string>{tFileKfmPS::FileNameFor(k.ext), k.colours, k.groups}));
        auto old = f.GetColorFileOldFormats();
        ASSERT_NE(old, nullptr);
        ASSERT_EQ(old->size(), 1u);
        EXPECT_EQ((*old)[0].FileName, k.oldColours);
        // The older colour file had records of 167 bytes and was named in the P80 style of the
        // variant file, not in the P112 style of today's colour file.
        EXPECT_EQ((*old)[0].RecordSize, 167);
        // The colour sub-file knows that older format (and no other).
        const auto* known = f.ColorEntryHandler->SubEntryFile()->OldFormatList();
        ASSERT_NE(known, nullptr);
        std::set<std::string> names;
        for (const auto& o : *known) names.insert(o.filename.Str());
        EXPECT_TRUE(names.count(k.oldColours)) << "older colour file";
        EXPECT_FALSE(names.count("KFMCOLS.DAT")) << "not the article file's older colour file";
    }
}

TEST(Variants, OlderVariantFilesAreUnpackedRenamedInTheirFolderAndConverted) {
    // The container password and the backup of old article records are global. Both are set for
    // the conversion; at the end the password is restored and the backup emptied, so that other
    // tests do not see them.
    const std::string oldPassword = ZipContainerPassword();
    SetZipContainerPassword("variants-test-secret");
    for (bool withBackup : {true, false}) {
        FatalLog fatal;
        test::TempDir root("variants-zip");
        // A folder part in mixed case: only the file names are upper-cased.
        const fs::path dir = root.Path() / "Stamm" / "MixedCase";
        fs::create_directories(dir);
        InitializeKfmColorEntries();
        InitializeKfmEntries();
        auto kfm = tFileKfm::CreateWithoutCostumerKfm(Dir(dir));
        kfm->CreateIfNotExists();
        kfm->CreateRelatedFilesIfNotExist();
        kfm->OpenRW();
        std::vector<uint8_t> ps;
        std::vector<std::vector<uint8_t>> backup;
        for (int i = 1; i <= 2; ++i) {
            AddKfmEntry(*kfm, *MakeArticle(*kfm, i, 2));
            const auto rec = OldVariantRecord(test::KfmFixtureKey(i));
            ps.insert(ps.end(), rec.begin(), rec.end());
            backup.push_back(OldArticleRecord(test::KfmFixtureKey(i)));
        }
        kfm->Close();
        // This has to happen before TVariants is constructed, since unpacking and conversion run
        // in the constructor.
        SetOldKfmRecordBackup(withBackup ? backup : std::vector<std::vector<uint8_t>>{});
        const fs::path staging = root.Path() / "staging";
        fs::create_directories(staging);
        test::WriteRecords((staging / "ps70_p3.dat").string(), ps);
        // Changing into the staging folder keeps folder names out of the archive, which then holds
        // a bare lower-case file name. The test needs a shell and the zip program.
        const std::string zip = "cd '" + staging.string() + "' && zip -q -P variants-test-secret '" +
                                (dir / "variants.dat").string() + "' ps70_p3.dat";
        ASSERT_EQ(std::system(zip.c_str()), 0);
        WriteText(dir / "VARIANTS.INI", "[COMMON]\nP3=Export\n");

        TVariants v(Dir(dir), kfm.get());
        EXPECT_TRUE(fatal.reports.empty());
        // Renaming the archive takes variants.dat away, so a later construction does not find it
        // again. The old variant file is kept likewise, with the name of its record format
        // attached.
        EXPECT_TRUE(fs::exists(dir / "variants.ps70"));
        EXPECT_FALSE(fs::exists(dir / "variants.dat"));
        EXPECT_TRUE(fs::exists(dir / "PS72_P3.DAT.tStKFMPS71"));
        ASSERT_EQ(v.Count(), 2);
        TKfmVariant* p3 = v.Items(2);
        ASSERT_EQ(p3->psFile()->GetSize(), 2);
        auto second = p3->readPSEntry(2);
        EXPECT_EQ(second->GetNummer().Str(), test::KfmFixtureKey(2));
        EXPECT_EQ(second->GetWaehr(), "USD");
        EXPECT_EQ(second->GetVersion(), 1);
        EXPECT_FLOAT_EQ(second->GetGrundVE(), 3);
        ASSERT_EQ(second->GetColsCount(), 2);
        if (withBackup) {
            EXPECT_FLOAT_EQ(second->GetColorEntry(1)->GetPrice(), 101);
            EXPECT_FLOAT_EQ(second->GetColorEntry(2)->GetPrice(), 202);
            EXPECT_FALSE(second->GetColorEntry(2)->GetIsStockItem());
        } else {
            // Without the old article records the colours keep the article's values.
            EXPECT_FLOAT_EQ(second->GetColorEntry(1)->GetPrice(), 12);
            // These are MakeArticle's values for article 2: 10 * 1 + 2 and 10 * 2 + 2. The other
            // parts of the old record, such as USD and packing unit 3, are converted even without
            // the backup.
            EXPECT_FLOAT_EQ(second->GetColorEntry(2)->GetPrice(), 22);
        }
        v.KfmClose();
        kfm->Close();
    }
    SetZipContainerPassword(oldPassword);
    SetOldKfmRecordBackup({});
}

}  // namespace

namespace {

TEST(Variants, WritingWithoutOpeningCanSetTheArticleInactiveInTheOtherPriceVariants) {
    FatalLog fatal;
    Folder f;
    f.Ini("[VARS]\nPREISVAR=2\n[COMMON]\nP1=A\nP2=B\nP3=C\n");
    TVariants v(f.Path(), &f.Kfm());
    // These additions need no KfmOpenRW before them. WriteEntryToCurrentVariantsWithoutOpenRW
    // further down is different: there the caller opens the files first and closes them
    // afterwards.
    for (int i = 1; i <= 3; ++i) v.KfmSortInEntToAllVariants(*f.Article(i), false);
    tStKfm second = NewKfmRecord();
    f.Kfm().ReadEnt(2, second);
    EXPECT_FALSE(v.KfmKomplettGeloescht(second));

    auto e = v.KfmReadEnt(2, nullptr, false);
    e->SetGrundVE(4);
    v.KfmOpenRW();
    // The last argument makes the article inactive in the other price variants. It stays active in
    // item 2, the current one, and so does not count as completely deleted.
    v.WriteEntryToCurrentVariantsWithoutOpenRW(2, *e, true);
    v.KfmClose();
    EXPECT_TRUE(fatal.reports.empty());
    EXPECT_FLOAT_EQ(v.Items(2)->readPSEntry(2)->GetGrundVE(), 4);
    EXPECT_FALSE(v.Items(2)->readPSEntry(2)->GetGeloescht());
    for (int i : {3, 4}) {
        EXPECT_TRUE(v.Items(i)->readPSEntry(2)->GetGeloescht()) << i;
        EXPECT_FALSE(v.Items(i)->readPSEntry(1)->GetGeloescht()) << i;
    }
    EXPECT_FALSE(v.KfmKomplettGeloescht(second));
    v.KfmCheck();
    EXPECT_TRUE(fatal.reports.empty());
}

}  // namespace

// Every article record is rewritten with the current price variant merged in, with the progress
// reaching the record count.
TEST(Variants, CompletingTheArticleFileMergesTheCurrentVariantIntoEveryRecord) {
    FatalLog fatal;
    Folder f;
    f.Ini("[VARS]\nPREISVAR=2\n[COMMON]\nP1=A\n");
    TVariants v(f.Path(), &f.Kfm());
    ASSERT_EQ(v.Count(), 2);
    v.KfmOpenRW();
    for (int i = 1; i <= 3; ++i) v.KfmSortInEntToAllVariants(*f.Article(i), false);
    v.KfmClose();
    // The price variant gets its own prices and packing unit.
    for (int i = 1; i <= 3; ++i) {
        auto ps = v.Items(2)->readPSEntry(i);
        ps->GetColorEntry(1)->SetPrice(100.0f + static_cast<float>(i));
        ps->SetGrundVE(9);
        v.Items(2)->psFile()->OpenRW();
        v.Items(2)->updatePSEntry(*ps);
        v.Items(2)->psFile()->Close();
    }
    std::vector<std::pair<int32_t, int32_t>> progress;
    v.OnCompleteProgress = [&](int32_t pos, int32_t max) { progress.emplace_back(pos, max); };
    v.KfmCompleteKfmDat();
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress.back(), std::make_pair(3, 3));
    // Read without merging: the article file itself now holds the variant's values.
    f.Kfm().Open();
    for (int i = 1; i <= 3; ++i) {
        auto e = ReadKfmEntry(f.Kfm(), i);
        EXPECT_FLOAT_EQ(e->GetColorEntry(1)->GetPrice(), 100.0f + static_cast<float>(i)) << i;
        EXPECT_FLOAT_EQ(e->GetGrundVE(), 9) << i;
    }
    f.Kfm().Close();
    EXPECT_TRUE(fatal.reports.empty());

    // Without a current price variant nothing is rewritten.
    progress.clear();
    v.SetPreisVar(0);
    v.KfmCompleteKfmDat();
    EXPECT_TRUE(progress.empty());
}

// Local copies: the variant files go to the local folder and come back with their changes.
TEST(Variants, MakeLocalCopiesTheFilesOutAndBack) {
    FatalLog fatal;
    test::TempDir root{"variants-local"};
    // The program folder and XDG_DATA_HOME are both pointed into the temporary folder before the
    // first path is asked for, so that paths derived from them stay inside it and away from the
    // user's own data.
    const std::string prog = Dir(root.Path() / "prog");
    fs::create_directories(root.Path() / "prog" / "stamm");
    fs::create_directories(root.Path() / "xdg");
    SetPathProg(prog);
    // The value is copied, because setenv may overwrite what getenv returned. Later the pointer
    // just tells whether the variable was set at all, since restoring an unset variable means
    // removing it.
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    setenv("XDG_DATA_HOME", (root.Path() / "xdg").string().c_str(), 1);
    {
        const std::string stamm = GetPathSystemStamm();
        WriteText(fs::path(stamm) / "VARIANTS.INI", "[COMMON]\nP1=A\n");
        auto kfm = tFileKfm::CreateWithoutCostumerKfm(stamm);
        kfm->CreateIfNotExists();
        kfm->CreateRelatedFilesIfNotExist();
        kfm->Close();
        TVariants v(stamm, kfm.get());
        ASSERT_EQ(v.Count(), 2);
        const fs::path local = fs::path(GetPathLocTmp() + "stm");
        v.MakeLocal(true);
        EXPECT_TRUE(v.local());
        EXPECT_TRUE(fs::exists(local / "P80_P1.DAT"));
        EXPECT_EQ(fs::path(v.Items(2)->psFile()->GetFileName()).parent_path(), local);
        // A change to the local copy goes back to the master-data folder.
        tStKfmPS rec{};
        rec.Nummer = tStKey("ABC 1");
        v.Items(2)->psFile()->OpenRW();
        v.Items(2)->psFile()->AddEnt(&rec);
        v.Items(2)->psFile()->Close();
        v.MakeLocal(false);
        EXPECT_FALSE(v.local());
        // stamm ends in a slash, so parent_path() merely strips it and gives the folder itself, in
        // the same form as the parent of the variant's file.
        EXPECT_EQ(fs::path(v.Items(2)->psFile()->GetFileName()).parent_path(), fs::path(stamm).parent_path());
        EXPECT_EQ(fs::file_size(fs::path(stamm) / "P80_P1.DAT"), sizeof(tStKfmPS));
    }
    if (oldXdg)
        setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    SetPathProg("");
    EXPECT_TRUE(fatal.reports.empty());
}
