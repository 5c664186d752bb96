/*
 * Checks which path the library lookup answers for a folder and how the program-number file under
 * KONSTANT is read, from intact through damaged to unreadable. Each case builds a small tree in a
 * temporary directory and then queries it. For the number file, two functions read the same bytes:
 * one answers the number, the other the edition name. The expected answers keep the outcomes
 * apart: the stored number for an intact file, -1 for a damaged one, 0 for one that is missing or
 * cannot be read.
 */
#include "files/NivexApiFinder.h"

#include <gtest/gtest.h>

#include "files/FakeNetClock.h"
#include "files/quorver.h"
#include "support/AsNobody.h"
#include "support/ForkedPrograms.h"
#include "support/TempDir.h"

#include <sys/stat.h>

#include <filesystem>

namespace quor {
namespace {

TEST(NivexApiFinder, FindsTheLibraryInOrder) {
    test::TempDir dir("quor-api");
    const std::string base = dir.Path().string();
    std::string name;
    EXPECT_FALSE(TNivexApiFinder::Has_11_X_Pavilex(base));
    EXPECT_EQ(TNivexApiFinder::FindDllAndFilename(base, name), base + "/Pavidll.dll");  // none: the last tried
    EXPECT_EQ(name, "Pavidll.dll");

    dir.Write("NIVEX.PX.API.DLL", "");  // as copied from Windows, in another case
    EXPECT_TRUE(TNivexApiFinder::Has_11_X_Pavilex(base));
    // The answer carries the finder's own spelling of the name, not the upper-case one on disk.
    EXPECT_EQ(TNivexApiFinder::FindDllAndFilename(base, name), base + "/Nivex.Px.Api.dll");

    dir.Write("bin/Nivex.Px.Api.dll", "");
    // Both places hold the library now, and the copy in bin wins over the one in the base folder.
    EXPECT_EQ(TNivexApiFinder::FindDll(base), base + "/bin/Nivex.Px.Api.dll");
    EXPECT_FALSE(TNivexApiFinder::Has_11_X_Pavilex(base + "/missing"));
}

std::string ImageBytes(const TVersionFileImage& image) { return std::string(image.begin(), image.end()); }

TEST(ReadVersionFile, ReadsWrittenFilesAndDetectsDamage) {
    test::TempDir inst("quor-inst");
    const std::string konstant = (inst / "KONSTANT").string();
    EXPECT_EQ(ReadVersionFile(konstant), 0);  // missing

    const TVersionFileImage image = MakeVersionFileImage(23);
    inst.Write("KONSTANT/PROGRAMM.DAT", ImageBytes(image));
    EXPECT_EQ(inst.Read("KONSTANT/PROGRAMM.DAT"), ImageBytes(image));  // byte-exact
    EXPECT_EQ(ReadVersionFile(konstant), 23);
    EXPECT_EQ(ReadVersionFile((inst / "konstant").string()), 23);  // name case as on Windows

    std::string name;
    EXPECT_TRUE(TryGetInstallationProgramName(inst.Path().string(), name));
    EXPECT_EQ(name, "Pavilex Fenster Netz");

    struct Damage {
        const char* what;
        std::string bytes;
    };
    // The XOR changes a single bit and keeps the length, so a size check alone would not notice
    // this damage.
    std::string flipped = ImageBytes(image);
    flipped[50] ^= 0x10;
    const Damage damages[] = {{"one byte changed", flipped},
                              {"short file", ImageBytes(image).substr(0, 80)},
                              {"empty file", ""}};
    for (const Damage& d : damages) {
        inst.Write("KONSTANT/PROGRAMM.DAT", d.bytes);
        EXPECT_EQ(ReadVersionFile(konstant), -1) << d.what;
        // Preset so that the empty result below proves the function cleared it.
        name = "x";
        EXPECT_FALSE(TryGetInstallationProgramName(inst.Path().string(), name)) << d.what;
        EXPECT_EQ(name, "") << "a damaged file must not name another edition";
    }

    inst.Write("KONSTANT/PROGRAMM.DAT", ImageBytes(MakeVersionFileImage(200)));  // no edition has it
    EXPECT_EQ(ReadVersionFile(konstant), 200);
    EXPECT_FALSE(TryGetInstallationProgramName(inst.Path().string(), name));
    EXPECT_EQ(name, "");
}

// A program-number file that this user may not read, or a named pipe in its place, answers 0 at
// once: no waits for a network, no exception, no hang.
class UnreadableVersionFile : public NetClockTest {};

TEST_F(UnreadableVersionFile, AnswersZeroAtOnce) {
    test::TempDir inst("quor-inst");
    const std::string konstant = (inst / "KONSTANT").string();
    const std::string file = (inst / "KONSTANT" / "PROGRAMM.DAT").string();
    // Problems come back as text that is compared with the empty string, so one lambda serves both
    // runs below.
    auto readIt = [&]() -> std::string {
        std::string name = "x";
        const int16_t n = ReadVersionFile(konstant);
        const bool named = TryGetInstallationProgramName(inst.Path().string(), name);
        std::string problems;
        if (n != 0 || named || !name.empty()) problems += "answer " + std::to_string(n) + "; ";
        if (clock->sleeps != 0) problems += std::to_string(clock->sleeps) + " waits; ";
        return problems;
    };
    inst.Write("KONSTANT/PROGRAMM.DAT", ImageBytes(MakeVersionFileImage(23)));
    ::chmod(file.c_str(), 0600);
    // The folders are opened to other users so that the file's own mode 0600 is what denies the
    // read.
    for (const auto& d : {inst.Path(), inst / "KONSTANT"}) ::chmod(d.c_str(), 0755);
    EXPECT_EQ(test::AsNobody(readIt), "");

    // mkfifo fails when the path already exists, so the regular file has to go first.
    std::filesystem::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0);
    // A plain blocking open of a pipe waits until a writer appears, and here there is none.
    EXPECT_EQ(test::RunPrograms({readIt}), "");
}

}  // namespace
}  // namespace quor
