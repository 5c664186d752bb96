// The loader's pak-entry source: entities read out of a zip container entry.
#include <gtest/gtest.h>

#include "cad/CadArray.h"
#include "cad/CadLoader.h"
#include "files/ZipUnit.h"
#include "files/stklst.io.h"
#include "support/TempDir.h"

namespace quor {
namespace {

// Writes two line records into a zip entry, the second one incomplete, and reads them back through
// tPakFileReader and tCadLoader. The reader must be open before the loader takes it as its source.
TEST(CadLoader, ReadsEntitiesOutOfAPakEntry) {
    test::TempDir dir;
    const auto pak = (dir.Path() / "draw.pak").string();
    std::string bytes;
    for (double x : {1.0, 2.0}) {
        tCadRealEnt h;
        InitCadEnt(h, CAD_LINE, 3, 1);
        h.p0 = {x, x};
        h.p1 = {x + 1, x};
        const auto img = CadRealEntImage(h);
        bytes.append(reinterpret_cast<const char*>(img.data()), img.size());
    }
    {
        // The zip object has its own block, so it is destroyed before the reader opens the same
        // file.
        TQuorAbbreviaZip zip;
        zip.SetFileName(pak);
        zip.SetPassword(ZipContainerPassword());
        os::TMemoryStream s;
        s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()) - 10);  // the second record cut short
        zip.AddFileFromStream("cad/1.cad", s);
        zip.DoZip();
    }
    tPakFileReader reader(pak, 1, "cad/1.cad");
    ASSERT_TRUE(reader.Open());
    tCadLoader loader(5, false);
    loader.SetSourcePak(&reader);
    // Remaining counts the bytes really stored, not whole records.
    EXPECT_EQ(loader.Remaining(), static_cast<int64_t>(bytes.size()) - 10);
    tCadRealEnt h;
    tCadExtraEnt e;
    ASSERT_TRUE(LoadExtendedData(loader, h, e));
    // The first record is complete and ends at X = 1 + 1 = 2.
    EXPECT_EQ(h.p1.X, 2);
    EXPECT_FALSE(LoadExtendedData(loader, h, e)) << "a short pak entry is a failed read";
}

}  // namespace
}  // namespace quor
