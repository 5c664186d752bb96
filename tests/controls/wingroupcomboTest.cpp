// Both units declare what the combo and the tree share once: a file may include both.
#include "controls/QuorTreeListView.h"
#include "controls/wingroupcombo.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <set>

#include "forms/FormsTestSupport.h"
#include "platform/ui/Forms.h"

namespace quor::test {
namespace {

QRgb Q(TColor c) {
  TColor r = ColorToRGB(c);
  return qRgb(GetRValue(r), GetGValue(r), GetBValue(r));
}

// Three collapsed groups of colours; tags are the row numbers, group rows carry 100 + n.
class GroupComboTest : public FormsTest {
 protected:
  // A group header of the combo: an area row that cannot be selected, collapsed.
  static TTreeListItemBase* GroupRow(TTreeListItemsBase* Parent) {
    auto* g = new TQuorAreaItem(Parent);
    g->SetCanSelect(false);
    g->SetExpanded(false);
    return g;
  }
  void SetUp() override {
    FormsTest::SetUp();
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(200, 100, 400, 300);
    c = new TQuorBaseGroupListCombo(form.get());
    c->SetParent(form.get());
    c->SetBounds(10, 10, 150, 21);
    form->Show();
    form->Handle()->activateWindow();
    QApplication::processEvents();
  }
  void TearDown() override {
    form.reset();
    QApplication::processEvents();
    FormsTest::TearDown();
  }
  void Fill() {
    const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
        {"Reds", {"Ruby", "Rose"}}, {"Greens", {"Moss", "Mint", "Olive"}}, {"Blues", {"Navy", "Sky"}}};
    c->BeginUpdate();
    int tag = 0, g = 0;
    for (const auto& [name, rows] : groups) {
      TTreeListItemBase* grp = c->Items()->Add(&GroupRow);
      grp->SetCaption(name);
      grp->SetTag(100 + g++);
      for (const std::string& r : rows) {
        TTreeListItemBase* it = c->Items()->AddChild(grp, r);
        it->SetTag(tag);
        int32_t key = 1000 + tag++;
        it->SetKeyInfo(&key);
      }
    }
    c->EndUpdate();
  }
  TTreeListItemBase* Row(const std::string& Caption) {
    TTreeListItemBase* found = nullptr;
    c->Items()->WalkPreOrder([&](TTreeListItemBase* i) {
      if (i->Caption() != Caption) return TTreeListItemsBase::TWalk::Continue;
      found = i;
      return TTreeListItemsBase::TWalk::Stop;
    });
    return found;
  }
  void Type(const std::string& Keys) {
    for (char k : Keys) {
      QKeyEvent press(QEvent::KeyPress, k == ' ' ? Qt::Key_Space : Qt::Key_A + (std::toupper(k) - 'A'),
                      Qt::NoModifier, QString(QChar(k)));
      QApplication::sendEvent(c->Edit()->Handle(), &press);
    }
  }
  void Key(int QtKey) {
    QKeyEvent press(QEvent::KeyPress, QtKey, Qt::NoModifier);
    QApplication::sendEvent(c->Edit()->Handle(), &press);
  }
  static std::string Caption(TTreeListItemBase* I) { return I ? I->Caption() : "-"; }
  std::set<std::string> VisibleLeaves() {
    std::set<std::string> r;
    c->Items()->WalkPreOrder([&](TTreeListItemBase* i) {
      if (!i->Visible()) return TTreeListItemsBase::TWalk::SkipChildren;
      if (!TQuorBaseGroupListCombo::IsGroupRow(i)) r.insert(i->Caption());
      return TTreeListItemsBase::TWalk::Continue;
    });
    return r;
  }
  std::unique_ptr<TForm> form;
  TQuorBaseGroupListCombo* c = nullptr;
};

TEST_F(GroupComboTest, PrefixTypingFindsRowsInCollapsedGroupsButNotHiddenOnes) {
  Fill();
  Row("Mint")->SetVisible(false);
  struct Case {
    const char* typed;
    const char* selected;
    const char* text;
  } cases[] = {
      {"m", "Moss", "Moss"},   // inside the collapsed second group
      {"sk", "Sky", "Sky"},    // third group
      {"mi", "Moss", "Moss"},  // the only match is hidden: the list combo keeps "m"'s row
      {"ro", "Rose", "Rose"},  // not the group "Reds"
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    c->SetSelected(nullptr);
    c->Edit()->SetText("");
    Type(k.typed);
    EXPECT_EQ(Caption(c->Selected()), k.selected);
    EXPECT_EQ(c->Text(), k.text);
    if (c->Selected()) {
      EXPECT_TRUE(c->Selected()->Parent()->Owner()->Expanded()) << "the found row's group opens";
      EXPECT_EQ(c->Tree()->FocusedItem(), c->Selected());
    }
    c->DropUp(true);
  }
}

TEST_F(GroupComboTest, FilteringShowsMatchesWithTheirGroupsExpandedAndDropUpShowsAllAgain) {
  Fill();
  c->SetFilterList(true);
  struct Case {
    const char* typed;
    std::set<std::string> visible;
    const char* selected;
  } cases[] = {
      {"o", {"Rose", "Moss", "Olive"}, "Rose"},
      {"sk", {"Sky"}, "Sky"},
      {"m i", {"Mint"}, "Mint"},  // both words in one caption
      {"zz", {}, "-"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    c->Edit()->SetText("");
    Type(k.typed);
    EXPECT_EQ(VisibleLeaves(), k.visible);
    EXPECT_EQ(Caption(c->Selected()), k.selected);
    EXPECT_EQ(c->Text(), k.typed) << "the typed text stays";
    for (TTreeListItemBase* g : *c->Items())
      if (g->Visible()) {
        EXPECT_TRUE(g->Expanded()) << g->Caption();
      }
    c->DropUp(true);
    EXPECT_EQ(VisibleLeaves().size(), 7u);
  }
}

TEST_F(GroupComboTest, UpAndDownStepOverGroupHeadersWithoutSelectingThem) {
  Fill();
  struct Step {
    int key;
    const char* focused;
    const char* selected;
  } steps[] = {
      {Qt::Key_Down, "Ruby", "Ruby"},      // nothing selected: the first selectable row
      {Qt::Key_Down, "Rose", "Rose"},
      {Qt::Key_Down, "Greens", "Rose"},    // a header is focused, not selected
      {Qt::Key_Right, "Greens", "Rose"},   // opens the header
      {Qt::Key_Down, "Moss", "Moss"},
      {Qt::Key_Up, "Greens", "Moss"},      // Up from the first row stops on its header
      {Qt::Key_Left, "Greens", "Moss"},    // closes it
      {Qt::Key_Down, "Blues", "Moss"},     // collapsed rows are stepped over
      {Qt::Key_Down, "Blues", "Moss"},     // the end: stays
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.focused);
    Key(s.key);
    EXPECT_TRUE(c->DroppedDown());
    EXPECT_EQ(Caption(c->Tree()->FocusedItem()), s.focused);
    EXPECT_EQ(Caption(c->Selected()), s.selected);
    EXPECT_EQ(c->Text(), s.selected);
  }
  EXPECT_FALSE(Row("Greens")->Expanded());
  c->DropUp(true);
}

TEST_F(GroupComboTest, CheckboxModeTicksRowsAndNeverSelects) {
  Fill();
  c->SetShowItemCheckbox(true);
  std::vector<std::string> clicks;
  c->OnCheckboxClick = [&](TObject*, TTreeListItemBase* i, TTreeListColumn*) { clicks.push_back(i->Caption()); };
  c->SetSelected(Row("Moss"));
  EXPECT_EQ(c->Selected(), nullptr);
  c->SetSelectedTag(3);
  EXPECT_EQ(c->Selected(), nullptr);
  c->DropDown();
  c->Tree()->SetFocusedItem(Row("Mint"));
  Key(Qt::Key_Space);
  EXPECT_TRUE(Row("Mint")->Checked());
  Key(Qt::Key_Space);
  EXPECT_FALSE(Row("Mint")->Checked());
  c->Tree()->SetFocusedItem(Row("Greens"));
  Key(Qt::Key_Space);
  EXPECT_FALSE(Row("Greens")->Checked()) << "group rows carry no check box";
  EXPECT_EQ(clicks, (std::vector<std::string>{"Mint", "Mint"}));
  EXPECT_EQ(c->Selected(), nullptr);
  c->DropUp(true);
}

TEST_F(GroupComboTest, StoredValueShowsBeforeTheLoadAndTheRealRowIsSelectedAfterIt) {
  c->SetKeyInfoSize(4);
  int loads = 0;
  auto load = [&](TObject*) {
    ++loads;
    Fill();
  };
  auto cmp = [](const void* a, const void* b) { return std::memcmp(a, b, 4); };
  c->ReLoadNeeded();
  int32_t key = 1003;  // "Mint"
  TTreeListItemBase* temp = c->SelectOrAddTemporary("Mint (stored)", &key, cmp, load);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(c->Text(), "Mint (stored)");
  // Items would load: the rows as they stand.
  EXPECT_EQ(c->Tree()->TTreeListviewBase::Items()->Count(), 1);
  c->DropDown();
  EXPECT_EQ(loads, 1);
  ASSERT_NE(c->Selected(), nullptr);
  EXPECT_EQ(c->Selected(), Row("Mint"));
  EXPECT_EQ(c->Text(), "Mint");
  EXPECT_EQ(c->Items()->Count(), 3) << "the temporary row is gone";
  c->DropUp(true);
  // On loaded rows: the row with the key, or nil for an unknown key or another class.
  key = 1005;
  EXPECT_EQ(Caption(c->SelectOrAddTemporary("x", &key, cmp, load)), "Navy");
  EXPECT_EQ(Caption(c->Selected()), "Navy");
  key = 42;
  EXPECT_EQ(c->SelectOrAddTemporary("x", &key, cmp, load), nullptr);
  EXPECT_EQ(c->Selected(), nullptr);
  key = 1005;
  auto isGroup = [](TTreeListItemBase* i) { return TQuorBaseGroupListCombo::IsGroupRow(i); };
  EXPECT_EQ(c->SelectOrAddTemporary("x", &key, cmp, load, nullptr, isGroup), nullptr);
  EXPECT_EQ(loads, 1);
}

TEST_F(GroupComboTest, SelectedTagSkipsGroupRowsAndUnknownTags) {
  Fill();
  c->SetSelectedTag(4);
  EXPECT_EQ(Caption(c->Selected()), "Olive");
  c->SetSelectedTag(101);  // a group row's tag
  EXPECT_EQ(Caption(c->Selected()), "Olive");
  c->SetSelectedTag(77);
  EXPECT_EQ(Caption(c->Selected()), "Olive");
  EXPECT_EQ(c->SelectedTag(), 4);
  c->Clear();
  EXPECT_EQ(c->Items()->Count(), 0);
  EXPECT_EQ(c->SelectedTag(), -1);
  EXPECT_EQ(c->Text(), "");
}

TEST_F(GroupComboTest, DropDownFitsItsWidthToTheCaptionsOnlyUpToTheRowLimit) {
  const std::string wide(40, 'W');
  for (int rows : {19, 20}) {
    SCOPED_TRACE(rows);
    c->Clear();
    c->BeginUpdate();
    for (int i = 0; i < rows - 1; ++i) c->Items()->Add("r" + std::to_string(i));
    c->Items()->Add(wide);
    c->EndUpdate();
    c->DropDown();
    TQuorBaseTreeListComboDropdownWnd* w = c->GetDropDownWnd();
    if (rows == 19) {
      EXPECT_GT(w->Width(), c->Width());
      EXPECT_LE(w->Width(), 3 * c->Width() + 20);
    } else {
      EXPECT_EQ(w->Width(), c->Width());
    }
    c->DropUp(true);
  }
}

// Fitting to the captions is refused when column 0 draws check boxes of its own; the tree's own
// check boxes add their width and 11.
TEST_F(GroupComboTest, DropDownWidthFittingWithAndWithoutCheckBoxesInColumnZero) {
  struct Case {
    bool column;          // the tree has one (narrow) column
    bool columnChecks;    // column 0 shows check boxes
    bool itemCheckboxes;  // the tree's ShowItemCheckbox
    enum { Fit, FitAndBox, Combo } expect;
  } cases[] = {
      {false, false, false, Case::Fit},     {false, false, true, Case::FitAndBox},
      {true, false, false, Case::Fit},      {true, false, true, Case::FitAndBox},
      {true, true, false, Case::Combo},     {true, true, true, Case::Combo},
  };
  const std::string wide(20, 'W');
  int fit = -1;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.column) + std::to_string(k.columnChecks) + std::to_string(k.itemCheckboxes));
    c->Clear();
    c->Columns()->Clear();
    if (k.column) {
      TTreeListColumn* col = c->Columns()->Add();
      col->SetWidth(60);
      col->SetShowCheckboxes(k.columnChecks);
    }
    c->SetShowItemCheckbox(k.itemCheckboxes);
    c->Items()->Add("a");
    c->Items()->Add(wide);
    c->DropDown();
    TQuorBaseTreeListComboDropdownWnd* w = c->GetDropDownWnd();
    ASSERT_NE(w, nullptr);
    const int width = w->Width();
    c->DropUp(true);
    if (fit < 0) fit = width;  // the first row fits to the captions alone
    switch (k.expect) {
      case Case::Fit:
        EXPECT_EQ(width, fit);
        EXPECT_GT(width, c->Width());
        break;
      case Case::FitAndBox:
        EXPECT_EQ(width, fit + c->Tree()->CheckboxSize().X + 11);
        break;
      case Case::Combo:
        EXPECT_EQ(width, c->Width()) << "no fitting: the combo's width";
        break;
    }
  }
}

// A panel of a preview layer: a control that shows the rows' pictures.
class PanelPreview : public TPanel, public IListViewPreview {
 public:
  using TPanel::TPanel;
  bool GetUseThread() const override { return false; }
  bool Empty() const override { return empty; }
  void SetShowAllEnts(bool Value) override { allEnts = Value; }
  void SetNoPreview() override {
    empty = true;
    SetColor(clWhite);
  }
  void SetPicture(const TBitmap& b) override {
    empty = false;
    SetColor(b.Pixel(1, 1));
  }
  bool empty = true, allEnts = false;
};

// In a tool-window combo the panel fills the window's preview group box, made once; no floating
// form appears. The fall-back window (no preview layer installed) is placed the same way.
TEST_F(GroupComboTest, ToolWindowComboShowsThePreviewPanelInItsGroupBox) {
  struct PanelWindow : IGroupComboPreviewWindow {
    std::unique_ptr<TForm> form = std::make_unique<TForm>(nullptr);
    PanelPreview* panel = new PanelPreview(form.get());
    // Like the preview layer's form, the panel has its window before it is placed.
    PanelWindow() {
      panel->SetParent(form.get());
      panel->HandleNeeded();
    }
    TForm* Form() override { return form.get(); }
    IListViewPreview* Panel() override { return panel; }
    void ShowNoActivate() override { form->Show(); }
  };
  int made = 0;
  PanelWindow* last = nullptr;
  TGroupComboPreviewFactory old = SetGroupComboPreviewFactory([&]() -> std::unique_ptr<IGroupComboPreviewWindow> {
    ++made;
    auto f = std::make_unique<PanelWindow>();
    last = f.get();
    return f;
  });
  Fill();
  c->SetToolWindow(true);
  c->SetPreviewHeight(90);
  c->SetDropDownHeight(260);
  c->OnNeedPreview = [](TObject*, TTreeListItemBase* i, IListViewPreview* p, bool& handled) {
    TBitmap b(10, 10);
    b.Canvas().Brush().Color = i->Caption() == "Ruby" ? clRed : clBlue;
    b.Canvas().FillRect(Rect(0, 0, 10, 10));
    p->SetPicture(b);
    handled = true;
  };
  c->SetAutoPreview(true);
  c->SetSelected(Row("Ruby"));
  c->DropDown();
  QApplication::processEvents();
  TQuorBaseTreeListComboDropdownWnd* w = c->GetDropDownWnd();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(made, 1);
  TGroupBox* gb = w->PreviewGroupBox();
  EXPECT_EQ(gb->Height(), 90);
  EXPECT_EQ(w->PreviewForm(), nullptr) << "no floating form in a tool window";
  EXPECT_EQ(last->panel->Parent(), gb);
  EXPECT_EQ(last->panel->Handle()->parentWidget(), gb->Handle()) << "on screen in the box, not in the hidden form";
  EXPECT_EQ(last->panel->BoundsRect(), gb->ClientRect()) << "the panel fills the group box";
  EXPECT_TRUE(last->panel->allEnts);
  EXPECT_EQ(c->Tree()->Preview(), last->panel);
  EXPECT_LT(c->Tree()->Top() + c->Tree()->Height(), gb->Top() + 1) << "the tree stands above the box";
  c->Tree()->PreviewTimerFired();
  QApplication::processEvents();
  EXPECT_FALSE(last->panel->empty);
  c->SetAutoPreview(false);
  c->SetAutoPreview(true);
  EXPECT_EQ(made, 1) << "made once";
  const QImage shot = w->GrabImage().convertToFormat(QImage::Format_RGB32);
  if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS")) {
    std::filesystem::create_directories(dir);
    shot.save(QString::fromStdString(std::string(dir) + "/grouped_combo_toolwindow_preview.png"));
  }
  const TPoint mid = last->panel->ClientToScreen({last->panel->Width() / 2, last->panel->Height() / 2});
  const TPoint wo = w->ClientToScreen({0, 0});
  EXPECT_EQ(shot.pixel(mid.X - wo.X, mid.Y - wo.Y), Q(clRed)) << "the row's picture in the box";
  c->DropUp(true);
  EXPECT_EQ(c->Tree()->Preview(), nullptr);

  SetGroupComboPreviewFactory(nullptr);
  c->DropDown();
  w = c->GetDropDownWnd();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->PreviewGroupBox()->Height(), 90);
  EXPECT_EQ(w->PreviewForm(), nullptr);
  ASSERT_EQ(w->PreviewGroupBox()->ControlCount(), 1) << "the plain window's picture moved into the box";
  c->DropUp(true);
  SetGroupComboPreviewFactory(old);
}

TEST_F(GroupComboTest, ScreenshotOfTheOpenGroupedComboUnderItsForm) {
  Fill();
  form->SetColor(clBtnFace);
  c->SetSelectedTag(3);  // Mint
  c->DropDown();
  QApplication::processEvents();
  TQuorBaseTreeListComboDropdownWnd* w = c->GetDropDownWnd();
  ASSERT_NE(w, nullptr);
  // The window sits right under the combo and shrank to its rows.
  TPoint below = form->ClientToScreen({10, 31});
  EXPECT_EQ(w->Left(), below.X);
  EXPECT_EQ(w->Top(), below.Y);
  EXPECT_LT(w->Height(), c->DropDownHeight());
  QImage formShot = form->GrabImage();
  QImage drop = w->GrabImage();
  ASSERT_FALSE(drop.isNull());
  QImage shot = formShot.convertToFormat(QImage::Format_RGB32);
  TPoint origin = form->ClientToScreen({0, 0});
  {
    QPainter p(&shot);
    p.drawImage(w->Left() - origin.X, w->Top() - origin.Y, drop);
  }
  if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS")) {
    std::filesystem::create_directories(dir);
    shot.save(QString::fromStdString(std::string(dir) + "/grouped_combo_open.png"));
  }
  TQuorTreeListview* t = c->Tree();
  auto at = [&](TTreeListItemBase* i, int x) {
    TRect r = t->ItemDisplayRect(i, drBounds);
    return drop.pixel(t->Left() + x, t->Top() + r.Top + r.Height() / 2);
  };
  // The selected row in the highlight colour across the row; a plain row in the window colour.
  TRect rm = t->ItemDisplayRect(Row("Mint"), drBounds);
  ASSERT_GT(rm.Height(), 0);
  EXPECT_EQ(at(Row("Mint"), t->Width() - 12), Q(clHighlight));
  EXPECT_EQ(at(Row("Moss"), t->Width() - 12), Q(clWindow));
  // Group rows draw text: more than one colour on the header row.
  std::set<QRgb> head;
  TRect rg = t->ItemDisplayRect(Row("Greens"), drBounds);
  for (int x = 0; x < t->Width(); ++x) head.insert(drop.pixel(t->Left() + x, t->Top() + rg.Top + rg.Height() / 2));
  EXPECT_GT(head.size(), 1u);
  // The form around it keeps its own colour; the combo's edit shows the text.
  EXPECT_EQ(shot.pixel(300, 250), Q(clBtnFace));
  EXPECT_EQ(c->Text(), "Mint");
  c->DropUp(true);
}

// The tree's own word filter: a group's caption counts for the group, the tree's visibility
// handler and extra filters decide as they do in the tree.
TEST_F(GroupComboTest, FilteringIsTheTreesWordFilterWithItsHandlers) {
  Fill();
  c->SetFilterList(true);
  Type("greens");
  EXPECT_TRUE(Row("Greens")->Visible());
  EXPECT_FALSE(Row("Reds")->Visible());
  EXPECT_EQ(VisibleLeaves(), std::set<std::string>{}) << "the group matches, its rows do not";
  EXPECT_EQ(c->Selected(), nullptr);
  c->DropUp(true);

  c->Items()->OnFilterItemVisible = [](TObject*, TTreeListItemBase* i, bool& Visible) { Visible = i->Tag() == 4; };
  c->Edit()->SetText("");
  Type("x");
  EXPECT_EQ(VisibleLeaves(), std::set<std::string>{"Olive"});
  EXPECT_TRUE(Row("Greens")->Expanded()) << "shown for its row, so opened";
  EXPECT_EQ(Caption(c->Selected()), "Olive");
  c->DropUp(true);
  c->Items()->OnFilterItemVisible = nullptr;

  c->Items()->ExtraFilterAdd([](TObject*, TTreeListItemBase* i, bool& Visible) {
    if (i->Caption() == "Moss") Visible = false;
  }, this);
  c->Edit()->SetText("");
  Type("o");
  EXPECT_EQ(VisibleLeaves(), (std::set<std::string>{"Rose", "Olive"}));
  c->DropUp(true);
  c->Items()->ExtraFilterRemove(this);
}

// The preview window a later layer installs holds the panel the tree shows its rows in: the
// selection reaches it after the tree's preview interval, and a row that shows nothing hides it.
TEST_F(GroupComboTest, PreviewFollowsTheSelectionWithTheTreesTiming) {
  struct FakePanel : IListViewPreview {
    std::vector<QRgb>* shown = nullptr;
    bool empty = true, allEnts = false;
    bool GetUseThread() const override { return false; }
    bool Empty() const override { return empty; }
    void SetShowAllEnts(bool Value) override { allEnts = Value; }
    void SetNoPreview() override { empty = true; }
    void SetPicture(const TBitmap& b) override {
      shown->push_back(b.ToImage().pixel(2, 2));
      empty = false;
    }
  };
  struct FakeWindow : IGroupComboPreviewWindow {
    std::unique_ptr<TForm> window = std::make_unique<TForm>(nullptr);
    FakePanel panel;
    TForm* Form() override { return window.get(); }
    IListViewPreview* Panel() override { return &panel; }
    void ShowNoActivate() override { window->Show(); }
  };
  std::vector<QRgb> shown;
  FakeWindow* made = nullptr;
  TGroupComboPreviewFactory old = SetGroupComboPreviewFactory([&]() -> std::unique_ptr<IGroupComboPreviewWindow> {
    auto f = std::make_unique<FakeWindow>();
    f->panel.shown = &shown;
    made = f.get();
    return f;
  });
  Fill();
  c->SetPreviewWidth(40);
  c->SetPreviewHeight(30);
  c->OnNeedPreview = [](TObject*, TTreeListItemBase* i, IListViewPreview* p, bool& handled) {
    if (i->Caption() != "Ruby") return;
    TBitmap b(10, 10);
    b.Canvas().Brush().Color = clRed;
    b.Canvas().FillRect(Rect(0, 0, 10, 10));
    p->SetPicture(b);
    handled = true;
  };
  c->SetAutoPreview(true);
  c->SetSelected(Row("Ruby"));
  c->DropDown();
  TQuorBaseTreeListComboDropdownWnd* w = c->GetDropDownWnd();
  ASSERT_NE(w, nullptr);
  ASSERT_NE(made, nullptr);
  ASSERT_NE(w->PreviewForm(), nullptr);
  EXPECT_EQ(w->PreviewForm()->Width(), 40);
  EXPECT_EQ(w->PreviewForm()->Height(), 30);
  EXPECT_TRUE(made->panel.allEnts);
  EXPECT_EQ(c->Tree()->Preview(), &made->panel);
  EXPECT_TRUE(shown.empty()) << "the preview interval runs first";
  EXPECT_FALSE(w->PreviewForm()->Visible());
  ASSERT_TRUE(c->Tree()->PreviewTimer()->Enabled());
  c->Tree()->PreviewTimerFired();
  EXPECT_EQ(shown, std::vector<QRgb>{qRgb(255, 0, 0)});
  EXPECT_TRUE(w->PreviewForm()->Visible());
  Key(Qt::Key_Down);
  EXPECT_EQ(Caption(c->Selected()), "Rose");
  c->Tree()->PreviewTimerFired();
  EXPECT_FALSE(w->PreviewForm()->Visible()) << "Rose draws nothing";
  EXPECT_EQ(shown.size(), 1u);
  // Switched off, the form stays hidden for a row with a picture; switched on, it follows again.
  c->SetAutoPreview(false);
  Key(Qt::Key_Up);
  EXPECT_EQ(Caption(c->Selected()), "Ruby");
  c->Tree()->PreviewTimerFired();
  EXPECT_FALSE(w->PreviewForm()->Visible());
  EXPECT_EQ(c->Tree()->Preview(), nullptr);
  c->SetAutoPreview(true);
  c->Tree()->PreviewTimerFired();
  EXPECT_TRUE(w->PreviewForm()->Visible());
  EXPECT_EQ(shown.size(), 2u);
  c->DropUp(true);
  EXPECT_EQ(c->Tree()->Preview(), nullptr) << "the panel went with the window";
  SetGroupComboPreviewFactory(old);
}

// A preview of the form's own that is freed while set: the combo forgets it and the next
// drop-down does not hand it to the tree.
TEST_F(GroupComboTest, FreedOutsidePreviewIsForgotten) {
  Fill();
  auto* outside = new PanelPreview(form.get());
  c->SetPreview(outside);
  c->DropDown();
  EXPECT_EQ(c->Tree()->Preview(), outside);
  c->DropUp(true);
  delete outside;
  EXPECT_EQ(c->Preview(), nullptr);
  c->DropDown();
  ASSERT_TRUE(c->DroppedDown());
  EXPECT_EQ(c->Tree()->Preview(), nullptr);
  c->DropUp(true);
}

// Writes the chosen row's text itself, as the surface-colour combos do: the change that follows
// reaches the change handler while the combo still holds the row.
class TOwnTextCombo : public TQuorBaseGroupListCombo {
 public:
  using TQuorBaseGroupListCombo::TQuorBaseGroupListCombo;

 protected:
  void DoUpdateText() override { SetText(Selected() ? Selected()->Caption() + " *" : ""); }
};

// A change handler that reloads the rows while the combo is choosing one (a key, typing, a
// stored value): the combo does not touch the row it held afterwards.
TEST_F(GroupComboTest, ChangeHandlerThatReloadsTheRowsWhileOneIsBeingChosen) {
  delete c;
  c = new TOwnTextCombo(form.get());
  c->SetParent(form.get());
  c->SetBounds(10, 10, 150, 21);
  c->SetKeyInfoSize(4);
  auto cmp = [](const void* a, const void* b) { return std::memcmp(a, b, 4); };
  bool reload = false;
  c->OnChange = [&](TObject*) {
    const std::string t = c->Text();
    if (!reload || t.size() < 2 || t.substr(t.size() - 2) != " *") return;
    reload = false;
    c->Clear();
    Fill();
  };
  struct Case {
    const char* name;
    std::function<void()> choose;
  };
  const Case cases[] = {
      {"Down", [&] { Key(Qt::Key_Down); }},
      {"typing", [&] { Type("n"); }},
      {"stored value", [&] {
         int32_t key = 1005;
         EXPECT_EQ(c->SelectOrAddTemporary("Navy", &key, cmp, nullptr), nullptr) << "its row is gone";
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c->Clear();
    Fill();
    reload = true;
    k.choose();
    EXPECT_FALSE(reload) << "the handler ran";
    EXPECT_EQ(c->Selected(), nullptr);
    EXPECT_EQ(c->Items()->Count(), 3);
    c->DropUp(true);
  }
  // Afterwards the combo chooses as before.
  c->SetSelectedTag(5);
  EXPECT_EQ(c->Text(), "Navy *");
}

// The drop-down's open and close handlers reload the rows (the selected row goes with them):
// the combo writes no text from the freed row, and goes on with the new rows.
TEST_F(GroupComboTest, DropDownOpenAndCloseHandlersThatReloadTheRows) {
  struct Case {
    const char* name;
    bool onOpen;
    int closeKey;
  };
  const Case cases[] = {
      {"open reloads, Enter closes", true, Qt::Key_Return},
      {"close reloads, Esc closes", false, Qt::Key_Escape},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c->SetKeyInfoSize(4);
    c->SetFilterList(true);
    c->SetStyle(csDropDownList);
    Fill();
    c->SetSelected(Row("Mint"));
    ASSERT_EQ(c->Text(), "Mint");
    int reloads = 0;
    auto reload = [&](TObject*) {
      ++reloads;
      c->Clear();
      Fill();
    };
    c->OnDropDown = k.onOpen ? TNotifyEvent(reload) : TNotifyEvent();
    c->OnDropUp = k.onOpen ? TNotifyEvent() : TNotifyEvent(reload);
    c->Edit()->SetFocus();
    c->DropDown();
    ASSERT_TRUE(c->DroppedDown());
    QApplication::processEvents();
    // The keys go to the open tree: Enter takes the row chosen with Down, Esc aborts.
    if (k.closeKey == Qt::Key_Return) {
      QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
      QApplication::sendEvent(c->Tree()->Handle(), &down);
    }
    QKeyEvent press(QEvent::KeyPress, k.closeKey, Qt::NoModifier);
    QApplication::sendEvent(c->Tree()->Handle(), &press);
    WaitFor([&] { return !c->DroppedDown(); });
    EXPECT_FALSE(c->DroppedDown());
    EXPECT_EQ(reloads, 1);
    if (TTreeListItemBase* s = c->Selected()) {
      EXPECT_EQ(c->Text(), s->Caption());
    }
    c->OnDropDown = nullptr;
    c->OnDropUp = nullptr;
    c->SetSelected(Row("Navy"));
    EXPECT_EQ(c->Text(), "Navy");
    c->Clear();
  }
}

// The preview calls of the combo (opening on the selected row, a key that moves to the next
// row, the preview timer) with a preview handler that reloads the rows: the row asked about
// is gone when the handler returns.
TEST_F(GroupComboTest, PreviewHandlersThatReloadTheRows) {
  enum class Drive { OpenWithDown, DownInTheOpenList, PreviewTimer };
  struct Case {
    const char* name;
    unsigned interval;
    Drive drive;
  };
  const Case cases[] = {
      {"opening with Down", 0, Drive::OpenWithDown},
      {"Down in the open list", 0, Drive::DownInTheOpenList},
      {"the preview timer", 50, Drive::PreviewTimer},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fill();
    c->SetSelected(Row("Ruby"));
    c->Tree()->SetPreviewInterval(k.interval);
    c->SetAutoPreview(true);
    int reloads = 0;
    std::vector<std::string> asked;
    c->OnNeedPreview = [&](TObject*, TTreeListItemBase* i, IListViewPreview*, bool& handled) {
      asked.push_back(i->Caption());
      if (reloads++ > 0) return;
      c->Clear();
      Fill();
      handled = true;
    };
    c->Edit()->SetFocus();
    if (k.drive != Drive::OpenWithDown) c->DropDown();
    Key(Qt::Key_Down);
    if (k.drive == Drive::PreviewTimer) c->Tree()->PreviewTimerFired();
    QApplication::processEvents();
    EXPECT_GE(reloads, 1);
    if (TTreeListItemBase* s = c->Selected()) {
      EXPECT_EQ(c->Text(), s->Caption());
    }
    Key(Qt::Key_Down);
    c->Tree()->PreviewTimerFired();
    c->DropUp(true);
    c->OnNeedPreview = nullptr;
    c->SetAutoPreview(false);
    c->SetSelected(Row("Navy"));
    EXPECT_EQ(c->Text(), "Navy");
    c->Clear();
  }
}

}  // namespace
}  // namespace quor::test
