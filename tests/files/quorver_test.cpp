/*
 * Checks the program's version data: the scrambled version file with its checksum, the tables that
 * map edition codes to numbers and names, the comparing and parsing of four-part versions, and the
 * version text. Image tests build a valid image, change or cut it, and expect decoding to answer
 * -1. Table tests install FatalReports first, so that a reported error is recorded and the
 * fallback value can still be checked. The version text is static state, so tests that depend on
 * it reset it before use.
 */
#include "files/quorver.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "base/Basics.h"

namespace quor {
namespace {

// Collects fatal reports instead of raising, for the duration of a test.
class FatalReports {
public:
    // The handler captures this, so the object has to stay in place while the handler is
    // installed. It returns instead of raising, which lets the reporting function go on to its
    // fallback value.
    FatalReports() {
        previous_ = SetFatalErrorHandler([this](const std::string& Msg, const std::string& Detail, const std::exception*) {
            reports.push_back(Msg + "|" + Detail);
        });
    }
    // Puts the earlier handler back before the list of reports is destroyed; otherwise a later
    // report would write into a dead object.
    ~FatalReports() { SetFatalErrorHandler(previous_); }
    std::vector<std::string> reports;

private:
    TFatalErrorHandler previous_;
};

TEST(VersionFileImage, RoundTripsByteExactForEveryNumberKind) {
    // These bytes fill the space between the 2-byte number and the checksum at offset 102. The
    // pattern starts 11, 48, 85 and repeats no value within 100 steps, so a shifted or lost byte
    // would be noticed.
    std::vector<uint8_t> reserved(100);
    for (size_t i = 0; i < reserved.size(); ++i) reserved[i] = static_cast<uint8_t>(i * 37 + 11);
    // The list covers both ends of the signed 16-bit range. A stored -1 decodes to the same answer
    // as a failed checksum, so the result alone cannot tell the two apart.
    for (int16_t number : {int16_t{0}, int16_t{1}, int16_t{131}, int16_t{255}, int16_t{-1}, int16_t{32767}, int16_t{-32768}}) {
        const TVersionFileImage stored = MakeVersionFileImage(number, reserved);
        EXPECT_EQ(DecodeVersionFileImage(stored), number);
        // Unscrambling and scrambling again gives the same bytes, and the reserved bytes survive.
        TVersionFileImage plain = stored;
        UnscrambleVersionFile(plain);
        EXPECT_TRUE(std::equal(reserved.begin(), reserved.end(), plain.begin() + 2));
        TVersionFileImage again = plain;
        ScrambleVersionFile(again);
        EXPECT_EQ(again, stored);
    }
}

TEST(VersionFileImage, ScrambleIsARunningXor) {
    TVersionFileImage plain{};
    plain[0] = 0x12;
    plain[1] = 0x34;
    plain[2] = 0x00;
    TVersionFileImage stored = plain;
    ScrambleVersionFile(stored);
    EXPECT_EQ(stored[0], 0x12);
    EXPECT_EQ(stored[1], 0x34 ^ 0x12);
    // The chain uses the stored neighbour, not the plain one: 0x34 ^ 0x12 gives 0x26, and 0x00 ^
    // 0x26 gives 0x26 again. With the plain neighbour the third byte would be 0x34.
    EXPECT_EQ(stored[2], stored[1]);
}

// Each plain byte is its stored byte XORed with the stored byte before it. One flipped byte
// therefore alters two plain bytes, its own and the next, except at the very end, where it alters
// only the last checksum byte.
TEST(VersionFileImage, EveryCorruptedByteIsDetected) {
    const TVersionFileImage good = MakeVersionFileImage(42);
    for (int pos = 0; pos < VersionFileSize; ++pos) {
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            TVersionFileImage bad = good;
            bad[pos] ^= flip;
            EXPECT_EQ(DecodeVersionFileImage(bad), -1) << "byte " << pos << " flip " << int(flip);
        }
    }
}

TEST(VersionFileImage, TruncatedAndEmptyFilesFailTheChecksum) {
    const TVersionFileImage good = MakeVersionFileImage(2);
    // The cuts fall inside and just after the number, among the reserved bytes, directly before
    // the checksum at 102 and inside it. The missing rest stays zero.
    for (int kept : {0, 1, 2, 50, 102, 104, 105}) {
        TVersionFileImage shortFile{};
        std::copy_n(good.begin(), kept, shortFile.begin());
        EXPECT_EQ(DecodeVersionFileImage(shortFile), -1) << kept << " bytes kept";
    }
}

TEST(VersionFileImage, AllZeroPlainBytesWithTheirChecksumAnswerZero) {
    TVersionFileImage plain{};
    // Summed over the first 102 bytes, the number and the reserved bytes. The unsigned type keeps
    // the shifts below well defined even if the sum is negative.
    const auto sum = static_cast<uint32_t>(CalcRecordChecksum(plain.data(), 102));
    ASSERT_NE(sum, 0u);  // so that an empty file cannot pass
    // The checksum is stored with its low byte first, and it must be in place before scrambling
    // because the running XOR covers it too.
    for (int b = 0; b < 4; ++b) plain[102 + b] = static_cast<uint8_t>(sum >> (8 * b));
    ScrambleVersionFile(plain);
    // Zero is a valid number here and has to stay distinct from the failure answer -1.
    EXPECT_EQ(DecodeVersionFileImage(plain), 0);
}

TEST(CalcRecordChecksum, EmptyOrNegativeLengthIsZeroAndEveryPositionCounts) {
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(CalcRecordChecksum(data, 0), 0);
    EXPECT_EQ(CalcRecordChecksum(data, -5), 0);
    // Swapping two different bytes changes the sum: the shift cycles with the position.
    const uint8_t swapped[4] = {2, 1, 3, 4};
    EXPECT_NE(CalcRecordChecksum(data, 4), CalcRecordChecksum(swapped, 4));
    // Terms are cut to signed 16 bits, so a sum can go negative.
    const uint8_t widest[3] = {0xA5, 0xA5, 0x5A};  // only the third term is not zero
    EXPECT_LT(CalcRecordChecksum(widest, 3), 0);
}

// The edition table's structure: code 0 has no number; 1 and 7 share one; all others are unique.
TEST(EditionTables, StructureOfTheTable) {
    FatalReports fatal;
    std::set<int> seen;
    for (int code = 1; code <= 72; ++code) {
        const int number = ProgrammArttoPrognr(static_cast<tProgrammArt>(code));
        // Code 7 is compared with code 1 and kept out of the set, where its shared number would
        // count as a repeat.
        if (code == 7) {
            EXPECT_EQ(number, ProgrammArttoPrognr(tProgrammArt::pa_Standard));
        } else {
            EXPECT_TRUE(seen.insert(number).second) << "number " << number << " of code " << code << " used twice";
        }
        EXPECT_FALSE(ProgrammArtToName(static_cast<tProgrammArt>(code)).empty());
    }
    EXPECT_TRUE(fatal.reports.empty());
    std::set<std::string> names;
    // Names are stricter than numbers: code 0 has one too, and codes 1 and 7 must differ.
    for (int code = 0; code <= 72; ++code) {
        const std::string name = ProgrammArtToName(static_cast<tProgrammArt>(code));
        EXPECT_TRUE(names.insert(name).second) << name;
        // Names become file names of the package.
        EXPECT_EQ(name.find_first_of("/\\:*?\"<>|"), std::string::npos) << name;
    }
}

TEST(EditionTables, InvalidCodesReportAndAnswerTheNumberOfCodeOne) {
    FatalReports fatal;
    const uint8_t one = ProgrammArttoPrognr(tProgrammArt::pa_Standard);
    for (int code : {0, 73, 255}) {
        EXPECT_EQ(ProgrammArttoPrognr(static_cast<tProgrammArt>(code)), one);
        // Code 0 is let through because it does have a name, while codes beyond the table give an
        // empty text.
        EXPECT_TRUE(ProgrammArtToName(static_cast<tProgrammArt>(code)).empty() || code == 0);
    }
    // Each invalid code appears once although its name was looked up as well, so only the number
    // lookup reports.
    EXPECT_EQ(fatal.reports, (std::vector<std::string>{"ProgrammArttoPrognr|Ungültige Programmart.0",
                                                       "ProgrammArttoPrognr|Ungültige Programmart.73",
                                                       "ProgrammArttoPrognr|Ungültige Programmart.255"}));
}

// Every value 0..256 (256 is cut to its low byte as the reader cuts) maps to the lowest code with
// that number, or to code 1 with a report.
TEST(EditionTables, SweepOfProgramNumbers) {
    // A few fixed rows of the table, so that a reordered table is noticed.
    struct Row {
        int number;
        int code;
        const char* name;
    };
    const Row fixed[] = {{1, 1, "Pavilex Standard"}, {2, 2, "Pavilex Fenster"}, {6, 6, "Pavilex Demo"},
                         {20, 8, "Pavilex Fenster Basis"}, {52, 40, "Pavilex Glas Profi"},
                         {100, 41, "Pavilex Glas Netz"}, {131, 72, "Pavilex Industrie Schule"}};
    for (const Row& row : fixed) {
        EXPECT_EQ(static_cast<int>(PrognrToProgrammArt(static_cast<uint8_t>(row.number), false)), row.code);
        EXPECT_EQ(ProgrammArtToName(static_cast<tProgrammArt>(row.code)), row.name);
    }
    EXPECT_EQ(ProgrammArtToName(tProgrammArt::pa_Keine), "Pavilex");
    EXPECT_EQ(ProgrammArtToName(tProgrammArt::pa_StandardNetz), "Pavilex Standard Netz");

    for (int value = 0; value <= 256; ++value) {
        const auto number = static_cast<uint8_t>(value);
        // Zero stands for "no code has this number". The scan stops at the first hit, so for
        // number 1 it finds code 1 and never reaches code 7.
        int expected = 0;
        for (int code = 1; code <= 72 && expected == 0; ++code)
            if (ProgrammArttoPrognr(static_cast<tProgrammArt>(code)) == number) expected = code;
        // Made anew for each value, so that reports from earlier numbers do not add up.
        FatalReports fatal;
        const int quiet = static_cast<int>(PrognrToProgrammArt(number, false));
        EXPECT_TRUE(fatal.reports.empty());
        const int loud = static_cast<int>(PrognrToProgrammArt(number, true));
        // The flag decides only whether an unknown number is reported; the answer is the same
        // either way.
        EXPECT_EQ(quiet, loud);
        if (expected != 0) {
            EXPECT_EQ(quiet, expected) << value;
            EXPECT_NE(quiet, 7) << "code 7 never wins over code 1";
            EXPECT_TRUE(fatal.reports.empty());
        } else {
            EXPECT_EQ(quiet, 1) << value;
            EXPECT_EQ(fatal.reports, std::vector<std::string>{"PrognrToProgrammArt|Ungültige Programm- Nr." +
                                                              std::to_string(number)});
        }
    }
    // The low byte of a failed checksum (-1) is not a program number.
    EXPECT_EQ(static_cast<int>(PrognrToProgrammArt(255, false)), 1);
}

TEST(FileVersionRec, Comparisons) {
    const tFileVersionRec v1 = MakeFileVersionRec(1, 19, 0, 5);
    tFileVersionRec beta = v1;
    beta.BetaVersion = true;
    // Equal numbers with different beta marks: neither equal nor greater nor less.
    EXPECT_FALSE(FileVersionEqual(v1, beta));
    // With differing beta marks only this comparison is true, so "greater or equal" must not be
    // replaced by "not less".
    EXPECT_TRUE(FileVersionNotEqual(v1, beta));
    EXPECT_FALSE(FileVersionGreater(v1, beta));
    EXPECT_FALSE(FileVersionLess(v1, beta));
    EXPECT_FALSE(FileVersionGreaterOrEqual(v1, beta));
    EXPECT_FALSE(FileVersionLessOrEqual(v1, beta));

    struct Case {
        tFileVersionRec a, b;
        int order;
    };
    const Case cases[] = {
        {MakeFileVersionRec(1, 19, 0, 5), MakeFileVersionRec(1, 19, 0, 5), 0},
        {MakeFileVersionRec(2, 0, 0, 0), MakeFileVersionRec(1, 65535, 65535, 65535), 1},
        {MakeFileVersionRec(1, 19, 1, 0), MakeFileVersionRec(1, 19, 0, 9), 1},
        {MakeFileVersionRec(1, 19, 0, 4), MakeFileVersionRec(1, 19, 0, 40000), -1},  // unsigned
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileVersionEqual(c.a, c.b), c.order == 0);
        EXPECT_EQ(FileVersionGreater(c.a, c.b), c.order > 0);
        EXPECT_EQ(FileVersionLess(c.a, c.b), c.order < 0);
        EXPECT_EQ(FileVersionGreaterOrEqual(c.a, c.b), c.order >= 0);
        EXPECT_EQ(FileVersionLessOrEqual(c.a, c.b), c.order <= 0);
    }
    EXPECT_EQ(FileVersionToStr(MakeFileVersionRec(1, 19, 0, 40000)), "1.19.0.40000");
}

TEST(FileVersionRec, ParsedFromText) {
    struct Case {
        const char* text;
        bool ok;
        const char* back;
    };
    // At least four parts are needed, and a fifth is dropped. An empty part, a letter or a value
    // above 65535, such as 70000, makes the whole text fail.
    const Case cases[] = {
        {"1.19.0.5", true, "1.19.0.5"},  {"1.19.0.5.9", true, "1.19.0.5"}, {"65535.0.0.1", true, "65535.0.0.1"},
        {"1.19.0", false, "0.0.0.0"},    {"1.19..5", false, "0.0.0.0"},    {"1.x.0.5", false, "0.0.0.0"},
        {"70000.0.0.0", false, "0.0.0.0"}, {"", false, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        tFileVersionRec rec = MakeFileVersionRec(9, 9, 9, 9);
        rec.BetaVersion = true;
        EXPECT_EQ(TryStrToFileVersion(rec, c.text), c.ok) << c.text;
        EXPECT_EQ(FileVersionToStr(rec), c.back) << c.text;
        EXPECT_FALSE(rec.BetaVersion);
    }
}

// The expected 1.19 is written out here and in the flag tests below, so a new main or minor
// version in the build means changing them too.
TEST(TMyVersionInfo, VersionComesFromTheBuild) {
    tFileVersionRec fw;
    ASSERT_TRUE(TMyVersionInfo::GetInfo(fw));
    EXPECT_EQ(fw.hauptversion, 1);
    EXPECT_EQ(fw.nebenversion, 19);
    EXPECT_FALSE(fw.BetaVersion);
    tFileVersionRec same;
    ASSERT_TRUE(GetProgramVersion(same));
    EXPECT_TRUE(FileVersionEqual(fw, same));
    EXPECT_FALSE(TMyVersionInfo::isSpecialBuild());
    TMyVersionInfo::ResetVersionText();
    // The text shows only the first two of the four parts.
    EXPECT_EQ(TMyVersionInfo::VersionText(), "1.19");
}

class TVersionProbe : public TObject {};

TEST(TMyVersionInfo, ConstructorLookup) {
    const TRttiMethod* create = TMyVersionInfo::GetConstructor(TypeInfo<TVersionProbe>());
    ASSERT_NE(create, nullptr);
    EXPECT_TRUE(create->IsConstructor);
    // Calling the method with no arguments must create an object; the cast checks that it really
    // is the requested class and not just some TObject.
    EXPECT_NE(std::dynamic_pointer_cast<TVersionProbe>(create->Code({})), nullptr);
}

TEST(TMyVersionInfo, QuorFlagsDecorateOnce) {
    struct Case {
        bool quorvane, beta, leer;
        const char* text;
    };
    // The first flag wins over beta, as the second row shows, and the third flag adds " leer"
    // inside the brackets. The escapes are the UTF-8 bytes of the registered sign and of "ß". With
    // no flag set the text gets no bracket at all.
    const Case cases[] = {
        {true, false, false, "1.19Pavilex\xC2\xAE(o)"}, {true, true, true, "1.19(o leer)"},
        {false, true, false, "1.19(\xC3\x9F)"},         {false, true, true, "1.19(\xC3\x9F leer)"},
        {false, false, false, "1.19"},
    };
    for (const Case& c : cases) {
        // Needed for each row, since a bracket left by the previous row would block the new marks.
        TMyVersionInfo::ResetVersionText();
        TMyVersionInfo::SetQuorFlags(c.quorvane, c.beta, c.leer);
        EXPECT_EQ(TMyVersionInfo::VersionText(), c.text);
        TMyVersionInfo::SetQuorFlags(true, false, true);  // a text with "(" stays as it is
        // The last row is left out: its text has no bracket yet, so the second call is free to
        // change it.
        if (c.quorvane || c.beta) {
            EXPECT_EQ(TMyVersionInfo::VersionText(), c.text);
        }
    }
    TMyVersionInfo::ResetVersionText();
    TMyVersionInfo::SetQuorFlags(false, true, false);
    TMyVersionInfo::SetNoBeta();
    // SetNoBeta removes the mark but leaves the brackets standing.
    EXPECT_EQ(TMyVersionInfo::VersionText(), "1.19()");
    // Restores the plain text, because it is static and would otherwise reach later tests in the
    // same process.
    TMyVersionInfo::ResetVersionText();
}

}  // namespace
}  // namespace quor
