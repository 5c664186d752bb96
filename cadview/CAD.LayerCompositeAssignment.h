#pragma once
// A profile's drawing keeps the variants of its section on reserved layers: per simplification
// level a shared layer, five composite layers (PT bars, PA bars, steel, stainless steel, brass)
// and a foam layer. Distilling deletes the entities of the other composites and levels, so that
// one variant at one level is left.
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "cad/CAD.Definitions.h"

namespace quor {

namespace os {
class TStream;
}
class ICadSearchInfo;
class TObject;
class tCadArray;
class tCompCad;

// Composite marking of a profile or position (0 ohne, 1/4 PT, 2/3/5 PA, 12..20 stainless steel,
// 21/22 brass, 23..27 steel, 39/41 PT without/with foam, 40/42 PA without/with foam, ...).
using TVerbundKennzeichnung = uint8_t;
namespace vk {
constexpr TVerbundKennzeichnung ohne = 0, werksverbund = 3, kundenVerbundPT = 4, kundenVerbundPA = 5,
                                vk_ES_143 = 12, vk_ES_ScotchBrite_144 = 20, vk_Mg_brueniert = 21, vk_Mg_natur = 22,
                                vk_S_bandverzinkt = 23, vk_S_ZinkMagnesium = 27, vk_VerbundPTOhneSchaum = 39,
                                vk_VerbundPAOhneSchaum = 40, vk_VerbundPTMitSchaum = 41, vk_VerbundPAMitSchaum = 42;
}

using TSetOfByte = std::bitset<256>;
using TDrawingStagesSet = uint8_t;  // bit i: simplification level i
constexpr TDrawingStagesSet StageBit(TSimplificationLevel l) { return TDrawingStagesSet(1u << static_cast<int>(l)); }

// The drawing stream stored with an article, by article number; null when it has none.
using TArticleDrawingProvider = std::function<std::unique_ptr<os::TStream>(const std::string& aKfmNumber)>;
void SetArticleDrawingProvider(TArticleDrawingProvider aProvider);
// The article's drawing stream through the provider; null without one or without a drawing.
std::unique_ptr<os::TStream> ArticleDrawingStream(const std::string& aKfmNumber);

class TLayerCompositeAssignment {
public:
    // The marking used is the profile's, or the position's when the profile has none.
    static uint8_t GetLayerForComposite(TVerbundKennzeichnung aPosComposite, TVerbundKennzeichnung aProfComposite,
                                        bool& aWithFoam);
    static std::string GetCompositeLayerName(TVerbundKennzeichnung aComposite);
    // The first layer of a level's reserved range.
    static uint8_t LevelOffset(TSimplificationLevel aLevel);
    // Deletes, in place, the entities on reserved layers that belong to another composite or level;
    // the reserved layers whose entities were kept.
    static TSetOfByte DistillArray(tCadArray* aDrawing, TVerbundKennzeichnung aElevationComposite,
                                   TVerbundKennzeichnung aProfileComposite, TSimplificationLevel aSimplificationLevel,
                                   bool aForceFallBack);
    // The article's drawing distilled for aVerb at the original level (falling back to it from a
    // missing level), as a drawing stream with its head; an empty drawing when the article has none.
    static std::unique_ptr<os::TStream> GetDistilledOrDefaultDrawingStream(const std::string& aKfmNumber,
                                                                         TVerbundKennzeichnung aVerb);
    // The same for the search key's article number.
    static std::unique_ptr<os::TStream> GetDistilledOrDefaultDrawingStream(const ICadSearchInfo& aSearchRec,
                                                                         TVerbundKennzeichnung aVerb);
    // The same without a marking (aItem is not used).
    static std::unique_ptr<os::TStream> GetDefaultDrawingAndFirstLayerStream(const ICadSearchInfo& aSearchRec,
                                                                           TObject* aItem);
    // For a list item, the same with the marking in its Tag (a Tag outside 0..255 is no marking);
    // otherwise an empty stream.
    static std::unique_ptr<os::TStream> GetDistilledDrawingStream(const ICadSearchInfo& aSearchRec, TObject* aItem);
    // One distilled copy per asked level that kept anything.
    static std::map<TSimplificationLevel, std::unique_ptr<tCompCad>> GetDistilledDrawing(
        const std::string& aKfmNumber, TVerbundKennzeichnung aVerb, TDrawingStagesSet aSimplificationLevels);
    static std::map<TSimplificationLevel, std::unique_ptr<tCompCad>> GetDistilledDrawing(
        const ICadSearchInfo& aSearchRec, TVerbundKennzeichnung aVerb, TDrawingStagesSet aSimplificationLevels);
};

}  // namespace quor
