// Every refusal the backup and the restore wizard show comes from their translation table in the
// chosen language: the texts the wizards show are read for each of German, English, French and
// Dutch, and any English left in a German, French or Dutch wizard fails; a medium is named as
// users know it (exFAT), never by the kernel's name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "files/quorver.h"
#include "migration/PavilexInstallation.h"
#include "migration/TransferSetup.Tools.h"
#include "migration/TranslationResources.h"
#include "platform/os/Resources.h"
#include "restore/PavilexPackage.h"
#include "support/ExfatStick.h"
#include "support/ForkedPrograms.h"
#include "support/TempDir.h"

namespace quor::refusal_languages {
namespace {

namespace fs = std::filesystem;

// The same number goes into the version file of the installation and into the name of the zip
// looked for afterwards, so both must come from this one constant.
constexpr int kEdition = 3;
// German, English, French and Dutch in this order; the numbers are not consecutive, so the
// languages can't be walked by counting.
constexpr std::uint8_t kLanguages[] = {1, 2, 3, 12};

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next step reads it.
void Put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The folder is emptied first, so that a link or odd name planted for one refusal can't cause the
// next one.
void MakeInstallation(const fs::path& inst) {
    fs::remove_all(inst);
    Put(inst / "Nivex.Px.Api.dll", "api");
    Put(inst / "STAMM/Kfm.dat", "kfm");
    const auto image = MakeVersionFileImage(ProgrammArttoPrognr(static_cast<tProgrammArt>(kEdition)));
    Put(inst / "KONSTANT/PROGRAMM.DAT", std::string(image.begin(), image.end()));
}

// English a wizard in language must not show: the table's English texts that the language has
// in its own words, and the words of English system messages.
std::string EnglishLeft(const std::string& shown, std::uint8_t language) {
    // An English wizard may show any English, so only the checks in AllRefusals apply to it.
    if (language == 2) return {};
    // Paths are the user's names, in no language.
    std::string words;
    // A line that begins with a slash is dropped whole, so a folder called "error" there is not
    // taken for a message. A path in the middle of a sentence stays in the search.
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '/') words += line + "\n";
    std::string left;
    // Each id is read in English and then in the wizard's language. Texts under 8 bytes are passed
    // over because they could turn up inside other words, and texts equal in both languages prove
    // nothing. The loop ends with the wizard's language set again.
    for (int id = 1; id < 400; ++id) {
        TTranslationResources::SetLanguage(2);
        const std::string english = TTranslationResources::Find(id);
        TTranslationResources::SetLanguage(language);
        if (english.size() >= 8 && TTranslationResources::Find(id) != english && words.find(english) != std::string::npos)
            left += "text " + std::to_string(id) + " in English; ";
    }
    // The search minds upper and lower case, hence both "cannot" and "Cannot". These words catch
    // messages that never came from the table and so escape the loop above.
    for (const char* word : {"cannot", "could not", "Cannot", "The name", "medium at", "fuseblk", "Invalid", "No such",
                             "denied", "Input/output", "not found", "(Executable)", "(Payload)", "error", "Error", "file system"})
        if (words.find(word) != std::string::npos) left += std::string("\"") + word + "\"; ";
    return left;
}

class WizardRefusalLanguages : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, because the resource is registered as a span over these bytes, which must
        // outlive SetUp.
        static const std::string restore = "restore program";
        os::RegisterResource(RestoreResourceName, RestoreResourceType,
                             std::span(reinterpret_cast<const std::byte*>(restore.data()), restore.size()));
    }
    // The hook and the language are global state and would otherwise reach the next test in the
    // same process.
    void TearDown() override {
        SetCopyStepHookForTests(nullptr);
        TTranslationResources::SetLanguage(0);
    }
    test::TempDir tmp_{"refusal-languages"};
};

// Answers an empty string for success and the wizard's error text otherwise. The copy is tried
// only after packing succeeded, while the compressed files are cleared on both roads.
std::string Backup(const fs::path& inst, const fs::path& work, const fs::path& out) {
    TPavilexInstallation backup(inst.string());
    auto r = backup.Compress(work.string(), nullptr);
    if (r.Successful) r = backup.CopyTo(out.string());
    backup.ClearCompressedFiles();
    return r.Successful ? std::string() : r.Error;
}

// Each refusal in each language, on a disk and (mnt not empty) an exFAT stick.
std::string AllRefusals(const fs::path& w, const fs::path& mnt) {
    // Findings are gathered as text instead of asserted, because the callers run this through
    // helpers that hand back a string; empty means no problem.
    std::string problems;
    const fs::path inst = w / "inst";
    // A package holding a Latin-1 name, made once.
    MakeInstallation(inst);
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // "e" would join \xDF. The bytes F6 DF are not valid UTF-8.
    Put(inst / "STAMM/Gr\xF6\xDF" "e alt.txt", "latin-1");
    fs::create_directories(w / "pkg");
    TTranslationResources::SetLanguage(2);
    if (const std::string e = Backup(inst, w / "work", w / "pkg"); !e.empty()) return "the package: " + e;
    const std::string latin1Zip = (w / "pkg" / (ProgrammArtToName(static_cast<tProgrammArt>(kEdition)) + " Restore.zip")).string();
    // Counts up over all languages, so each install gets a fresh folder: r/1, r/2 and so on. The
    // lambdas hold it by reference, as they do the paths, and must run before this function
    // returns.
    int n = 0;
    std::vector<std::pair<std::string, std::function<std::string()>>> refusals = {
        {"a link back into the installation",
         [&] {
             MakeInstallation(inst);
             // The target is relative to the link's own folder, so STAMM/K leads to KONSTANT of
             // the same installation.
             fs::create_directory_symlink("../KONSTANT", inst / "STAMM/K");
             return Backup(inst, w / "work", w / "out");
         }},
        {"a link that leads nowhere",
         [&] {
             MakeInstallation(inst);
             fs::create_symlink(w / "gone", inst / "STAMM/Weg");
             return Backup(inst, w / "work", w / "out");
         }},
        {"a name with a backslash",
         [&] {
             MakeInstallation(inst);
             Put(inst / "STAMM/Kunde\\Angebot.txt", "x");
             return Backup(inst, w / "work", w / "out");
         }},
        {"a copy that fails (a stick pulled)",
         [&] {
             MakeInstallation(inst);
             fs::create_directories(w / "out");
             // Answering false makes the step named "copy" fail while the other steps go on. The
             // hook is taken out before the lambda returns, or the following refusals would fail
             // for this cause.
             SetCopyStepHookForTests([](const std::string& step, const std::string&, uint64_t) { return step != "copy"; });
             const std::string e = Backup(inst, w / "work", w / "out");
             SetCopyStepHookForTests(nullptr);
             return e;
         }},
        {"a package that is no zip",
         [&] {
             Put(w / "bad/Quorvane Restore.zip", "not a zip at all");
             TPavilexPackage package((w / "bad/Quorvane Restore.zip").string());
             const auto r = package.InstallPavilex((w / "r" / std::to_string(++n) / "Pavilex").string(), nullptr);
             return r.Successful ? std::string() : r.Error;
         }},
    };
    if (!mnt.empty()) {
        refusals.push_back({"a package folder whose name the stick refuses", [&] {
                                MakeInstallation(inst);
                                return Backup(inst, mnt / "Pavilex: 2024", w / "out");
                            }});
        // The name is captured by value, since the loop variable is gone when the lambda runs. The
        // characters : < > | are allowed on a Linux disk but not in exFAT names.
        for (const char* name : {"Installation 10:30", "Pavilex<2024>", "Pavilex|2024"})
            refusals.push_back({"a target name the stick refuses", [&, name] {
                                    TPavilexPackage package(latin1Zip);
                                    const auto r = package.InstallPavilex((mnt / name).string(), nullptr);
                                    return r.Successful ? std::string() : r.Error;
                                }});
        refusals.push_back({"an entry name the stick refuses (Latin-1)", [&] {
                                TPavilexPackage package(latin1Zip);
                                // The target folder has a plain name here, so what is left to
                                // refuse is the Latin-1 entry inside the package.
                                const auto r =
                                    package.InstallPavilex((mnt / ("r" + std::to_string(++n)) / "Pavilex").string(), nullptr);
                                return r.Successful ? std::string() : r.Error;
                            }});
    }
    for (const int error : {ENOSPC, EACCES, EROFS, ENAMETOOLONG, EIO, ENOENT, EILSEQ, EXDEV})
        refusals.push_back({"the cause of errno " + std::to_string(error), [error] { return CauseText(error); }});
    for (const std::uint8_t language : kLanguages) {
        for (const auto& [what, shown] : refusals) {
            TTranslationResources::SetLanguage(language);
            const std::string text = shown();
            // Set again so that the table lookups below use the chosen language whatever the
            // refusal left behind.
            TTranslationResources::SetLanguage(language);
            const std::string at = "language " + std::to_string(language) + ", " + what + ": ";
            if (text.empty()) problems += at + "not refused; ";
            if (const std::string left = EnglishLeft(text, language); !left.empty()) problems += at + left + " in: " + text + "; ";
            if (text.find("fuseblk") != std::string::npos) problems += at + "the kernel's name of the medium; ";
            // Applies only to a text that names a path on the stick and contains text 137; such a
            // text must also hold text 138 followed directly by "exFAT".
            if (!mnt.empty() && text.find(mnt.string() + "/") != std::string::npos &&
                text.find(TTranslationResources::Find(137)) != std::string::npos &&
                text.find(TTranslationResources::Find(138) + "exFAT") == std::string::npos)
                problems += at + "the stick not named as exFAT: " + text + "; ";
        }
    }
    return problems;
}

TEST_F(WizardRefusalLanguages, OnADiskEveryRefusalIsInTheChosenLanguage) {
    const fs::path w = tmp_.Path();
    // The empty second path leaves out the cases that need a stick.
    EXPECT_EQ(test::RunPrograms({[&] { return AllRefusals(w, {}); }}), "");
}

TEST_F(WizardRefusalLanguages, OnAStickEveryRefusalIsInTheChosenLanguageAndNamesTheMediumAsUsersKnowIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a stick";
    const fs::path w = tmp_.Path();
    const std::string out =
        test::OnExfatStick(w, "32K", 32, [&](const fs::path& mnt, const test::CacheDropper&) { return AllRefusals(w, mnt); }, false);
    // The helper reports a stick it can't provide as text with "skip: ", which must not count as a
    // finding.
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace quor::refusal_languages
