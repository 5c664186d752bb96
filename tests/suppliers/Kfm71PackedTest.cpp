#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "base/Basics.h"
#include "suppliers/Kfm71.Packed.h"
#include "suppliers/Supplier.Legacy.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

tStKfm71 Article(const std::string& nummer, const std::string& preisklasse = "ABC PK1") {
    tStKfm71 k;
    std::memset(static_cast<void*>(&k), 0, sizeof k);
    k.Nummer = tStKey(nummer);
    k.PreisKlasse = tStKey(preisklasse);
    k.GrundVE = 6;
    k.isUTF8 = 1;
    return k;
}

TColTyp100 Colour(int16_t type, const std::string& nummer, float preis, const std::string& code = {}) {
    TColTyp100 c;
    c.o.art = type;
    if (!code.empty()) c.o.Setbez(tStKey(code));
    c.nummer = TShortString<50>(nummer);
    c.preis = preis;
    return c;
}

// A supplier file in a temporary folder with supplier ABC whose colour 2 (type 102) has the
// extension "-RAL" and colour 3 (type 103) "-EV1".
class Kfm71Packing : public ::testing::Test {
protected:
    void SetUp() override {
        file = std::make_unique<tFileHersteller>(tmp.Path().string() + "/");
        file->IgnoreBackup = true;
        file->CreateFile();
        file->OpenRW();
        tStHersteller r;
        std::memset(static_cast<void*>(&r), 0, sizeof r);
        r.HKey = TShortString<3>("ABC");
        tHerstCol c{};
        c.ext = TShortString<15>("-RAL");
        r.SetColor(2, c);
        c.ext = TShortString<15>("-EV1");
        r.SetColor(3, c);
        file->SortinEnt(&r);
    }
    quor::test::TempDir tmp{"suppliers-kfm71"};
    std::unique_ptr<tFileHersteller> file;
};

// What survives a round trip: a packed colour keeps ve only when it differs from the article's,
// and the plain form gives every colour the article's price class.
void ExpectSameColour(const TColTyp100& a, const TColTyp100& b, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(a.o.art, b.o.art);
    EXPECT_EQ(a.o.bez().Str(), b.o.bez().Str());
    EXPECT_EQ(a.nummer.Str(), b.nummer.Str());
    EXPECT_EQ(a.preis, b.preis);
    EXPECT_EQ(a.KeineLagerware, b.KeineLagerware);
    EXPECT_EQ(a.abmenge, b.abmenge);
    EXPECT_EQ(a.lagerKunde, b.lagerKunde);
}

}  // namespace

TEST_F(Kfm71Packing, TenColoursArePlainAnEleventhPacks) {
    tStKfm71 k = Article("ABC 100");
    tcoltyparr100 in{};
    for (int i = 1; i <= 10; ++i) in[i] = Colour(static_cast<int16_t>(i), "ABC 100-" + std::to_string(i), 1.5f * i);
    ASSERT_TRUE(PackKfm71Colors(k, in, file.get()));
    EXPECT_EQ(k.ColsPacked, 0);
    EXPECT_EQ(k.PlainCol(10).nummer.Str(), "ABC 100-10");
    tcoltyparr100 out{};
    ASSERT_TRUE(UnpackKfm71Colors(k, out, file.get()));
    for (int i = 1; i <= 10; ++i) {
        ExpectSameColour(in[i], out[i], std::to_string(i));
        EXPECT_EQ(out[i].preisklasse.Str(), "ABC PK1");  // plain: the article's class
    }
    in[11] = Colour(11, "ABC 100-11", 3);
    ASSERT_TRUE(PackKfm71Colors(k, in, file.get()));
    EXPECT_EQ(k.ColsPacked, 1);
    ASSERT_TRUE(UnpackKfm71Colors(k, out, file.get()));
    for (int i = 1; i <= 11; ++i) {
        ExpectSameColour(in[i], out[i], std::to_string(i));
        EXPECT_EQ(out[i].preisklasse.Str(), "");  // packed: a class equal to the article's is not stored
    }
}

TEST_F(Kfm71Packing, OrderNumbersFromTheSupplierExtension) {
    tStKfm71 k = Article("ABC 100");
    tcoltyparr100 in{};
    in[1] = Colour(102, "ABC 100-RAL", 2);  // article key + the colour's extension: no number bytes
    in[2] = Colour(103, "", 2);              // empty: unpacks as article key + extension
    in[3] = Colour(5, "ABC 100X", 2);        // rest after the article key
    in[4] = Colour(6, "ABC 999", 2);         // another number altogether
    in[5] = Colour(102, "ABC 100-ZZ", 2);    // not the extension: rest stored
    in[1].lagerKunde = true;                 // forces the packed form
    ASSERT_TRUE(PackKfm71Colors(k, in, file.get()));
    ASSERT_EQ(k.ColsPacked, 1);
    // Colour 1: marker 98, type 102, stock byte 1, flags, price and nothing else.
    EXPECT_EQ(k.cols[0], 98);
    EXPECT_EQ(k.cols[1], 102);
    EXPECT_EQ(k.cols[2], 1);
    EXPECT_EQ(k.cols[3], 0);
    EXPECT_EQ(k.cols[8], 103);  // the next colour starts right after the four price bytes
    tcoltyparr100 out{};
    ASSERT_TRUE(UnpackKfm71Colors(k, out, file.get()));
    EXPECT_EQ(out[1].nummer.Str(), "ABC 100-RAL");
    EXPECT_TRUE(out[1].lagerKunde);
    EXPECT_EQ(out[2].nummer.Str(), "ABC 100-EV1");
    EXPECT_EQ(out[3].nummer.Str(), "ABC 100X");
    EXPECT_EQ(out[4].nummer.Str(), "ABC 999");
    EXPECT_EQ(out[5].nummer.Str(), "ABC 100-ZZ");

    // A supplier colour needs the supplier record.
    tStKfm71 orphan = Article("QQQ 1");
    tcoltyparr100 one{};
    for (int i = 1; i <= 11; ++i) one[i] = Colour(static_cast<int16_t>(101 + i), "QQQ 1-X", 1);
    EXPECT_FALSE(PackKfm71Colors(orphan, one, file.get()));
}

TEST_F(Kfm71Packing, PriceClassesAgainstThePreviousUsedColour) {
    tStKfm71 k = Article("ABC 100");
    tcoltyparr100 in{};
    for (int i = 1; i <= 12; ++i) in[i] = Colour(static_cast<int16_t>(i), "ABC 100", 1);
    in[3] = TColTyp100{};  // a gap between used colours
    in[2].preisklasse = tStKey("ABC LONGCLASS");
    in[4].preisklasse = tStKey("ABC LONGCLASS");  // same as the previous used colour (2)
    in[5].preisklasse = tStKey("ABC OTHERCLASS");
    ASSERT_TRUE(PackKfm71Colors(k, in, file.get()));
    tcoltyparr100 out{};
    ASSERT_TRUE(UnpackKfm71Colors(k, out, file.get()));
    // Unpacked colours are numbered as the stream holds them: colour 4 of the list is the third.
    EXPECT_EQ(out[2].preisklasse.Str(), "ABC LONGCLASS");
    EXPECT_EQ(out[3].preisklasse.Str(), "ABC LONGCLASS");
    EXPECT_EQ(out[4].preisklasse.Str(), "ABC OTHERCLASS");
    EXPECT_EQ(out[1].preisklasse.Str(), "");
}

// Property: random colour lists (types anywhere in the SmallInt range, including 0, 98..100 and
// above 255) pack and unpack to the same used colours, in order.
TEST_F(Kfm71Packing, PackUnpackProperty) {
    std::mt19937 rng(1234);
    const int16_t specials[] = {0, 1, 97, 98, 99, 100, 101, 255, 256, 1001, 10001, -5, 32767};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        tStKfm71 k = Article("ABC 7");
        tcoltyparr100 in{};
        const int count = 1 + static_cast<int>(rng() % 30);
        for (int i = 1; i <= count; ++i) {
            const int16_t t = (rng() % 3 == 0) ? specials[rng() % std::size(specials)]
                                               : static_cast<int16_t>(1 + rng() % 97);
            TColTyp100 c = Colour(t, rng() % 2 ? "ABC 7-" + std::to_string(rng() % 1000) : "ABC 8", 0.5f + float(rng() % 100));
            if (rng() % 4 == 0) c.o.Setbez(tStKey("C" + std::to_string(rng() % 99)));
            if (rng() % 4 == 0) c.ve = float(rng() % 5);
            if (rng() % 4 == 0) c.abmenge = float(rng() % 7);
            c.KeineLagerware = rng() % 2;
            c.lagerKunde = rng() % 5 == 0;
            if (t >= 102) c.nummer = TShortString<50>("ABC 7" + std::string(rng() % 2 ? "-RAL" : "Q"));
            in[i] = c;
        }
        if (!PackKfm71Colors(k, in, file.get())) continue;  // did not fit 600 bytes
        tcoltyparr100 out{};
        ASSERT_TRUE(UnpackKfm71Colors(k, out, file.get()));
        int j = 1;
        for (int i = 1; i <= count; ++i) {
            if (!in[i].Used()) continue;
            TColTyp100 expect = in[i];
            ExpectSameColour(expect, out[j], std::to_string(i));
            ++j;
        }
    }
}

TEST_F(Kfm71Packing, LimitsAndDamagedStreams) {
    tStKfm71 k = Article("ABC 1");
    tcoltyparr100 in{};
    for (int i = 1; i <= 61; ++i) in[i] = Colour(7, "", 1);
    EXPECT_FALSE(PackKfm71Colors(k, in, file.get()));  // more than 60 used colours
    in[61] = TColTyp100{};
    EXPECT_TRUE(PackKfm71Colors(k, in, file.get()));

    // Long order numbers overflow the 600 bytes.
    for (int i = 1; i <= 60; ++i) in[i] = Colour(7, "XYZ " + std::string(40, 'N'), 1);
    EXPECT_FALSE(PackKfm71Colors(k, in, file.get()));

    // A stream cut in the middle of a colour fails; a code longer than 16 fails.
    tStKfm71 bad = Article("ABC 1");
    bad.ColsPacked = 1;
    bad.cols[0] = 5;
    bad.cols[1] = 0x01;  // flags: a code follows the price
    bad.cols[6] = 40;    // code length 40
    tcoltyparr100 out{};
    EXPECT_FALSE(UnpackKfm71Colors(bad, out, file.get()));
    std::memset(bad.cols, 0, sizeof bad.cols);
    bad.cols[595] = 0;
    bad.cols[0] = 7;
    EXPECT_TRUE(UnpackKfm71Colors(bad, out, file.get()));
    EXPECT_EQ(out[1].o.art, 7);
}

TEST_F(Kfm71Packing, WrapperKeepsListAndRecordInStep) {
    tStKfm71 k = Article("ABC 100");
    tStPackedKfm p(file.get());
    p.Setrec(k);
    EXPECT_EQ(p.GetCount(), 0);
    p.setCol(Colour(102, "ABC 100-RAL", 3, "r1"));
    p.setCol(Colour(5, "ABC 100", 4));
    EXPECT_FALSE(p.Valid());
    EXPECT_EQ(p.GetCount(), 2);
    t1Oberfl probe{};
    probe.art = 102;
    probe.Setbez(tStKey("R1"));
    EXPECT_EQ(p.IndexOfCol(probe), 1);
    p.setCol(Colour(102, "ABC 100-RAL", 9, "R1"));  // replaces, case-blind code
    EXPECT_EQ(p.GetCount(), 2);
    EXPECT_EQ(p.GetCol(1).preis, 9);

    tStKfm71 rec;
    p.Getrec(rec);
    EXPECT_TRUE(p.Valid());
    tStPackedKfm again(rec, file.get());
    EXPECT_EQ(again.GetCol(1).preis, 9);
    EXPECT_EQ(again.GetCol(2).o.art, 5);
    again.DeleteCol(1);
    EXPECT_EQ(again.GetCount(), 1);
    EXPECT_EQ(again.GetCol(1).o.art, 5);

    std::vector<std::string> fatal;
    auto previous = SetFatalErrorHandler([&](const std::string& m, const std::string&, const std::exception*) { fatal.push_back(m); });
    again.GetCol(101);
    tStKfm71 other = Article("ABC 200");
    again.GetCols(other);
    SetFatalErrorHandler(previous);
    ASSERT_EQ(fatal.size(), 2u);
    EXPECT_EQ(fatal[0], "tStPackedKfm.GetRec: Index außerhalb des Bereichs");
    EXPECT_EQ(fatal[1], "tStPackedKfm.GetCols: k.nummer<>fkfm.nummer");
    tStKfm71 same = Article("abc 100");
    again.GetCols(same);
    EXPECT_EQ(same.ColsPacked, rec.ColsPacked);
}
