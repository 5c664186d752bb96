/*
 * Reduces an article's drawing to one composite variant at one simplification level by deleting
 * entities according to their layer number. That number is level offset plus composite index, so
 * the offset table and the mapping from marking to index together decide what DistillArray keeps.
 * The stream and map functions fetch the drawing through a process-wide provider, load it into a
 * block, distill it and hand over a saved stream or the blocks. Until a provider is set, every
 * article reads as an empty drawing.
 */
#include "cadview/CAD.LayerCompositeAssignment.h"

#include <mutex>

#include "cad/CadArray.h"
#include "cad/CompCad.h"
#include "cad/QuorCadZip.Types.h"
#include "controls/QuorListItems.h"
#include "platform/os/Streams.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

namespace {

std::mutex gProviderLock;
TArticleDrawingProvider gProvider;

// Indexed by the simplification level, whose value must be 0 to 5. Steel (3) at level 2 lies on
// 210 + 3 = 213; every offset leaves room for its seven layers, so the ranges never overlap.
constexpr uint8_t kLevelOffsets[] = {0, 200, 210, 220, 230, 240};
constexpr uint8_t kFoamLayer = 6;

// The ranges are 0 to 6, 200 to 206 and so on up to 240 to 246. Layers between them, such as 7 or
// 207, survive every distilling.
bool IsReserved(uint8_t layer) {
    for (uint8_t o : kLevelOffsets)
        if (layer >= o && layer <= o + kFoamLayer) return true;
    return false;
}
bool IsLevelOffset(int layer) {
    for (uint8_t o : kLevelOffsets)
        if (layer == o) return true;
    return false;
}

// The entities that take part: extended entities other than kind 14.
bool Counts(const tCadRealEnt& h, const tCadExtraEnt& e) { return h.typ == 7 && e.typ != 14; }

std::unique_ptr<tCompCad> ReadArticleDrawing(const std::string& aKfmNumber) {
    auto block = std::make_unique<tCompCad>("TEMP");
    std::unique_ptr<os::TStream> stream = ArticleDrawingStream(aKfmNumber);
    if (!stream) return block;
    stream->SetPosition(0);
    block->LoadFromStream(*stream);
    return block;
}

}  // namespace

std::unique_ptr<os::TStream> ArticleDrawingStream(const std::string& aKfmNumber) {
    TArticleDrawingProvider provider;
    {
        // Only the copy is made under the lock. The provider runs after its release, so a slow
        // read holds up nobody and a provider that calls SetArticleDrawingProvider does not
        // deadlock.
        std::lock_guard lock(gProviderLock);
        provider = gProvider;
    }
    return provider ? provider(aKfmNumber) : nullptr;
}

void SetArticleDrawingProvider(TArticleDrawingProvider aProvider) {
    std::lock_guard lock(gProviderLock);
    gProvider = std::move(aProvider);
}

uint8_t TLayerCompositeAssignment::LevelOffset(TSimplificationLevel aLevel) {
    return kLevelOffsets[static_cast<int>(aLevel)];
}

uint8_t TLayerCompositeAssignment::GetLayerForComposite(TVerbundKennzeichnung aPosComposite,
                                                        TVerbundKennzeichnung aProfComposite, bool& aWithFoam) {
    // Position marking 4 with profile marking 42 gives v = 42, so the result is 2 with foam. A
    // marking outside the known groups gives 0 without foam.
    const TVerbundKennzeichnung v = aProfComposite != vk::ohne ? aProfComposite : aPosComposite;
    aWithFoam = v == vk::vk_VerbundPTMitSchaum || v == vk::vk_VerbundPAMitSchaum;
    switch (v) {
        case 1: case vk::kundenVerbundPT: case vk::vk_VerbundPTOhneSchaum: case vk::vk_VerbundPTMitSchaum: return 1;
        case 2: case vk::werksverbund: case vk::kundenVerbundPA: case vk::vk_VerbundPAOhneSchaum:
        case vk::vk_VerbundPAMitSchaum: return 2;
        default: break;
    }
    if (v >= vk::vk_S_bandverzinkt && v <= vk::vk_S_ZinkMagnesium) return 3;
    if (v >= vk::vk_ES_143 && v <= vk::vk_ES_ScotchBrite_144) return 4;
    if (v == vk::vk_Mg_brueniert || v == vk::vk_Mg_natur) return 5;
    return 0;
}

std::string TLayerCompositeAssignment::GetCompositeLayerName(TVerbundKennzeichnung aComposite) {
    bool foam = false;
    std::string name;
    switch (GetLayerForComposite(aComposite, vk::ohne, foam)) {
        case 1: name = TranslateText("PT-Steg", 99, 209865); break;
        case 2: name = TranslateText("PA-Steg", 99, 209866); break;
        case 3: name = TranslateText("Stahl", 99, 209867); break;
        case 4: name = TranslateText("Edelstahl", 99, 209868); break;
        case 5: name = TranslateText("Messing", 99, 209869); break;
        default: break;
    }
    if (foam) name += " " + TranslateText("mit Schaum", 99, 2111881);
    return name;
}

TSetOfByte TLayerCompositeAssignment::DistillArray(tCadArray* aDrawing, TVerbundKennzeichnung aElevationComposite,
                                                   TVerbundKennzeichnung aProfileComposite,
                                                   TSimplificationLevel aSimplificationLevel, bool aForceFallBack) {
    TSetOfByte result;
    if (!aDrawing) return result;
    bool foam = false;
    const int c = GetLayerForComposite(aElevationComposite, aProfileComposite, foam);
    const int o = LevelOffset(aSimplificationLevel);
    int compLayer = o + c, foamLayer = o + kFoamLayer, baseLayer = o;

    TSetOfByte used;
    tCadRealEnt h;
    tCadExtraEnt e;
    const int32_t n = aDrawing->GetSize();
    for (int32_t i = 1; i <= n; ++i) {
        aDrawing->GetEntEx(i, h, e);
        // Layer 0 is not recorded, so at the original level a request without a composite never
        // counts as found and goes on to the search for a first composite below.
        if (Counts(h, e) && h.layer != 0) used.set(h.layer);
    }
    // With offset 200, composite 2 and only layer 2 used, 202 is missing but 2 exists, so
    // compLayer stays 202; as 200 is missing too, the forced case goes back to layers 2, 6 and 0.
    // If 202 is used, a missing 200 causes no fallback.
    if (!used.test(static_cast<std::size_t>(compLayer))) {
        if (!used.test(static_cast<std::size_t>(c))) compLayer = o;
        if (o != 0 && !used.test(static_cast<std::size_t>(o))) {
            // The drawing is still unchanged here, and the empty set tells the caller that the
            // level is missing.
            if (!aForceFallBack) return result;
            compLayer -= o;
            foamLayer = kFoamLayer;
            baseLayer = 0;
        }
    }
    // compLayer is a bare offset when no composite was asked for or the asked one is found neither
    // at this level nor at the original one. The lowest composite used at the original level then
    // replaces it: with layers 1, 200 and 201 used, composite 2 at offset 200 ends at 201.
    if (IsLevelOffset(compLayer)) {
        for (int g = 1; g <= 5; ++g)
            if (used.test(static_cast<std::size_t>(g))) {
                compLayer += g;
                break;
            }
    }
    TSetOfByte keep;
    keep.set(static_cast<std::size_t>(compLayer));
    keep.set(static_cast<std::size_t>(baseLayer));
    if (foam) keep.set(static_cast<std::size_t>(foamLayer));

    // Going down keeps the indices still to be visited valid when a deletion closes the gap.
    // Entities outside the reserved ranges stay in the drawing but are not reported in the result.
    for (int32_t i = n; i >= 1; --i) {
        aDrawing->GetEntEx(i, h, e);
        if (!Counts(h, e) || !IsReserved(h.layer)) continue;
        if (keep.test(h.layer))
            result.set(h.layer);
        else
            aDrawing->DeleteEnt(i);
    }
    return result;
}

std::unique_ptr<os::TStream> TLayerCompositeAssignment::GetDistilledOrDefaultDrawingStream(
    const std::string& aKfmNumber, TVerbundKennzeichnung aVerb) {
    std::unique_ptr<tCompCad> block = ReadArticleDrawing(aKfmNumber);
    DistillArray(block.get(), aVerb, vk::ohne, TSimplificationLevel::Original, true);
    auto out = std::make_unique<os::TMemoryStream>();
    block->SaveToStream(*out, true);
    out->SetPosition(0);
    return out;
}

std::map<TSimplificationLevel, std::unique_ptr<tCompCad>> TLayerCompositeAssignment::GetDistilledDrawing(
    const std::string& aKfmNumber, TVerbundKennzeichnung aVerb, TDrawingStagesSet aSimplificationLevels) {
    std::map<TSimplificationLevel, std::unique_ptr<tCompCad>> out;
    std::unique_ptr<tCompCad> block = ReadArticleDrawing(aKfmNumber);
    if (block->GetSize() == 0) return out;
    for (int l = 0; l <= 5; ++l) {
        const auto level = static_cast<TSimplificationLevel>(l);
        if (!(aSimplificationLevels & StageBit(level))) continue;
        // DistillArray deletes in place, so each level needs its own clone of the loaded block.
        // Bits 0 and 2 ask for offsets 0 and 210 and give at most two map entries.
        auto copy = std::make_unique<tCompCad>(tCadArray::CloneTag{}, *block);
        if (DistillArray(copy.get(), aVerb, vk::ohne, level, false).any()) out.emplace(level, std::move(copy));
    }
    return out;
}

std::unique_ptr<os::TStream> TLayerCompositeAssignment::GetDistilledOrDefaultDrawingStream(
    const ICadSearchInfo& aSearchRec, TVerbundKennzeichnung aVerb) {
    return GetDistilledOrDefaultDrawingStream(aSearchRec.nummer(), aVerb);
}

std::unique_ptr<os::TStream> TLayerCompositeAssignment::GetDefaultDrawingAndFirstLayerStream(
    const ICadSearchInfo& aSearchRec, TObject* /*aItem*/) {
    // Without a marking the first composite found is kept: a drawing that uses layers 3 and 5 is
    // left with 3 and the shared layer 0.
    return GetDistilledOrDefaultDrawingStream(aSearchRec.nummer(), vk::ohne);
}

std::unique_ptr<os::TStream> TLayerCompositeAssignment::GetDistilledDrawingStream(const ICadSearchInfo& aSearchRec,
                                                                                  TObject* aItem) {
    const auto* item = dynamic_cast<const TQUORBaseListItem*>(aItem);
    if (!item) return std::make_unique<os::TMemoryStream>();
    // The range is tested before narrowing to a byte; otherwise a Tag of 297 would turn into
    // marking 41.
    const TVerbundKennzeichnung verb =
        item->Tag >= 0 && item->Tag <= 255 ? static_cast<TVerbundKennzeichnung>(item->Tag) : vk::ohne;
    return GetDistilledOrDefaultDrawingStream(aSearchRec.nummer(), verb);
}

std::map<TSimplificationLevel, std::unique_ptr<tCompCad>> TLayerCompositeAssignment::GetDistilledDrawing(
    const ICadSearchInfo& aSearchRec, TVerbundKennzeichnung aVerb, TDrawingStagesSet aSimplificationLevels) {
    return GetDistilledDrawing(aSearchRec.nummer(), aVerb, aSimplificationLevels);
}

}  // namespace quor
