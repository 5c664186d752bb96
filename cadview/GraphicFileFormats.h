#pragma once
// The program's list of picture file formats: which extension is read by which graphic class,
// a common description per class and an individual one per extension, and the kinds of each
// format. Every registration is passed on to the picture class's registry (platform/image), so
// that picture loading and the open-picture filters know these formats.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/image/PictureFormats.h"

namespace quor {

enum class TFormatType : uint8_t { ftAnimation, ftLayered, ftMultiImage, ftRaster, ftVector };
using TFormatTypes = uint8_t;  // bit (1 << kind)
constexpr TFormatTypes FormatBit(TFormatType t) { return TFormatTypes(1u << static_cast<int>(t)); }

// A graphic class: its name in the picture registry and how to make an empty picture of it.
struct TGraphicClassInfo {
    std::string Name;
    image::TPictureFormats::TFactory Factory;
};
using TGraphicClass = const TGraphicClassInfo*;  // compared by identity

// The classes the start-up registers.
extern const TGraphicClassInfo GraphicClassBitmap, GraphicClassIcon, GraphicClassMetafile, GraphicClassJPEGImage,
    GraphicClassPngImage;

class TFileFormatList {
public:
    TFileFormatList() = default;
    ~TFileFormatList();
    TFileFormatList(const TFileFormatList&) = delete;
    TFileFormatList& operator=(const TFileFormatList&) = delete;

    void Clear();
    // aRegisterDefault is accepted and not used.
    void RegisterFileFormat(const std::string& aExtension, const std::string& aCommon, const std::string& aIndividual,
                            TFormatTypes aFormatTypes, bool aReplace, bool aRegisterDefault, TGraphicClass aClass);
    // An empty extension takes the whole class out.
    void UnregisterFileFormat(const std::string& aExtension, TGraphicClass aClass);
    // "bmp", ".bmp" and "x.bmp" all look up bmp.
    TGraphicClass GraphicFromExtension(const std::string& aText) const;
    std::string GetDescription(TGraphicClass aClass) const;
    void GetExtensionList(std::vector<std::string>& aList) const;

    struct TClassEntry {
        TGraphicClass GraphicClass;
        std::string Description;
        uint32_t Count = 0;
    };
    struct TExtensionEntry {
        std::string Extension;
        std::string Description;
        TFormatTypes FormatTypes = 0;
        TClassEntry* ClassReference = nullptr;
    };
    const std::vector<std::unique_ptr<TClassEntry>>& Classes() const { return fClassList; }
    const std::vector<std::unique_ptr<TExtensionEntry>>& Extensions() const { return fExtensionList; }

private:
    int FindExtension(const std::string& aExtension) const;
    TClassEntry* FindClass(TGraphicClass aClass) const;
    TClassEntry* ClassEntryFor(TGraphicClass aClass);
    void RemoveClassEntry(TClassEntry* aEntry, bool aUnregister);

    std::vector<std::unique_ptr<TClassEntry>> fClassList;
    std::vector<std::unique_ptr<TExtensionEntry>> fExtensionList;
};

// The process-wide list: created and filled with the eleven standard formats at start-up,
// partly taken back and freed at the end.
TFileFormatList* FileFormatList();
void InitializeGraphicFileFormats();
void FinalizeGraphicFileFormats();

}  // namespace quor
