#include <QTimer>
#include <cstring>

#include "FormsTestSupport.h"
#include "forms/QuorForm.h"
#include "forms/QuorMessageDlg.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/StdCtrls.h"

namespace quor {
namespace {

// A dialog over a 4-byte record holding one number, edited in one edit.
struct NumberDialog {
  std::unique_ptr<TQuorSizedDialogForm> form =
      std::make_unique<TQuorSizedDialogForm>(nullptr, TQuorBaseForm::TCreateNew{});
  // Both controls are created with the form as owner, so these pointers are not deleted here and
  // are valid only as long as the form is.
  TEdit* edit = nullptr;
  TBitBtn* ok = nullptr;
  bool valid = true;
  NumberDialog() {
    form->SetName("NumberDialog");
    edit = new TEdit(form.get());
    edit->SetParent(form.get());
    ok = new TBitBtn(form.get());
    ok->SetParent(form.get());
    form->SetOkBtn(ok);
    form->SetRecSize(sizeof(int32_t));
    // The callback captures this, so a NumberDialog must stay where it was built; a moved one
    // would leave the callback with the old address.
    form->OnUpdateValues = [this](TObject*, tUpdateDir Dir, void* e, bool& Result) {
      auto* v = static_cast<int32_t*>(e);
      if (Dir == ud_set) edit->SetText(std::to_string(*v));
      if (Dir == ud_clear) edit->SetText("");
      if (Dir == ud_get) {
        Result = valid;
        // Invalid input leaves the record untouched and reports false through Result. An empty
        // edit counts as 0, while text that is not a number would make stoi throw.
        if (valid) *v = edit->Text().empty() ? 0 : std::stoi(edit->Text());
      }
    };
  }
  int32_t Record() {
    int32_t v;
    // The buffer is reached through an untyped pointer, so the bytes are copied instead of being
    // read through a cast.
    std::memcpy(&v, form->Ptr(), sizeof v);
    return v;
  }
  void SetRecord(int32_t v) { std::memcpy(form->Ptr(), &v, sizeof v); }
};

class DialogFormTest : public test::FormsTest {
 protected:
  void TearDown() override {
    // The installed question refers to locals of the test, so it must not stay in place after the
    // test ends.
    SetSaveChangesQuestion(nullptr);
    FormsTest::TearDown();
  }
};

TEST_F(DialogFormTest, SaveChangesQuestionDecidesTheClose) {
  struct Case {
    const char* name;
    int answer;
    bool valid;
    bool closes;
    bool changedAfter;
  };
  // Only a refused close keeps the change mark: Abort refuses at once, and Yes refuses when the
  // callback reports invalid values.
  const Case cases[] = {
      {"Abort keeps the dialog open", mrAbort, true, false, true},
      {"No closes and forgets the changes", mrNo, true, true, false},
      {"Yes closes when the values are valid", mrYes, true, true, false},
      {"Yes with invalid values stays open", mrYes, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NumberDialog d;
    d.valid = c.valid;
    int asked = 0;
    SetSaveChangesQuestion([&] {
      ++asked;
      return c.answer;
    });
    d.form->SetDialogState(dsEdit, true);
    d.form->SetChanged(true);
    EXPECT_EQ(d.form->CloseQuery(), c.closes);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(d.form->Changed(), c.changedAfter);
  }
}

TEST_F(DialogFormTest, NoQuestionWithoutChangesOrWhenTurnedOff) {
  NumberDialog d;
  int asked = 0;
  // The comma expression counts the call and then answers mrAbort. A question asked by mistake
  // would therefore block the close as well as raise the count.
  SetSaveChangesQuestion([&] { return ++asked, mrAbort; });
  d.form->SetDialogState(dsEdit, true);
  EXPECT_TRUE(d.form->CloseQuery());
  d.form->SetChanged(true);
  d.form->SetChangeRequest(false);
  EXPECT_TRUE(d.form->CloseQuery());
  d.form->SetChangeRequest(true);
  d.form->SetModalResult(mrOk);
  EXPECT_TRUE(d.form->CloseQuery()) << "an OK result closes without asking";
  EXPECT_EQ(asked, 0);
}

TEST_F(DialogFormTest, QuestionIsTheFrameworksMessageDialog) {
  NumberDialog d;
  d.form->SetDialogState(dsInsert, true);
  d.form->SetChanged(true);
  std::string text;
  // No question is installed here, so CloseQuery opens the real message dialog and blocks. The
  // callback takes the text while the form is visible and then answers Abort.
  QTimer::singleShot(0, [&] {
    for (int i = 0; i < Screen->FormCount(); ++i)
      if (auto* f = dynamic_cast<TQuorMessageForm*>(Screen->Forms(i)); f && f->Visible()) {
        text = f->DialogText();
        f->SetModalResult(mrAbort);
      }
  });
  EXPECT_FALSE(d.form->CloseQuery());
  EXPECT_NE(text.find("Änderungen speichern ?"), std::string::npos) << text;
}

TEST_F(DialogFormTest, ExecuteWritesOnOkAndRemembersTheLastValues) {
  NumberDialog d;
  d.form->SetFromlast(true);
  auto typeAndOk = [&](const std::string& t) {
    // The text is captured by copy, since the parameter is gone when the timer fires. The dialog d
    // outlives the call and is taken by reference.
    QTimer::singleShot(0, [&d, t] {
      d.edit->SetText(t);
      d.ok->Click();
    });
  };
  // If the old record were used as the starting point, 99 would appear in the edit.
  d.SetRecord(99);
  std::string loaded;
  // Queued ahead of the typing, so it sees the edit as the form filled it and not the new text.
  QTimer::singleShot(0, [&] { loaded = d.edit->Text(); });
  typeAndOk("41");
  EXPECT_TRUE(d.form->execute(true));
  EXPECT_EQ(loaded, "") << "the first new record starts zero-filled (cleared)";
  EXPECT_EQ(d.Record(), 41);
  EXPECT_EQ(d.form->State(), dsNone);
  QTimer::singleShot(0, [&] { loaded = d.edit->Text(); });
  typeAndOk("42");
  EXPECT_TRUE(d.form->execute(true));
  EXPECT_EQ(loaded, "41") << "the next new record starts from the accepted values";
  EXPECT_EQ(d.Record(), 42);
}

TEST_F(DialogFormTest, OkThatDoesNotCloseWritesNothing) {
  NumberDialog d;
  d.form->SetOKButtonClosesDialog(false);
  d.SetRecord(5);
  d.form->SetDialogState(dsEdit, true);
  d.form->ReLoadValues();
  d.edit->SetText("6");
  d.form->SetChanged(true);
  // OK accepts the values and clears the change mark, yet without a close the buffer keeps 5
  // although the edit shows 6.
  d.ok->Click();
  EXPECT_EQ(d.form->ModalResult(), mrNone);
  EXPECT_FALSE(d.form->Changed());
  EXPECT_EQ(d.Record(), 5) << "the caller's buffer is written only after the dialog closed with OK";
}

TEST_F(DialogFormTest, PrimaryControlsOpenOnlyForNewRecords) {
  NumberDialog d;
  d.form->SetPrimary(1, d.edit);
  struct Case {
    TDialogState state;
    bool enabled, isOk, expected;
  };
  // Insert and copy open the primary control with both flags off. Edit needs both flags;
  // PrimaryEnabled alone leaves it closed.
  const Case cases[] = {{dsInsert, false, false, true}, {dsCopy, false, false, true},
                        {dsEdit, false, false, false},  {dsEdit, true, false, false},
                        {dsEdit, true, true, true}};
  for (const Case& c : cases) {
    // Going back to dsNone first makes each case enter its state anew with the flags set just
    // before.
    d.form->SetDialogState(dsNone, true);
    d.form->SetPrimaryEnabled(c.enabled);
    d.form->SetPrimaryEnabledIsOK(c.isOk);
    d.form->SetDialogState(c.state, true);
    EXPECT_EQ(d.edit->Enabled(), c.expected) << c.state << c.enabled << c.isOk;
  }
  // In edit state primary values may be shown but not read back, even with both flags still on
  // from the last case. Copy may read them, as it makes a new record.
  EXPECT_TRUE(d.form->CanUpdatePrimaries(ud_set, dsEdit));
  EXPECT_FALSE(d.form->CanUpdatePrimaries(ud_get, dsEdit));
  EXPECT_TRUE(d.form->CanUpdatePrimaries(ud_get, dsCopy));
}

}  // namespace
}  // namespace quor
