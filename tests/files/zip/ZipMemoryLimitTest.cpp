// Unpacking into memory is bounded: a small zip whose entry claims (or inflates to) far more than
// the limit is refused before memory grows.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <functional>

#include "files/ZipUnit.h"
#include "files/stklst.io.h"
#include "platform/os/Streams.h"
#include "support/TempDir.h"
#include "support/ZipBomb.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::ZeroBombZip;

// Linux gives ru_maxrss in kibibytes, hence the factor 1024. It is the highest value the process
// has reached and does not fall when memory is freed, so only a rise between two calls says
// anything.
int64_t PeakRssBytes() {
    struct rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return int64_t(u.ru_maxrss) * 1024;
}

TEST(ZipMemoryLimit, BombOfOneAndAHalfGibibytesIsRefusedWithBoundedMemory) {
    TempDir dir;
    const std::string bomb = ZeroBombZip("draw.dat", 1536);
    ASSERT_LT(bomb.size(), 2u << 20) << "a small zip";
    const fs::path zip = dir.Write("draw.pak", bomb);
    // Taken after the bomb is built, so the memory for building it is not charged to the readers.
    const int64_t peakBefore = PeakRssBytes();

    // The refusal looks different by entry point: a null result, an EZipError or a false Open.
    // Where a target stream is checked, it must still be empty.
    const std::function<void()> readers[] = {
        [&] { EXPECT_EQ(UnzipEntryToMemStream(zip.string(), "draw.dat"), nullptr); },
        [&] {
            os::TMemoryStream m;
            EXPECT_THROW(UnzipEntryIntoStream(zip.string(), "draw.dat", nullptr, &m), EZipError);
            EXPECT_EQ(m.Size(), 0);
        },
        [&] {
            os::TMemoryStream zipInMemory;
            zipInMemory.LoadFromFile(zip.string());
            EXPECT_THROW(ExtractEntryToMemStream("draw.dat", nullptr, &zipInMemory), EZipError);
        },
        [&] {
            tPakFileReader pak(zip.string(), 4, "draw.dat");
            EXPECT_FALSE(pak.Open());
        },
        [&] {
            tPakFileMultiReader multi(zip.string());
            os::TMemoryStream m;
            EXPECT_THROW(multi.FillIntoStream("draw.dat", &m), EZipError);
        },
    };
    for (const auto& read : readers) read();
    // The 64 MiB cover all five readers together. One reader inflating the entry would push the
    // peak up by about 1.5 GiB.
    EXPECT_LT(PeakRssBytes() - peakBefore, int64_t(64) << 20);
}

TEST(ZipMemoryLimit, LimitAppliesToMemoryStreamsOnlyAndEntriesNeverOutgrowTheirSize) {
    TempDir dir;
    const fs::path zip = dir.Write("p.zip", ZeroBombZip("e.bin", 2));
    // The limit applies to the whole process, so the old value is kept and put back. The later
    // read into memory needs it too.
    const int64_t saved = MaxZipEntryInMemory();
    SetMaxZipEntryInMemory(1 << 20);
    {
        os::TMemoryStream m;
        EXPECT_THROW(UnzipEntryIntoStream(zip.string(), "e.bin", nullptr, &m), EZipError);
        // The entry has 2 MiB and the limit is 1 MiB: memory refuses it, a file stream takes it
        // whole.
        os::TFileStream f((dir / "out.bin").string(), os::fmCreate);
        EXPECT_TRUE(UnzipEntryIntoStream(zip.string(), "e.bin", nullptr, &f));
        EXPECT_EQ(f.Size(), 2 << 20);
    }
    SetMaxZipEntryInMemory(saved);
    auto m = UnzipEntryToMemStream(zip.string(), "e.bin");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Size(), 2 << 20);

    // A header that understates the size: unpacking stops where the declared size ends.
    const fs::path liar = dir.Write("liar.zip", ZeroBombZip("e.bin", 64, 1000));
    os::TMemoryStream small;
    EXPECT_THROW(UnzipEntryIntoStream(liar.string(), "e.bin", nullptr, &small), EZipError);
    // The zip holds 64 MiB of zeros but declares 1000 bytes. Bytes up to the declared size may
    // already be in the target when the error is raised, so a caller must not use the stream after
    // the exception.
    EXPECT_LE(small.Size(), 1000);
}

}  // namespace
}  // namespace quor
