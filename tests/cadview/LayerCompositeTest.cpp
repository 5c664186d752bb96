/*
 * Checks how a drawing is reduced to one composite variant at one simplification level. Drawing
 * puts one text on each chosen layer, the distilling removes layers, and Layers reads back what is
 * left, so expectations are plain sets of layer numbers. The later tests do the same with article
 * drawings: ProvideAsArticle installs a global provider that serves one article from a local
 * drawing, and each of them clears it before that drawing is destroyed.
 */
#include <gtest/gtest.h>

#include <set>

#include "cad/CompCad.h"
#include "cad/QuorCadZip.Types.h"
#include "cadview/CAD.LayerCompositeAssignment.h"
#include "controls/QuorListItems.h"
#include "platform/os/Streams.h"
#include "tests/cad/CadFixtures.h"

using namespace quor;

namespace {

// A drawing with one extended text on each given layer, plus a text of kind 14 on layer 3 that the
// distilling never touches.
std::unique_ptr<tCompCad> Drawing(std::initializer_list<int> layers) {
    auto d = std::make_unique<tCompCad>("TEST");
    for (int layer : layers) {
        tCadRealEnt h = cadtest::Extended();
        h.layer = static_cast<uint8_t>(layer);
        tCadExtraEnt e{};
        e.SetKind(EX_TEXT);
        e.text.txtstr.Set("L" + std::to_string(layer));
        e.text.txtf_h = 1;
        e.text.txtf_b = 1;
        d->AddEnt(h, e);
    }
    // Layers skips this entity, so a 3 in its answer means that a text was left on layer 3, not
    // this one.
    tCadRealEnt h = cadtest::Extended();
    h.layer = 3;
    tCadExtraEnt s{};
    s.SetKind(EX_SIMPLIFICATION);
    d->AddEnt(h, s);
    return d;
}

std::set<int> Layers(const tCadArray& d) {
    std::set<int> out;
    tCadRealEnt h;
    tCadExtraEnt e;
    // Entities are numbered from 1 to GetSize() inclusive.
    for (int32_t i = 1; i <= d.GetSize(); ++i) {
        d.GetEntEx(i, h, e);
        if (h.typ == CAD_EXTENDED && e.typ != EX_SIMPLIFICATION) out.insert(h.layer);
    }
    return out;
}

// Turns the bits into a sorted set, which can be compared with the literal sets in the tables and
// is printed readably on failure.
std::set<int> Set(const TSetOfByte& s) {
    std::set<int> out;
    for (int i = 0; i < 256; ++i)
        if (s.test(static_cast<std::size_t>(i))) out.insert(i);
    return out;
}

// Article "ABC 1" has this drawing; no other article has one.
void ProvideAsArticle(tCompCad& source) {
    // The provider keeps a reference to source, so source has to live until the provider is
    // replaced or cleared.
    SetArticleDrawingProvider([&source](const std::string& number) -> std::unique_ptr<os::TStream> {
        // A null stream is the provider's answer for an article without a drawing; the tests with
        // "XYZ 9" depend on it.
        if (number != "ABC 1") return nullptr;
        auto s = std::make_unique<os::TMemoryStream>();
        source.SaveToStream(*s, true);
        return s;
    });
}

}  // namespace

TEST(LayerComposite, LayerOfEveryMarking) {
    struct Case {
        // Either number can decide the layer: pos 4 with prof 0 gives 1, and pos 0 with prof 21
        // gives 5. With both set, as in 5 and 21, the result is still 5.
        int pos, prof, layer;
        bool foam;
    } cases[] = {
        {0, 0, 0, false},  {4, 0, 1, false},  {23, 42, 2, true}, {1, 0, 1, false},  {0, 39, 1, false},
        {0, 41, 1, true},  {0, 2, 2, false},  {0, 3, 2, false},  {0, 5, 2, false},  {0, 40, 2, false},
        {0, 23, 3, false}, {0, 27, 3, false}, {0, 12, 4, false}, {0, 20, 4, false}, {0, 21, 5, false},
        {0, 22, 5, false}, {0, 28, 0, false}, {0, 11, 0, false}, {5, 21, 5, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so the check fails if the call leaves foam
        // unwritten.
        bool foam = !c.foam;
        EXPECT_EQ(TLayerCompositeAssignment::GetLayerForComposite(c.pos, c.prof, foam), c.layer) << c.pos << "/" << c.prof;
        EXPECT_EQ(foam, c.foam) << c.pos << "/" << c.prof;
    }
    EXPECT_EQ(TLayerCompositeAssignment::GetCompositeLayerName(vk::vk_VerbundPTMitSchaum), "PT-Steg mit Schaum");
    EXPECT_EQ(TLayerCompositeAssignment::GetCompositeLayerName(vk::kundenVerbundPA), "PA-Steg");
    // A marking without a name gives an empty text.
    EXPECT_EQ(TLayerCompositeAssignment::GetCompositeLayerName(30), "");
}

TEST(LayerComposite, DistillKeepsOneVariantAtOneLevel) {
    using L = TSimplificationLevel;
    // Level One looks at layers from 200 and level Two from 210, so composite layer 2 is found on
    // 202 or 212. Layer 250 survives where present but is not reported in the result. If level One
    // has no layers, the drawing stays whole and the result is empty; with force, the original
    // level is used instead. The marking with foam also keeps layer 6, the one without foam drops
    // it.
    struct Case {
        std::initializer_list<int> layers;
        int marking;
        L level;
        bool force;
        std::set<int> left, result;
    } cases[] = {
        {{0, 2, 3, 6, 202, 250}, vk::werksverbund, L::Original, false, {0, 2, 250}, {0, 2}},
        {{0, 2, 3, 6, 202, 250}, vk::werksverbund, L::One, false, {202, 250}, {202}},
        {{0, 2, 3, 250}, vk::werksverbund, L::One, false, {0, 2, 3, 250}, {}},
        {{0, 2, 3, 250}, vk::werksverbund, L::One, true, {0, 2, 250}, {0, 2}},
        {{0, 4}, vk::ohne, L::Original, false, {0, 4}, {0, 4}},
        {{0, 1, 2, 6}, vk::vk_VerbundPTMitSchaum, L::Original, false, {0, 1, 6}, {0, 1, 6}},
        {{0, 1, 2, 6}, vk::vk_VerbundPTOhneSchaum, L::Original, false, {0, 1}, {0, 1}},
        {{0, 210, 212, 213}, vk::werksverbund, L::Two, false, {210, 212}, {210, 212}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<int>(c.layers)) + " marking " + std::to_string(c.marking));
        auto d = Drawing(c.layers);
        // The array is changed in place and the kept layers are returned, so both are checked; a
        // fresh drawing is built for each case.
        const TSetOfByte r = TLayerCompositeAssignment::DistillArray(d.get(), c.marking, vk::ohne, c.level, c.force);
        EXPECT_EQ(Layers(*d), c.left);
        EXPECT_EQ(Set(r), c.result);
    }
    // Without an array the answer is an empty set, even with force.
    EXPECT_TRUE(TLayerCompositeAssignment::DistillArray(nullptr, 0, 0, L::Original, true).none());
}

TEST(LayerComposite, ArticleDrawingsThroughTheProvider) {
    auto source = Drawing({0, 2, 3, 202, 250});
    ProvideAsArticle(*source);
    auto stream = TLayerCompositeAssignment::GetDistilledOrDefaultDrawingStream("ABC 1", vk::werksverbund);
    tCompCad back("BACK");
    back.LoadFromStream(*stream);
    EXPECT_EQ(Layers(back), (std::set<int>{0, 2, 250}));

    // An unknown article still gets a stream that loads, holding a drawing without entities.
    auto none = TLayerCompositeAssignment::GetDistilledOrDefaultDrawingStream("XYZ 9", vk::werksverbund);
    tCompCad empty("EMPTY");
    empty.LoadFromStream(*none);
    EXPECT_EQ(empty.GetSize(), 0);

    using L = TSimplificationLevel;
    // The levels are requested as bits, and the map holds only those that have content: three are
    // asked for and two come back.
    auto levels = TLayerCompositeAssignment::GetDistilledDrawing("ABC 1", vk::werksverbund,
                                                                StageBit(L::Original) | StageBit(L::Two) | StageBit(L::One));
    ASSERT_EQ(levels.size(), 2u);  // nothing on the layers of level two
    EXPECT_EQ(Layers(*levels.at(L::Original)), (std::set<int>{0, 2, 250}));
    EXPECT_EQ(Layers(*levels.at(L::One)), (std::set<int>{202, 250}));
    EXPECT_TRUE(TLayerCompositeAssignment::GetDistilledDrawing("XYZ 9", 3, 0xFF).empty());
    // Cleared while source still exists, because the provider refers to it.
    SetArticleDrawingProvider(nullptr);
}

// The search-key forms: the key's article number; the list item's Tag as the marking.
TEST(LayerComposite, SearchKeyFormsAndTheListItemsMarking) {
    auto source = Drawing({0, 2, 3, 202, 250});
    ProvideAsArticle(*source);
    auto key = TCadSearchInfo::Create();
    key->SetKfm("ABC 1");
    auto layersOf = [](std::unique_ptr<os::TStream> s) {
        tCompCad back("BACK");
        // Some calls answer with a stream of no bytes, which holds no drawing to load; such a
        // stream gives an empty set of layers.
        if (s->Size() > 0) back.LoadFromStream(*s);
        return Layers(back);
    };
    TQUORBaseListItem item(nullptr, 0, 0);
    item.Tag = vk::vk_S_bandverzinkt;  // steel: composite layer 3
    // Stands for a sender that is not a list item. The default form still delivers a drawing with
    // it, while the form that reads the marking from Tag gets nothing.
    TObject notAnItem;
    struct Case {
        const char* what;
        std::unique_ptr<os::TStream> stream;
        std::set<int> layers;
    };
    Case cases[] = {
        {"marking PA", TLayerCompositeAssignment::GetDistilledOrDefaultDrawingStream(*key, vk::werksverbund), {0, 2, 250}},
        // No marking: the first composite layer in use.
        {"default", TLayerCompositeAssignment::GetDefaultDrawingAndFirstLayerStream(*key, &notAnItem), {0, 2, 250}},
        {"item's Tag", TLayerCompositeAssignment::GetDistilledDrawingStream(*key, &item), {0, 3, 250}},
        {"no list item", TLayerCompositeAssignment::GetDistilledDrawingStream(*key, &notAnItem), {}},
        {"null item", TLayerCompositeAssignment::GetDistilledDrawingStream(*key, nullptr), {}},
    };
    for (auto& c : cases) {
        // Even the calls without a usable item have to return a stream, so callers may read its
        // size without testing for null.
        ASSERT_NE(c.stream, nullptr) << c.what;
        EXPECT_EQ(layersOf(std::move(c.stream)), c.layers) << c.what;
    }
    // An empty set of layers could also come from a drawing without texts; the size shows that the
    // stream itself is empty.
    EXPECT_EQ(TLayerCompositeAssignment::GetDistilledDrawingStream(*key, &notAnItem)->Size(), 0);
    auto levels = TLayerCompositeAssignment::GetDistilledDrawing(*key, vk::werksverbund,
                                                                StageBit(TSimplificationLevel::One));
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(Layers(*levels.at(TSimplificationLevel::One)), (std::set<int>{202, 250}));
    SetArticleDrawingProvider(nullptr);
}
