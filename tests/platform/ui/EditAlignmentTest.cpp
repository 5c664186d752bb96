/*
 * Checks that a TEdit's alignment arrives in its QLineEdit whether it is set before or after the
 * handle is first asked for.
 */
#include <gtest/gtest.h>

#include <QLineEdit>

#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "support/UiTest.h"

namespace quor {
namespace {

TEST(EditAlignmentTest, AlignmentReachesTheLineEditBeforeAndAfterItIsMade) {
  test::EnsureUi();
  TForm form(nullptr);
  auto* early = new TEdit(&form);
  early->SetParent(&form);
  early->SetAlignment(taRightJustify);
  auto* late = new TEdit(&form);
  late->SetParent(&form);
  // Handle is first called here, after early got its alignment and before late does. The mask used
  // below leaves out the vertical alignment bits.
  auto line = [](TEdit* E) { return static_cast<QLineEdit*>(E->Handle()); };
  EXPECT_EQ(line(early)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  EXPECT_EQ(line(late)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  late->SetAlignment(taCenter);
  EXPECT_EQ(line(late)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  late->SetReadOnly(true);
  EXPECT_EQ(line(late)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter) << "kept over other changes";
}

}  // namespace
}  // namespace quor
