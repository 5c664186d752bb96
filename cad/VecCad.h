#pragma once
// The entity splitter: one entity of a drawing (header of kind 7 with its extended record) becomes
// a stream of simple primitives (52-byte headers of kinds 0, 2, 3, 200, 201, 202 and 203: lines,
// circles, arcs, arrow heads, bars and glyph strokes). What should not become primitives (block
// members with extended records of their own, the lines of a multi-line text, texts kept as texts)
// comes back as extended records on a stack.
//
// Protocol of every user: Split (or StartEnt) for an entity, NextPrimitive until false, then PopEnt
// until false, handling each record or splitting it again. Splitting a popped record keeps the
// records still on the stack, so that every line of a multi-line text comes out even when each
// popped line is split again; Reset empties the stack. Block members come back with copies of
// their point lists and other objects, which the splitter owns: they stay valid while the member is
// on the stack or being split again, and are freed by the first split after the stack has been
// emptied, by Reset or by the destructor.
//
// The stroke text (markup, composed characters, italic, underline, bold with joint fillers) and
// the dimension entities are laid out here as well (VecCad.Text.cpp, VecCad.Dimensions.cpp).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cad/CAD.Definitions.h"
#include "cad/VecText.h"

namespace quor {

class tCadArray;

// -1, 0 or 1.
inline double SignOf(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }

class tVecCAD {
public:
    explicit tVecCAD(const std::string& name);  // Init
    virtual ~tVecCAD();                          // Done
    tVecCAD(const tVecCAD&) = delete;
    tVecCAD& operator=(const tVecCAD&) = delete;

    // When outer or inner contours are off, bridge lines are switched on whatever was passed.
    void SetOptions(bool textAsStrokes, bool textCentred, bool bridgeLines, bool arrowEntities, bool outerContours,
                    bool innerContours);
    void Reset();

    // Splits one extended entity. ms must fit 16 bits (ERangeError otherwise); blockSource resolves
    // block references (a reference without one is a programming error: fatal hook).
    void Split(tCadExtraEnt& ex, int32_t ms, int32_t block, uint8_t layer, tCadArray* blockSource);
    void SplitSimple(tCadExtraEnt& ex, tCadArray* blockSource) { Split(ex, 0, 0, 0, blockSource); }
    // A polygon (ex kinds 4 and 13) with control over outline and fill.
    void StartEnt(tCadExtraEnt& ex, int32_t ms, int32_t block, uint8_t layer, bool openOutline, bool fill,
                  bool outline);
    void StartEntDefault(tCadExtraEnt& ex, bool openOutline, bool fill, bool outline) {
        StartEnt(ex, 0, 0, 0, openOutline, fill, outline);
    }
    void StartPolygonOutline(tCadExtraEnt& ex, int32_t ms, int32_t block, uint8_t layer);

    bool NextPrimitive(tCadRealEnt& header);
    bool PopEnt(tCadExtraEnt& ex);
    bool IsFinished() const { return Finished && ExBuf.empty(); }
    int32_t PrimitiveCount() const;  // primitives of the current entity still buffered
    int32_t StackCount() const { return static_cast<int32_t>(ExBuf.size()); }

    // Building blocks.
    virtual void AddPrimitive(uint8_t kind, uint8_t pat, double x0, double y0, double x1, double y1, uint8_t col,
                              bool mark, int32_t spare);
    void AddCircle(const tKoord& centre, uint8_t col, double radius, uint8_t pat, bool mark);
    void AddArc(uint8_t col, uint8_t pat, double cx, double cy, double sx, double sy, double sweep, bool mark);
    void AddArrowHead(uint8_t kind, uint8_t pat, double tipX, double tipY, double angle, double size, uint8_t col,
                      bool mark);
    void AddPolygonOutline(const tKoord& start, const tPolyPointList* poly, uint8_t pat, uint8_t col, bool mark);
    // Orients a text record to read upright; true when its angle changed by at least 1e-5.
    bool OrientTextRecord(tCadExtraEnt& e) const;
    void SplitTextRecord(const tCadExtraEnt& ex);
    void SplitMultilineText(tCadExtraEnt& ex);

    // Stroke text.
    void TextToStrokes(TTextPosition halign, double X, double Y, double height, double width, double angle,
                       TTextPositionV valign, std::u16string_view text, char charset, uint8_t style, uint8_t pat,
                       uint8_t col, bool mark);
    void StartGlyph(char charset, char16_t ch, double angle, double originX, double originY, double width,
                    double height, uint8_t style, uint8_t pat, uint8_t col, bool mark);
    bool NextGlyphPrimitive(tCadRealEnt& out);
    void GlyphStrokeToLine(const tGlyphStroke& stroke, tCadRealEnt& out) const;

    // Dimensions.
    void SplitLinearDimension(tCadExtraEnt& ex);
    void SplitRadiusDimension(tCadExtraEnt& ex);
    void SplitAngleDimension(tCadExtraEnt& ex);
    void AddDimensionText(const tCadExtraEnt& ex, tKoord P, double ta, float th, float tw);
    static void MoveAlong(tKoord& P, double a, double u, double v);

    // Glyph state.
    tCadRealEnt FillerA{}, FillerB{};
    int32_t GlyphUnderline = 0;
    int32_t GlyphCurrent = 0;
    int32_t GlyphFirst = 0;
    int32_t GlyphLeft = 0;
    double GlyphSin = 0, GlyphCos = 1;
    double GlyphOriginX = 0, GlyphOriginY = 0;
    double GlyphScaleX = 0, GlyphScaleY = 0;
    uint8_t GlyphStyle = 0, GlyphPat = 0, GlyphCol = 0;
    bool GlyphMark = false;
    char16_t GlyphChar = 0;
    char GlyphCharset = 0;

    // Splitter state and options.
    uint8_t CurrentKind = 6;
    uint8_t CurrentExKind = 9;
    bool TextFrames = false;
    bool NullPunktOben = false;
    int16_t Verdreh = 0;
    bool InnerContours = true;
    bool OuterContours = true;
    bool BridgeLines = false;
    bool ArrowEntities = false;
    bool TextAsStrokes = false;
    bool TextCentred = false;
    std::vector<tCadExtraEnt> ExBuf;   // "EXBUF:" + name
    std::unique_ptr<tOpenArray> EntBuf;  // "ENTBUF:" + name, 52-byte records
    tCadRealEnt Current{};
    int32_t PrimitiveIndex = 0;
    int32_t GroupNr = 0;
    uint8_t LayerNr = 0;
    bool Finished = true;

    const std::string& ExBufName() const { return fExBufName; }

protected:
    void BeginEntity(int32_t block, uint8_t layer);
    void CheckFinished(int32_t ms);
    void AppendPrimitive(tCadRealEnt& h);

private:
    bool TakeFiller(tCadRealEnt& slot, tCadRealEnt& out, bool& delivered);
    void AddJointFiller(const tGlyphStroke& current, uint8_t link, bool atEnd, double T);
    void SplitBlockRef(tCadExtraEnt& ex, tCadArray* blockSource);
    void SplitLabel(tCadExtraEnt& ex, int32_t ms);
    void SplitNamedText(tCadExtraEnt& ex);
    void SplitFilm(tCadExtraEnt& ex, int32_t ms);
    void SplitArea(const tCadExtraEnt& ex);
    void StartPolygon(tCadExtraEnt& ex, int32_t ms, int32_t block, uint8_t layer, bool openOutline, bool fill,
                      bool outline);
    // Frees the copied block members once the stack is empty, except those whose objects inUse
    // (the record being split) still holds.
    void ReleaseOwned(const tCadExtraEnt& inUse);

    std::vector<tCadExtraEnt> fOwned;  // block members whose copied objects the splitter owns

    std::string fExBufName;
    int32_t fMs = 0;
};

// The extent measure of an extended entity (every ex kind but block references, elevations and
// simplification states): texts, labels and areas by their frames, the rest by the primitives of a
// splitter with text frames on and texts as records. The drawing array measures with it unless
// its hook is replaced.
bool MeasureExtendedExtent(const tCadArray& array, tCADRealHead& extent, const tCadRealEnt& h, const tCadExtraEnt& e);

}  // namespace quor
