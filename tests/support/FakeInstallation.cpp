/*
 * Builds a reproducible installation tree on disk and works out what a restored backup of it
 * should hold. MakeFakeInstallation cuts file contents from four seeded pools and draws users,
 * folders, sizes and names from one random generator, so the order of draws decides the result and
 * an added draw changes what follows it. The writing steps also feed the summary, whose counts
 * have to match the disk. For checking, ReadTree turns a folder into a map, ExpectedRestoredTree
 * filters such a map through IsLeftOutOfBackup, and DescribeTreeDifference compares two maps.
 */
#include "support/FakeInstallation.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include "files/quorver.h"
#include "masterdata/st_ext.h"
#include "migration/PaviUser.QuorNetz.Types.h"

namespace quor::test {

namespace fs = std::filesystem;

namespace {

// 4 MiB, a multiple of 8 and of 256: the noise loop fills whole 8-byte words without running past
// the end, and the record pool ends on a whole record (16384 of them).
constexpr std::size_t kPoolSize = std::size_t(4) << 20;

// Selects both the pool a file is cut from and its extension; Noise is the default branch in both
// places.
enum class Kind { Text, Records, Noise, Program };

// Pools the file contents are cut from; a file starts at a random offset, so that files differ.
struct Pools {
    std::string text, records, noise, program;

    // The seed is mixed with a constant so that the pools do not repeat the number sequence
    // MakeFakeInstallation draws from the plain seed. The program pool is pieced together from
    // noise and records, so it has to be built last.
    explicit Pools(std::uint64_t seed) {
        std::mt19937_64 rng(seed ^ 0x9e3779b97f4a7c15ULL);
        static const char* words[] = {"Fenster", "Rahmen", "Profil", "Glas", "Beschlag", "Flügel", "Sprosse",
                                      "Dichtung", "Pfosten", "Riegel", "Kämpfer", "Schwelle", "RAL9016", "weiß",
                                      "<Pos>", "</Pos>", "Menge=", "Breite=", "Höhe=", "Preis", "\r\n", "Serie"};
        // Text: settings and exchange files, lines of a few element kinds with small numbers.
        text.reserve(kPoolSize + 256);
        // One draw makes one line: different bit ranges of v choose the words, the line form and
        // the numbers.
        while (text.size() < kPoolSize) {
            const std::uint64_t v = rng();
            const char* w1 = words[v % std::size(words)];
            const char* w2 = words[(v >> 5) % std::size(words)];
            switch ((v >> 10) % 4) {
            case 0:
                // The width runs from 500 to 740 in steps of ten, so values repeat often and the
                // text compresses well.
                text += "<Pos Nr=\"" + std::to_string((v >> 12) % 40) + "\" Menge=\"" + std::to_string((v >> 22) % 12) +
                        "\" Breite=\"" + std::to_string(500 + 10 * ((v >> 26) % 25)) + "\" Profil=\"" + w1 + "\"/>\r\n";
                break;
            case 1: text += std::string(w1) + "=" + w2 + " " + std::to_string((v >> 30) % 50) + "\r\n"; break;
            case 2: text += std::string(w1) + ";" + w2 + ";" + std::to_string((v >> 34) % 100) + ";;\r\n"; break;
            default: text += std::string("  <") + w1 + ">" + std::to_string((v >> 40) % 90) + "</" + w1 + ">\r\n"; break;
            }
        }
        // The last line may reach past the pool size; the cut can fall inside a line or a
        // multi-byte character.
        text.resize(kPoolSize);

        // Fixed-size records as master-data files hold them: a counter, small numbers, a short
        // name, a price, a flag, and mostly zero padding.
        records.reserve(kPoolSize + 256);
        for (std::uint32_t n = 0; records.size() < kPoolSize; ++n) {
            char rec[256] = {};
            const std::uint64_t v = rng();
            std::memcpy(rec, &n, 4);
            const std::uint16_t w = std::uint16_t(500 + v % 3000), h = std::uint16_t(500 + (v >> 16) % 2500);
            std::memcpy(rec + 4, &w, 2);
            std::memcpy(rec + 6, &h, 2);
            const std::string name = words[(v >> 32) % std::size(words)];
            // A length byte followed by the name. The limit of 30 ends the name at offset 38 at
            // the latest, clear of the price at 48.
            rec[8] = char(std::min<std::size_t>(name.size(), 30));
            std::memcpy(rec + 9, name.data(), std::size_t(rec[8]));
            const double price = double((v >> 40) % 100000) / 100.0;
            std::memcpy(rec + 48, &price, 8);
            rec[200] = char((v >> 60) & 1);
            records.append(rec, sizeof rec);
        }
        records.resize(kPoolSize);

        noise.resize(kPoolSize);
        for (std::size_t i = 0; i < kPoolSize; i += 8) {
            const std::uint64_t v = rng();
            std::memcpy(noise.data() + i, &v, 8);
        }

        // Program files: code-like runs that compress partly between tables that compress well.
        program.reserve(kPoolSize);
        // Each round adds 160 noise and 224 record bytes, 384 in all, so i is also the length so
        // far. The modulus keeps both slices inside their pools, since append would silently
        // shorten one that ran over the end. The second round takes noise from 384 and records
        // from 2688, which is the middle of a record. The last round overshoots by 128 bytes,
        // hence the resize.
        for (std::size_t i = 0; program.size() < kPoolSize; i += 384)
            program.append(noise, i % (kPoolSize - 512), 160).append(records, (i * 7) % (kPoolSize - 512), 224);
        program.resize(kPoolSize);
    }

    // The reference points into this object and is valid only while the Pools live.
    const std::string& Of(Kind k) const {
        switch (k) {
        case Kind::Text: return text;
        case Kind::Records: return records;
        case Kind::Program: return program;
        default: return noise;
        }
    }
};

void WriteBytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open is reported here too, because writing to an unopened stream leaves it in the
    // failed state.
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Writes size bytes cut from the pool, starting at a random offset and wrapping around.
void WriteFromPool(const fs::path& p, const std::string& pool, std::uint64_t size, std::mt19937_64& rng) {
    fs::create_directories(p.parent_path());
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + p.string());
    // Drawn for an empty file as well, so a size of zero does not shift the draws for later files.
    // The pool must not be empty.
    std::size_t pos = rng() % pool.size();
    while (size > 0) {
        // With 304 bytes left in the pool and 1000 wanted, the first round writes 304 and the next
        // 696 from the start. A file larger than the pool repeats its content.
        const std::size_t n = std::min<std::uint64_t>(size, pool.size() - pos);
        if (std::fwrite(pool.data() + pos, 1, n, f) != n) {
            std::fclose(f);
            throw std::runtime_error("cannot write " + p.string());
        }
        size -= n;
        pos = 0;
    }
    // Closing flushes the buffered rest, so a write error such as a full disk may show only here.
    if (std::fclose(f) != 0) throw std::runtime_error("cannot close " + p.string());
}

const char* const kPlainFolders[] = {"Profile", "Fenster", "Serie70", "Glas", "Preise", "Kunden", "Export",
                                     "Vorlagen", "Daten", "Archiv", "Bilder", "Listen"};
// Names with spaces and non-ASCII letters, to exercise path handling; used only with OddNames.
const char* const kOddFolders[] = {"Serie 70", "Türen", "Fassade Süd", "Beschläge", "Preise 2024", "Ärzte Zentrum",
                                   "Straße", "Øresund", "Façade", "Ölmühle Neu", "α-Werte", "Ångström"};
const char* const kPlainStems[] = {"Pos", "Kunde", "Profil", "Liste", "Artikel", "Zeichnung", "Angebot", "Werte"};
const char* const kOddStems[] = {"Kunde Müller", "Profil Übersicht", "Glas Maße", "Angebot Nr", "Größe",
                                 "Bestellung Café", "Lüftung", "Søren Plan"};

// None of these extensions is on the list in IsLeftOutOfBackup, so the bulk files count as backed
// up. A new one must keep to that, or ExcludedFiles becomes wrong.
const char* ExtensionFor(Kind k, std::uint64_t v) {
    static const char* text[] = {".txt", ".xml", ".ini", ".csv", ".TXT", ".rtf"};
    static const char* records[] = {".dat", ".DAT", ".idx", ".stm", ".bin"};
    static const char* noise[] = {".zbp", ".jpg", ".png", ".zip", ".JPG"};
    static const char* program[] = {".dll", ".exe", ".DLL", ".bpl", ".ocx"};
    switch (k) {
    case Kind::Text: return text[v % std::size(text)];
    case Kind::Records: return records[v % std::size(records)];
    case Kind::Program: return program[v % std::size(program)];
    default: return noise[v % std::size(noise)];
    }
}

// Takes four draws per user, so a changed number of users also changes the folders and files made
// afterwards. The file is created even without users.
void WriteUsers(const fs::path& kndstamm, const std::vector<FakeUser>& users, std::mt19937_64& rng) {
    fs::create_directories(kndstamm);
    tFileUser file(kndstamm.string() + "/");
    file.CreateFile();
    for (const auto& u : users) {
        tStUser rec{};
        rec.nummer = u.Number;
        rec.name = u.Name;
        rec.vollname = u.Name;
        TGUID g;  // fixed by the seed, so that equal seeds give equal files
        g.D1 = std::uint32_t(rng());
        g.D2 = std::uint16_t(rng());
        // Twelve random bits below a fixed 4, the version digit of a random GUID.
        g.D3 = std::uint16_t(0x4000 | (rng() & 0x0fff));
        const std::uint64_t tail = rng();
        std::memcpy(g.D4, &tail, 8);
        std::memcpy(reinterpret_cast<char*>(&rec) + offsetof(tStUser, guid), static_cast<const void*>(&g), sizeof g);
        file.AddEnt(&rec);
    }
    file.Close();
}

void WriteSessions(const fs::path& tmp, const std::vector<FakeSession>& sessions, FakeInstallationSummary& sum) {
    std::string registry;
    for (const auto& s : sessions) {
        tNetz e{};
        e.User = s.User;
        e.status = s.Status;
        e.ProcessId = s.ProcessId;
        e.stammpfad = s.Stammpfad;
        registry.append(reinterpret_cast<const char*>(&e), sizeof e);
        // User 0 or a negative age gives a registry entry without a tick file.
        if (s.User != 0 && s.AgeSeconds >= 0) {
            const fs::path tick =
                tmp / std::to_string(s.User) / ("TICK_" + std::to_string(s.ProcessId) + ".TMP");
            WriteBytes(tick, "t");
            // Set after writing, because the write itself would stamp the file with the current
            // time.
            fs::last_write_time(tick, fs::file_time_type::clock::now() - std::chrono::seconds(s.AgeSeconds));
            ++sum.Files, ++sum.ExcludedFiles, sum.Bytes += 1;
        }
    }
    // The entries lie back to back without a header. Without sessions the registry is still
    // written, as an empty file.
    WriteBytes(tmp / NetzFileName, registry);
    ++sum.Files, ++sum.ExcludedFiles, sum.Bytes += registry.size();
}

}  // namespace

FakeInstallationSummary MakeFakeInstallation(const fs::path& dir, const FakeInstallationOptions& o) {
    if (o.FileCount < 0 || o.MaxDepth < 1) throw std::invalid_argument("file count and depth must be positive");
    FakeInstallationSummary sum;
    std::mt19937_64 rng(o.Seed);
    const Pools pools(o.Seed);
    fs::create_directories(dir);

    // Writes one file and counts it. Each path may be used only once, since a second write would
    // replace the file but count it again, and the excluded flag has to agree with
    // IsLeftOutOfBackup.
    auto small = [&](const std::string& rel, const std::string& bytes, bool excluded) {
        WriteBytes(dir / rel, bytes);
        ++sum.Files;
        sum.Bytes += bytes.size();
        if (excluded) ++sum.ExcludedFiles;
    };

    // Markers of a current installation and of the older layout the finder also accepts.
    std::string exe = "MZ";
    exe += pools.records.substr(0, 20000);
    small("PAVIWIN.EXE", exe, false);
    small("RURADEVI.EXE", exe.substr(0, 4000), false);
    small("Nivex.Px.Api.dll", "MZ" + pools.noise.substr(0, 30000), false);
    small("bin/Nivex.Px.Api.dll", "MZ" + pools.noise.substr(100, 30000), false);
    fs::create_directories(dir / "STAMM");
    fs::create_directories(dir / "CAD");
    fs::create_directories(dir / "KONSTANT");
    if (o.ProgramNumber != 0) {
        // A positive number is used as given, a negative one stands for the number of
        // tProgrammArt(3), and zero leaves out the file and the summary's number.
        const int16_t number =
            o.ProgramNumber > 0 ? int16_t(o.ProgramNumber) : int16_t(ProgrammArttoPrognr(tProgrammArt(3)));
        const auto image = MakeVersionFileImage(number);
        small("KONSTANT/PROGRAMM.DAT", std::string(image.begin(), image.end()), false);
        sum.ProgramNumber = number;
    }
    WriteUsers(dir / "kndstamm", o.Users, rng);
    ++sum.Files;
    // WriteUsers does not count its file; the size is read from disk once it has been closed.
    sum.Bytes += fs::file_size(dir / "kndstamm/USER40.DAT");

    // Project data and the session registry, which a backup leaves out.
    fs::create_directories(dir / "OBJEKTE");
    fs::create_directories(dir / "tmp");
    WriteSessions(dir / "tmp", o.Sessions, sum);
    // Covers the exclusion rules by folder and by extension, in both upper and lower case, at the
    // root and deeper down.
    if (o.ExcludedFiles) {
        small("OBJEKTE/OBJ.DAT", pools.records.substr(1000, 5000), true);
        small("OBJEKTE/EXOBJ.DAT", pools.records.substr(7000, 700), true);
        small("OBJEKTE/00017/POS.DAT", pools.records.substr(9000, 12000), true);
        small("OBJEKTE/00017/Angebot Müller.rtf", pools.text.substr(0, 3000), true);
        small("tmp/5/Sitzung.tmp", "s", true);
        small("Fehler.log", pools.text.substr(500, 800), true);
        small("Protokolle/Import 2024.LOG", pools.text.substr(900, 1200), true);
        small("STAMM/Kfm.BAK", pools.records.substr(300, 960), true);
        small("CAD/Zeichnung.bk1", pools.records.substr(400, 300), true);
        small("CAD/Zeichnung.BK2", pools.records.substr(500, 300), true);
        small("absturz.crash", "dump", true);
        small("STAMM/Preise.csa", "csa", true);
        small("kndstamm/USER40.lck", "", true);
        small("CAD/UPDATE.$$$", "", true);
    }
    if (o.UpdateFlag) small("UPDATE.$$$", "", true);

    // Folder tree: each new folder hangs below a random existing one; one chain reaches the depth.
    std::vector<std::pair<fs::path, int>> folders = {{"STAMM", 1}, {"CAD", 1}, {"KONSTANT", 1}, {"kndstamm", 1}};
    // Makes a name from one draw whether or not OddNames is set, so that switch keeps later draws
    // in step. With OddNames, 9 gives "Serie 70 9": divisible by 3, so odd, and 9 % 5 is not 1, so
    // the number is added. Names may repeat; the folder is then simply shared.
    auto folderName = [&](std::uint64_t v) {
        const bool odd = o.OddNames && v % 3 == 0;
        std::string name = odd ? kOddFolders[(v >> 8) % std::size(kOddFolders)]
                               : kPlainFolders[(v >> 8) % std::size(kPlainFolders)];
        if (v % 5 != 1) name.append(1, ' ').append(std::to_string(v % 97));
        return name;
    };
    {
        fs::path chain = "STAMM";
        // Random growth alone might never get this deep. A MaxDepth of 3 gives STAMM and two
        // folders below it; 1 adds nothing.
        for (int d = 2; d <= o.MaxDepth; ++d) {
            chain /= folderName(rng());
            folders.push_back({chain, d});
        }
    }
    // The realistic profile ignores FileCount and estimates 100000 bytes per file: 50 MB plans 500
    // files and so 41 folder attempts. The cap keeps the value within int.
    const int plannedFiles =
        o.Profile == FakeSizeProfile::Realistic ? int(std::min<std::uint64_t>(o.TotalBytes / 100000, 1u << 24)) : o.FileCount;
    const int folderCount = std::max(4, plannedFiles / 12);
    for (int i = 0; i < folderCount; ++i) {
        const auto& parent = folders[rng() % folders.size()];
        // A parent at full depth uses up the attempt, so fewer folders than folderCount may
        // result.
        if (parent.second >= o.MaxDepth) continue;
        // parent refers into the vector that grows here. The new entry is complete before
        // push_back can move the elements; parent must not be used afterwards.
        folders.push_back({parent.first / folderName(rng()), parent.second + 1});
    }
    for (const auto& f : folders) fs::create_directories(dir / f.first);
    if (o.EmptyFolders) {
        // These paths are not in the folder list, so no bulk file lands in them and they stay
        // empty.
        fs::create_directories(dir / "Export/leer");
        fs::create_directories(dir / (o.OddNames ? "Mein Ordner/Übergabe" : "Mein Ordner/Leer"));
    }

    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::uint64_t> sizes;
    std::vector<Kind> kinds;
    if (o.Profile == FakeSizeProfile::Realistic) {
        // Three large files first, then files until the total is reached.
        const auto logUniform = [&](double lo, double hi) { return std::uint64_t(lo * std::pow(hi / lo, unit(rng))); };
        std::uint64_t total = 0;
        // Stops early once a quarter of the total is reached. The size is not capped: for a total
        // of 1 MB the first file alone, at least 2 MB, exceeds it and the loop below adds nothing.
        for (int i = 0; i < 3 && total < o.TotalBytes / 4; ++i) {
            sizes.push_back(logUniform(2e6, 6e6));
            kinds.push_back(i == 0 ? Kind::Program : i == 1 ? Kind::Records : Kind::Noise);
            total += sizes.back();
        }
        while (total < o.TotalBytes) {
            const bool tiny = unit(rng) < 0.08;
            // Each doubling of size is equally likely, so half of the larger files stay below
            // about 46 KB.
            std::uint64_t size = tiny ? logUniform(64, 4096) : logUniform(4096, 512 * 1024);
            // Capping to the rest makes the sum exact; the last file can therefore be smaller than
            // 64 bytes.
            size = std::min(size, o.TotalBytes - total);
            const double k = unit(rng);
            // Pictures are few but large; program files middle-sized.
            kinds.push_back(k < 0.05 ? Kind::Noise : k < 0.14 ? Kind::Program : k < 0.66 ? Kind::Records : Kind::Text);
            sizes.push_back(size);
            total += size;
        }
    } else {
        // Sizes spread over four decades, scaled to the total; a few files are empty.
        std::vector<double> weights(std::size_t(o.FileCount));
        double sumW = 0;
        // Weights run from 1 to 10000, and sumW turns them into shares of the total.
        for (auto& w : weights) sumW += (w = std::pow(10.0, 4.0 * unit(rng)));
        std::uint64_t written = 0;
        for (int i = 0; i < o.FileCount; ++i) {
            // Files 7, 57, 107 and so on are empty.
            std::uint64_t size = i % 50 == 7 ? 0 : std::uint64_t(double(o.TotalBytes) * weights[std::size_t(i)] / sumW);
            // The last file takes what rounding down and the empty files left over, even if its
            // own index would make it empty. The comparison keeps the unsigned subtraction from
            // wrapping.
            if (i == o.FileCount - 1 && o.TotalBytes > written) size = o.TotalBytes - written;
            written += size;
            const double k = unit(rng);
            sizes.push_back(size);
            // What the two shares leave is text; this profile makes no program files.
            kinds.push_back(k < o.NoiseShare ? Kind::Noise : k < o.NoiseShare + o.RecordShare ? Kind::Records : Kind::Text);
        }
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::uint64_t v = rng();
        const std::uint64_t size = sizes[i];
        const Kind kind = kinds[i];
        const bool odd = o.OddNames && v % 4 == 0;
        const std::string stem = odd ? kOddStems[(v >> 4) % std::size(kOddStems)] : kPlainStems[(v >> 4) % std::size(kPlainStems)];
        // The index makes each name unique, for instance Pos_12.txt, so no file overwrites another
        // and the counts hold.
        const std::string name = stem + (odd ? " " : "_") + std::to_string(i) + ExtensionFor(kind, v >> 12);
        const fs::path rel = folders[(v >> 20) % folders.size()].first / name;
        WriteFromPool(dir / rel, pools.Of(kind), size, rng);
        ++sum.Files;
        sum.Bytes += size;
    }
    return sum;
}

// Expects a path relative to the installation with forward slashes and no trailing one; upper and
// lower case count as the same.
bool IsLeftOutOfBackup(const std::string& rel) {
    std::string folded = rel;
    std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (folded.rfind("objekte", 0) == 0 || folded.rfind("tmp", 0) == 0) return true;
    const auto slash = folded.find_last_of('/');
    const auto dot = folded.rfind('.');
    // A dot before the last slash belongs to a folder: Daten.bak/liste has no extension and is
    // kept.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string ext = folded.substr(dot);
    for (const char* e : {".crash", ".csa", ".lck", ".$$$", ".log", ".bk1", ".bk2", ".bak"})
        if (ext == e) return true;
    return false;
}

std::map<std::string, std::string> ReadTree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).generic_string();
        if (e.is_directory()) {
            // The trailing slash tells an empty folder from an empty file of the same name.
            tree[rel + "/"] = "";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            tree[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return tree;
}

std::map<std::string, std::string> ExpectedRestoredTree(const fs::path& source) {
    auto tree = ReadTree(source);
    std::erase_if(tree, [](const auto& entry) {
        const std::string& rel = entry.first;
        // The slash is removed because a dot in front of it would otherwise be taken for part of a
        // parent folder's name, and the extension would be missed.
        return IsLeftOutOfBackup(rel.back() == '/' ? rel.substr(0, rel.size() - 1) : rel);
    });
    // The source's own project and session entries have been filtered out; the restored tree is
    // expected to hold these instead, the files empty. The map compares case, so the spelling
    // matters.
    for (const char* start : {"objekte/", "objekte/EXOBJ.DAT", "objekte/OBJ.DAT", "tmp/", "tmp/NET40.DAT"})
        tree[start] = "";
    return tree;
}

// Reports only the first difference, in key order, with missing and differing entries before
// unexpected ones; an empty result means equal trees. Equal sizes in a "differs" message mean that
// only the content is different.
std::string DescribeTreeDifference(const std::map<std::string, std::string>& expected,
                                   const std::map<std::string, std::string>& actual) {
    for (const auto& [rel, bytes] : expected) {
        const auto it = actual.find(rel);
        if (it == actual.end()) return "missing: " + rel;
        if (it->second != bytes)
            return "differs: " + rel + " (" + std::to_string(bytes.size()) + " vs " +
                   std::to_string(it->second.size()) + " bytes)";
    }
    for (const auto& [rel, bytes] : actual)
        if (!expected.contains(rel)) return "unexpected: " + rel;
    return {};
}

}  // namespace quor::test
