// quor-fake-installation <dir> [--size-mb N] [--files N] [--seed N] [--realistic] [--live-session]
//                        [--update-flag]
// Writes a generated installation into <dir> (which must not exist yet) for trying the backup
// and restore wizards by hand.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "support/FakeInstallation.h"

// Parses the options into one FakeInstallationOptions, refuses a folder that exists, then has
// MakeFakeInstallation write the tree and prints its totals. The exit code is 2 for a bad command
// line, 1 for an existing folder or a failed generation, and 0 otherwise.
int main(int argc, char** argv) {
    using namespace quor::test;
    const char* usage =
        "usage: quor-fake-installation <dir> [--size-mb N] [--files N] [--seed N] [--realistic] [--live-session] [--update-flag]\n";
    if (argc < 2) {
        std::cerr << usage;
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    FakeInstallationOptions o;
    // Set before the loop so that options override them: 20 << 20 is 20971520 bytes, and
    // `--size-mb 3` makes it 3145728.
    o.TotalBytes = std::uint64_t(20) << 20;
    o.FileCount = 600;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option and moves i onto it, so the loop's ++i then steps to
        // the next option.
        auto number = [&]() -> long long {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a number");
            const char* s = argv[++i];
            char* end = nullptr;
            const long long v = std::strtoll(s, &end, 10);
            // An empty argument needs its own test, since strtoll then leaves end on the
            // terminator as after a full parse; "12x" stops at the x and "-5" fails on its sign.
            if (*s == '\0' || *end != '\0' || v < 0) throw std::invalid_argument(a + ": not a number: " + s);
            return v;
        };
        try {
            if (a == "--size-mb") o.TotalBytes = std::uint64_t(number()) << 20;
            else if (a == "--files") o.FileCount = int(number());
            else if (a == "--seed") o.Seed = std::uint64_t(number());
            else if (a == "--realistic") o.Profile = FakeSizeProfile::Realistic;
            else if (a == "--live-session") o.Sessions.push_back({5, 1, 4200, 5, "LIVE"});
            else if (a == "--update-flag") o.UpdateFlag = true;
            else throw std::invalid_argument("unknown option " + a);
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n" << usage;
            return 2;
        }
    }
    if (std::filesystem::exists(dir)) {
        std::cerr << dir.string() << " exists already\n";
        return 1;
    }
    try {
        const auto s = MakeFakeInstallation(dir, o);
        // The shift rounds down to whole MiB, so less than 1 MiB prints as 0.
        std::cout << dir.string() << ": " << s.Files << " files (" << s.ExcludedFiles << " left out of a backup), "
                  << (s.Bytes >> 20) << " MiB, program number " << s.ProgramNumber << "\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
