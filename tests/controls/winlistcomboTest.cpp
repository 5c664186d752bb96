#include "controls/winlistcombo.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <gtest/gtest.h>

#include "forms/FormsTestSupport.h"

namespace quor::test {
namespace {

class ListComboTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(200, 100, 400, 300);
    c = new TQuorWinListCombo(form.get());
    c->SetParent(form.get());
    c->SetBounds(10, 10, 150, 21);
    c->OnSetSelectedTag = [this](TObject*, int t) { log.push_back("SetSelectedTag " + std::to_string(t)); };
    c->OnSelect = [this](TObject*, TQUORBaseListItem* r) { log.push_back("Select " + r->Text()); };
    c->OnChange = [this](TObject*) { log.push_back("Change '" + c->Text() + "'"); };
    form->Show();
    form->Handle()->activateWindow();
    QApplication::processEvents();
  }
  void TearDown() override {
    form.reset();
    QApplication::processEvents();
    FormsTest::TearDown();
  }
  TQUORBaseListItem* Row(const std::string& Text, int Tag) {
    TQUORBaseListItem* r = static_cast<TQUORListItems*>(c->Items())->Add(Text);
    r->Tag = Tag;
    return r;
  }
  void Type(const std::string& Keys) {
    QWidget* w = c->Edit()->Handle();
    for (char k : Keys) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (std::toupper(k) - 'A'), Qt::NoModifier,
                      QString(QChar(k)));
      QApplication::sendEvent(w, &press);
    }
  }
  std::unique_ptr<TForm> form;
  TQuorWinListCombo* c = nullptr;
  std::vector<std::string> log;
};

TEST_F(ListComboTest, SelectedTagFiresItsEventsInOrder) {
  Row("Apple", 0);
  Row("Pear", 1);
  Row("Plum", 2);
  struct Step {
    int tag;
    std::vector<std::string> events;
    std::string text;
    int readBack;
  } steps[] = {
      {1, {"SetSelectedTag 1", "Select Pear", "Change 'Pear'"}, "Pear", 1},
      {1, {}, "Pear", 1},  // the same tag again: nothing
      {7, {"SetSelectedTag 7", "Change ''"}, "", -1},
      {-1, {}, "", -1},  // nothing selected reads -1 already
      {0, {"SetSelectedTag 0", "Select Apple", "Change 'Apple'"}, "Apple", 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.tag);
    log.clear();
    c->SetSelectedTag(s.tag);
    EXPECT_EQ(log, s.events);
    EXPECT_EQ(c->Text(), s.text);
    EXPECT_EQ(c->SelectedTag(), s.readBack);
  }
  // nil first, then the tag of the row that was selected: selected again.
  c->SetSelected(nullptr);
  EXPECT_EQ(c->SelectedTag(), -1);
  c->SetSelectedTag(0);
  EXPECT_EQ(c->SelectedCaption(), "Apple");
}

TEST_F(ListComboTest, NoSelectionAndMinusOneTagChangesNothing) {
  Row("Minus", -1);
  c->SetSelectedTag(-1);
  EXPECT_EQ(c->Selected(), nullptr);
  EXPECT_TRUE(log.empty());
}

TEST_F(ListComboTest, IndexAndCaption) {
  Row("Apple", 0);
  Row("Pear", 1);
  c->SetItemindex(1);
  EXPECT_EQ(c->SelectedTag(), 1);
  for (int i : {-1, 2}) {
    c->SetItemindex(1);
    c->SetItemindex(i);
    EXPECT_EQ(c->Selected(), nullptr) << i;
    EXPECT_EQ(c->Itemindex(), -1);
  }
  c->SetSelectedCaption("pear");
  EXPECT_EQ(c->Itemindex(), 1);
  c->SetSelectedCaption("Peach");
  EXPECT_EQ(c->Selected(), nullptr);
}

TEST_F(ListComboTest, TypingInAListComboSelectsTheNearestRow) {
  Row("Apple", 0);
  Row("Pear", 1);
  c->Edit()->SetFocus();
  Type("p");
  EXPECT_EQ(c->SelectedTag(), 1);
  EXPECT_EQ(c->Text(), "Pear");
  Type("x");  // matches no row: nothing
  EXPECT_EQ(c->SelectedTag(), 1);
  EXPECT_EQ(c->Text(), "Pear");
  c->DropUp(true);
}

TEST_F(ListComboTest, TypingInAFreeTextComboCompletes) {
  Row("Pear", 1);
  c->SetStyle(csDropDown);
  c->Edit()->SetFocus();
  Type("pe");
  auto* le = qobject_cast<QLineEdit*>(c->Edit()->Handle());
  EXPECT_EQ(c->Text(), "pear");  // the typed letters keep their case
  EXPECT_EQ(le->selectionStart(), 2);
  EXPECT_EQ(le->selectedText(), "ar");
  EXPECT_EQ(c->SelectedTag(), 1);
  Type("x");
  EXPECT_EQ(c->Text(), "pex");
  EXPECT_EQ(c->Selected(), nullptr);
  c->DropUp(true);
}

TEST_F(ListComboTest, CheckBoxTextsAndBitMasks) {
  c->SetCheckboxes(true);
  TQUORBaseListItem* r[4] = {Row("One", 1), Row("Two", 2), Row("Four", 4), Row("Five", 5)};
  struct Case {
    int32_t v;
    std::vector<bool> ticked;
    std::string text;
  } cases[] = {
      {5, {true, false, true, true}, "<Mehrfachauswahl>"},
      {4, {false, false, true, false}, "Four"},
      {-1, {true, true, true, true}, "Alle"},  // no row of its own for -1: every value fits
      {0, {false, false, false, false}, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.v);
    int32_t v = k.v;
    c->UpdateVarTagCheckboxes(v, ud_set, false);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i]->Checked(), k.ticked[i]) << i;
    EXPECT_EQ(c->Text(), k.text);
    int32_t back = 0;
    c->UpdateVarTagCheckboxes(back, ud_get, false);
    int32_t want = 0;
    for (int i = 0; i < 4; ++i)
      if (k.ticked[i]) want |= r[i]->Tag;
    EXPECT_EQ(back, want);
  }
  // Inverted: the unticked rows carry the bits.
  int32_t v = 2;
  c->UpdateVarTagCheckboxes(v, ud_set, true);
  EXPECT_FALSE(r[1]->Checked());
  EXPECT_TRUE(r[0]->Checked());
  v = 0;
  c->UpdateVarTagCheckboxes(v, ud_clear, false);
  EXPECT_EQ(c->CheckedItemsCount(), 0);
  // A row of its own for all bits: only that row.
  TQUORBaseListItem* all = Row("All", -1);
  v = -1;
  c->UpdateVarTagCheckboxes(v, ud_set, false);
  EXPECT_TRUE(all->Checked());
  EXPECT_EQ(c->CheckedItemsCount(), 1);
  EXPECT_EQ(c->Text(), "All");
}

TEST_F(ListComboTest, TagPairsAsOneSixtyFourBitValue) {
  c->SetCheckboxes(true);
  TQUORBaseListItem* a = Row("A", 1);
  a->Tag2 = 1;
  TQUORBaseListItem* b = Row("B", 2);
  b->Tag2 = 0;
  int64_t v = (int64_t{1} << 32) | 1;
  c->UpdateVarTag12Checkboxes(v, ud_set, false);
  EXPECT_TRUE(a->Checked());
  EXPECT_FALSE(b->Checked());
}

}  // namespace
}  // namespace quor::test
