#include <gtest/gtest.h>

#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

namespace quor {
namespace {

// Freeing a container whose child is the form's active control must not leave the form reading
// the freed child (AddressSanitizer reports it otherwise).
TEST(ControlDestruction, FreeingAContainerOfTheActiveControlClearsIt) {
    TApplication::Initialize();
    TForm form(nullptr);
    auto* panel = new TPanel(&form);
    panel->SetParent(&form);
    auto* inner = new TPanel(panel);
    inner->SetParent(panel);
    auto* edit = new TEdit(inner);
    edit->SetParent(inner);
    form.Show();
    form.SetActiveControl(edit);
    ASSERT_EQ(form.ActiveControl(), edit);
    delete panel;
    EXPECT_EQ(form.ActiveControl(), nullptr);
    form.Hide();
}

}  // namespace
}  // namespace quor
