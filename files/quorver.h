#pragma once
// Program-number file PROGRAMM.DAT of an installation, the edition tables, and the version data
// of the running program.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/Rtti.Reflection.h"

namespace quor {

// ---- PROGRAMM.DAT ----------------------------------------------------------------------------

inline constexpr int VersionFileSize = 106;
inline constexpr int VersionFileChecksumOffset = 102;
inline constexpr const char* VersionFileName = "PROGRAMM.DAT";

// The 106 bytes of the file, scrambled (as stored) or plain, depending on the caller.
using TVersionFileImage = std::array<uint8_t, VersionFileSize>;

// Sum over Len bytes of (byte XOR mask) shifted by a cycling amount, each term cut to 16 bits.
// Len <= 0 answers 0.
int32_t CalcRecordChecksum(const void* Data, int16_t Len);

// Running XOR: stored[0] = plain[0], stored[i] = plain[i] XOR stored[i-1].
void ScrambleVersionFile(TVersionFileImage& Image);
void UnscrambleVersionFile(TVersionFileImage& Image);

// The stored (scrambled) image of a file for a program number. Reserved fills plain bytes 2..101
// (at most 100 bytes are used; the rest stay zero).
TVersionFileImage MakeVersionFileImage(int16_t Prognr, std::span<const uint8_t> Reserved = {});

// Program number of a stored image, or -1 when its checksum does not match.
int16_t DecodeVersionFileImage(const TVersionFileImage& Stored);

// Reads PROGRAMM.DAT of Folder (empty: GetPathKonstant): the program number, 0 for a missing or
// unreadable file, -1 when the checksum does not match (also for a short file).
int16_t ReadVersionFile(const std::string& Folder);

// ---- Editions ---------------------------------------------------------------------------------

// Edition code, 0 to 72. Code 0 has no program number; codes 1 and 7 share one.
enum class tProgrammArt : uint8_t {
    pa_Keine = 0,
    pa_Standard = 1,
    pa_StandardNetz = 7,
    pa_Last = 72,
};

inline constexpr int ProgrammArtCount = 73;

// Program number of an edition code; code 0 and codes above 72 report to the fatal-error hook
// and answer the number of code 1.
uint8_t ProgrammArttoPrognr(tProgrammArt Code);

// Lowest edition code with that program number; none: code 1, reported when Report is set.
tProgrammArt PrognrToProgrammArt(uint8_t Number, bool Report);

// Display name of an edition code; empty for codes above 72.
std::string ProgrammArtToName(tProgrammArt Code);

// The program name of an installation: the edition name of the program number in
// KONSTANT/PROGRAMM.DAT. False, with an empty name and the reason in the debug log, when the file
// is missing (0), fails its checksum (-1) or holds a number that no edition has; the name of
// another edition is never answered in these cases.
bool TryGetInstallationProgramName(const std::string& InstallationDir, std::string& Name);

// ---- Version record ---------------------------------------------------------------------------

#pragma pack(push, 1)
struct tFileVersionRec {
    uint16_t hauptversion = 0;
    uint16_t nebenversion = 0;
    uint16_t Ausgabe = 0;
    uint16_t Compilierung = 0;
    bool BetaVersion = false;
};
#pragma pack(pop)
static_assert(sizeof(tFileVersionRec) == 9);

tFileVersionRec MakeFileVersionRec(uint16_t hauptversion, uint16_t nebenversion, uint16_t Ausgabe,
                                   uint16_t Compilierung);
bool FileVersionEqual(const tFileVersionRec& A, const tFileVersionRec& B);
bool FileVersionNotEqual(const tFileVersionRec& A, const tFileVersionRec& B);
bool FileVersionGreater(const tFileVersionRec& A, const tFileVersionRec& B);
bool FileVersionLess(const tFileVersionRec& A, const tFileVersionRec& B);
bool FileVersionGreaterOrEqual(const tFileVersionRec& A, const tFileVersionRec& B);
bool FileVersionLessOrEqual(const tFileVersionRec& A, const tFileVersionRec& B);
std::string FileVersionToStr(const tFileVersionRec& Rec);
// Rec cleared, then the first four "."-separated parts of Text; false when one is missing or not
// a 16-bit number.
bool TryStrToFileVersion(tFileVersionRec& Rec, const std::string& Text);

// Version data of the running program. It comes from the build, so it can always be read.
class TMyVersionInfo {
public:
    static bool GetInfo(tFileVersionRec& fw);
    static bool isSpecialBuild();
    static void SetNoBeta();
    static void SetQuorFlags(bool IsQuorvane, bool IsQuorvaneBeta, bool IsQuorvaneLeer);
    // The first constructor the type's description lists; null when it has none.
    static const TRttiMethod* GetConstructor(PTypeInfo TypInfo) { return GetConstructorMethod(TypInfo); }
    // The version text: major "." minor, decorated by SetQuorFlags.
    static std::string VersionText();
    // Back to the text of the build; for tests.
    static void ResetVersionText();
};

bool GetProgramVersion(tFileVersionRec& fw);

}  // namespace quor
