/*
 * Checks the list that maps file extensions to graphic classes together with the platform's own
 * picture registry, which has to follow it. The fixture fills both before a test and empties them
 * afterwards. Tests change the list through RegisterFileFormat and UnregisterFileFormat, then look
 * at both sides: the list through L() and CountOf, the platform through PlatformClass and
 * PlatformDescription.
 */
#include <gtest/gtest.h>

#include "cadview/GraphicFileFormats.h"
#include "platform/image/PictureFormats.h"

using namespace quor;

namespace {

std::string PlatformClass(const std::string& ext) {
    auto e = image::TPictureFormats::Instance().Find(ext);
    // "-" stands for an extension the platform does not know, so a test can expect absence with a
    // plain string comparison.
    return e ? e->GraphicClass : std::string("-");
}
std::string PlatformDescription(const std::string& ext) {
    auto e = image::TPictureFormats::Instance().Find(ext);
    return e ? e->Description : std::string("-");
}

struct StartedList : ::testing::Test {
    void SetUp() override { InitializeGraphicFileFormats(); }
    void TearDown() override { FinalizeGraphicFileFormats(); }
    // Valid only between initialize and finalize: after finalizing, FileFormatList() is null.
    TFileFormatList& L() { return *FileFormatList(); }
    uint32_t CountOf(TGraphicClass c) {
        for (const auto& e : L().Classes())
            if (e->GraphicClass == c) return e->Count;
        // A class without an entry also counts as 0, so a test that must tell a removed entry from
        // an emptied one looks at Classes().size() too.
        return 0;
    }
};

}  // namespace

TEST_F(StartedList, StartUpRegistersElevenFormatsInFiveClasses) {
    std::vector<std::string> exts;
    L().GetExtensionList(exts);
    // Vectors compare in order, so this fixes the sequence of the extensions as well as their set.
    EXPECT_EQ(exts, (std::vector<std::string>{"bmp", "ico", "wmf", "emf", "jfif", "jpg", "jpe", "jpeg", "rle", "dib", "png"}));
    EXPECT_EQ(L().Classes().size(), 5u);
    // bmp, rle and dib share the bitmap class; the five counts 3 + 1 + 2 + 4 + 1 add up to the
    // eleven extensions.
    EXPECT_EQ(CountOf(&GraphicClassBitmap), 3u);
    EXPECT_EQ(CountOf(&GraphicClassIcon), 1u);
    EXPECT_EQ(CountOf(&GraphicClassMetafile), 2u);
    EXPECT_EQ(CountOf(&GraphicClassJPEGImage), 4u);
    EXPECT_EQ(CountOf(&GraphicClassPngImage), 1u);
    EXPECT_EQ(PlatformDescription("bmp"), "Windows bitmaps");
    EXPECT_EQ(PlatformDescription("emf"), "Windows enhanced meta files");
    EXPECT_EQ(PlatformDescription("jpg"), "JPG images");
    EXPECT_EQ(PlatformDescription("jfif"), "JFIF images");
    EXPECT_EQ(PlatformClass("png"), "TPngImage");
    EXPECT_EQ(L().GetDescription(&GraphicClassMetafile), "Windows metafiles");
    EXPECT_EQ(L().GetDescription(&GraphicClassJPEGImage), "JPG images");
    // Never registered, so the list has no description for it and answers with an empty text.
    static const TGraphicClassInfo unknown{"TUnknown", nullptr};
    EXPECT_EQ(L().GetDescription(&unknown), "");
}

TEST_F(StartedList, LookupByExtension) {
    // The text may be a bare extension, one with a dot or a file name, in upper or lower case. A
    // name with two dots and an empty text are expected to find nothing.
    struct Case {
        const char* text;
        TGraphicClass want;
    } cases[] = {{"JPG", &GraphicClassJPEGImage}, {".jpg", &GraphicClassJPEGImage}, {"photo.jpg", &GraphicClassJPEGImage},
                 {"a.b.jpg", nullptr},        {"", nullptr},                  {"x.Png", &GraphicClassPngImage}};
    for (const auto& c : cases) EXPECT_EQ(L().GraphicFromExtension(c.text), c.want) << c.text;
}

TEST_F(StartedList, ReplaceAndUnregister) {
    static const TGraphicClassInfo other{"TOther", nullptr};
    // Replace false: the list stays, the platform hears of the class again.
    L().RegisterFileFormat("bmp", "Other", "", FormatBit(TFormatType::ftRaster), false, false, &other);
    EXPECT_EQ(L().GraphicFromExtension("bmp"), &GraphicClassBitmap);
    EXPECT_EQ(PlatformClass("bmp"), "TOther");
    // Replace true: the extension moves; an emptied class entry leaves the list.
    L().RegisterFileFormat("ico", "Other icons", "", FormatBit(TFormatType::ftRaster), true, false, &other);
    EXPECT_EQ(L().GraphicFromExtension("ico"), &other);
    EXPECT_EQ(CountOf(&GraphicClassIcon), 0u);
    EXPECT_EQ(L().Classes().size(), 5u);  // TIcon out, TOther in

    L().UnregisterFileFormat("jpg", nullptr);
    EXPECT_EQ(CountOf(&GraphicClassJPEGImage), 3u);
    // Three JPEG extensions remain, so the platform keeps the class; it goes only with the last of
    // them, below.
    EXPECT_EQ(PlatformClass("jpeg"), "TJPEGImage");
    for (const char* e : {"jfif", "jpe", "jpeg"}) L().UnregisterFileFormat(e, nullptr);
    EXPECT_EQ(PlatformClass("jpeg"), "-");  // the class left the platform's registry
    L().UnregisterFileFormat("nothere", nullptr);

    // A whole class at once.
    L().UnregisterFileFormat("", &GraphicClassMetafile);
    EXPECT_EQ(L().GraphicFromExtension("emf"), nullptr);
    EXPECT_EQ(PlatformClass("wmf"), "-");
    L().UnregisterFileFormat("", &GraphicClassMetafile);  // gone already: nothing happens
    // An empty extension registers nothing, even with replace set: the count below stays the same.
    L().RegisterFileFormat("", "x", "y", 0, true, false, &other);
    std::vector<std::string> exts;
    L().GetExtensionList(exts);
    // Eleven less four JPEG and two metafile extensions: bmp, ico, rle, dib and png are left. ico
    // counts although its class changed.
    EXPECT_EQ(exts.size(), 5u);
}

// Runs without the fixture, because it needs to look at both registries after the finalizing.
TEST(GraphicFileFormats, ShutdownTakesTheClassesOut) {
    InitializeGraphicFileFormats();
    EXPECT_EQ(PlatformClass("png"), "TPngImage");
    FinalizeGraphicFileFormats();
    for (const char* e : {"png", "bmp", "jpg", "emf", "ico"}) EXPECT_EQ(PlatformClass(e), "-") << e;
    EXPECT_EQ(FileFormatList(), nullptr);
}
