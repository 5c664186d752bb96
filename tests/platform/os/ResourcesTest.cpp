/*
 * Compares the blob that FindResource returns with the file it was embedded from, after
 * RegisterTestBlob has made it known. Lookup ignores letter case but needs both name and type to
 * match.
 */
#include "platform/os/Resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace quor {
void RegisterTestBlob();
}

namespace quor::os {
namespace {

TEST(Resources, EmbeddedBlobIsFoundByNameAndTypeAndIsByteIdentical) {
    RegisterTestBlob();
    std::ifstream in(std::string(QUOR_TEST_SOURCE_DIR) + "/platform/os/embedded.bin", std::ios::binary);
    std::string expected((std::istreambuf_iterator<char>(in)), {});
    // A file that can't be opened also reads as empty, so this stops before a meaningless
    // comparison.
    ASSERT_FALSE(expected.empty());

    for (auto [name, type] : {std::pair{"TestBlob", "RT_RCDATA"}, std::pair{"TESTBLOB", "rt_rcdata"}}) {
        auto blob = FindResource(name, type);
        ASSERT_TRUE(blob.has_value()) << name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob->data()), blob->size()), expected);
    }
}

TEST(Resources, UnknownNameOrTypeIsNotFound) {
    RegisterTestBlob();
    // Types match whole: without its RT_ prefix the type finds nothing.
    EXPECT_FALSE(FindResource("TestBlob", "RCDATA").has_value());
    EXPECT_FALSE(FindResource("Other", "RT_RCDATA").has_value());
}

}  // namespace
}  // namespace quor::os
