#pragma once
// Textures of polygons: the picture (TCADTexture), its placement on one polygon
// (TCADTextureReference) and the textures of a drawing by id (TCADTextureContainer), with the
// two stored records.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Basics.Koord.h"
#include "cad/CadBytes.h"
#include "platform/os/Streams.h"

namespace quor {

inline constexpr std::size_t cCADTextureRecSize = 367;
inline constexpr std::size_t cCADTextureReferenceRecSize = 381;

struct TCADTextureRec {
    tShortString<255> fId;
    uint8_t fFiletype = 0;  // 1 bitmap, 2 metafile, 3 JPEG, 4 PNG
    int16_t fDpi = 0;
    int64_t fTextureSize = 0;
    std::array<uint8_t, 100> fReserve{};
};

struct TCADTextureReferenceRec {
    tShortString<255> fTextureId;
    uint8_t fTextureMode = 0;  // 1 tiled, 2 one stretched copy
    double fAngleDeg = 0;
    tKoord fTranslation;
    std::array<uint8_t, 100> fReserve{};
};

void EncodeTextureRec(const TCADTextureRec& r, uint8_t* out);
void DecodeTextureRec(const uint8_t* in, TCADTextureRec& r);
void EncodeTextureReferenceRec(const TCADTextureReferenceRec& r, uint8_t* out);
void DecodeTextureReferenceRec(const uint8_t* in, TCADTextureReferenceRec& r);

// Ids are short strings compared byte for byte (at most 255 bytes).
class ICADTexture {
public:
    virtual ~ICADTexture() = default;
    virtual void GetId(std::string& id) const = 0;
    virtual uint8_t GetFiletype() const = 0;
    virtual int16_t GetDpi() const = 0;
    virtual os::TMemoryStream* GetData() const = 0;
    virtual TCADTextureRec ToRecord() const = 0;
};
using ICADTexturePtr = std::shared_ptr<ICADTexture>;

class TCADTexture : public ICADTexture {
public:
    // Takes over data (may be null: no image data).
    TCADTexture(std::unique_ptr<os::TMemoryStream> data, int16_t dpi, uint8_t filetype, const std::string& id);
    static ICADTexturePtr FromRecord(std::unique_ptr<os::TMemoryStream> data, const TCADTextureRec& record);

    void GetId(std::string& id) const override { id = fId; }
    std::string Id() const { return fId; }
    uint8_t GetFiletype() const override { return fFiletype; }
    int16_t GetDpi() const override { return fDpi; }
    os::TMemoryStream* GetData() const override { return fTexture.get(); }
    TCADTextureRec ToRecord() const override;

private:
    std::string fId;
    uint8_t fFiletype;
    int16_t fDpi;
    std::unique_ptr<os::TMemoryStream> fTexture;
};

std::string TextureId(const ICADTexture& t);

// angle - 360 * trunc(angle / 360); below 0 by more than 1e-5: + 360; within 1e-5 of 360: 0.
void ClampTextureAngle(double& angle);

class TCADTextureReference {
public:
    TCADTextureReference(const std::string& textureId, const tKoord& translation, double angleDeg, uint8_t mode);
    static std::unique_ptr<TCADTextureReference> FromRecord(const TCADTextureReferenceRec& record);
    TCADTextureReferenceRec ToRecord() const;
    std::unique_ptr<TCADTextureReference> Clone() const;
    bool Equals(const TCADTextureReference* other) const;
    void Rotate(double angleDeg);

    std::string fTextureId;
    uint8_t fTextureMode;
    double fAngleDeg;
    tKoord fTranslation;
};

// The textures of a drawing, by id, in the order they were added.
class TCADTextureContainer {
public:
    void Clear();
    // An id already present is an error (an Exception); callers test ContainsTexture first.
    void AddTexture(const ICADTexturePtr& texture);
    ICADTexturePtr GetTexture(const std::string& id) const;
    bool ContainsTexture(const std::string& id) const;
    const std::vector<ICADTexturePtr>& GetTextures() const { return fTextures; }
    int32_t GetTextureCount() const { return static_cast<int32_t>(fTextures.size()); }
    bool GetContainsTextures() const { return !fTextures.empty(); }

private:
    std::vector<ICADTexturePtr> fTextures;
    std::unordered_map<std::string, std::size_t> fIndex;
};

}  // namespace quor
