/*
 * Checks how the translator replaces texts on a form from a list of entries. An entry applies when
 * its tag equals the form's tag and its key, made of control name and property, matches; the
 * form's own caption uses the bare property name. Form and list are both set before Translate is
 * called, and texts without a matching entry stay as they are.
 */
#include <memory>

#include "FormsTestSupport.h"
#include "forms/QuorForm.h"
#include "platform/ui/StdCtrls.h"

namespace quor {
namespace {

using TranslatorTest = test::FormsTest;

// Builds one entry; the constructor takes only tag and key, so the text is filled in afterwards.
std::unique_ptr<TFormTranslationItem> Item(int Tag, const std::string& Key, const std::string& Text) {
  auto i = std::make_unique<TFormTranslationItem>(Tag, Key);
  i->fTranslation = Text;
  return i;
}

TEST_F(TranslatorTest, WalksTheFormWithKeysFromNamesAndProperties) {
  TForm form(nullptr);
  // Entries with tag 77 belong to this form, so the one with tag 5 further down must have no
  // effect on the edit.
  form.SetTag(77);
  form.SetCaption("Titel");
  auto* label = new TLabel(&form);
  label->SetName("lblName");
  label->SetParent(&form);
  label->SetCaption("Name:");
  label->SetHint("");
  auto* same = new TLabel(&form);
  same->SetName("Label2");
  same->SetParent(&form);
  // The caption equals the control's name, which keeps it untranslated even though a matching
  // entry is in the list.
  same->SetCaption("Label2");
  auto* edit = new TEdit(&form);
  edit->SetName("edWert");
  edit->SetParent(&form);
  edit->SetText("Wert");
  edit->SetHint("Ein Wert");
  auto* memo = new TMemo(&form);
  memo->SetName("mmText");
  memo->SetParent(&form);
  memo->SetLines({"eins", "zwei"});
  auto* check = new TCheckBox(&form);
  check->SetName("cbAn");
  check->SetParent(&form);
  check->SetBounds(0, 0, 40, 17);
  check->SetCaption("An");

  TFormTranslationItemList list;
  list.push_back(Item(77, "Caption", "Title"));
  // Keys match without regard to case, so this entry serves lblName and, standing first, wins over
  // the next one.
  list.push_back(Item(77, "LBLNAME.caption", "Name:"));
  list.push_back(Item(77, "lblName.Caption", "ignored: first match wins"));
  list.push_back(Item(77, "Label2.Caption", "must not be used"));
  list.push_back(Item(77, "edWert.Text", "Value"));
  list.push_back(Item(77, "edWert.Hint", "A value"));
  // Lines are numbered from 0, so Lines1 replaces "zwei". "eins" has no Lines0 entry and stays.
  list.push_back(Item(77, "mmText.Lines1", "two"));
  list.push_back(Item(77, "cbAn.Caption", "Switched on with a long text"));
  list.push_back(Item(5, "edWert.Text", "other form"));
  TQuorTranslator t(&form);
  t.SetTransForm(&form);
  t.SetTranslationItemList(&list);
  t.Translate();
  EXPECT_EQ(form.Caption(), "Title");
  EXPECT_EQ(label->Caption(), "Name:");
  EXPECT_EQ(same->Caption(), "Label2") << "a caption equal to the name is not translated";
  EXPECT_EQ(edit->Text(), "Value");
  EXPECT_EQ(edit->Hint(), "A value");
  EXPECT_EQ(memo->Lines(), (std::vector<std::string>{"eins", "two"}));
  EXPECT_GT(check->Width(), 40) << "a longer caption widens the check box";
}

TEST_F(TranslatorTest, UnknownKeysLeaveTheTextsAlone) {
  TForm form(nullptr);
  auto* label = new TLabel(&form);
  label->SetName("lbl");
  label->SetParent(&form);
  label->SetCaption("Bleibt");
  auto* check = new TCheckBox(&form);
  check->SetName("cb");
  check->SetParent(&form);
  // 300 is far wider than the short caption needs, so shrinking to fit would show up here.
  check->SetBounds(0, 0, 300, 17);
  check->SetCaption("Kurz");
  TFormTranslationItemList list;
  TQuorTranslator t(&form);
  t.SetTransForm(&form);
  t.SetTranslationItemList(&list);
  t.Translate();
  EXPECT_EQ(label->Caption(), "Bleibt");
  EXPECT_EQ(check->Width(), 300) << "a short caption keeps the width";
  EXPECT_EQ(t.Tag(), 0);
}

TEST_F(TranslatorTest, TranslatableNames) {
  // The mixed spellings show that case does not matter for property names either.
  for (const char* n : {"caption", "HINT", "Items", "RootName", "SimpleText"}) EXPECT_TRUE(IsTranslatablePropertyName(n));
  for (const char* n : {"Name", "Tag", "Font"}) EXPECT_FALSE(IsTranslatablePropertyName(n));
}

}  // namespace
}  // namespace quor
