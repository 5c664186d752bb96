/*
 * Holds textures, the references that place them on entities, and a container that finds textures
 * by id. Textures and references convert to and from fixed-size records whose byte layout is set
 * by the two Code functions. A reference names its texture only by id, so the data is reached by
 * looking that id up in the container. Every reference is built through one constructor, which
 * shortens the id and normalises the angle.
 */
#include "cad/CAD.Textures.h"

#include <cmath>

#include "base/Basics.Routines.h"
#include "base/Exception.h"
#include "base/Quor.Math.h"

namespace quor {

// Offset and size of the last field before the reserve, plus 100 reserve bytes, must add up to the
// record size (367 and 381). The numbers are repeated by hand from the offsets below, so change
// both together.
static_assert(259 + 8 + 100 == cCADTextureRecSize && 265 + 16 + 100 == cCADTextureReferenceRecSize);

namespace {

// The offsets are the stored format: fields follow each other without padding, and moving one
// makes existing records unreadable.
template <class C, class R>
void CodeTextureRec(C& c, R& r) {
    c.F(0, r.fId);
    c.F(256, r.fFiletype);
    c.F(257, r.fDpi);
    c.F(259, r.fTextureSize);
    c.F(267, r.fReserve);
}

template <class C, class R>
void CodeTextureReferenceRec(C& c, R& r) {
    c.F(0, r.fTextureId);
    c.F(256, r.fTextureMode);
    c.F(257, r.fAngleDeg);
    c.F(265, r.fTranslation);
    c.F(281, r.fReserve);
}

// Textures and references cut ids alike, so an overlong id still matches between the two.
std::string Cut255(const std::string& s) { return s.size() > 255 ? s.substr(0, 255) : s; }

}  // namespace

QUOR_CAD_CODEC(TextureRec, TCADTextureRec, CodeTextureRec)
QUOR_CAD_CODEC(TextureReferenceRec, TCADTextureReferenceRec, CodeTextureReferenceRec)

TCADTexture::TCADTexture(std::unique_ptr<os::TMemoryStream> data, int16_t dpi, uint8_t filetype, const std::string& id)
    : fId(Cut255(id)), fFiletype(filetype), fDpi(dpi), fTexture(std::move(data)) {}

// Takes over the stream. The record's fTextureSize is not consulted; ToRecord derives it from the
// stream again.
ICADTexturePtr TCADTexture::FromRecord(std::unique_ptr<os::TMemoryStream> data, const TCADTextureRec& record) {
    return std::make_shared<TCADTexture>(std::move(data), record.fDpi, record.fFiletype, record.fId.Str());
}

TCADTextureRec TCADTexture::ToRecord() const {
    TCADTextureRec r;
    r.fId.Set(fId);
    r.fFiletype = fFiletype;
    r.fDpi = fDpi;
    r.fTextureSize = fTexture ? fTexture->Size() : 0;
    return r;
}

std::string TextureId(const ICADTexture& t) {
    std::string id;
    t.GetId(id);
    return id;
}

void ClampTextureAngle(double& angle) {
    // The truncated quotient keeps the sign, so -450 becomes -90 and then 270, while 725 becomes
    // 5. Values within 1e-5 of 360 turn into 0.
    angle = angle - 360 * std::trunc(angle / 360);
    if (angle < -1e-5)
        angle += 360;
    else if (std::fabs(angle - 360) < 1e-5)
        angle = 0;
}

TCADTextureReference::TCADTextureReference(const std::string& textureId, const tKoord& translation, double angleDeg,
                                           uint8_t mode)
    : fTextureId(Cut255(textureId)), fTextureMode(mode), fAngleDeg(angleDeg), fTranslation(translation) {
    ClampTextureAngle(fAngleDeg);
}

std::unique_ptr<TCADTextureReference> TCADTextureReference::FromRecord(const TCADTextureReferenceRec& record) {
    return std::make_unique<TCADTextureReference>(record.fTextureId.Str(), record.fTranslation, record.fAngleDeg,
                                                  record.fTextureMode);
}

TCADTextureReferenceRec TCADTextureReference::ToRecord() const {
    TCADTextureReferenceRec r;
    r.fTextureId.Set(fTextureId);
    r.fTextureMode = fTextureMode;
    r.fAngleDeg = fAngleDeg;
    r.fTranslation = fTranslation;
    return r;
}

// Gives the caller an independent copy that refers to the same texture id.
std::unique_ptr<TCADTextureReference> TCADTextureReference::Clone() const {
    return std::make_unique<TCADTextureReference>(fTextureId, fTranslation, fAngleDeg, fTextureMode);
}

// Null is never equal. Angles were normalised on construction, so references made with 10 and 370
// degrees match.
bool TCADTextureReference::Equals(const TCADTextureReference* other) const {
    if (!other) return false;
    if (other == this) return true;
    return fTextureId == other->fTextureId && fTextureMode == other->fTextureMode &&
           TDoubleTools::Equals(fAngleDeg, other->fAngleDeg) && SameKoord(fTranslation, other->fTranslation);
}

void TCADTextureReference::Rotate(double angleDeg) {
    fAngleDeg += angleDeg;
    ClampTextureAngle(fAngleDeg);
    // The offset turns along with the angle. Modes 1 and 2 then force both components to zero or
    // below, so (3, -2) ends as (-3, -2).
    RotateKoord(fTranslation.X, fTranslation.Y, angleDeg);
    if (fTextureMode == 1 || fTextureMode == 2) {
        fTranslation.X = -std::fabs(fTranslation.X);
        fTranslation.Y = -std::fabs(fTranslation.Y);
    }
}

void TCADTextureContainer::Clear() {
    // Both must be emptied together, since fIndex stores positions in fTextures.
    fTextures.clear();
    fIndex.clear();
}

// The texture must not be null. A duplicate id throws before anything is changed.
void TCADTextureContainer::AddTexture(const ICADTexturePtr& texture) {
    const std::string id = TextureId(*texture);
    if (fIndex.count(id)) throw Exception("TCADTextureContainer.AddTexture: Duplicates not allowed: " + id);
    // The size before the push is the position the new texture will get, so this has to come
    // first.
    fIndex.emplace(id, fTextures.size());
    fTextures.push_back(texture);
}

// An unknown id answers a null pointer instead of throwing.
ICADTexturePtr TCADTextureContainer::GetTexture(const std::string& id) const {
    const auto it = fIndex.find(id);
    return it == fIndex.end() ? nullptr : fTextures[it->second];
}

bool TCADTextureContainer::ContainsTexture(const std::string& id) const { return fIndex.count(id) != 0; }

}  // namespace quor
