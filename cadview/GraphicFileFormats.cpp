/*
 * Keeps a two-level table of picture formats: extension entries point at shared class entries, and
 * each class entry counts the extensions that refer to it. Registering an extension fills both
 * levels and then passes the format on to the picture registry; a class leaves the table when its
 * count reaches zero. Lookups go from the extension through its class entry to the graphic class.
 * One process-wide list is built by the initialize function and released by the finalize function,
 * so lookups through it belong between those two calls.
 */
#include "cadview/GraphicFileFormats.h"

#include <algorithm>

#include "base/winlog.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/StringUtils.h"

namespace quor {

namespace {

std::unique_ptr<TGraphic> MakeBitmap() { return std::make_unique<TBitmap>(); }

// The list is made after the picture registry, so that at exit it goes first and still finds the
// registry to take its classes out of.
std::unique_ptr<TFileFormatList>& List() {
    image::TPictureFormats::Instance();
    static std::unique_ptr<TFileFormatList> list;
    return list;
}

}  // namespace

// Decoded pictures are held as bitmaps; metafiles have no bitmap of their own until drawn.
const TGraphicClassInfo GraphicClassBitmap{"TBitmap", MakeBitmap};
const TGraphicClassInfo GraphicClassIcon{"TIcon", MakeBitmap};
const TGraphicClassInfo GraphicClassMetafile{"TMetafile", nullptr};
const TGraphicClassInfo GraphicClassJPEGImage{"TJPEGImage", MakeBitmap};
const TGraphicClassInfo GraphicClassPngImage{"TPngImage", MakeBitmap};

TFileFormatList::~TFileFormatList() { Clear(); }

void TFileFormatList::Clear() {
    // The registry knows classes by name, so the names are read here while the entries still
    // exist.
    for (const auto& c : fClassList) image::TPictureFormats::Instance().UnregisterGraphicClass(c->GraphicClass->Name);
    fClassList.clear();
    fExtensionList.clear();
}

int TFileFormatList::FindExtension(const std::string& aExtension) const {
    // An empty text never matches, so a lookup of "x." ends as not found.
    if (aExtension.empty()) return -1;
    for (std::size_t i = 0; i < fExtensionList.size(); ++i)
        if (SameText(fExtensionList[i]->Extension, aExtension)) return static_cast<int>(i);
    return -1;
}

TFileFormatList::TClassEntry* TFileFormatList::FindClass(TGraphicClass aClass) const {
    for (const auto& c : fClassList)
        if (c->GraphicClass == aClass) return c.get();
    return nullptr;
}

TFileFormatList::TClassEntry* TFileFormatList::ClassEntryFor(TGraphicClass aClass) {
    if (TClassEntry* c = FindClass(aClass)) return c;
    // Entries are held by pointer, so their addresses stay the same when the vector grows and each
    // ClassReference stays valid. The count starts at 0; the caller raises it for the extension it
    // binds.
    fClassList.push_back(std::make_unique<TClassEntry>(TClassEntry{aClass, {}, 0}));
    return fClassList.back().get();
}

// The caller must already have removed or rebound the extensions that refer to aEntry, since the
// entry is destroyed here. aUnregister also takes the class out of the picture registry, which has
// to come first because it reads the entry's name.
void TFileFormatList::RemoveClassEntry(TClassEntry* aEntry, bool aUnregister) {
    if (aUnregister) image::TPictureFormats::Instance().UnregisterGraphicClass(aEntry->GraphicClass->Name);
    std::erase_if(fClassList, [&](const std::unique_ptr<TClassEntry>& c) { return c.get() == aEntry; });
}

void TFileFormatList::RegisterFileFormat(const std::string& aExtension, const std::string& aCommon,
                                         const std::string& aIndividual, TFormatTypes aFormatTypes, bool aReplace,
                                         bool /*aRegisterDefault*/, TGraphicClass aClass) {
    if (aExtension.empty() || !aClass) return;
    const int at = FindExtension(aExtension);
    TExtensionEntry* ext = at >= 0 ? fExtensionList[static_cast<std::size_t>(at)].get() : nullptr;
    auto bind = [&](TExtensionEntry& e) {
        TClassEntry* c = ClassEntryFor(aClass);
        // An empty common text keeps the class's earlier one: "jpg" brings none, so the class
        // still says "JPG images" from "jfif".
        if (!aCommon.empty()) c->Description = aCommon;
        ++c->Count;
        e.ClassReference = c;
    };
    if (!ext) {
        fExtensionList.push_back(std::make_unique<TExtensionEntry>(TExtensionEntry{aExtension, aIndividual, aFormatTypes}));
        ext = fExtensionList.back().get();
        bind(*ext);
    } else if (aReplace && ext->ClassReference->GraphicClass != aClass) {
        // Remembered before bind overwrites the reference. If "ico" moved to another class, the
        // icon entry's count would fall from 1 to 0 and the entry would go.
        TClassEntry* old = ext->ClassReference;
        bind(*ext);
        if (--old->Count == 0) RemoveClassEntry(old, false);
    }
    // Without a text of its own the extension takes its class's: "bmp" is passed on as "Windows
    // bitmaps".
    const std::string description = !aIndividual.empty() ? aIndividual : ext->ClassReference->Description;
    image::TPictureFormats::Instance().RegisterFileFormat(aExtension, description, aClass->Name, aClass->Factory);
}

void TFileFormatList::UnregisterFileFormat(const std::string& aExtension, TGraphicClass aClass) {
    if (!aExtension.empty()) {
        const int at = FindExtension(aExtension);
        if (at < 0) return;
        // The class comes from the extension's own entry; aClass matters only when the extension
        // is empty.
        TClassEntry* c = fExtensionList[static_cast<std::size_t>(at)]->ClassReference;
        fExtensionList.erase(fExtensionList.begin() + at);
        if (--c->Count == 0) RemoveClassEntry(c, true);
        return;
    }
    TClassEntry* c = FindClass(aClass);
    if (!c) return;  // never registered: nothing to take out
    // Runs backwards so that an erase shifts only entries already visited, and stops once the
    // count shows that no reference is left.
    for (int i = static_cast<int>(fExtensionList.size()) - 1; i >= 0 && c->Count > 0; --i)
        if (fExtensionList[static_cast<std::size_t>(i)]->ClassReference == c) {
            fExtensionList.erase(fExtensionList.begin() + i);
            --c->Count;
        }
    RemoveClassEntry(c, true);
}

// Gives null when the extension is unknown or empty.
TGraphicClass TFileFormatList::GraphicFromExtension(const std::string& aText) const {
    const auto dot = aText.find('.');
    const std::string rest = dot == std::string::npos ? aText : aText.substr(dot + 1);
    const int at = FindExtension(rest);
    return at < 0 ? nullptr : fExtensionList[static_cast<std::size_t>(at)]->ClassReference->GraphicClass;
}

std::string TFileFormatList::GetDescription(TGraphicClass aClass) const {
    const TClassEntry* c = FindClass(aClass);
    return c ? c->Description : std::string();
}

void TFileFormatList::GetExtensionList(std::vector<std::string>& aList) const {
    aList.clear();
    for (const auto& e : fExtensionList) aList.push_back(e->Extension);
}

// Null before the start-up has run and again after the finalize.
TFileFormatList* FileFormatList() { return List().get(); }

void InitializeGraphicFileFormats() {
    DebugLog("GraphicFileFormats", 9);
    auto& gList = List();
    // On a repeated call the old list is destroyed here, which takes its classes out of the
    // registry before the rows below register them anew.
    gList = std::make_unique<TFileFormatList>();
    const TFormatTypes raster = FormatBit(TFormatType::ftRaster), vector = FormatBit(TFormatType::ftVector);
    struct Row {
        const char *ext, *common, *individual;
        const TGraphicClassInfo* cls;
        TFormatTypes kinds;
        bool registerDefault;
    } rows[] = {
        {"bmp", "Windows bitmaps", "", &GraphicClassBitmap, raster, false},
        {"ico", "Windows icons", "", &GraphicClassIcon, raster, false},
        {"wmf", "Windows metafiles", "", &GraphicClassMetafile, vector, false},
        {"emf", "Windows metafiles", "Windows enhanced meta files", &GraphicClassMetafile, vector, false},
        {"jfif", "JPG images", "JFIF images", &GraphicClassJPEGImage, raster, false},
        {"jpg", "", "JPG images", &GraphicClassJPEGImage, raster, false},
        {"jpe", "", "JPE images", &GraphicClassJPEGImage, raster, false},
        {"jpeg", "", "JPEG images", &GraphicClassJPEGImage, raster, false},
        {"rle", "Windows bitmaps", "Run length encoded Windows bitmaps", &GraphicClassBitmap, raster, true},
        {"dib", "", "Device independant Windows bitmaps", &GraphicClassBitmap, raster, true},
        {"png", "Portable network graphic images", "", &GraphicClassPngImage, raster, true},
    };
    // Row order matters, as the first row of a class supplies the common text that later rows
    // leave empty.
    for (const auto& r : rows) gList->RegisterFileFormat(r.ext, r.common, r.individual, r.kinds, false, r.registerDefault, r.cls);
}

void FinalizeGraphicFileFormats() {
    DebugLog("GraphicFileFormats", 9);
    auto& gList = List();
    if (!gList) return;
    // Bitmaps start with three extensions (bmp, rle, dib), so these two calls bring the count to 1
    // and the class stays; png is its class's only extension, so that class goes at once.
    gList->UnregisterFileFormat("rle", &GraphicClassBitmap);
    gList->UnregisterFileFormat("dib", &GraphicClassBitmap);
    gList->UnregisterFileFormat("png", &GraphicClassPngImage);
    // The destructor clears the list and so unregisters the classes still in it.
    gList.reset();
}

}  // namespace quor
