// The article master file: its sub-files and formats, the drawings file, hash keys and the key
// candidates, the format steps and their converters, deleting an article with its lists, and a
// whole file with its sub-files taken down to the 732-byte format and up again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "KfmConvertEnv.h"
#include "KfmFixture.h"
#include "articles/Kfm.Entry.h"
#include "articles/Kfm.Registrations.h"
#include "base/Quor.Dependency.Container.h"
#include "base/Basics.CodeTables.h"
#include "base/Basics.h"
#include "database/st_vcs.types.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "masterdata/QuorCadZip.h"
#include "support/TempDir.h"

using namespace quor;
namespace fs = std::filesystem;

namespace {

// The article file is given its folder as text that ends in a slash.
std::string Dir(const test::TempDir& t) { return t.Path().string() + "/"; }

// The names, sizes and order of the sub-files and older formats are fixed here because existing
// folders on disk depend on them. The drawings file is made by the same family of classes but has
// no sub-files, no older formats and no overrides.
TEST(KfmFile, TenSubFilesSevenOlderFormatsAndTheDrawingsFileWithout) {
    test::TempDir tmp("kfm-file");
    tFileKfm f(Dir(tmp));
    std::vector<std::string> names;
    for (tStammFile* s : f.GetAggregatedStammFileList()) names.push_back(s->StammName());
    EXPECT_EQ(names, (std::vector<std::string>{"KFMC112.DAT", "KFMDGRP.DAT", "KFMSETS.DAT", "KFMAUREF.DAT",
                                               "KFMLH110.DAT", "KFMREM.DAT", "KFMSUBAR.DAT", "KFMPTPA.DAT",
                                               "KFMBBREP.DAT", "KFMPHREP.DAT"}));
    std::vector<std::pair<std::string, int32_t>> formats;
    for (const auto& o : *f.OldFormatList()) formats.emplace_back(o.filename.Str(), o.rsize);
    // The formats run from the oldest to the newest. KFM110.DAT and KFM113.DAT have the same
    // record size of 708, so a format can be recognised only by name and size together.
    EXPECT_EQ(formats, (std::vector<std::pair<std::string, int32_t>>{{"KFM.DAT", 1143},
                                                                     {"KFM50.DAT", 1193},
                                                                     {"KFM60.DAT", 1307},
                                                                     {"KFM80.DAT", 707},
                                                                     {"KFM90.DAT", 732},
                                                                     {"KFM110.DAT", 708},
                                                                     {"KFM113.DAT", 708}}));
    EXPECT_EQ(f.StammName(), "KFM114.DAT");
    EXPECT_EQ(f.GetStammFileType(), sft_Kfm);
    EXPECT_TRUE(f.GetCustomerKfmEnabled());
    EXPECT_FALSE(tFileKfm::CreateWithoutCostumerKfm(Dir(tmp))->GetCustomerKfmEnabled());

    auto cad = TFileKfmCad::CreateAsKFMCAD(Dir(tmp));
    EXPECT_EQ(cad->StammName(), "KFMCAD.DAT");
    EXPECT_EQ(cad->GetStammFileType(), sft_KfmCad);
    EXPECT_TRUE(cad->GetAggregatedStammFileList().empty());
    EXPECT_EQ(cad->OldFormatList(), nullptr);
    EXPECT_FALSE(cad->GetCustomerKfmEnabled());
    EXPECT_EQ(cad->OverrideStore(), nullptr);
    tStKfm r = NewKfmRecord();
    // A record carries two version-control blocks, one for the article data and one for its
    // drawing. The different revisions 1 and 2 show which block is answered.
    r.VCS.revisionlocal = 1;
    r.VCScad.revisionlocal = 2;
    tVCSRec v;
    cad->GetVCSRec(&r, v);
    EXPECT_EQ(int32_t{v.revisionlocal}, 2);
    f.GetVCSRec(&r, v);
    EXPECT_EQ(int32_t{v.revisionlocal}, 1);
    // In this mode the article file itself answers with the drawing's block and reports the name
    // of the drawings file to version control.
    f.SetVCSCadMode(true);
    f.GetVCSRec(&r, v);
    EXPECT_EQ(int32_t{v.revisionlocal}, 2);
    EXPECT_EQ(f.GetVCSName(), "KFMCAD.DAT");
}

TEST(KfmFile, HashKeysForNumbersThatDoNotFitAKey) {
    // This value pins the algorithm. Stored articles have such hashes as their keys, so a changed
    // result would make them impossible to find.
    EXPECT_EQ(KfmHashText("abc"), "2CDXW05SO48Z");
    EXPECT_EQ(KfmHashText("").size(), 12u);
    test::TempDir tmp("kfm-hash");
    tFileKfm f(Dir(tmp));
    struct Case {
        const char* number;
        bool hashed;
    };
    // A number stays readable with up to twelve characters from the accepted set. ABCDEFGHIJKL has
    // 12 and stays, one letter more is hashed. Slash, underscore and characters beyond ASCII lead
    // to a hash at any length, while brackets, plus, hash sign, exclamation mark and blank are
    // accepted. The case with the many punctuation marks has 13 characters and is already too
    // long.
    const Case cases[] = {
        {"123", false},           {"ABCDEFGHIJKL", false}, {"ABCDEFGHIJKLM", true}, {"12/4", true},
        {"12_4", true},           {"12\xC3\xA4", true},    {"A-B.C,D;E=(F)", true},  {"[1]+#!", false},
        {"12 4", false},
    };
    EXPECT_EQ(f.GetHash("ABC", "[1]+#!"), "ABC [1]+\xFC!");  // the OEM form marks "#"
    for (const auto& c : cases) {
        const std::string key = f.GetHash("ABC", c.number);
        // The hash is made from the number as given, the readable key from its OEM form.
        const std::string expected =
            c.hashed ? "ABC " + KfmHashText(c.number) : "ABC " + StrToOemText(c.number, true);
        EXPECT_EQ(key, expected) << c.number;
    }
}

TEST(KfmFile, FindEntHashTriesItsCandidatesInOrder) {
    test::TempDir tmp("kfm-findhash");
    tFileKfm f(Dir(tmp));
    f.CreateIfNotExists();
    f.OpenRW();
    // Stored without OEM conversion: a number with a character above 127 that still fits.
    const std::string utf8Number = "AB\xC3\x84" "12345";    // 8 characters
    const std::string utf8Number9 = "AB\xC3\x84" "123456";  // 9 characters: the plain key is too long to try
    // The keys are written directly, past the key building, to imitate records that came into the
    // file in another way.
    for (const std::string& key : {std::string("ABC 123"), "ABC " + utf8Number, "ABC " + utf8Number9,
                                   f.GetHash("ABC", "LONGNUMBER-0001")}) {
        tStKfm r = NewKfmRecord();
        r.Nummer = tStKey(key);
        f.SortinEnt(&r);
    }
    struct Case {
        std::string number;
        std::vector<std::string> candidates;
        std::string found;
    };
    // The candidates are the OEM form, the key that GetHash would build, and the plain bytes. For
    // 123 all three are the same text. LONGNUMBER-0001 has 15 characters and can only exist under
    // its hash, so that is its single candidate.
    const Case cases[] = {
        {"123", {"ABC 123", "ABC 123", "ABC 123"}, "ABC 123"},
        {"LONGNUMBER-0001", {f.GetHash("ABC", "LONGNUMBER-0001")}, f.GetHash("ABC", "LONGNUMBER-0001")},
        // OEM form and hash miss, the plain bytes find it.
        {utf8Number,
         {"ABC " + StrToOemText(utf8Number, true), "ABC " + KfmHashText(utf8Number), "ABC " + utf8Number},
         "ABC " + utf8Number},
        {utf8Number9, {"ABC " + StrToOemText(utf8Number9, true), "ABC " + KfmHashText(utf8Number9)}, ""},
        {"999", {"ABC 999", "ABC 999", "ABC 999"}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.FindEntHashCandidates("ABC", c.number), c.candidates) << c.number;
        EXPECT_EQ(f.FindEntHash("ABC", c.number), c.found) << c.number;
    }
    try {
        // The fatal lookup throws and names the missing key in the message shown to the user; the
        // same lookup without the flag returns null.
        f.FindEnt("ABC 999", true);
        ADD_FAILURE() << "no error";
    } catch (const EFindEntNotFoundFatal& e) {
        EXPECT_NE(e.Message().find("Profil \"ABC 999\" nicht gefunden."), std::string::npos) << e.Message();
    }
    EXPECT_EQ(f.FindEnt("ABC 999", false), nullptr);
}

TEST(KfmFile, EachFormatStepTakesItsConverter) {
    auto fm = [](const char* name, int32_t size) {
        tStOldFormat f;
        f.filename = TShortString<30>(name);
        f.rsize = size;
        return f;
    };
    using S = TKfmConversionStep;
    struct Case {
        const char* from;
        int32_t fromSize;
        const char* to;
        int32_t toSize;
        S step;
    };
    // Each step is listed in both directions, because going up and going down need different
    // converters. The last four rows keep 708 bytes on both sides: there the choice rests on the
    // file names, and the step adds or drops a sub-file.
    const Case cases[] = {
        {"KFM.DAT", 1143, "KFM50.DAT", 1193, S::PlainCopy},
        {"KFM50.DAT", 1193, "KFM.DAT", 1143, S::PlainCopy},
        {"KFM50.DAT", 1193, "KFM60.DAT", 1307, S::PlainCopy},  // not the packed-colour converter
        {"KFM60.DAT", 1307, "KFM50.DAT", 1193, S::PlainCopy},  // nor the unpacking one
        {"KFM60.DAT", 1307, "KFM80.DAT", 707, S::Kfm71_80},
        {"KFM80.DAT", 707, "KFM60.DAT", 1307, S::Kfm80_71},
        {"KFM80.DAT", 707, "KFM90.DAT", 732, S::PlainCopy},
        {"KFM90.DAT", 732, "KFM80.DAT", 707, S::PlainCopy},
        {"KFM90.DAT", 732, "KFM110.DAT", 708, S::Upgrade90_110},
        {"KFM110.DAT", 708, "KFM90.DAT", 732, S::Downgrade110_90},
        {"KFM110.DAT", 708, "KFM113.DAT", 708, S::AddBaseBodyFile},
        {"KFM113.DAT", 708, "KFM110.DAT", 708, S::DropBaseBodyFile},
        {"KFM113.DAT", 708, "KFM114.DAT", 708, S::AddPlaceholderFile},
        {"KFM114.DAT", 708, "KFM113.DAT", 708, S::DropPlaceholderFile},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseKfmConversionStep(fm(c.from, c.fromSize), fm(c.to, c.toSize)), c.step)
            << c.from << " > " << c.to;
}

TEST(KfmFile, DeletingAnArticleDeletesItsListsAndItsOverride) {
    test::ConvertEnv env;
    test::TempDir tmp("kfm-delete");
    tFileKfm f(Dir(tmp));
    test::BuildKfmFixture(f, 20);
    f.OpenRW();
    ASSERT_NE(f.FindEnt(test::KfmFixtureKey(10), false), nullptr);
    // LastEnt is the position of the record found last, so it has to be read right after the
    // successful FindEnt above.
    const int32_t n = f.LastEnt();
    f.DeleteStammEntry(n);
    EXPECT_EQ(f.FindEnt(test::KfmFixtureKey(10), false), nullptr);
    EXPECT_EQ(f.GetSize(), 19);
    EXPECT_TRUE(f.ReadColorRecords(test::KfmFixtureKey(10)).empty());
    // The neighbouring article has to keep its two colours: deleting by key must stop at the end
    // of the article's own records.
    EXPECT_EQ(f.ReadColorRecords(test::KfmFixtureKey(11)).size(), 2u);
    // Lists that stayed behind would be picked up by a later article with the same key, so the
    // sub-files are searched one by one.
    for (tFileKfmSubEntry* s : {f.LabourHoursHandler->SubEntryFile(), f.RemarkPartsHandler->SubEntryFile(),
                                f.fBaseBodyReplacementHandler->SubEntryFile(),
                                f.fPlaceholderReplacementHandler->SubEntryFile()})
        EXPECT_EQ(s->FindFirstEnt(test::KfmFixtureKey(10), false), nullptr) << s->StammName();
    EXPECT_NE(f.LabourHoursHandler->SubEntryFile()->FindFirstEnt(test::KfmFixtureKey(11), false), nullptr);
    TKfmOverride o;
    EXPECT_FALSE(f.OverrideStore()->Find(test::KfmFixtureKey(10), o));
    // Only the deleted article loses its override; the one of article 20 is still there.
    EXPECT_TRUE(f.OverrideStore()->Find(test::KfmFixtureKey(20), o));
}

// The full 100,000 articles run in the benchmark (bench/articles_kfmfile); the test keeps to a
// size that stays quick under the sanitizers. QUOR_KFM_ROUNDTRIP_COUNT asks for another size.
int RoundTripCount() {
    // atoi gives 0 for text that is not a number, so such a setting leads to a run without
    // articles.
    if (const char* n = std::getenv("QUOR_KFM_ROUNDTRIP_COUNT")) return std::atoi(n);
    return 10000;
}

// A folder is written in the current format, taken down to the 732-byte records and brought up
// again by the normal opening. The files are then compared as bytes with the copies made before.
// What the old format has no room for may be lost, and the comparisons below state exactly how
// much that is.
TEST(KfmFile, DownToTheOldestCustomerFormatAndUpAgainKeepsEveryArticle) {
    InitializeKfmColorEntries();
    InitializeKfmEntries();
    test::ConvertEnv env;
    env.globalDefault = test::kKfmFixtureDefaultLength;
    test::TempDir tmp("kfm-roundtrip");
    const int n = RoundTripCount();
    std::vector<TKfmOverride> overridesBefore;
    std::map<std::string, std::vector<uint8_t>> before;
    const char* files[] = {"KFM114.DAT",  "KFMC112.DAT",  "KFMDGRP.DAT",  "KFMSETS.DAT",  "KFMAUREF.DAT",
                           "KFMLH110.DAT", "KFMREM.DAT",  "KFMSUBAR.DAT", "KFMPTPA.DAT",  "KFMBBREP.DAT",
                           "KFMPHREP.DAT", "CustKfm.xml"};
    {
        tFileKfm f(Dir(tmp));
        test::BuildKfmFixture(f, n);
        overridesBefore = test::ReadOverrides(*f.OverrideStore());
        // The contents are kept in memory because the downgrade removes or rewrites the files.
        for (const char* name : files) before[name] = test::ReadWholeFile((tmp / name).string());
        ASSERT_TRUE(f.DowngradeFormat(11, 0, 0, 54));
    }
    EXPECT_TRUE(fs::exists(tmp / "KFM90.DAT"));
    EXPECT_TRUE(fs::exists(tmp / "KFMCOLS.DAT"));
    EXPECT_TRUE(fs::exists(tmp / "KFMLH.DAT"));
    for (const char* gone : {"KFM114.DAT", "KFM113.DAT", "KFM110.DAT", "KFMC112.DAT", "KFMLH110.DAT", "KFMBBREP.DAT",
                             "KFMPHREP.DAT"})
        EXPECT_FALSE(fs::exists(tmp / gone)) << gone;
    // The exact size shows that each of the n articles has one record in the old format and
    // nothing else was written.
    EXPECT_EQ(fs::file_size(tmp / "KFM90.DAT"), static_cast<uintmax_t>(n) * KfmRecordSize90);

    // 99 occurs nowhere in the fixture's expectations, so the check further down can succeed only
    // if the upgrade itself wrote the setting.
    env.globalDefault = 99;  // the upgrade finds the default again
    tFileKfm f(Dir(tmp));
    f.CheckOldFormats();
    f.CreateRelatedFilesIfNotExist();
    // The files are read directly from the disk below, so the file object has to let go of them
    // first.
    f.Close();
    EXPECT_FLOAT_EQ(env.globalDefault, test::kKfmFixtureDefaultLength);

    // The article records: identical up to the fields the old format has no room for; sub-files
    // with an older format keep what that format holds; the others are untouched; the
    // replacement files of the newer formats come back empty.
    auto now = [&](const char* name) { return test::ReadWholeFile((tmp / name).string()); };
    // Of the 708 bytes of a record only the first 683 have to return unchanged; the remaining 25
    // belong to fields the old format cannot hold.
    EXPECT_EQ(test::CompareKeptPrefix(now("KFM114.DAT"), before["KFM114.DAT"], sizeof(tStKfm), 683), "");
    EXPECT_EQ(test::CompareKeptPrefix(now("KFMC112.DAT"), before["KFMC112.DAT"], sizeof(TKfmColorEntryRec),
                                      tFileKfmColorEntry::OldRecordSize),
              "");
    EXPECT_EQ(test::CompareKeptPrefix(now("KFMLH110.DAT"), before["KFMLH110.DAT"], sizeof(TKfmLabourHourRec),
                                      TFileKfmLabourHour::OldRecordSize),
              "");
    for (const char* same : {"KFMDGRP.DAT", "KFMSETS.DAT", "KFMAUREF.DAT", "KFMREM.DAT", "KFMSUBAR.DAT", "KFMPTPA.DAT"})
        EXPECT_TRUE(now(same) == before[same]) << same;
    EXPECT_FALSE(before["KFMBBREP.DAT"].empty());
    EXPECT_EQ(fs::file_size(tmp / "KFMBBREP.DAT"), 0u);
    EXPECT_EQ(fs::file_size(tmp / "KFMPHREP.DAT"), 0u);

    // The customer overrides are made again from the old records and the colours in stock: the
    // same file, byte for byte.
    EXPECT_FALSE(before["CustKfm.xml"].empty());
    EXPECT_TRUE(now("CustKfm.xml") == before["CustKfm.xml"]);
    const auto after = test::ReadOverrides(*f.OverrideStore());
    // This must stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(after.size(), overridesBefore.size());
    for (std::size_t i = 0; i < after.size(); ++i) ASSERT_TRUE(after[i] == overridesBefore[i]) << after[i].Key;
}

}  // namespace

namespace {

TEST(KfmFile, DrawingsAreFoundAndReplacedUnlessVersionControlLocksThem) {
    test::TempDir tmp("kfm-cad");
    // The program folder is a process-wide setting. It is remembered here and put back at the end,
    // or later tests would look into the deleted temporary folder.
    const bool hadProg = IsPathProgSet();
    const std::string prog = hadProg ? GetPathProg() : std::string();
    SetPathProg(Dir(tmp));
    fs::create_directories(tmp / "cad" / "dateien");
    tmp.Write("cad/dateien/000042.CAD", "old");
    std::vector<std::string> infos;
    // The hook refers to the local list, so the old one has to be restored before the test ends.
    auto oldHook = SetInfoMessageHook([&](const std::string& t, uint8_t) { infos.push_back(t); });

    tFileKfm f(Dir(tmp));
    tStKfm r = NewKfmRecord();
    r.Nummer = tStKey("ABC 1");
    EXPECT_EQ(f.FindCAD(r), "");
    r.CADNR = 42;
    // The drawing number becomes a file name of six digits with leading zeros: 42 is looked up as
    // 000042.CAD.
    EXPECT_EQ(f.FindCAD(r), (tmp / "cad" / "dateien" / "000042.CAD").string());
    auto stream = f.FindCadStream(&r);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(std::string(stream->Bytes().begin(), stream->Bytes().end()), "old");
    r.Teilart = taHilfsprofil;
    // For an auxiliary profile the answer is this marker and not a path, so callers must not open
    // the result unchecked.
    EXPECT_EQ(f.FindCAD(r), "#H");
    r.CADNR = 43;
    // A missing drawing is no error: the stream is null and the age is -1.
    EXPECT_EQ(f.FindCadStream(&r), nullptr);
    EXPECT_EQ(f.GetCadFileAge(&r), -1);
    r.CADNR = 42;

    os::TMemoryStream drawing;
    drawing.Write("new", 3);
    r.VCScad.status = vs_locked;
    // The lock counts only while version control is switched on. With the mode at 1 the drawing
    // stays and the user gets a message; with the mode back at 0 the second call replaces it,
    // although the record is still marked as locked.
    VCSMode = 1;
    f.ReplaceCadStream(r, drawing);
    VCSMode = 0;
    EXPECT_EQ(tmp.Read("cad/dateien/000042.CAD"), "old");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_NE(infos[0].find("VCS gesperrt"), std::string::npos);
    f.ReplaceCadStream(r, drawing);
    EXPECT_EQ(tmp.Read("cad/dateien/000042.CAD"), "new");

    // Through a drawing-search record: only the kinds that name an article.
    f.CreateIfNotExists();
    f.OpenRW();
    // The record was an auxiliary profile for the check above and becomes a normal profile again
    // before it is stored.
    r.Teilart = taProfil;
    f.SortinEnt(&r);
    TCadSearchInfo info;
    info.Setnummer("ABC 1");
    // The number is already set, but without a kind the search does not know that it names an
    // article.
    EXPECT_EQ(f.SearchCadStream(info), nullptr) << "undefined kind";
    info.Setsearchtype(tCadSearchRecType::csrst_Kfm);
    auto found = f.SearchCadStream(info);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found->Bytes().begin(), found->Bytes().end()), "new");
    os::TMemoryStream again;
    again.Write("v3", 2);
    // The update finds the drawing's file through the same search record as the read before it.
    f.UpdateCadStream(info, again);
    EXPECT_EQ(tmp.Read("cad/dateien/000042.CAD"), "v3");

    SetInfoMessageHook(oldHook);
    SetPathProg(prog);
}

}  // namespace

namespace {

// A count without a key is meaningless, and a key with count 0 would make the part vanish from
// calculations that multiply by it. The check therefore raises 0 to 1 where a key is set, sets it
// to 0 where none is, and leaves other counts as they are.
TEST(KfmFile, ShellAndWebCountsFollowTheirKeys) {
    tStKfm r = NewKfmRecord();
    r.Schalen[1] = tStKey("ABC S");
    r.SchalenAnzahl[1] = 0;  // key set: at least 1
    r.SchalenAnzahl[2] = 3;  // no key: 0
    r.steg34[4] = tStKey("ABC W");
    r.StegAnzahl[4] = 2;  // kept
    tFileKfm::CheckHalbschalenAnzahl(r, nullptr);
    EXPECT_EQ(r.SchalenAnzahl[1], 1);
    EXPECT_EQ(r.SchalenAnzahl[2], 0);
    EXPECT_EQ(r.StegAnzahl[4], 2);

    TKfmPtPaRec p{};
    // With this mark the profile's parts are described in the PT/PA record. The counts in that
    // record are then corrected, and those of the article record are left alone.
    p.SplitDualColoredProfile = 1;
    p.SkinOutside.KfmKey = tStKey("ABC K");
    p.SkinMiddle.Count = 4;
    p.Isolators[1].KfmKeyPT = tStKey("ABC I");
    // The array counts from 0, so index 2 is the third row. It has a count but neither key, and
    // becomes 0.
    p.Isolators[2].Count = 5;
    p.Isolators[4].Count = 6;  // row 5 is not looked at
    tStKfm split = NewKfmRecord();
    split.SchalenAnzahl[2] = 3;
    tFileKfm::CheckHalbschalenAnzahl(split, &p);
    EXPECT_EQ(split.SchalenAnzahl[2], 3) << "split profiles keep their counts";
    EXPECT_EQ(p.SkinOutside.Count, 1);
    EXPECT_EQ(p.SkinMiddle.Count, 0);
    EXPECT_EQ(p.Isolators[1].Count, 1);
    EXPECT_EQ(p.Isolators[2].Count, 0);
    EXPECT_EQ(p.Isolators[4].Count, 6);

    // On an entry: the record's counts and the entry's PT/PA information.
    TKfmEntry e((TArticleSubEntryHandlers()));
    tStKfm rec = NewKfmRecord();
    // Bars 1 and 2 are kept in Steg, the other two in steg34, while StegAnzahl covers all four
    // with one index.
    rec.Steg[2] = tStKey("ABC W");
    e.SetRecord(&rec);
    e.GetPtPaInfo()->GetSkinInside().KfmKey = tStKey("ABC K");
    // This form takes both records from the entry, so a caller need not pass the PT/PA part
    // itself.
    tFileKfm::CheckHalbschalenAnzahl(e);
    EXPECT_EQ(e.kfmRecord().StegAnzahl[2], 1);
    EXPECT_EQ(e.GetPtPaInfo()->GetSkinInside().Count, 1);
}

}  // namespace

namespace {

class RecordingSupplierLocation : public TObject, public ISupplierFileLocation {
public:
    std::string GetDirectory() override { return "/suppliers/"; }
    // Each change of folder is noted and nothing is loaded, so the tests can check the order of
    // the calls.
    void ReInit(const std::string& aDirectory) override { calls.push_back(aDirectory); }
    // Static because the container creates the objects and the tests never hold one. The list
    // keeps growing from test to test, which is why a later test looks only at its last element.
    static inline std::vector<std::string> calls;
};

// Unpacks nothing: the fixed fields of the 1307-byte record move into the 707-byte one.
class Fake71To80 : public TKfmBaseConverter {
public:
    using TKfmBaseConverter::TKfmBaseConverter;
    void ConvertStart(const tStOldFormat&, const tStOldFormat&, void*&) override { ++starts; }
    void Convert(const tStOldFormat&, const tStOldFormat&, const void* Alt, void* Neu, void*&, int32_t) override {
        // Clears the target first, so that no byte depends on what was in the buffer.
        std::memset(Neu, 0, 707);
        std::memcpy(Neu, Alt, 21);
        // The first 21 bytes stay where they are. The rest is taken from offset 621 and has 686
        // bytes: 21 + 686 fills the 707 bytes of the new record, 621 + 686 reaches the end of the
        // old 1307. The 600 bytes between them are left out.
        std::memcpy(static_cast<uint8_t*>(Neu) + 21, static_cast<const uint8_t*>(Alt) + 621, 686);
    }
    static inline int starts = 0;
};

class FakeFactory : public TObject, public IKfm1307ConverterFactory {
public:
    std::shared_ptr<IStammfileConverter> CreateKfm71_80Converter(TFindStammEntryFunc aFind, TKfm1307SubFiles) override {
        return std::make_shared<Fake71To80>(std::move(aFind));
    }
    // The tests only go up from the old format, so there is no converter for the way down.
    std::shared_ptr<IStammfileConverter> CreateKfm80_71Converter(TFindStammEntryFunc) override { return nullptr; }
};

TEST(KfmFile, FromThe1307ByteRecordsThroughTheRegisteredConverterWithTheSuppliersBesideTheOldFile) {
    InitializeKfmColorEntries();
    test::ConvertEnv env;
    auto& di = TQuorDIContainer::Instance();
    di.RegisterComponent<RecordingSupplierLocation>().Implements<ISupplierFileLocation>();
    di.RegisterComponent<FakeFactory>().Implements<IKfm1307ConverterFactory>();
    test::TempDir tmp("kfm-1307");
    // Two records, so that the checks can look at the second one and notice a wrong record size in
    // any step.
    std::vector<uint8_t> old(2 * 1307, 0);
    for (int i = 0; i < 2; ++i) {
        uint8_t* r = old.data() + i * 1307;
        const std::string key = test::KfmFixtureKey(i + 1);
        r[0] = static_cast<uint8_t>(key.size());
        std::memcpy(r + 1, key.data(), key.size());
        // Behind the key and currency, the fields lie 600 bytes after their place in the 732-byte layout.
        r[600 + test::Off90(offsetof(tStKfm, Teilart))] = taZubehoerStk;
        // The weights are 2.5 and 3.5. The second one is read again at the end, after it has
        // passed through all the steps up to the current format.
        const float weight = 2.5f + i;
        std::memcpy(r + 600 + test::Off90(offsetof(tStKfm, Gewicht)), &weight, 4);
    }
    test::WriteRecords((tmp / "KFM60.DAT").string(), old);
    {
        tFileKfm f(Dir(tmp));
        f.CheckOldFormats();
    }
    // Removed before the checks, so that a failing ASSERT cannot leave the fakes in the container.
    di.UnregisterInterface<ISupplierFileLocation>();
    di.UnregisterInterface<IKfm1307ConverterFactory>();
    EXPECT_EQ(Fake71To80::starts, 1);
    // While the old records are converted, the suppliers are read from the folder of the article
    // file; afterwards the former folder is set again.
    EXPECT_EQ(RecordingSupplierLocation::calls, (std::vector<std::string>{Dir(tmp), "/suppliers/"}));
    const auto main = test::ReadWholeFile((tmp / "KFM114.DAT").string());
    ASSERT_EQ(main.size(), 2 * sizeof(tStKfm));
    tStKfm second;
    std::memcpy(&second, main.data() + sizeof(tStKfm), sizeof second);
    EXPECT_EQ(second.Nummer.Str(), test::KfmFixtureKey(2));
    EXPECT_EQ(float{second.Gewicht}, 3.5f);
}

// Replaces the colour and auxiliary-profile records of every article it converts; at its end the
// disk fills up after Budget more bytes, and AtEnd runs.
class ReplacingTo80 : public Fake71To80 {
public:
    ReplacingTo80(TFindStammEntryFunc aFind, TKfm1307SubFiles aSub) : Fake71To80(std::move(aFind)), sub(std::move(aSub)) {}
    // Each article gets exactly one new colour and one new reference, both empty except for the
    // key. The tests recognise a replaced list by these records.
    void Convert(const tStOldFormat& a, const tStOldFormat& n, const void* Alt, void* Neu, void*& i, int32_t x) override {
        Fake71To80::Convert(a, n, Alt, Neu, i, x);
        // The key lies at the start of the record in both layouts, so the current type can be used
        // to read it from the 707-byte record.
        const std::string key = static_cast<const tStKfm*>(Neu)->Nummer.Str();
        TKfmColorEntryRec c{};
        c.kfmKey = tStKey(key);
        TAuxProfileReferenceRec r{};
        r.kfmKey = tStKey(key);
        sub.ReplaceColors(key, {c});
        sub.ReplaceAuxProfileRefs(key, {r});
    }
    void ConvertEnd(const tStOldFormat&, const tStOldFormat&, void*&) override {
        // The limit starts only here, after the articles are converted. The failure therefore hits
        // the rewriting of the sub-files and not the main file's records.
        os::SetWriteBudgetForTests(Budget);
        if (AtEnd) AtEnd();
    }
    TKfm1307SubFiles sub;
    // Static because the factory creates the converter out of the tests' reach. -1 means no limit.
    // The values stay set from one test to the next, so each test has to set what it needs.
    static inline int64_t Budget = -1;
    static inline std::function<void()> AtEnd;
};

class ReplacingFactory : public TObject, public IKfm1307ConverterFactory {
public:
    std::shared_ptr<IStammfileConverter> CreateKfm71_80Converter(TFindStammEntryFunc aFind, TKfm1307SubFiles aSub) override {
        return std::make_shared<ReplacingTo80>(std::move(aFind), std::move(aSub));
    }
    std::shared_ptr<IStammfileConverter> CreateKfm80_71Converter(TFindStammEntryFunc) override { return nullptr; }
};

// The replacing converter and the recording supplier folder, registered while this lives.
struct ReplacingConverterRegistered {
    // Tests hold this object in an optional, so that they can end the registration at a chosen
    // point before their checks and still have it ended if they are left early.
    ReplacingConverterRegistered() {
        auto& di = TQuorDIContainer::Instance();
        di.RegisterComponent<RecordingSupplierLocation>().Implements<ISupplierFileLocation>();
        di.RegisterComponent<ReplacingFactory>().Implements<IKfm1307ConverterFactory>();
    }
    ~ReplacingConverterRegistered() {
        auto& di = TQuorDIContainer::Instance();
        di.UnregisterInterface<ISupplierFileLocation>();
        di.UnregisterInterface<IKfm1307ConverterFactory>();
    }
};

// Writes article 1 in the 1307-byte records (KFM60.DAT) and beside it two colour records, the
// first of article firstColourArticle (with colour firstColour unless null), the second of
// article 2, and the auxiliary-profile references of articles 0 and 1. Returns the colours.
std::vector<TKfmColorEntryRec> Write1307ArticleAndSubFiles(const test::TempDir& tmp, int firstColourArticle,
                                                           const char* firstColour) {
    // Apart from the key the record is all zeros; these tests look only at the sub-files beside
    // it.
    std::vector<uint8_t> old(1307, 0);
    const std::string key = test::KfmFixtureKey(1);
    old[0] = static_cast<uint8_t>(key.size());
    std::memcpy(old.data() + 1, key.data(), key.size());
    test::WriteRecords((tmp / "KFM60.DAT").string(), old);
    std::vector<TKfmColorEntryRec> colours(2);
    colours[0].kfmKey = tStKey(test::KfmFixtureKey(firstColourArticle));
    // Without a given colour the key stays empty, exactly like the record the converter writes. A
    // test that wants to see a replacement has to pass one.
    if (firstColour) colours[0].key = TShortString<50>(firstColour);
    colours[1].kfmKey = tStKey(test::KfmFixtureKey(2));
    std::vector<TAuxProfileReferenceRec> refs(2);
    refs[0].kfmKey = tStKey(test::KfmFixtureKey(0));
    refs[1].kfmKey = tStKey(key);
    test::WriteRecords((tmp / "KFMC112.DAT").string(), colours);
    test::WriteRecords((tmp / "KFMAUREF.DAT").string(), refs);
    // Returned so that a test can change the records and write the file again.
    return colours;
}

// The step up from the 1307-byte records rewrites the colour and auxiliary-profile files; a disk
// that fills up before either is written in full, or between the two, leaves both as they were.
TEST(KfmFile, StepUpFrom1307OnAFullDiskLeavesTheSubFilesAsTheyWere) {
    InitializeKfmColorEntries();
    // With 0 not a single byte of the new contents can be written. The second budget is worked out
    // from the result: the colours of articles 0 and 2 plus the new one of article 1 make three
    // records. The colour file just fits, and the disk is full ten bytes into the
    // auxiliary-profile file.
    const int64_t budgets[] = {0, 3 * static_cast<int64_t>(sizeof(TKfmColorEntryRec)) + 10};
    for (int64_t budget : budgets) {
        SCOPED_TRACE(budget);
        test::ConvertEnv env;
        std::optional<ReplacingConverterRegistered> converter(std::in_place);
        test::TempDir tmp("kfm-1307-full");
        Write1307ArticleAndSubFiles(tmp, 0, nullptr);
        // The reference for the comparison is the raw bytes, so that a file rewritten with the
        // same records in another order would be noticed as well.
        const auto colourBytes = test::ReadWholeFile((tmp / "KFMC112.DAT").string());
        const auto refBytes = test::ReadWholeFile((tmp / "KFMAUREF.DAT").string());
        ReplacingTo80::Budget = budget;
        bool failed = false;
        try {
            tFileKfm f(Dir(tmp));
            f.CheckOldFormats();
        } catch (const Exception&) {
            failed = true;
        }
        // The limit applies to the whole process and is lifted first, or it would disturb
        // everything that writes after this point.
        os::SetWriteBudgetForTests(-1);
        converter.reset();
        EXPECT_TRUE(failed);
        EXPECT_EQ(test::ReadWholeFile((tmp / "KFMC112.DAT").string()), colourBytes);
        EXPECT_EQ(test::ReadWholeFile((tmp / "KFMAUREF.DAT").string()), refBytes);
        for (const auto& e : std::filesystem::directory_iterator(tmp.Path()))
            EXPECT_NE(e.path().extension(), ".$rw") << e.path();  // no new content left behind
    }
}

// The two sub-files switch together: when KFMAUREF.DAT, switched second, has become read-only,
// KFMC112.DAT gets its old file back and both stay byte for byte. Made writable again, the rewrite
// is finished by the same file object or, after a restart, by a new one: KFM80.DAT has taken its
// name by then, so the step itself never runs again.
TEST(KfmFile, StepUpFrom1307WithTheSecondSubFileReadOnlyKeepsBothAndIsFinishedWhenTriedAgain) {
    InitializeKfmColorEntries();
    // The two rounds differ only in who finishes the work: the object that failed, or a new one
    // that knows nothing but what lies on the disk.
    for (const bool newObject : {false, true}) {
        SCOPED_TRACE(newObject ? "a new file object" : "the same file object");
        test::ConvertEnv env;
        std::optional<ReplacingConverterRegistered> converter(std::in_place);
        test::TempDir tmp("kfm-1307-pair");
        const auto colourFile = tmp / "KFMC112.DAT", refFile = tmp / "KFMAUREF.DAT";
        const std::string key = test::KfmFixtureKey(1);
        Write1307ArticleAndSubFiles(tmp, 1, "RAL9016");
        const auto colourBytes = test::ReadWholeFile(colourFile.string());
        const auto refBytes = test::ReadWholeFile(refFile.string());
        // Someone makes the file read-only while the step runs (the file layer refuses to replace a
        // read-only file, for root too); the disk has room.
        ReplacingTo80::Budget = -1;
        // At the end of the conversion both lists are complete but the files have not been
        // switched yet, so the write protection strikes exactly at the second switch.
        ReplacingTo80::AtEnd = [&] { ::chmod(refFile.c_str(), 0444); };
        {
            auto f = std::make_unique<tFileKfm>(Dir(tmp));
            EXPECT_THROW(f->CheckOldFormats(), Exception);
            // Cleared before the second attempt, since the function would protect the file again;
            // it also refers to local variables of this round.
            ReplacingTo80::AtEnd = nullptr;
            EXPECT_EQ(test::ReadWholeFile(colourFile.string()), colourBytes);
            EXPECT_EQ(test::ReadWholeFile(refFile.string()), refBytes);
            for (const auto& e : std::filesystem::directory_iterator(tmp.Path()))
                EXPECT_NE(e.path().filename().string()[0], '.') << e.path();  // no kept copy left behind
            EXPECT_EQ(RecordingSupplierLocation::calls.back(), "/suppliers/");  // the supplier folder is back
            EXPECT_TRUE(std::filesystem::exists(tmp / "KFM80.DAT"));

            ::chmod(refFile.c_str(), 0644);
            // Stands for a restart of the program. The memory of the failed attempt is gone, so
            // the rewrite can be finished only from the pending list on the disk.
            if (newObject) {
                f.reset();
                f = std::make_unique<tFileKfm>(Dir(tmp));
            }
            f->CheckOldFormats();
            EXPECT_TRUE(std::filesystem::exists(tmp / "KFM114.DAT"));
        }
        converter.reset();
        // The article's records are replaced by the converter's one (empty colour key), sorted in.
        auto records = [](const std::vector<uint8_t>& bytes, auto rec) {
            // The second argument of this helper only supplies the record type. Bytes that do not
            // fill a whole record are dropped by the division.
            std::vector<decltype(rec)> out(bytes.size() / sizeof rec);
            std::memcpy(static_cast<void*>(out.data()), bytes.data(), out.size() * sizeof rec);
            return out;
        };
        const auto newColours = records(test::ReadWholeFile(colourFile.string()), TKfmColorEntryRec{});
        ASSERT_EQ(newColours.size(), 2u);
        EXPECT_EQ(newColours[0].kfmKey.Str(), key);
        // The colour was RAL9016 before. The empty key proves that the old record was replaced and
        // that the new one was not simply added beside it.
        EXPECT_EQ(newColours[0].key.Str(), "");
        EXPECT_EQ(newColours[1].kfmKey.Str(), test::KfmFixtureKey(2));
        const auto newRefs = records(test::ReadWholeFile(refFile.string()), TAuxProfileReferenceRec{});
        ASSERT_EQ(newRefs.size(), 2u);
        // The reference of article 0 has no counterpart among the converted articles and has to
        // survive, in front of the new one because the file is sorted by key.
        EXPECT_EQ(newRefs[0].kfmKey.Str(), test::KfmFixtureKey(0));
        EXPECT_EQ(newRefs[1].kfmKey.Str(), key);
        // Nothing is left pending: a later open does not replace the articles' lists again.
        for (const auto& e : std::filesystem::directory_iterator(tmp.Path()))
            EXPECT_NE(e.path().extension(), ".PND") << e.path();
    }
}

// A pending list left standing (its sub-file switch failed) whose sub-files were changed later,
// on another day, is never applied over those changes: it names the contents it was made from,
// and is set aside.
TEST(KfmFile, AStalePendingListIsNotAppliedOverLaterChangesOfTheSubFiles) {
    InitializeKfmColorEntries();
    test::ConvertEnv env;
    std::optional<ReplacingConverterRegistered> converter(std::in_place);
    test::TempDir tmp("kfm-1307-stale");
    const auto colourFile = tmp / "KFMC112.DAT", refFile = tmp / "KFMAUREF.DAT";
    // The article that is converted already has a colour, so the list left pending would replace
    // something visible if it were applied.
    auto colours = Write1307ArticleAndSubFiles(tmp, 1, "RAL9016");
    ReplacingTo80::Budget = -1;
    ReplacingTo80::AtEnd = [&] { ::chmod(refFile.c_str(), 0444); };
    {
        tFileKfm f(Dir(tmp));
        EXPECT_THROW(f.CheckOldFormats(), Exception);
    }
    ReplacingTo80::AtEnd = nullptr;
    // Proves that the failed run left its list behind; without it the rest of the test would pass
    // without testing anything.
    ASSERT_TRUE(std::filesystem::exists(tmp / "KFMSUBRW.PND"));
    // Another day: the article's colours are edited (a third colour), the file made writable.
    ::chmod(refFile.c_str(), 0644);
    // The new element is a copy of one in the same vector, which the standard allows for insert.
    // It goes behind the first colour, so the records of article 1 stay together and the file
    // stays sorted.
    colours.insert(colours.begin() + 1, colours[0]);
    colours[1].key = TShortString<50>("RAL7016");
    test::WriteRecords(colourFile.string(), colours);
    const auto colourBytes = test::ReadWholeFile(colourFile.string());
    const auto refBytes = test::ReadWholeFile(refFile.string());
    {
        tFileKfm f(Dir(tmp));
        // The stale list must not stop the opening either: the call returns normally.
        EXPECT_NO_THROW(f.CheckOldFormats());
    }
    converter.reset();
    // Applied, the list would have put the converter's one record in place of the article's colours.
    const auto now = test::ReadWholeFile(colourFile.string());
    const std::string later = "RAL7016";
    // The colour key is stored as plain text in its record, so searching the bytes is enough to
    // see that the edited record is still there.
    EXPECT_NE(std::search(now.begin(), now.end(), later.begin(), later.end()), now.end()) << "the later colour is kept";
    (void)colourBytes;
    EXPECT_EQ(test::ReadWholeFile(refFile.string()), refBytes);
    EXPECT_FALSE(std::filesystem::exists(tmp / "KFMSUBRW.PND"));
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp.Path()))
        aside += e.path().filename().string().find("KFMSUBRW.PND.") != std::string::npos;
    // Exactly one renamed list is expected: it was neither deleted nor left under the name that
    // the next opening looks for.
    EXPECT_EQ(aside, 1) << "the list is kept aside";
}

// Pending lists that do not read (empty, cut short, damaged) never block the article file: they
// are set aside beside it, kept, and the file is tested and opened as it is.
TEST(KfmFile, DamagedPendingSubFileListsAreSetAsideAndDoNotBlockTheFile) {
    // Builds the start of a correct list: mark, both record sizes, the length of a name and the
    // name itself. It then announces one colour list and ends. The reader has to notice the
    // missing data by itself, since everything up to there is right.
    std::string valid("KFMSUBR2", 8);
    auto u32 = [&](uint32_t v) { valid.append(reinterpret_cast<const char*>(&v), sizeof v); };
    u32(sizeof(TKfmColorEntryRec));
    u32(sizeof(TAuxProfileReferenceRec));
    // The length of the name that follows, which has nine characters.
    u32(9);
    valid += "KFM80.DAT";
    u32(0);  // no sub-file marks
    u32(1);  // one article's colour list follows, but the file ends
    // The cases fail at different depths: no content at all, an incomplete mark, a correct start
    // without its data, record sizes that do not fit, and a mark of another layout. The length
    // given for the marks keeps them at exactly eight bytes without a closing zero.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"magic cut", "KFMS"},
        {"lists cut short", valid},
        {"another record size", std::string("KFMSUBR2", 8) + std::string(8, '\x01')},
        {"a list of the earlier layout, which names no contents", std::string("KFMSUBR1", 8) + valid.substr(8)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        test::ConvertEnv env;
        test::TempDir tmp("kfm-pending");
        tmp.Write("KFMSUBRW.PND", bytes);
        tFileKfm f(Dir(tmp));
        EXPECT_NO_THROW(f.CheckOldFormats());
        // The second opening finds no list any more. It must neither fail nor put a second file
        // aside, which the count at the end confirms.
        EXPECT_NO_THROW(f.CheckOldFormats());
        EXPECT_FALSE(std::filesystem::exists(tmp / "KFMSUBRW.PND"));
        int aside = 0;
        for (const auto& e : std::filesystem::directory_iterator(tmp.Path()))
            if (e.path().filename().string().find(".aside") != std::string::npos) {
                ++aside;
                EXPECT_EQ(test::ReadWholeFile(e.path().string()).size(), bytes.size()) << "kept as it was";
            }
        EXPECT_EQ(aside, 1);
    }
}

}  // namespace

namespace {

// Order matters here. Members are destroyed from last to first, so the article file is closed
// before its folder is removed and before the environment goes. The destructor's body runs before
// all of that and clears the global pointer while the file still exists.
struct OpenKfm {
    test::ConvertEnv env;
    test::TempDir tmp{"kfm-entries"};
    std::unique_ptr<tFileKfm> f;
    // The registrations come before the file is made, so that its records become TKfmEntry objects
    // with their override file. n is the number of articles, with keys counted from 1.
    explicit OpenKfm(int n) {
        InitializeKfmColorEntries();
        InitializeKfmEntries();
        InitializeKfmEntrySetArticles();
        f = std::make_unique<tFileKfm>(Dir(tmp));
        test::BuildKfmFixture(*f, n);
        f->OpenRW();
        SetGlobalKfmFile(f.get());
    }
    ~OpenKfm() { SetGlobalKfmFile(nullptr); }
    std::shared_ptr<TKfmEntry> Find(int i) {
        // The lookup is fatal, so an unknown article throws; null can only mean that the entry has
        // another type.
        return std::dynamic_pointer_cast<TKfmEntry>(f->findStammEntry(test::KfmFixtureKey(i), true));
    }
    int32_t Number(int i) {
        // FindEnt is called for its effect on LastEnt, which gives the position that the write
        // functions need.
        f->FindEnt(test::KfmFixtureKey(i), true);
        return f->LastEnt();
    }
};

TEST(KfmFile, EntriesComeWithTheFilesListsAndOverrides) {
    OpenKfm k(20);
    auto e = k.Find(10);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetColsCount(), 2);
    EXPECT_TRUE(e->GetInactive());
    // Reading by position has to give the same complete entry as finding by key: with lists and
    // with the override consulted.
    auto read = std::dynamic_pointer_cast<TKfmEntry>(k.f->ReadStammEntry(k.Number(3)));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetNummer().Str(), test::KfmFixtureKey(3));
    EXPECT_EQ(read->GetColsCount(), 2);
    EXPECT_FALSE(read->GetInactive());
    EXPECT_EQ(k.f->findStammEntry(test::KfmFixtureKey(99), false), nullptr);

    std::shared_ptr<TKfmEntry> walk;
    ASSERT_NE(k.f->FindEnt("ABC 000001*", false), nullptr);  // 10 to 19
    std::vector<std::string> seen;
    // The search above already stands on article 10, and each call moves on to the next match. The
    // loop therefore sees 11 to 19, which makes nine, and ends when the entry is set to null.
    for (k.f->FindAndFillNextEntry(walk); walk; k.f->FindAndFillNextEntry(walk)) seen.push_back(walk->GetNummer().Str());
    EXPECT_EQ(seen.size(), 9u);
    EXPECT_EQ(seen.back(), test::KfmFixtureKey(19));
}

TEST(KfmFile, WritingAnEntryFollowsItsChangeStatesAndDropsAnEmptiedOverride) {
    OpenKfm k(20);
    auto colours = [&](int i) { return k.f->ReadColorRecords(test::KfmFixtureKey(i)).size(); };
    auto e = k.Find(5);
    ASSERT_EQ(e->GetColsCount(), 2);
    // Changes only the entry in memory; the file still has two colours until a write with the
    // colour state.
    e->DeleteCol(1);
    // The last argument tells which parts were changed, and only those are written. A caller that
    // forgets a state loses that change without an error.
    k.f->WriteKfmEntry(k.Number(5), *e, KFMDataChangeBit(KFMTechDataChanged));
    EXPECT_EQ(colours(5), 2u) << "colours untouched without their change state";
    k.f->WriteKfmEntry(k.Number(5), *e, KFMDataChangeBit(KfmColorChanged));
    EXPECT_EQ(colours(5), 1u);

    // Article 11 has only "not in offers" as its override: cleared, the override leaves the file.
    auto e11 = k.Find(11);
    ASSERT_TRUE(e11->GetIgnoreInOffer());
    e11->SetIgnoreInOffer(false);
    // Without a change state the call writes the override as well. It has no content left after
    // the line above, so it is removed and not kept as an empty element.
    k.f->WriteKfmEntry(k.Number(11), *e11);
    auto* cust = dynamic_cast<TCustomerKfmXMLFile*>(k.f->CustomerKfmXMLFile());
    ASSERT_NE(cust, nullptr);
    cust->FilterAllEntries();
    EXPECT_EQ(cust->FindOverride(tStKey(test::KfmFixtureKey(11))), nullptr);
    // A new, empty override is never stored.
    auto e12 = k.Find(12);
    // The setter creates an override for an article that had none, although the value is only the
    // default.
    e12->SetIgnoreInOffer(false);
    k.f->WriteKfmEntry(k.Number(12), *e12);
    EXPECT_EQ(cust->FindOverride(tStKey(test::KfmFixtureKey(12))), nullptr);

    // A new article sorted in with its lists.
    auto fresh = std::make_shared<TKfmEntry>(k.f->SubEntryHandlers());
    // The fixture ends at 20, so this key is new and sorts behind all the others. That is why the
    // position returned below is 21.
    tStKfm r = test::KfmFixtureRecord(21);
    fresh->SetRecord(&r);
    fresh->AddLabourHour()->SetTimeIndex(7);
    fresh->SetInactive(true);
    const int32_t n = k.f->SortInKfmEntry(*fresh);
    EXPECT_EQ(n, 21);
    // The result points to the raw record in the sub-file, so it has to be cast to the type of
    // that file.
    auto* hour = static_cast<TKfmLabourHourRec*>(
        k.f->LabourHoursHandler->SubEntryFile()->FindFirstEnt(test::KfmFixtureKey(21), false));
    ASSERT_NE(hour, nullptr);
    EXPECT_EQ(int32_t{hour->timeIndex}, 7);
    EXPECT_TRUE(k.Find(21)->GetInactive());
}

}  // namespace

namespace {

// The backup is read with a position that only moves forward. That suits a conversion which runs
// through the articles in key order, but a key that was passed is not found again until the
// position is reset.
TEST(KfmFile, OldRecordBackupIsReadInAscendingKeyOrder) {
    auto rec = [](const std::string& key) {
        std::vector<uint8_t> r(1307, 0);
        r[0] = static_cast<uint8_t>(key.size());
        std::memcpy(r.data() + 1, key.data(), key.size());
        // The last byte repeats the last character of the key, so a check can tell that the whole
        // record was returned and belongs to the right article.
        r[1306] = static_cast<uint8_t>(key.back());
        return r;
    };
    SetOldKfmRecordBackup({rec("ABC 1"), rec("ABC 3"), rec("ABC 5")});
    std::vector<uint8_t> out;
    struct Case {
        const char* key;
        bool found;
    };
    // The comparison ignores case, so abc 1 is found. The missing ABC 2 does not use up ABC 3,
    // which is found next. ABC 1 then lies behind the position and is refused although it exists,
    // and ABC 9 is beyond the last record.
    const Case cases[] = {{"abc 1", true}, {"ABC 2", false}, {"ABC 3", true}, {"ABC 1", false}, {"ABC 9", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(FindOldKfmRecordBackup(c.key, out), c.found) << c.key;
        if (c.found) {
            EXPECT_EQ(out.size(), 1307u);
        }
    }
    ResetOldKfmRecordBackup();
    EXPECT_TRUE(FindOldKfmRecordBackup("ABC 1", out));
    EXPECT_TRUE(FindOldKfmRecordBackup("ABC 5", out));
    EXPECT_EQ(out[1306], '5');
    // The backup is kept outside this test, so it is emptied at the end.
    SetOldKfmRecordBackup({});
}

TEST(KfmFile, OverridesOfTheSystemFolderLiveInTheCustomerFolder) {
    InitializeKfmEntries();
    test::TempDir tmp("kfm-custpath");
    const bool hadProg = IsPathProgSet();
    const std::string prog = hadProg ? GetPathProg() : std::string();
    SetPathProg(Dir(tmp));
    fs::create_directories(tmp / "stamm");
    fs::create_directories(tmp / "kndstamm");
    {
        tFileKfm system(GetPathSystemStamm());
        // The folder decides: overrides of the system folder belong in the customer folder, where
        // they are kept apart from the supplied files. Another folder is returned as it is.
        EXPECT_EQ(system.GetAggregatedXmlFilePath(GetPathSystemStamm(), system.CustomerKfmXMLFile()),
                  GetPathKndStamm());
        EXPECT_EQ(system.CustomerKfmXMLFile()->Filename(), JoinPath(GetPathKndStamm(), "CustKfm.xml"));
        EXPECT_EQ(system.GetAggregatedXmlFilePath(Dir(tmp), system.CustomerKfmXMLFile()), Dir(tmp));
    }
    tFileKfm other(Dir(tmp));
    EXPECT_EQ(other.CustomerKfmXMLFile()->Filename(), JoinPath(Dir(tmp), "CustKfm.xml"));
    SetPathProg(prog);
}

}  // namespace

namespace {

TEST(KfmFile, AReaderThatMustNotWriteUpgradesWithoutTouchingOverridesOrSettings) {
    test::ConvertEnv env;
    test::TempDir tmp("kfm-readonly");
    std::vector<uint8_t> old(2 * KfmRecordSize90, 0);
    for (int i = 0; i < 2; ++i) {
        uint8_t* r = old.data() + i * KfmRecordSize90;
        const std::string key = test::KfmFixtureKey(i + 1);
        r[0] = static_cast<uint8_t>(key.size());
        std::memcpy(r + 1, key.data(), key.size());
        r[test::Off90(offsetof(tStKfm, Teilart))] = taProfil;
        // These two fields hold customer data inside the old record. A normal upgrade would turn
        // them into an override and a setting, so they are filled here to show that a read-only
        // one does not.
        r[kfm90::KundenGeloescht] = 1;
        const float rest = 7.5f;
        std::memcpy(r + kfm90::Restlaenge, &rest, 4);
    }
    test::WriteRecords((tmp / "KFM90.DAT").string(), old);
    // The sub-files exist, though empty, because this reader may not create them.
    for (const char* sub : {"KFMC112.DAT", "KFMDGRP.DAT", "KFMSETS.DAT", "KFMAUREF.DAT", "KFMLH110.DAT", "KFMREM.DAT",
                            "KFMSUBAR.DAT", "KFMPTPA.DAT", "KFMBBREP.DAT", "KFMPHREP.DAT"})
        tmp.Write(sub, "");
    tFileKfm f(Dir(tmp));
    // Has to be set before Open, since opening is what starts the upgrade.
    f.SetReadOnlyAccess(true);
    f.Open();
    EXPECT_EQ(f.GetSize(), 2);
    // The records can be searched although no new file appears: the upgraded form exists only for
    // this reader.
    EXPECT_NE(f.FindEnt(test::KfmFixtureKey(2), false), nullptr);
    EXPECT_EQ(env.globalDefault, 12.5f) << "settings untouched";
    EXPECT_FALSE(fs::exists(tmp / "CustKfm.xml"));
    // The folder looks as before: the old file is still there and no file of the current format
    // was written.
    EXPECT_FALSE(fs::exists(tmp / "KFM114.DAT"));
    EXPECT_TRUE(fs::exists(tmp / "KFM90.DAT"));
}

}  // namespace

namespace {

// A drawing kept in the article file's container is replaced in one step: a reader on another
// thread sees the old drawing or the new one, never none; an article without a drawing gets one.
TEST(KfmFile, ContainerDrawingIsReplacedInOneStep) {
    test::TempDir tmp("kfm-qcz");
    tFileKfm f(Dir(tmp));
    f.CreateIfNotExists();
    f.OpenRW();
    tQuorCadZipFile* archive = f.GetQuorCadZipFile(true);
    ASSERT_NE(archive, nullptr);
    tStKfm r = NewKfmRecord();
    r.Nummer = tStKey("ABC 1");
    // With -1 the drawing is kept in the container under the article's number and not as a
    // numbered file.
    r.CADNR = -1;
    auto text = [](const std::unique_ptr<os::TMemoryStream>& s) {
        // A missing drawing gets its own text, so the reader below counts it as an error instead
        // of using a null pointer.
        return s ? std::string(s->Bytes().begin(), s->Bytes().end()) : std::string("<none>");
    };
    os::TMemoryStream first;
    first.Write("drawing 0", 9);
    f.ReplaceCadStream(r, first);  // no drawing yet: one is made
    ASSERT_EQ(text(archive->GetEntryStream("ABC 1", -1)), "drawing 0");

    // Atomic because both threads use these at the same time without a lock.
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, reads{0};
    std::thread reader([&] {
        while (!done) {
            const std::string got = text(archive->GetEntryStream("ABC 1", -1));
            // rfind with position 0 only tests the beginning, so any of the numbered drawings is
            // accepted. An empty or half-written one, or none at all, is counted.
            if (got.rfind("drawing ", 0) != 0) ++bad;
            ++reads;
        }
    });
    for (int i = 1; i <= 20; ++i) {
        const std::string d = "drawing " + std::to_string(i);
        os::TMemoryStream s;
        s.Write(d.data(), static_cast<int32_t>(d.size()));
        f.ReplaceCadStream(r, s);
    }
    // The flag ends the loop and join waits for the last read. Only then are the counters final,
    // and the thread must have ended before the variables it refers to are destroyed.
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(text(archive->GetEntryStream("ABC 1", -1)), "drawing 20");
    // After 21 writes there is still one entry: replacing leaves no older copies behind in the
    // container.
    EXPECT_EQ(archive->GetEntries("").size(), 1u);
}

}  // namespace
