#include <gtest/gtest.h>

#include "controls/QuorListView.h"
#include "controls/QuorListViewActions.h"
#include "files/OpenArr.h"
#include "support/UiTest.h"

namespace quor {
namespace {

// An entry array that tells when it is destroyed.
class TWatchedArray : public tOpenArray {
public:
    TWatchedArray(bool* Freed) : tOpenArray(4, "watched"), freed(Freed) {}
    ~TWatchedArray() override { *freed = true; }

private:
    bool* freed;
};

TEST(ListViewUnitFinalize, FreesDataClipboardWithItsEntryArrays) {
    test::EnsureUi();
    bool freed = false;
    TDataClipboardRecord rec;
    rec.name = "TForm:List1";
    rec.entries = std::make_unique<TWatchedArray>(&freed);
    DataClipboard().push_back(std::move(rec));
    ASSERT_NE(ListViewSmallImages(), nullptr);

    FinalizeListViewUnit();

    EXPECT_TRUE(freed) << "the record's entry array is freed";
    EXPECT_TRUE(DataClipboard().empty());
    EXPECT_EQ(DataClipboard().capacity(), 0u) << "the clipboard's own storage is released";

    // The shared pictures come back on demand (other tests in this program use them).
    EXPECT_NE(ListViewSmallImages(), nullptr);
    EXPECT_TRUE(DataClipboard().empty());
}

TEST(ListViewUnitFinalize, FinalizingTwiceIsHarmless) {
    test::EnsureUi();
    FinalizeListViewUnit();
    FinalizeListViewUnit();
    EXPECT_TRUE(DataClipboard().empty());
    EXPECT_NE(ListViewSmallImages(), nullptr);
}

}  // namespace
}  // namespace quor
