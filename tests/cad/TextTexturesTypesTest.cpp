// Paged text, textures, simplification and elevation types, the drawing search key.
#include <gtest/gtest.h>

#include <cmath>

#include "cad/CAD.Elevations.Types.h"
#include "cad/CAD.Textures.h"
#include "cad/CadText.h"
#include "cad/QuorCadZip.Types.h"

namespace quor {
namespace {

// Copies just the first len units, because the buffer has a fixed size and whatever follows them
// is not part of the line. The pointer is dereferenced unchecked and must not be null.
std::vector<uint16_t> Units(const tCadTextLine* l) { return {l->units.begin(), l->units.begin() + l->len}; }

TEST(CadText, LinesPackIntoPagesAndBack) {
    tcadtext t(0, 10, false);
    t.SetText("A\r\nBC");
    ASSERT_EQ(t.LineCount(), 2);
    const tCadTextLine* l = t.FirstLine();
    ASSERT_NE(l, nullptr);
    // A line that is followed by another carries its own CR and LF and counts them in its length;
    // the last line has none.
    EXPECT_EQ(Units(l), (std::vector<uint16_t>{'A', '\r', '\n'}));
    l = t.NextLine();
    EXPECT_EQ(Units(l), (std::vector<uint16_t>{'B', 'C'}));
    EXPECT_EQ(t.NextLine(), nullptr);
    // Asking again after the end still gives null; reading does not wrap round to the first line.
    EXPECT_EQ(t.NextLine(), nullptr);
    ASSERT_EQ(t.PageCount(), 1);
    const auto& p = t.Pages()[0];
    // A page is a run of length words, each followed by that many units: 3 for A, CR, LF and 2 for
    // B, C. The word 0x7FFF stands where the next length would be and marks the end.
    EXPECT_EQ(std::vector<uint16_t>(p.begin(), p.begin() + 8),
              (std::vector<uint16_t>{3, 'A', '\r', '\n', 2, 'B', 'C', 0x7FFF}));
    // Line numbers start at 1, numbers outside the text give an empty string, and the line end is
    // left out of the result.
    EXPECT_EQ(t.GetLine(1), "A");
    EXPECT_EQ(t.GetLine(0), "");
    EXPECT_EQ(t.GetLine(3), "");
    EXPECT_EQ(t.GetText(), "A\r\nBC");
}

TEST(CadText, LongLinesSplitAndPageBoundariesHold) {
    tcadtext t(0, 10, false);
    t.SetText(std::string(400, 'x'));
    // A line holds at most 160 units, so 400 become 160 + 160 + 80.
    ASSERT_EQ(t.LineCount(), 3);
    t.FirstLine();
    // Starting to read packs the lines into pages, and this must not split or add lines again.
    EXPECT_EQ(t.LineCount(), 3);

    // Three full lines take units 0..482; a fourth of 28 units ends exactly at unit 511, one of 27
    // leaves the next length word as the page's last unit.
    for (int last : {28, 27}) {
        tcadtext u(0, 10, false);
        for (int i = 0; i < 3; ++i) u.AddLine(std::u16string(160, u'a'));
        u.AddLine(std::u16string(static_cast<std::size_t>(last), u'b'));
        u.AddLine(u"zz");
        u.FirstLine();
        ASSERT_EQ(u.PageCount(), 2);
        if (last == 28) {
            // With 28 units the fourth line's length word is at 483 and its text fills 484 to 511,
            // so the next length word opens the second page. With 27 the word takes unit 511 and
            // its text starts the second page.
            EXPECT_EQ(u.Pages()[1][0], 2);
        } else {
            EXPECT_EQ(u.Pages()[0][511], 2);
            EXPECT_EQ(u.Pages()[1][0], 'z');
        }
        tcadtext copy(0, 10, false);
        // Feeding the pages to a fresh object shows that a reader can follow a line whose length
        // word and text lie on different pages.
        for (const auto& page : u.Pages()) copy.AddPage(page);
        ASSERT_EQ(copy.LineCount(), 5);
        EXPECT_EQ(copy.GetLine(4), std::string(static_cast<std::size_t>(last), 'b'));
        EXPECT_EQ(copy.GetLine(5), "zz");
    }
}

TEST(CadText, EditedTextKeepsOldPagesUntilPacked) {
    tcadtext t(0, 10, false);
    t.SetText("one");
    t.FirstLine();
    // Taken by value, so the later comparisons are against the old pages and not against the
    // object's current ones.
    const auto before = t.Pages();
    t.SetText("two\r\nthree");
    EXPECT_EQ(t.Pages(), before);
    // Packing happens here, when reading starts, so a caller who needs pages that match an edited
    // text has to start reading first.
    t.FirstLine();
    EXPECT_NE(t.Pages(), before);
}

TEST(CadText, StoredLineLengthIsClampedToTheLineBuffer) {
    // A stored length of 1000 units: the line buffer holds 160; the reader passes the rest.
    tCadTextPage p1{}, p2{}, p3{};
    p1[0] = 1000;
    for (int i = 1; i < 512; ++i) p1[static_cast<std::size_t>(i)] = 'a';
    // With this fill, a unit of this page read as a length word gives 98.
    for (auto& u : p2) u = 'b';
    p3[0] = 'c';
    tcadtext t(0, 10, false);
    t.AddPage(p1);
    t.AddPage(p2);
    t.AddPage(p3);
    const tCadTextLine* l = t.FirstLine();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->len, 160);
    EXPECT_EQ(l->units[159], 'a');
    // 1 + 1000 units read: position 489 of page 2 holds the next length word ('b' = 98 units).
    l = t.NextLine();
    ASSERT_NE(l, nullptr);
    // The 98 units cross a page end too: 22 come from positions 490 to 511 of the second page and
    // the other 76 from the third, which is why p3 is added.
    EXPECT_EQ(l->len, 98);

    // A length that runs past the last page ends the line there.
    tCadTextPage only{};
    // 60000 is above the signed 16-bit range, so the word has to be read as unsigned, and it asks
    // for far more than the 511 units left.
    only[0] = 60000;
    tcadtext u(0, 10, false);
    u.AddPage(only);
    ASSERT_NE(u.FirstLine(), nullptr);
    EXPECT_EQ(u.NextLine(), nullptr);
}

TEST(CadTextures, AnglesReferencesAndRecords) {
    // Angles wrap into one turn, with a small tolerance at both ends: 359.999995 snaps to 0, and
    // -0.000001 stays as it is instead of becoming 359.999999.
    const std::pair<double, double> clamp[] = {{-90, 270}, {725, 5}, {359.999995, 0}, {-0.000001, -0.000001}, {360, 0}};
    for (auto [in, out] : clamp) {
        double a = in;
        ClampTextureAngle(a);
        EXPECT_NEAR(a, out, 1e-9) << in;
    }
    TCADTextureReference r("holz", {10, 0}, 300, 1);
    // The angle wraps, 300 + 90 = 390 to 30, and the offset turns clockwise with it, from (10, 0)
    // to (0, -10).
    r.Rotate(90);
    EXPECT_NEAR(r.fAngleDeg, 30, 1e-9);
    EXPECT_NEAR(r.fTranslation.X, 0, 1e-9);
    // Rounding may leave a tiny remainder in X; it may be zero or negative but not positive.
    EXPECT_LE(r.fTranslation.X, 0);
    EXPECT_NEAR(r.fTranslation.Y, -10, 1e-9);
    TCADTextureReference s("holz", {1, 1}, 10, 2), s2("holz", {1, 1}, 10.000001, 2), s3("Holz", {1, 1}, 10, 2);
    // Angles that differ by a millionth of a degree are equal, while names are compared with their
    // case and a null partner is simply unequal.
    EXPECT_TRUE(s.Equals(&s2));
    EXPECT_FALSE(s.Equals(&s3));
    EXPECT_FALSE(s.Equals(nullptr));

    auto data = std::make_unique<os::TMemoryStream>();
    std::string bytes(1000, 'p');
    data->Write(bytes.data(), 1000);
    // Ownership of the stream moves away here, so data must not be used afterwards.
    TCADTexture tex(std::move(data), 72, 4, "t1");
    const auto rec = tex.ToRecord();
    EXPECT_EQ(rec.fTextureSize, 1000);
    uint8_t img[cCADTextureRecSize];
    EncodeTextureRec(rec, img);
    // img is not initialised, so EncodeTextureRec has to write these 100 bytes, 267 to 366,
    // itself.
    EXPECT_TRUE(std::all_of(img + 267, img + 367, [](uint8_t b) { return b == 0; }));

    TCADTextureContainer c;
    EXPECT_FALSE(c.GetContainsTextures());
    c.AddTexture(std::make_shared<TCADTexture>(nullptr, 72, 4, "t1"));
    EXPECT_TRUE(c.ContainsTexture("t1"));
    EXPECT_FALSE(c.ContainsTexture("T1"));
    // The name is the key. A second texture with the same name throws, and the count below shows
    // that the failed call leaves the container as it was.
    EXPECT_THROW(c.AddTexture(std::make_shared<TCADTexture>(nullptr, 72, 4, "t1")), Exception);
    EXPECT_EQ(c.GetTextureCount(), 1);
    EXPECT_EQ(c.GetTexture("none"), nullptr);
}

TEST(CadElevations, SimplifierVersionsAndValidity) {
    // A version is final only when its number is clearly above zero and its flag is false;
    // 0.000005 still counts as zero.
    EXPECT_FALSE((TSimplifierVersion{0.000005, false, TDrawingSimplifierEnum::None}.IsFinal()));
    EXPECT_FALSE((TSimplifierVersion{2.0, true, TDrawingSimplifierEnum::None}.IsFinal()));
    EXPECT_TRUE((TSimplifierVersion{2.0, false, TDrawingSimplifierEnum::None}.IsFinal()));
    // Skipping three characters leaves the spelling of the number itself out of the check.
    EXPECT_EQ((TSimplifierVersion{1.5, true, TDrawingSimplifierEnum::Circulator}.ToString()).substr(3),
              " (preliminary) :: Circulator");
    EXPECT_EQ(TDrawingSimplifierEnumGen::FromString("circulator"), 1);
    // An unknown name gives -1, whereas an unknown ordinal throws.
    EXPECT_EQ(TDrawingSimplifierEnumGen::FromString("Other"), -1);
    EXPECT_THROW(TDrawingSimplifierEnumGen::ToString(2), Exception);

    tCadExtraEnt e;
    e.SetKind(EX_ELEVATION);
    auto& el = e.Elevation;
    el.fElevationGUID.D1 = el.fVersionGUID.D1 = el.fProjectGUID.D1 = 1;
    el.fName.Set("Pos");
    el.fSystemType = TElevationType::CurtainWall;
    EXPECT_TRUE(el.IsValid(false));
    // Only the type changes after the record was found valid, so the type alone decides the
    // refusal. With true as argument the same refusal is thrown instead of returned.
    el.fSystemType = TElevationType::Window;
    EXPECT_FALSE(el.IsValid(false));
    EXPECT_THROW(el.IsValid(true), EInvalidElevationEntityError);

    e.SetKind(EX_CROSSSECTION);
    auto& cs = e.CrossSection;
    cs.fGUID.D1 = cs.fElevationGUID.D1 = cs.fVersionGUID.D1 = cs.fProjectGUID.D1 = 1;
    cs.fOrientation = TCADCrossSectionOrientation::Horizontal;
    cs.fViewInformation = TCADElevationViewInformation::InnerView;
    // The two points differ only in Z, so the line has no extent in the plane, and that alone
    // makes the otherwise complete record invalid.
    cs.fCuttingLine = TCrossSectionCuttingLine::Create(TVector3D::Create(0, 0, 5), TVector3D::Create(0, 0, 7));
    EXPECT_FALSE(cs.IsValid(false));
    cs.fCuttingLine = TCrossSectionCuttingLine::Create(0, 0, 3, 4);
    EXPECT_TRUE(cs.IsValid(false));
    EXPECT_DOUBLE_EQ(cs.fCuttingLine.Length(), 5);
    InitializeCadElevations();
}

TEST(CadSearchKey, KindSettersClearAndClone) {
    auto k = TCadSearchInfo::Create();
    EXPECT_EQ(k->searchtype(), tCadSearchRecType::csrst_undefined);
    k->SetTuerbesch("T-1", 4, 9);
    k->SetKfm("K-2");
    EXPECT_EQ(k->searchtype(), tCadSearchRecType::csrst_Kfm);
    EXPECT_EQ(k->nummer(), "K-2");
    // SetKfm replaces the kind and nummer but leaves art and subIndex from the earlier setter.
    EXPECT_EQ(k->art(), 4);
    EXPECT_EQ(k->subIndex(), 9);

    k->SetKfmWithTechData("SYS", "K-3", 2);
    k->SetUseEntryGuidForAdd(true);
    k->SetDontBanPreviewLayer(true);
    k->Clear();
    EXPECT_EQ(k->searchtype(), tCadSearchRecType::csrst_undefined);
    EXPECT_EQ(k->nummer(), "");
    // Clear is partial: the kind, nummer and both flags are reset, while System and art survive.
    // Code that reuses a key has to set those two again.
    EXPECT_EQ(k->System(), "SYS");
    EXPECT_EQ(k->art(), 2);
    EXPECT_FALSE(k->UseEntryGuidForAdd());
    EXPECT_FALSE(k->DontBanPreviewLayer());

    auto cb = std::make_shared<tCadSearchRecResolveDrawingCallback::element_type>(
        [](const ICadSearchInfoPtr&, TObject*) { return std::unique_ptr<os::TStream>(); });
    k->SetRegelPaket("S9", "R1");
    k->SetResolveDrawingCallback(cb);
    auto c = k->Clone();
    // The clone shares the callback object; equality here is that of the pointers, not of what the
    // callbacks do.
    EXPECT_EQ(c->ResolveDrawingCallback(), cb);
    EXPECT_EQ(c->regelpaketSerie(), "S9");
    c->Setnummer("other");
    // Changing the clone leaves the source as it was, so nummer is held separately in each.
    EXPECT_EQ(k->nummer(), "R1");
    EXPECT_NE(c, k);
}

}  // namespace
}  // namespace quor
