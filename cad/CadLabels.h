#pragma once
// Entities drawn through simpler ones: a label, a named text or a multi-line text becomes a small
// drawing array of an optional frame polygon and one single-line text per line; an arrow becomes
// a filled three-point polygon; an area is outlined by four corners that leave out its ignored
// margins. Also the small tests on block references.
#include <cstdint>
#include <memory>
#include <string>

#include "cad/CadArray.h"

namespace quor {

int32_t LabelLineCount(const tCadExtraEnt& src);
// One text line of src as a text record (dst owns what it holds), with its frame corners. lineNo 0
// keeps every line in place.
void MakeTextLineEnt(const tCadExtraEnt& src, tCadExtraEnt& dst, tKoord& A, tKoord& B, tKoord& C, tKoord& D,
                     int32_t lineNo, bool fromBottom, bool keepPaged);
// The frame polygon of a label (dst owns its point list).
void BuildLabelPoly(const tCadExtraEnt& src, tCadExtraEnt& dst);
// "LABELENTS": the frame polygon first (withFrame), then one text per line.
std::unique_ptr<tCadArray> CreateLabelEnts(const tCadExtraEnt& src, uint8_t layer, bool withFrame, bool polyInfo,
                                           bool fromBottom, bool keepPaged);

// The wing offsets of an arrow head along the counter-clockwise angle, reaching length along it.
void ArrowWings(double& dx1, double& dy1, double& dx2, double& dy2, double angle, double length);
// An arrow (kind 200) as a filled polygon entity (ext owns its point list).
void PfeilToPoly(const tCadRealEnt& arrow, tCadRealEnt& header, tCadExtraEnt& ext);
// Corners of an area's visible rectangle, widened by d below and above.
void GetAreaFrameCorners(const tCadExtraEnt& ext, tKoord& P0, tKoord& P1, double d, tKoord& P2, tKoord& P3);

// Widens extent by the frame of a text (ex kind 0), a label with its frame polygon (6) or an area
// (7); false for every other kind (multi-line and named texts are measured through the splitter,
// which adds their leader lines). For the extent measure that the splitter installs.
bool MeasureTextLabelAreaExtent(tCADRealHead& extent, const tCadExtraEnt& e);

bool IsStarBlockRef(const tCadExtraEnt& e);
bool IsAnonymousBlockRef(const tCadExtraEnt& e);
bool IsAnonymousBlockName(const std::string& name);
bool IsFlaggedBlockRef(const tCadExtraEnt& e);

}  // namespace quor
