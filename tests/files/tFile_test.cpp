/*
 * Writes and reads temporary files through tFile and a memory stream through tStreamFile, and
 * checks what comes back along with the error state left behind. The tests rely on an order of
 * calls: Rewrite or Reset has to open the file before any block moves, and after a refused
 * operation a new Reset is what makes the file readable again. FatalCollector stands in for the
 * process-wide fatal-error handler, so a reported failure becomes a recorded text that can be
 * compared.
 */
#include "files/tFile.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/Basics.h"
#include "support/TempDir.h"

namespace quor {
namespace {

class FatalCollector {
public:
    // The handler captures this, so the collector must stay at its address while installed. It
    // returns normally, which lets the failing call go on and answer false.
    FatalCollector() {
        previous_ = SetFatalErrorHandler([this](const std::string& m, const std::string& d, const std::exception*) {
            messages.push_back(m);
            details.push_back(d);
        });
    }
    ~FatalCollector() { SetFatalErrorHandler(previous_); }
    std::vector<std::string> messages, details;

private:
    TFatalErrorHandler previous_;
};

TEST(tFile, WriteAndReadBackThroughStreams) {
    test::TempDir dir("quor-tfile");
    const std::string name = (dir / "data.bin").string();
    os::TMemoryStream out;
    std::vector<uint8_t> bytes(150000);
    // The value wraps at 256 (i = 37 gives 259, stored as 3). The second block of 65535 bytes
    // starts with 249 instead of 0, so swapped or repeated blocks would show up.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    out.Write(bytes.data(), static_cast<int32_t>(bytes.size()));

    tFile f(name, "Test");
    ASSERT_TRUE(f.Rewrite());
    EXPECT_TRUE(f.WriteStream(out));  // three blocks
    ASSERT_TRUE(f.Reset(false));
    EXPECT_FALSE(f.Eof());
    os::TMemoryStream in;
    EXPECT_TRUE(f.ReadStream(in, static_cast<int64_t>(bytes.size())));
    EXPECT_EQ(in.Bytes(), bytes);
    EXPECT_TRUE(f.Eof());

    // Asking for more than is there: BlockRead answers the count, BlockReadFull fails.
    ASSERT_TRUE(f.Reset(false));
    std::vector<uint8_t> buf(65535);
    int32_t read = 0;
    // Two full reads take 131070 bytes, so the third succeeds with the remaining 18930.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(f.BlockRead(buf.data(), 65535, read));
    EXPECT_TRUE(f.BlockRead(buf.data(), 65535, read));
    EXPECT_EQ(read, 150000 - 2 * 65535);
    ASSERT_TRUE(f.Reset(false));
    os::TMemoryStream tooMuch;
    EXPECT_FALSE(f.ReadStream(tooMuch, 150001));

    os::TMemoryStream empty;
    EXPECT_TRUE(f.WriteStream(empty));  // nothing to write
}

TEST(tFile, FailuresAreReportedAndStick) {
    test::TempDir dir("quor-tfile");
    FatalCollector fatal;
    tFile f((dir / "missing.bin").string(), "TDrawingLoader.LoadFromFileWithLongName");
    EXPECT_TRUE(f.Eof());  // not open
    uint8_t b = 0;
    EXPECT_FALSE(f.BlockWrite(&b, 1));
    EXPECT_TRUE(fatal.messages.empty());

    EXPECT_FALSE(f.Reset(false));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.LastError(), 2);
    ASSERT_EQ(fatal.messages.size(), 1u);
    EXPECT_EQ(fatal.messages[0], "FILE: Kann \"" + f.FileName() + "\" nicht öffnen.");
    // Caller text cut to 30 characters, then the whole cut at 40 and 52.
    EXPECT_EQ(fatal.details[0].substr(0, 54), "Aufrufer: TDrawingLoader.LoadFromFileWit Fehlercode:2 ");
    EXPECT_GT(fatal.details[0].size(), 55u);  // the system text follows

    // With reporting off the failure still comes back as false, but the handler is not called: the
    // count stays at 1.
    f.SetReportErrors(false);
    EXPECT_FALSE(f.Reset(true));
    EXPECT_EQ(fatal.messages.size(), 1u);

    // A read-only open refuses writes and keeps the error until the next Reset.
    dir.Write("ro.bin", "abc");
    tFile g((dir / "ro.bin").string(), "x");
    g.SetReportErrors(false);
    ASSERT_TRUE(g.Reset(false));
    EXPECT_FALSE(g.BlockWrite("z", 1));
    EXPECT_NE(g.LastError(), 0);
    char c = 0;
    EXPECT_FALSE(g.BlockReadFull(&c, 1));  // pending error
    EXPECT_TRUE(g.Eof());
    ASSERT_TRUE(g.Reset(false));
    EXPECT_TRUE(g.BlockReadFull(&c, 1));
    EXPECT_EQ(c, 'a');
}

TEST(tStreamFile, ReadsAndWritesItsStream) {
    os::TMemoryStream s;
    s.Write("xyz", 3);
    tStreamFile f(s);  // rewinds
    char buf[4] = {};
    int32_t read = 0;
    EXPECT_TRUE(f.BlockRead(buf, 2, read));
    EXPECT_EQ(read, 2);
    EXPECT_FALSE(f.BlockReadFull(buf, 2));  // only one byte left
    EXPECT_TRUE(f.Eof());
    EXPECT_FALSE(f.BlockRead(buf, 1, read));
    EXPECT_TRUE(f.BlockWrite("12", 2));
    // The failed full read does not block the write. The two new bytes land behind the original
    // three, hence 5.
    EXPECT_EQ(s.Size(), 5);
}

}  // namespace
}  // namespace quor
