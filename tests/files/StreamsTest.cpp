/*
 * Exercises two file streams on real files in a temporary folder. For tNetShareFileStream the
 * settings decide whether a file is created, emptied, shared with readers or reported as missing.
 * For TBufferedFileStream the tests compare reads, seeks and writes with a known pattern, so that
 * buffering changes neither the bytes nor the position a caller sees. Streams are closed by
 * leaving their scope before the file is read another way.
 */
#include "files/BufferedFileStream.h"
#include "files/NetShareFileStream.h"
#include "platform/os/WinError.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quor {
namespace {

using quor::test::TempDir;
using S = tNetShareFileStreamSetting;

TEST(NetShareFileStream, CreationRules) {
    TempDir t;
    std::string f = t.Write("a.xml", "old content").string();
    {
        // Without settings an existing file is opened and emptied, so the old content is gone even
        // before the first write.
        tNetShareFileStream s(f, {});
        EXPECT_EQ(s.Size(), 0);  // truncated
        s.WriteBuffer("new", 3);
    }
    EXPECT_EQ(t.Read("a.xml"), "new");
    {
        tNetShareFileStream s((t / "created.xml").string(), {S::AllowRead});
        s.WriteBuffer("x", 1);
    }
    EXPECT_EQ(t.Read("created.xml"), "x");
    try {
        tNetShareFileStream s((t / "none.xml").string(), {S::OnlyOpenExisting});
        FAIL();
    } catch (const ENetShareFileException& e) {
        EXPECT_EQ(e.ErrorCode, 2u);
        EXPECT_EQ(e.Message().rfind("Cannot open file ", 0), 0u);
    }
    // AllowInvalidHandle turns the exception above into a state: the object exists without a file,
    // and the caller has to look at LastError() or Handle().
    tNetShareFileStream s((t / "none.xml").string(), {S::OnlyOpenExisting, S::AllowInvalidHandle});
    EXPECT_EQ(s.LastError(), 2);
    EXPECT_EQ(s.Handle(), os::INVALID_HANDLE_VALUE);
}

TEST(NetShareFileStream, WithoutAllowReadNobodyElseOpensTheFile) {
    TempDir t;
    std::string f = t.Write("a.xml", "abc").string();
    tNetShareFileStream writer(f, {S::OnlyOpenExisting, S::EnsureReadWriteAccess});
    // The reader itself denies nothing; it is refused because `writer`, still open here, did not
    // allow reading.
    EXPECT_THROW(os::TFileStream(f, os::fmOpenRead | os::fmShareDenyNone), os::EFOpenError);
    tNetShareFileStream shared((t / "b.xml").string(), {S::AllowRead});
    EXPECT_NO_THROW(os::TFileStream((t / "b.xml").string(), os::fmOpenRead | os::fmShareDenyNone));
}

class BufferedStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Byte i is 'a' + i % 26, so a read that starts a few bytes off shows up as wrong letters.
        for (int i = 0; i < 1000; ++i) data += static_cast<char>('a' + i % 26);
        file = dir.Write("data.bin", data).string();
    }
    TempDir dir;
    std::string data, file;
};

TEST_F(BufferedStreamTest, ReadsAtTheEnd) {
    TBufferedFileStream s(file, os::fmOpenRead);
    EXPECT_EQ(s.BufferSize(), 131072);
    char buf[10];
    s.Seek(-5, os::TSeekOrigin::soEnd);
    EXPECT_EQ(s.Read(buf, 10), 5);
    EXPECT_EQ(std::string(buf, 5), data.substr(995));
    EXPECT_EQ(s.Read(buf, 10), 0);
    EXPECT_EQ(s.Size(), 1000);
}

TEST_F(BufferedStreamTest, SmallReadsMatchTheFileAcrossRefills) {
    TBufferedFileStream s(file, os::fmOpenRead);
    // 64 is no multiple of 7: nine reads use 63 bytes, and the tenth takes one byte from the old
    // buffer and six from the next. The last read returns 6, as 1000 = 142 * 7 + 6.
    s.SetBufferSize(64);
    std::string got;
    char buf[7];
    for (int32_t n; (n = s.Read(buf, 7)) > 0;) got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(got, data);
    // A read of at least the buffer's size bypasses it.
    s.SetPosition(100);
    std::string big(200, '\0');
    EXPECT_EQ(s.Read(big.data(), 200), 200);
    EXPECT_EQ(big, data.substr(100, 200));
    EXPECT_EQ(s.Position(), 300);
    // A negative size becomes 0, which turns buffering off but keeps the position: the next byte
    // is still number 300.
    s.SetBufferSize(-3);
    EXPECT_EQ(s.BufferSize(), 0);
    EXPECT_EQ(s.Read(buf, 1), 1);
    EXPECT_EQ(buf[0], data[300]);
}

TEST_F(BufferedStreamTest, SeekBackInsideTheBufferReadsNoNewBytes) {
    TBufferedFileStream s(file, os::fmOpenRead | os::fmShareDenyNone);
    char buf[10];
    s.Read(buf, 10);
    // Change the file behind the stream's back: the buffered bytes are what comes back.
    {
        std::fstream other(file, std::ios::in | std::ios::out | std::ios::binary);
        other.write("ZZZZZZZZZZ", 10);
    }
    // Position 2 lies within what the first read buffered, so "cde" comes back although the file
    // now holds Z there.
    s.SetPosition(2);
    EXPECT_EQ(s.Read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), data.substr(2, 3));
}

TEST_F(BufferedStreamTest, WriteEmptiesTheBuffer) {
    TBufferedFileStream s(file, os::fmOpenReadWrite);
    char buf[20];
    s.Read(buf, 20);
    s.SetPosition(5);
    EXPECT_EQ(s.Write("12345", 5), 5);
    EXPECT_EQ(s.Position(), 10);
    s.SetPosition(3);
    // Bytes 3 to 12 span the write at 5 to 9, so the result is "de12345klm"; a buffer kept from
    // the first read would give "defghijklm".
    EXPECT_EQ(s.Read(buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(3, 2) + "12345" + data.substr(10, 3));
    // Seeking past the end and writing extends the file.
    s.Seek(10, os::TSeekOrigin::soEnd);
    // The write lands at 1000 + 10 = 1010, so one byte makes the size 1011.
    s.Write("E", 1);
    EXPECT_EQ(s.Size(), 1011);
}

TEST(BufferedFileStream, OpenFailureRaisesTheFileStreamError) {
    TempDir t;
    EXPECT_THROW(TBufferedFileStream((t / "none").string(), os::fmOpenRead), os::EFOpenError);
}

}  // namespace
}  // namespace quor
