// The article file taken from its oldest 1,143-byte records up to today's format, down to the
// 1,307-byte records and up again, with the colours and auxiliary-profile references that the old
// records carry in themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "articles/KfmConvertEnv.h"
#include "articles/KfmFixture.h"
#include "articles/Kfm.Registrations.h"
#include "base/Quor.Dependency.Container.h"
#include "suppliers/Kfm71.Converters.h"
#include "support/TempDir.h"

using namespace quor;
namespace fs = std::filesystem;

namespace {

constexpr int kArticles = 36;
constexpr std::size_t kOldest = 1143;

std::string Dir(const test::TempDir& t) { return t.Path().string() + "/"; }

bool IsAuxProfile(int i) { return i % 6 == 0; }

// An article as the oldest program stored it: today's fields at their old places (as far as the
// record reaches), its colours or references in the colour area.
std::vector<uint8_t> OldestRecord(int i) {
    tStKfm now = test::KfmFixtureRecord(i);
    if (IsAuxProfile(i)) now.Teilart = taHilfsprofil;
    std::vector<uint8_t> r90(KfmRecordSize90, 0);
    CopyKfm708To90(reinterpret_cast<const uint8_t*>(&now), r90.data());
    tStKfm71 old;
    std::memset(static_cast<void*>(&old), 0, sizeof old);
    auto* bytes = reinterpret_cast<uint8_t*>(&old);
    std::memcpy(bytes, r90.data(), 21);
    std::memcpy(bytes + 621, r90.data() + 21, KfmRecordSize80 - 21);
    const std::string key = now.Nummer.Str();
    if (IsAuxProfile(i)) {
        for (int k = 1; k <= 1 + (i / 6) % 3; ++k) {
            tColTyp71Sub& row = reinterpret_cast<tColTyp71Sub*>(old.cols)[k - 1];
            row.hpnummer = tStKey("ABC R" + std::to_string(k));
            row.drehung = static_cast<uint8_t>(k);
            row.spiegelung = k % 2;
            row.verschubx = 1.5f * k;
            row.lkorr45 = -2.25f;
            row.stosswiea = 1;
            row.versatzteilung = 0.5f * i;
            row.profnrNichtzeigenEE = k == 2;
        }
    } else {
        // A standard colour first, then colours in key order.
        for (int k = 0; k < 1 + i % 5; ++k) {
            tColTyp71& c = old.PlainCol(k + 1);
            c.o.art = static_cast<int16_t>(k == 0 ? 50 : k);
            if (k == 2) c.o.Setbez(tStKey("RAL"));
            c.nummer = TShortString<25>(key + "-0" + std::to_string(k));
            c.preis = 10.5f + static_cast<float>(k + i);
            c.KeineLagerware = k == 3;
            c.ve = k == 1 ? 2 : 0;
            c.abmenge = k == 2 ? 25 : 0;
        }
    }
    std::vector<uint8_t> out(bytes, bytes + kOldest);
    return out;
}

struct Env {
    test::ConvertEnv convert;
    Env() {
        InitializeKfmColorEntries();
        InitializeKfmEntries();
        TQuorDIContainer::Instance().RegisterComponent<TKfm1307ConverterFactory>().Implements<IKfm1307ConverterFactory>();
    }
    ~Env() { TQuorDIContainer::Instance().UnregisterInterface<IKfm1307ConverterFactory>(); }
};

TKfmColorEntryRec ExtraColour(const std::string& aKfmKey, int k) {
    TKfmColorEntryRec c;
    std::memset(static_cast<void*>(&c), 0, sizeof c);
    c.kfmKey = tStKey(aKfmKey);
    // Numbers of their own (not the article's number with the supplier's colour extension).
    c.key = TShortString<50>("ABC X" + std::to_string(10 + k));
    // Types above 255 and the marker values take the two-byte form.
    c.color.art = static_cast<int16_t>(k % 3 == 0 ? 300 + k : k == 1 ? 99 : 60 + k);
    c.price = 3.0f * k;
    c.packingUnit = k % 2 ? 4 : 0;
    if (k % 4 == 0) c.discountGroup = tStKey("ABC RABATT");
    return c;
}

TEST(Kfm1307Converters, OldestRecordsUpToTodayDownToThe1307ByteRecordsAndUpAgain) {
    Env env;
    test::TempDir tmp("kfm-1307-chain");
    std::vector<uint8_t> oldest;
    for (int i = 1; i <= kArticles; ++i) {
        const auto r = OldestRecord(i);
        oldest.insert(oldest.end(), r.begin(), r.end());
    }
    test::WriteRecords((tmp / "KFM.DAT").string(), oldest);
    auto now = [&](const char* name) { return test::ReadWholeFile((tmp / name).string()); };

    {
        tFileKfm f(Dir(tmp));
        f.CheckOldFormats();
        f.CreateRelatedFilesIfNotExist();
        f.Close();
    }
    ASSERT_TRUE(fs::exists(tmp / "KFM114.DAT"));
    ASSERT_EQ(fs::file_size(tmp / "KFM114.DAT"), kArticles * sizeof(tStKfm));

    // The colours and references came out of the old records, in the sub-files' order.
    std::map<std::string, std::vector<TKfmColorEntryRec>> colours;
    {
        const auto bytes = now("KFMC112.DAT");
        ASSERT_EQ(bytes.size() % sizeof(TKfmColorEntryRec), 0u);
        for (std::size_t at = 0; at < bytes.size(); at += sizeof(TKfmColorEntryRec)) {
            TKfmColorEntryRec c;
            std::memcpy(static_cast<void*>(&c), bytes.data() + at, sizeof c);
            colours[c.kfmKey.Str()].push_back(c);
        }
    }
    for (int i = 1; i <= kArticles; ++i) {
        const std::string key = test::KfmFixtureKey(i);
        const auto& list = colours[key];
        if (IsAuxProfile(i)) {
            EXPECT_TRUE(list.empty()) << key;
            continue;
        }
        ASSERT_EQ(list.size(), static_cast<std::size_t>(1 + i % 5)) << key;
        EXPECT_EQ(list[0].color.art, 50);
        EXPECT_FLOAT_EQ(list[0].price, 10.5f + static_cast<float>(i));
        if (list.size() > 3) {
            EXPECT_EQ(list[3].options, kColorOptNotStockItem) << key;
            EXPECT_EQ(list[2].color.bez().Str(), "RAL");
            EXPECT_FLOAT_EQ(list[2].fromAmount, 25);
        }
        EXPECT_EQ(list[0].discountGroup.Length(), 0u) << "the article's price class is no own discount group";
    }
    EXPECT_EQ(fs::file_size(tmp / "KFMAUREF.DAT"), static_cast<uintmax_t>(sizeof(TAuxProfileReferenceRec)) * 12);

    // The old records are the backup the price-variant files convert with.
    std::vector<uint8_t> backup;
    ResetOldKfmRecordBackup();
    ASSERT_TRUE(FindOldKfmRecordBackup(test::KfmFixtureKey(7), backup));
    ASSERT_EQ(backup.size(), 1307u);
    const auto seventh = OldestRecord(7);
    EXPECT_TRUE(std::equal(seventh.begin(), seventh.end(), backup.begin()));

    // Enough colours for the packed form, with wide surface types and an own discount group.
    {
        const std::string key = test::KfmFixtureKey(4);
        auto& list = colours[key];
        for (int k = 1; k <= 12; ++k) list.push_back(ExtraColour(key, k));
        std::vector<TKfmColorEntryRec> all;
        for (int i = 1; i <= kArticles; ++i) {
            auto& l = colours[test::KfmFixtureKey(i)];
            all.insert(all.end(), l.begin(), l.end());
        }
        test::WriteRecords((tmp / "KFMC112.DAT").string(), all);
        tFileKfm f(Dir(tmp));
        f.ColorEntryHandler->SubEntryFile()->Sort();
        f.Close();
    }
    const auto mainBefore = now("KFM114.DAT");
    const auto coloursBefore = now("KFMC112.DAT");
    const auto refsBefore = now("KFMAUREF.DAT");

    {
        tFileKfm f(Dir(tmp));
        ASSERT_TRUE(f.DowngradeFormat(8, 0, 0, 94));
    }
    ASSERT_TRUE(fs::exists(tmp / "KFM60.DAT"));
    EXPECT_FALSE(fs::exists(tmp / "KFM114.DAT"));
    const auto down = now("KFM60.DAT");
    ASSERT_EQ(down.size(), kArticles * 1307u);
    // The packed article holds its 17 colours in the record.
    {
        tStKfm71 packed;
        std::memcpy(static_cast<void*>(&packed), down.data() + 3 * 1307, sizeof packed);
        EXPECT_EQ(packed.ColsPacked, 1);
        tcoltyparr100 list;
        ASSERT_TRUE(UnpackKfm71Colors(packed, list, nullptr));
        EXPECT_TRUE(list[17].Used());
        EXPECT_FALSE(list[18].Used());
    }
    // The other records are the oldest ones again, apart from what the customer's settings of the
    // newer formats put back into the fields the older ones had for them.
    for (int i = 1; i <= kArticles; ++i) {
        if (i == 4) continue;
        const auto was = OldestRecord(i);
        const uint8_t* is = down.data() + (i - 1) * 1307;
        for (std::size_t b = 0; b < kOldest; ++b) {
            if (b >= 826 && b < 830) continue;  // residual length: the global default comes back
            ASSERT_EQ(is[b], was[b]) << "article " << i << " byte " << b;
        }
    }

    {
        tFileKfm f(Dir(tmp));
        f.CheckOldFormats();
        f.CreateRelatedFilesIfNotExist();
        f.Close();
    }
    EXPECT_TRUE(now("KFM114.DAT") == mainBefore);
    EXPECT_EQ(now("KFMC112.DAT").size(), coloursBefore.size()) << "colours were doubled";
    EXPECT_TRUE(now("KFMC112.DAT") == coloursBefore);
    EXPECT_TRUE(now("KFMAUREF.DAT") == refsBefore);
}

}  // namespace
