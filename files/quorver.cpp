/*
 * Reads and writes the small program-number file of an installation, maps its number to an edition
 * name, and supplies the version data of the running program. A file image is built by laying out
 * the number, summing the plain bytes and then scrambling everything; decoding reverses this and
 * checks the sum before trusting the number. The edition table links numbers, codes and names, and
 * the installation lookup runs file, number, code and name in that order. Version records come
 * from build macros, and a shared version text derived from them can be decorated at run time.
 */
#include "files/quorver.h"

#include <algorithm>
#include <cstring>

#include "base/Basics.h"
#include "base/Conversions.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/PATHES.h"

#ifndef QUOR_VERSION_MAJOR
#error "quorver.cpp needs the version of the build (see files/CMakeLists.txt)"
#endif
#ifndef QUOR_VERSION_PRERELEASE
// A build that leaves these two flags undefined counts as neither prerelease nor special. The
// version numbers have no such default and must come from the build.
#define QUOR_VERSION_PRERELEASE 0
#endif
#ifndef QUOR_VERSION_SPECIALBUILD
#define QUOR_VERSION_SPECIALBUILD 0
#endif

namespace quor {

namespace {

// Fixed for every writer and reader of PROGRAMM.DAT.
constexpr uint8_t ChecksumMask = 0xA5;
// Indexed by the 1-based byte position modulo 8, so the first byte is shifted by 3 and the eighth
// by 0. Changing a value or the order makes existing files fail their check.
constexpr int ChecksumShifts[8] = {0, 3, 6, 9, 1, 4, 7, 2};

struct TEdition {
    uint8_t Prognr;
    const char* Name;
};

// The row index is the edition code, so rows must not be moved or removed. A missing row would
// leave a null name at the end, from which ProgrammArtToName would build a string. Number 1
// appears twice, in rows 1 and 7; the other numbers are unique.
const TEdition Editions[ProgrammArtCount] = {
    {  0, "Pavilex"},                             // 0
    {  1, "Pavilex Standard"},                    // 1
    {  2, "Pavilex Fenster"},                     // 2
    {  3, "Pavilex Fassade"},                     // 3
    {  4, "Pavilex Profi"},                       // 4
    {  5, "Pavilex Kompakt"},                     // 5
    {  6, "Pavilex Demo"},                        // 6
    {  1, "Pavilex Standard Netz"},               // 7
    { 20, "Pavilex Fenster Basis"},               // 8
    { 21, "Pavilex Fenster Plus"},                // 9
    { 22, "Pavilex Fenster Profi"},               // 10
    { 23, "Pavilex Fenster Netz"},                // 11
    { 24, "Pavilex Fenster Schule"},              // 12
    { 25, "Pavilex Fassade Basis"},               // 13
    { 26, "Pavilex Fassade Plus"},                // 14
    { 27, "Pavilex Fassade Profi"},               // 15
    { 28, "Pavilex Fassade Netz"},                // 16
    { 29, "Pavilex Fassade Schule"},              // 17
    { 30, "Pavilex Holz Basis"},                  // 18
    { 31, "Pavilex Holz Plus"},                   // 19
    { 32, "Pavilex Holz Profi"},                  // 20
    { 33, "Pavilex Holz Netz"},                   // 21
    { 34, "Pavilex Holz Schule"},                 // 22
    { 35, "Pavilex Alu Basis"},                   // 23
    { 36, "Pavilex Alu Plus"},                    // 24
    { 37, "Pavilex Alu Profi"},                   // 25
    { 38, "Pavilex Alu Netz"},                    // 26
    { 39, "Pavilex Alu Schule"},                  // 27
    { 40, "Pavilex Kunststoff Basis"},            // 28
    { 41, "Pavilex Kunststoff Plus"},             // 29
    { 42, "Pavilex Kunststoff Profi"},            // 30
    { 43, "Pavilex Kunststoff Netz"},             // 31
    { 44, "Pavilex Kunststoff Schule"},           // 32
    { 45, "Pavilex Stahl Basis"},                 // 33
    { 46, "Pavilex Stahl Plus"},                  // 34
    { 47, "Pavilex Stahl Profi"},                 // 35
    { 48, "Pavilex Stahl Netz"},                  // 36
    { 49, "Pavilex Stahl Schule"},                // 37
    { 50, "Pavilex Glas Basis"},                  // 38
    { 51, "Pavilex Glas Plus"},                   // 39
    { 52, "Pavilex Glas Profi"},                  // 40
    {100, "Pavilex Glas Netz"},                   // 41
    {101, "Pavilex Glas Schule"},                 // 42
    {102, "Pavilex Sonnenschutz Basis"},          // 43
    {103, "Pavilex Sonnenschutz Plus"},           // 44
    {104, "Pavilex Sonnenschutz Profi"},          // 45
    {105, "Pavilex Sonnenschutz Netz"},           // 46
    {106, "Pavilex Sonnenschutz Schule"},         // 47
    {107, "Pavilex Rollladen Basis"},             // 48
    {108, "Pavilex Rollladen Plus"},              // 49
    {109, "Pavilex Rollladen Profi"},             // 50
    {110, "Pavilex Rollladen Netz"},              // 51
    {111, "Pavilex Rollladen Schule"},            // 52
    {112, "Pavilex Tor Basis"},                   // 53
    {113, "Pavilex Tor Plus"},                    // 54
    {114, "Pavilex Tor Profi"},                   // 55
    {115, "Pavilex Tor Netz"},                    // 56
    {116, "Pavilex Tor Schule"},                  // 57
    {117, "Pavilex Metallbau Basis"},             // 58
    {118, "Pavilex Metallbau Plus"},              // 59
    {119, "Pavilex Metallbau Profi"},             // 60
    {120, "Pavilex Metallbau Netz"},              // 61
    {121, "Pavilex Metallbau Schule"},            // 62
    {122, "Pavilex Wintergarten Basis"},          // 63
    {123, "Pavilex Wintergarten Plus"},           // 64
    {124, "Pavilex Wintergarten Profi"},          // 65
    {125, "Pavilex Wintergarten Netz"},           // 66
    {126, "Pavilex Wintergarten Schule"},         // 67
    {127, "Pavilex Industrie Basis"},             // 68
    {128, "Pavilex Industrie Plus"},              // 69
    {129, "Pavilex Industrie Profi"},             // 70
    {130, "Pavilex Industrie Netz"},              // 71
    {131, "Pavilex Industrie Schule"},            // 72
};

}  // namespace

// A first byte of 0 contributes 0xA5 << 3 = 1320. Because of the mask, a record of zeros does not
// sum to 0, so a blank image does not pass the check in DecodeVersionFileImage.
int32_t CalcRecordChecksum(const void* Data, int16_t Len) {
    if (Len <= 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(Data);
    int32_t sum = 0;
    for (int i = 1; i <= Len; ++i) {
        const uint32_t term = static_cast<uint32_t>(bytes[i - 1] ^ ChecksumMask) << ChecksumShifts[i % 8];
        // The term is cut to 16 bits and then read as signed, so it can lower the sum. A zero as
        // third byte gives 0xA5 << 9 = 0x14A00, of which 0x4A00 = 18944 is added.
        sum += static_cast<int16_t>(static_cast<uint16_t>(term));
    }
    return sum;
}

void ScrambleVersionFile(TVersionFileImage& Image) {
    // Runs upwards because each byte needs its predecessor in scrambled form: 1, 2, 3 becomes 1,
    // 3, 0.
    for (int i = 1; i < VersionFileSize; ++i) Image[i] ^= Image[i - 1];
}

void UnscrambleVersionFile(TVersionFileImage& Image) {
    // Runs downwards so that the predecessor is still scrambled when it is used: 1, 3, 0 gives 0 ^
    // 3 = 3, then 3 ^ 1 = 2. An upward loop would read bytes already restored and give wrong
    // values.
    for (int i = VersionFileSize - 1; i >= 1; --i) Image[i] ^= Image[i - 1];
}

TVersionFileImage MakeVersionFileImage(int16_t Prognr, std::span<const uint8_t> Reserved) {
    TVersionFileImage image{};
    const auto number = static_cast<uint16_t>(Prognr);
    // The number is stored low byte first, whatever the byte order of the machine: 300 becomes 44,
    // 1.
    image[0] = static_cast<uint8_t>(number & 0xFF);
    image[1] = static_cast<uint8_t>(number >> 8);
    std::copy_n(Reserved.begin(), std::min<size_t>(Reserved.size(), VersionFileChecksumOffset - 2), image.begin() + 2);
    // The sum covers the plain bytes 0 to 101 and must be taken before the scrambling, since
    // decoding checks it after unscrambling. The unsigned type keeps the bit pattern of a negative
    // sum for the shifts.
    const auto sum = static_cast<uint32_t>(CalcRecordChecksum(image.data(), VersionFileChecksumOffset));
    for (int b = 0; b < 4; ++b) image[VersionFileChecksumOffset + b] = static_cast<uint8_t>(sum >> (8 * b));
    ScrambleVersionFile(image);
    return image;
}

int16_t DecodeVersionFileImage(const TVersionFileImage& Stored) {
    // Works on a copy, so the caller's image stays scrambled.
    TVersionFileImage plain = Stored;
    UnscrambleVersionFile(plain);
    uint32_t stored = 0;
    for (int b = 0; b < 4; ++b) stored |= static_cast<uint32_t>(plain[VersionFileChecksumOffset + b]) << (8 * b);
    if (CalcRecordChecksum(plain.data(), VersionFileChecksumOffset) != static_cast<int32_t>(stored)) return -1;
    return static_cast<int16_t>(static_cast<uint16_t>(plain[0] | (plain[1] << 8)));
}

int16_t ReadVersionFile(const std::string& Folder) {
    const std::string folder = Folder.empty() ? GetPathKonstant() : Folder;
    DebugLog("ReadVersionFile(" + folder + ")", 18);
    TVersionFileImage image{};
    // Stays 0 when the read answers false or times out. Exceptions other than the time-out pass to
    // the caller.
    int16_t result = 0;
    try {
        if (ReadFileToBuffer(JoinPath(folder, VersionFileName), VersionFileSize, image.data(), false))
            result = DecodeVersionFileImage(image);
    } catch (const EFileTimeOutError& e) {
        // Held by others past the time-out: unreadable, as a missing file.
        DebugLog("ReadVersionFile(" + folder + "): " + e.Message(), 18);
    }
    DebugLog("ReadVersionFile(" + folder + "):result=" + std::to_string(result), 18);
    return result;
}

bool TryGetInstallationProgramName(const std::string& InstallationDir, std::string& Name) {
    Name.clear();
    const int16_t number = ReadVersionFile(JoinPath(InstallationDir, "KONSTANT"));
    // This reason also stands for numbers below -1 or above 255, which none of the branches below
    // picks up.
    const char* problem = "unknown program number";
    if (number == 0) {
        problem = "no program number";
    } else if (number == -1) {
        problem = "program-number file is damaged";
    } else if (number > 0 && number <= 255) {
        // The range test above must come first, as the cast would turn 257 into 1 and name the
        // wrong edition.
        const tProgrammArt code = PrognrToProgrammArt(static_cast<uint8_t>(number), false);
        // The lookup answers code 1 for an unknown number, so the way back has to confirm it.
        // Number 60 gives code 1, whose number is 1, and is rejected. Number 1 passes and yields
        // the name of code 1, as the file cannot tell it from code 7.
        if (ProgrammArttoPrognr(code) == number) {
            Name = ProgrammArtToName(code);
            return true;
        }
    }
    DebugLog("TryGetInstallationProgramName(" + InstallationDir + "): " + problem + " (" + std::to_string(number) + ")", 18);
    return false;
}

uint8_t ProgrammArttoPrognr(tProgrammArt Code) {
    const int code = static_cast<int>(Code);
    if (code < 1 || code >= ProgrammArtCount) {
        ReportFatalError("ProgrammArttoPrognr", "Ungültige Programmart." + std::to_string(code), nullptr);
        // Reached when the report returns; the caller then still gets a usable number.
        return Editions[1].Prognr;
    }
    return Editions[code].Prognr;
}

tProgrammArt PrognrToProgrammArt(uint8_t Number, bool Report) {
    // Starts at 1 so that number 0 does not find the row of code 0. Searching upwards makes code 1
    // win over code 7, so a round trip through the number turns 7 into 1.
    for (int code = 1; code < ProgrammArtCount; ++code)
        if (Editions[code].Prognr == Number) return static_cast<tProgrammArt>(code);
    if (Report) ReportFatalError("PrognrToProgrammArt", "Ungültige Programm- Nr." + std::to_string(Number), nullptr);
    return tProgrammArt::pa_Standard;
}

std::string ProgrammArtToName(tProgrammArt Code) {
    const int code = static_cast<int>(Code);
    // Code 0 is accepted here, unlike in ProgrammArttoPrognr, and gives the plain product name.
    return code < ProgrammArtCount ? Editions[code].Name : std::string();
}

tFileVersionRec MakeFileVersionRec(uint16_t hauptversion, uint16_t nebenversion, uint16_t Ausgabe,
                                   uint16_t Compilierung) {
    // The beta flag starts as false; a caller that needs it sets it afterwards.
    return tFileVersionRec{hauptversion, nebenversion, Ausgabe, Compilierung, false};
}

namespace {
int CompareNumbers(const tFileVersionRec& A, const tFileVersionRec& B) {
    const uint16_t a[4] = {A.hauptversion, A.nebenversion, A.Ausgabe, A.Compilierung};
    const uint16_t b[4] = {B.hauptversion, B.nebenversion, B.Ausgabe, B.Compilierung};
    for (int i = 0; i < 4; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}
}  // namespace

bool FileVersionEqual(const tFileVersionRec& A, const tFileVersionRec& B) {
    return CompareNumbers(A, B) == 0 && A.BetaVersion == B.BetaVersion;
}
bool FileVersionNotEqual(const tFileVersionRec& A, const tFileVersionRec& B) { return !FileVersionEqual(A, B); }
bool FileVersionGreater(const tFileVersionRec& A, const tFileVersionRec& B) { return CompareNumbers(A, B) > 0; }
bool FileVersionLess(const tFileVersionRec& A, const tFileVersionRec& B) { return CompareNumbers(A, B) < 0; }
bool FileVersionGreaterOrEqual(const tFileVersionRec& A, const tFileVersionRec& B) {
    // Built from equality, not from "not less". Records with the same numbers but different beta
    // flags are unequal, and neither is greater or less, so both this function and
    // FileVersionLessOrEqual answer false for them.
    return FileVersionEqual(A, B) || FileVersionGreater(A, B);
}
bool FileVersionLessOrEqual(const tFileVersionRec& A, const tFileVersionRec& B) {
    return FileVersionEqual(A, B) || FileVersionLess(A, B);
}

std::string FileVersionToStr(const tFileVersionRec& Rec) {
    // The beta flag does not appear in the text, so it is lost when the text is parsed again.
    return std::to_string(Rec.hauptversion) + "." + std::to_string(Rec.nebenversion) + "." +
           std::to_string(Rec.Ausgabe) + "." + std::to_string(Rec.Compilierung);
}

bool TryStrToFileVersion(tFileVersionRec& Rec, const std::string& Text) {
    // Cleared first and filled after all four parts have been read, so a failure leaves zeros and
    // never a half-read version.
    Rec = tFileVersionRec{};
    uint16_t parts[4] = {};
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        // True when the previous part was the last one. For "1.2" the start moves from 0 to 2 to
        // 4, which is beyond the size of 3, and the third round fails.
        if (start > Text.size()) return false;
        const size_t dot = Text.find('.', start);
        const std::string_view part =
            std::string_view(Text).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!TryValWord(part, parts[i])) return false;
        // Without a further dot the start goes one past the end, which tells a missing part from
        // an empty one after a trailing dot. Text after a fourth dot is not looked at: "1.2.3.4.5"
        // gives 1.2.3.4.
        start = dot == std::string::npos ? Text.size() + 1 : dot + 1;
    }
    Rec = MakeFileVersionRec(parts[0], parts[1], parts[2], parts[3]);
    return true;
}

namespace {

const tFileVersionRec BuildVersion{QUOR_VERSION_MAJOR, QUOR_VERSION_MINOR, QUOR_VERSION_PATCH,
                                   QUOR_VERSION_TWEAK, QUOR_VERSION_PRERELEASE != 0};

std::string BuildVersionText() {
    return std::to_string(BuildVersion.hauptversion) + "." + std::to_string(BuildVersion.nebenversion);
}

// Holds the one text that the TMyVersionInfo methods edit and return. It is created from the build
// version at the first call; returning a reference lets the setters change it in place.
std::string& VersionTextRef() {
    static std::string text = BuildVersionText();
    return text;
}

// The UTF-8 form of "ß", which marks a beta in the version text. It takes two bytes, so it is
// searched and erased as a string, not as a character.
constexpr const char* Eszett = "\xC3\x9F";

}  // namespace

bool TMyVersionInfo::GetInfo(tFileVersionRec& fw) {
    fw = BuildVersion;
    return true;
}

bool GetProgramVersion(tFileVersionRec& fw) { return TMyVersionInfo::GetInfo(fw); }

bool TMyVersionInfo::isSpecialBuild() {
    static const bool special = QUOR_VERSION_SPECIALBUILD != 0;
    return special;
}

void TMyVersionInfo::SetNoBeta() {
    std::string& text = VersionTextRef();
    const auto pos = text.find(Eszett);
    // Erases both bytes of the first mark; a single leftover byte would make the text invalid
    // UTF-8. Without a mark the text stays unchanged.
    if (pos != std::string::npos) text.erase(pos, std::strlen(Eszett));
}

void TMyVersionInfo::SetQuorFlags(bool IsQuorvane, bool IsQuorvaneBeta, bool IsQuorvaneLeer) {
    std::string& text = VersionTextRef();
    // An opening bracket shows that the text is already decorated, so repeated calls add nothing
    // until ResetVersionText.
    if (text.find('(') != std::string::npos) return;
    // IsQuorvane takes precedence over the beta flag. From "2.1" it makes "2.1Pavilex®(o)", or
    // "2.1(o leer)" with IsQuorvaneLeer; the beta flag alone makes "2.1(ß)" or "2.1(ß leer)". With
    // neither flag set, the text stays as it is.
    if (IsQuorvane) {
        text += IsQuorvaneLeer ? "(o leer)" : "Pavilex\xC2\xAE(o)";
    } else if (IsQuorvaneBeta && text.find(Eszett) == std::string::npos) {
        text += IsQuorvaneLeer ? "(\xC3\x9F leer)" : "(\xC3\x9F)";
    }
}

std::string TMyVersionInfo::VersionText() { return VersionTextRef(); }

// Removes the decoration as well, so SetQuorFlags takes effect again.
void TMyVersionInfo::ResetVersionText() { VersionTextRef() = BuildVersionText(); }

}  // namespace quor
