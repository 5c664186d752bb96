/*
 * Drives real form controls (edits, check boxes, a bit button, a memo and a form wrapper) and
 * checks what they store, report and draw. Most tests build a small form, set properties or send
 * Qt events, then read the control back. The Update methods carry values between a control and a
 * program variable, with the direction given by ud_get, ud_set or ud_clear. Painting is checked by
 * grabbing the widget into an image and comparing pixels. Language, style services and screen are
 * state outside the single control, so tests that change the language or the style put it back at
 * the end.
 */
#include "forms/WinEdits.h"

#include <QCoreApplication>
#include <cstdlib>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include "FormsTestSupport.h"
#include "base/Basics.Colors.h"
#include "base/Basics.Languages.h"
#include "base/TextRoutines.h"
#include "platform/ui/Themes.h"

namespace quor {
namespace {

using WinEditsTest = test::FormsTest;

// A form with one edit at a known place: left 120, top 20, width 150, height 21. The title and
// extension tests compute their expected positions from these numbers. The edit gets the form as
// owner, so no test deletes it.
struct EditForm {
  TForm form{nullptr};
  TQuorWinEdit* edit;
  EditForm() {
    form.SetBounds(0, 0, 400, 200);
    edit = new TQuorWinEdit(&form);
    edit->SetParent(&form);
    edit->SetBounds(120, 20, 150, 21);
  }
};

// With utf8 set the limit counts bytes, and a character that would cross it is dropped whole. For
// "aa€€" and limit 5, two bytes plus three fill it and the second € goes; for "a€" and limit 2
// only "a" fits. Without utf8, six ä pass a limit of 10 although they take 12 bytes.
TEST_F(WinEditsTest, LengthLimitCountsUtf8BytesAndNeverCutsACharacter) {
  struct Case {
    int maxLength;
    bool utf8;
    std::string typed;
    std::string kept;
  };
  const Case cases[] = {
      {10, true, "ääääää", "ääääää" /* 12 bytes */ },
      {5, true, "aa€€", "aa€"},
      {4, true, "a€", "a€"},
      {3, true, "€", "€"},
      {2, true, "a€", "a"},
      {10, false, "ääääää", "ääääää"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i++);
    EditForm f;
    f.form.Show();
    // The focus is part of the setup: the limit is applied to text set while the edit has the
    // focus, whereas the next test shows an unfocused edit keeping its text.
    f.edit->SetFocus();
    ASSERT_TRUE(f.edit->Focused());
    f.edit->SetMaxLength(c.maxLength);
    f.edit->Setutf8(c.utf8);
    f.edit->SetText(c.typed);
    std::string expected = c.kept;
    // The first row lists the whole 12-byte input, so its real expectation is set here: five ä of
    // two bytes each fill the 10 bytes exactly.
    if (c.utf8 && c.maxLength == 10) expected = "äääää";
    EXPECT_EQ(f.edit->Text(), expected);
    if (c.utf8) {
      EXPECT_LE(Utf8ByteLength(f.edit->Text()), static_cast<size_t>(c.maxLength));
    }
  }
}

TEST_F(WinEditsTest, LimitOnlyWhileTheUserTypes) {
  EditForm f;
  f.edit->SetMaxLength(4);
  int changes = 0;
  // The counter also guards against a second, corrected write: one assignment must give exactly
  // one change event.
  f.edit->OnChange = [&](TObject*) { ++changes; };
  f.edit->SetText("ääää");  // not focused: a program value stays
  EXPECT_EQ(f.edit->Text(), "ääää");
  EXPECT_EQ(changes, 1);
}

// A primary edit writes its text to the variable under ud_get only in dsInsert and dsCopy; in
// dsEdit and dsNone the variable keeps "old". The other directions are not held back by dsEdit:
// ud_clear empties the variable and ud_set loads the edit.
TEST_F(WinEditsTest, PrimaryEditBindsOnlyWhenInsertingOrCopying) {
  struct Primary : TQuorWinEdit {
    using TQuorWinEdit::TQuorWinEdit;
    bool IsPrimary() override { return true; }
  };
  TForm form(nullptr);
  auto* edit = new Primary(&form);
  edit->SetParent(&form);
  edit->SetText("K-100");
  struct Case {
    tUpdateDir dir;
    TDialogState state;
    std::string after;
  };
  const Case cases[] = {
      {ud_get, dsEdit, "old"},   {ud_get, dsNone, "old"},  {ud_get, dsInsert, "K-100"},
      {ud_get, dsCopy, "K-100"}, {ud_clear, dsEdit, ""},
  };
  for (const Case& c : cases) {
    // Set again for each row, so that a row does not depend on what the one before did to the
    // edit.
    edit->SetText("K-100");
    std::string v = "old";
    edit->UpdateVarStr(v, c.dir, c.state);
    EXPECT_EQ(v, c.after);
  }
  std::string v = "NEU";
  edit->UpdateVarStr(v, ud_set, dsEdit);
  EXPECT_EQ(edit->Text(), "NEU");
  // UpdateString hands its result back instead of writing through a reference. The edit holds
  // "NEU" here, but as a primary edit in dsEdit it returns the "x" passed in.
  EXPECT_EQ(edit->UpdateString("x", ud_get, dsEdit), "x");
}

TEST_F(WinEditsTest, ByteStringBindingDecodesAndCuts) {
  EditForm f;
  std::string s = "Gr\x81n";  // OEM 0x81 is ü
  f.edit->UpdateVarUTF8SS(s, 10, ud_set, true);
  EXPECT_EQ(f.edit->Text(), "Grün");
  f.edit->SetText("Grünfläche");
  std::string out;
  // The limit of 6 counts bytes of the UTF-8 result: G and r take one each, ü two, n and f one
  // each, so the text ends after "Grünf".
  f.edit->UpdateVarUTF8SS(out, 6, ud_get, true);
  EXPECT_EQ(out, std::string("Gr\xC3\xBCn") + "f");
  std::string key;
  f.edit->UpdateVarKey(key, 16, ud_get);
  EXPECT_FALSE(f.edit->utf8());
  // The key comes out with one OEM byte per character, ten here, and so fits the 16. The literal
  // is split after \x84 because the c that follows would otherwise be read as a further hex digit.
  EXPECT_EQ(key, "Gr\x81nfl\x84" "che");
}

TEST_F(WinEditsTest, ValidityAndNextField) {
  EditForm f;
  f.edit->SetNotValidMessage(false);
  f.edit->SetNeedEdit(true);
  // Blanks alone count as no value when one is needed, while " a " passes with its blanks.
  f.edit->SetText("   ");
  EXPECT_FALSE(f.edit->Valid());
  EXPECT_EQ(f.edit->NotValidText(), "Es muß ein Wert eingegeben werden!");
  f.edit->SetText(" a ");
  EXPECT_TRUE(f.edit->Valid());
  f.edit->SetText("");
  // A disabled edit is valid even when it is empty and a value is needed, since the user could not
  // enter one.
  f.edit->SetEnabled(false);
  EXPECT_TRUE(f.edit->Valid());
  EXPECT_TRUE(f.edit->FocusCanInNextField());  // NoValueExit
}

TEST_F(WinEditsTest, TitleAndExtensionLabelsFollowTheEdit) {
  EditForm f;
  f.edit->SetTitle("Breite");
  f.edit->SetExtension("mm");
  TQuorWinTitleLabel* title = f.edit->TitleLabel();
  TQuorWinLabel* ext = f.edit->ExtensionLabel();
  ASSERT_TRUE(title && ext);
  // The title stands 96 to the left of the edit, so at 24. The extension starts 5 behind the right
  // edge, at 275, and the title is centred on the edit's height. Moving the edit to 140 must take
  // the title along to 44.
  EXPECT_EQ(title->Left(), 120 - 96);
  EXPECT_EQ(ext->Left(), 120 + 150 + 5);
  EXPECT_EQ(title->Top(), 20 + 21 / 2 - title->Height() / 2);
  f.edit->SetLeft(140);
  EXPECT_EQ(title->Left(), 140 - 96);
  f.edit->SetAutoTitleDist(true);
  EXPECT_EQ(f.edit->TitleDist(), title->Width() + 5);
  // The needed width runs from the edit's left edge to the end of the extension label, so it
  // covers the edit's 150, the gap of 5 and the label itself. The title on the left is not part of
  // it.
  EXPECT_EQ(f.edit->Perform(QM_NEEDEDWIDTH), ext->Left() + ext->Width() - f.edit->Left());
  f.edit->SetEnabled(false);
  EXPECT_FALSE(title->Enabled());
  EXPECT_FALSE(ext->Enabled());
  EXPECT_EQ(f.edit->Color(), clBtnFace);
  f.edit->SetEnabled(true);
  f.edit->SetReadOnly(true);
  EXPECT_EQ(f.edit->Color(), clBtnFace);
  // Read-only turns the edit grey just as disabling does, but this switch gives the window colour
  // back while the edit stays read-only.
  f.edit->SetShowReadonlyGray(false);
  EXPECT_EQ(f.edit->Color(), clWindow);
  f.edit->SetVisible(false);
  EXPECT_FALSE(title->Visible());

  // A fresh form without a title: the automatic distance is then 0, not the bare gap of 5.
  EditForm g;
  g.edit->SetAutoTitleDist(true);
  EXPECT_EQ(g.edit->TitleDist(), 0);
}

TEST_F(WinEditsTest, CheckBoxBitBinding) {
  TForm form(nullptr);
  auto* box = new TQuorWinCheckbox(&form);
  box->SetParent(&form);
  struct Case {
    bool checked;
    uint8_t v, bit, after;
  };
  // The second number is a mask, not a bit index. A value holding only part of it counts as not
  // set, so unchecked leaves 1 with mask 3 alone, while 7 loses both bits and becomes 4. Checked
  // sets the whole mask: 0 becomes 3, and 4 with mask 1 becomes 5.
  const Case cases[] = {{false, 1, 3, 1}, {false, 7, 3, 4}, {true, 0, 3, 3}, {true, 4, 1, 5}};
  for (const Case& c : cases) {
    box->SetChecked(c.checked);
    uint8_t v = c.v;
    box->UpdateVar(v, c.bit, ud_get);
    EXPECT_EQ(v, c.after);
    EXPECT_EQ(box->UpdateBitValue(c.v, c.bit, ud_get), c.after);
  }
  uint8_t v = 6;
  box->UpdateVar(v, 2, ud_set);
  EXPECT_TRUE(box->Checked());
  // Clearing sets the whole variable to 0, not just the masked bit, which would have left 4, and
  // it unticks the box as well.
  box->UpdateVar(v, 2, ud_clear);
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(box->Checked());
  // Multi-selection with different values: grey leaves the variable alone.
  IMultiSelectComponent* multi = box;
  multi->SetDifferentValuesMode(true);
  EXPECT_EQ(multi->GetValueText(), "2");
  EXPECT_EQ(multi->GetParentControl(), &form);
  v = 9;
  box->UpdateVar(v, 1, ud_get);
  EXPECT_EQ(v, 9);
  bool b = true;
  // SetChecked ends the grey state, so the box writes to its variable again. With true as second
  // argument the meaning is turned round: a ticked box stores false.
  box->SetChecked(true);
  box->UpdateVar(b, true, ud_get);
  EXPECT_FALSE(b);
  EXPECT_FALSE(box->UpdateBooleanInverse(false, ud_get));
}

// A form with one check box, 200 wide and 25 high. The form's unusual colour lets the paint test
// tell where the background shows through, and the click tests count their positions from the
// box's width.
struct CheckForm {
  TForm form{nullptr};
  TQuorWinCheckbox* box;
  explicit CheckForm(const std::string& Caption = "Option") {
    form.SetBounds(0, 0, 300, 100);
    form.SetColor(RGB(200, 220, 240));
    box = new TQuorWinCheckbox(&form);
    box->SetParent(&form);
    box->SetBounds(10, 10, 200, 25);
    box->SetCaption(Caption);
  }
  // A press and release of the left button at X in the middle of the box's height.
  void ClickAt(int X) {
    QWidget* w = box->Handle();
    QPointF p(X, box->Height() / 2);
    QMouseEvent down(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &down);
    // The release names the left button as its cause but reports no button as still held, which is
    // how Qt describes the last button going up.
    QMouseEvent up(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &up);
  }
  QImage Grab() { return box->Handle()->grab().toImage(); }
};

// Rebuilds the pixel through RGB, which drops Qt's alpha and gives a value that compares directly
// with TColor constants.
TColor PixelAt(const QImage& Image, int X, int Y) {
  QRgb p = Image.pixel(X, Y);
  return RGB(qRed(p), qGreen(p), qBlue(p));
}

TEST_F(WinEditsTest, CheckBoxTakesClicksOnlyOnTheBoxAndItsCaption) {
  struct Case {
    bool styled;
    TAlignment alignment;
    bool wordWrap;
    bool rightToLeft;
    int x;  // < 0: counted from the right edge
    bool toggles;
  };
  // The box is 200 wide and the caption short, so 190 lies beyond the text and misses. It hits
  // when taLeftJustify moves the glyph to the right end, or with word wrap. In a right-to-left
  // language the glyph is on the right, so -5, that is 195, hits and 5 misses.
  const Case cases[] = {
      {true, taRightJustify, false, false, 5, true},
      {true, taRightJustify, false, false, 190, false},
      {true, taLeftJustify, false, false, 190, true},
      {true, taRightJustify, true, false, 190, true},
      {true, taRightJustify, false, true, -5, true},
      {true, taRightJustify, false, true, 5, false},
      {false, taRightJustify, false, false, 5, true},
      {false, taRightJustify, false, false, 190, false},
  };
  tLanguageEnum oldLanguage = ProgramLanguage;
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i++);
    SetStyleServicesEnabled(c.styled);
    ProgramLanguage = c.rightToLeft ? lg_Hebraeisch : lg_Deutsch;
    CheckForm f;
    f.box->SetAlignment(c.alignment);
    f.box->SetWordWrap(c.wordWrap);
    f.form.Show();
    EXPECT_EQ(f.box->OwnPainted(), c.styled);
    int clicks = 0;
    f.box->OnClick = [&](TObject*) { ++clicks; };
    // Starting from grey separates the outcomes: a hit leaves the box checked, while a miss leaves
    // it grey, which Checked reports as false.
    f.box->SetState(cbGrayed);
    f.ClickAt(c.x < 0 ? f.box->Width() + c.x : c.x);
    EXPECT_EQ(f.box->Checked(), c.toggles);
    EXPECT_EQ(clicks, c.toggles ? 1 : 0);
    // A click goes through the control's Click: the grey state ends.
    EXPECT_EQ(f.box->State() == cbGrayed, !c.toggles);
    if (c.styled && !c.toggles) {
      EXPECT_FALSE(f.box->Focused());
    }
  }
  // Both settings are global and would otherwise carry over into later tests.
  ProgramLanguage = oldLanguage;
  SetStyleServicesEnabled(true);
}

TEST_F(WinEditsTest, CheckBoxPaintsItselfUnderThe2016Style) {
  CheckForm f;
  f.form.Show();
  ASSERT_TRUE(f.box->OwnPainted());
  TRect box = f.box->BoxRect();
  TRect text = f.box->TextRect();
  EXPECT_EQ(box.Left, 0);
  EXPECT_EQ(box.Width(), CheckBoxGlyphSize().X);
  EXPECT_EQ(box.Height(), 25);
  EXPECT_EQ(text.Left, box.Right + 3);
  EXPECT_EQ(text.Top, (25 - text.Height()) / 2);

  QImage unticked = f.Grab();
  ASSERT_EQ(unticked.size(), QSize(200, 25));
  // Beside the caption the parent's colour shows.
  EXPECT_EQ(PixelAt(unticked, 195, 2), RGB(200, 220, 240));
  auto region = [](const QImage& Image, const TRect& R) { return Image.copy(R.Left, R.Top, R.Width(), R.Height()); };
  // More than one colour in an area shows that something was drawn there, without tying the test
  // to exact glyph or font pixels.
  EXPECT_GT(test::DistinctColors(region(unticked, box)), 1);
  EXPECT_GT(test::DistinctColors(region(unticked, text)), 1);
  f.box->SetChecked(true);
  QImage ticked = f.Grab();
  EXPECT_NE(region(ticked, box), region(unticked, box));
  f.box->SetState(cbGrayed);
  EXPECT_NE(region(f.Grab(), box), region(ticked, box));

  // The box at the right end with taLeftJustify.
  f.box->SetState(cbUnchecked);
  f.box->SetAlignment(taLeftJustify);
  EXPECT_EQ(f.box->BoxRect().Right, 200);
  EXPECT_EQ(f.box->TextRect().Left, 0);
  f.box->SetAlignment(taRightJustify);

  // Mouse states: hot inside, pressed with the button down, normal when disabled.
  EXPECT_EQ(f.box->MouseState(), cbmNormal);
  f.box->Perform(CM_MOUSEENTER);
  EXPECT_EQ(f.box->MouseState(), cbmHot);
  f.box->MouseDown(mbLeft, 0, 5, 5);
  EXPECT_EQ(f.box->MouseState(), cbmPressed);
  f.box->MouseUp(mbLeft, 0, 5, 5);
  EXPECT_TRUE(f.box->Checked());
  EXPECT_EQ(f.box->MouseState(), cbmHot);
  f.box->Perform(CM_MOUSELEAVE);
  EXPECT_EQ(f.box->MouseState(), cbmNormal);
  // The mouse enters again first, so that the disabled box has a hot state to suppress.
  f.box->Perform(CM_MOUSEENTER);
  f.box->SetEnabled(false);
  EXPECT_EQ(f.box->MouseState(), cbmNormal);
  f.box->SetEnabled(true);

  // The focus: a dotted rectangle in the font colour one pixel around the caption.
  f.box->SetFocus();
  ASSERT_TRUE(f.box->Focused());
  f.box->Font().SetColor(clBlack);
  QImage focused = f.Grab();
  if (const char* dir = std::getenv("QUOR_SCREENSHOT_DIR")) focused.save(QString(dir) + "/check-box.png");
  // Read again because the alignment and the font were touched since the first reading. The dots
  // must alternate: the pixels at -1 and +1 are black and the one between them is not.
  text = f.box->TextRect();
  EXPECT_EQ(PixelAt(focused, text.Left - 1, text.Top - 1), clBlack);
  EXPECT_NE(PixelAt(focused, text.Left, text.Top - 1), clBlack);
  EXPECT_EQ(PixelAt(focused, text.Left + 1, text.Top - 1), clBlack);
}

TEST_F(WinEditsTest, CheckBoxSpaceKeyTogglesOnRelease) {
  CheckForm f;
  f.form.Show();
  f.box->SetFocus();
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
  QCoreApplication::sendEvent(f.box->Handle(), &down);
  // The press alone only shows the pressed state; the tick must not change before the key comes
  // up.
  EXPECT_FALSE(f.box->Checked());
  EXPECT_EQ(f.box->MouseState(), cbmPressed);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
  QCoreApplication::sendEvent(f.box->Handle(), &up);
  EXPECT_TRUE(f.box->Checked());
}

TEST_F(WinEditsTest, EditBevelsAndColoursAreDrawn) {
  struct Case {
    bool small;
    bool loaded;  // Loaded adopts the 2016 border style
    bool readOnly;
    TColor left, top, right, bottom, inside;
  };
  // The first row expects a sunken edge, dark at left and top and light at right and bottom. The
  // loaded rows expect the same shadow colour on the four sides, and read-only changes only the
  // inside.
  const Case cases[] = {
      {true, false, false, clBtnShadow, clBtnShadow, clBtnHighlight, clBtnHighlight, clWindow},
      {false, true, false, clBtnShadow, clBtnShadow, clBtnShadow, clBtnShadow, clWindow},
      {false, true, true, clBtnShadow, clBtnShadow, clBtnShadow, clBtnShadow, clBtnFace},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i++);
    TForm form(nullptr);
    form.SetBounds(0, 0, 300, 100);
    TQuorWinEdit* edit = c.small ? new TQuorEdit(&form) : new TQuorWinEdit(&form);
    edit->SetParent(&form);
    edit->SetBounds(10, 10, 120, 21);
    if (c.loaded) {
      edit->BeginLoading();
      edit->EndLoading();
      EXPECT_EQ(edit->BevelKind(), TBevelKind::bkFlat);
      EXPECT_FALSE(edit->Border());
    }
    edit->SetReadOnly(c.readOnly);
    form.Show();
    QImage img = edit->Handle()->grab().toImage();
    int w = img.width(), h = img.height();
    EXPECT_EQ(PixelAt(img, 0, h / 2), ColorToRGB(c.left));
    EXPECT_EQ(PixelAt(img, w / 2, 0), ColorToRGB(c.top));
    EXPECT_EQ(PixelAt(img, w - 1, h / 2), ColorToRGB(c.right));
    EXPECT_EQ(PixelAt(img, w / 2, h - 1), ColorToRGB(c.bottom));
    // Four pixels from the right edge is inside the border, and the edit has no text that could
    // cover the background there.
    EXPECT_EQ(PixelAt(img, w - 4, h / 2), ColorToRGB(c.inside));
  }
}

TEST_F(WinEditsTest, ScalingKeepsTheFontToTheScreenAndScalesTheTitleDistance) {
  EditForm f;
  f.edit->SetTitle("Breite");
  f.edit->SetParentFont(false);
  f.edit->Font().SetSize(10);
  int height = f.edit->Font().Height();
  f.form.ScaleBy(2, 1);
  EXPECT_EQ(f.edit->TitleDist(), 192);
  EXPECT_EQ(f.edit->Left(), 240);
  EXPECT_EQ(f.edit->TitleLabel()->Left(), 240 - 192);
  // At 96 pixels per inch the own font keeps its height; the platform would have doubled it.
  EXPECT_EQ(f.edit->Font().Height(), height);

  screen = test::UseFixedScreen(1920, 1080, 120);
  EditForm g;
  g.edit->SetParentFont(false);
  g.edit->Font().SetSize(10);
  TFont expected;
  // Worked out before ScaleBy, while the font still has its old height. Size 10 grown by 5/4 is
  // 12.5, which reads back as 13 after the height was rounded to whole pixels.
  expected.SetHeight(MulDiv(g.edit->Font().Height(), 120, 96));
  g.edit->ScaleBy(5, 4);
  EXPECT_EQ(g.edit->Font().Size(), expected.Size());
  EXPECT_EQ(g.edit->Font().Size(), 13);
}

TEST_F(WinEditsTest, BitButtonHotKeyShortCutAndPopupPlace) {
  TForm form(nullptr);
  auto* btn = new TQuorWinBitBtn(&form);
  btn->BeginLoading();
  btn->SetCaption("Speichern~S");
  btn->EndLoading();
  EXPECT_EQ(btn->Caption(), "Speichern");
  EXPECT_EQ(btn->Hotkey(), "S");
  struct Case {
    std::string caption;
    char32_t key;
  };
  // The character after & is taken with its case kept, so "Sch&ließen" gives a small l. Without &
  // the first character counts, and an empty caption or a trailing & gives 0.
  for (const Case& c : {Case{"&Öffnen", U'Ö'}, Case{"Datei", U'D'}, Case{"", 0}, Case{"Ende&", 0}, Case{"Sch&ließen", U'l'}})
    EXPECT_EQ(CaptionShortCut(c.caption), c.key) << c.caption;
  btn->SetParent(&form);
  btn->SetBounds(10, 20, 80, 25);
  TPoint base = form.ClientToScreen({10, 20});
  EXPECT_EQ(btn->PopupPoint(pulBottom), (TPoint{base.X, base.Y + 25}));
  EXPECT_EQ(btn->PopupPoint(pulRight), (TPoint{base.X + 80, base.Y}));
  // The bare image only without caption and glyph.
  TImageList images(nullptr, 16, 16);
  images.AddImage(QImage(16, 16, QImage::Format_ARGB32));
  btn->SetImages(&images);
  btn->SetImageIndex(0);
  int index;
  TPoint at;
  EXPECT_FALSE(btn->ImageOnlyPlace(index, at));
  btn->SetCaption("");
  EXPECT_TRUE(btn->ImageOnlyPlace(index, at));
  // The 16 by 16 image is centred in the 80 by 25 button: (80 - 16) / 2 is 32, and (25 - 16) / 2
  // is 4 in whole numbers.
  EXPECT_EQ(at, (TPoint{32, 4}));
  // The image list is a local declared after the form and dies before it, so the button must let
  // go of it first.
  btn->SetImages(nullptr);
}

TEST_F(WinEditsTest, WrapperTakesOverAndHandsBackTheEvents) {
  struct Wrapper : TQuorCustomFormWrapper {
    using TQuorCustomFormWrapper::TQuorCustomFormWrapper;
    TWinControl* primary = nullptr;
    bool IsPrimary(TWinControl* c) override { return c == primary; }
  };
  TForm form(nullptr);
  auto* wrapper = new Wrapper(&form);
  auto* edit = new TQuorWinEdit(&form);
  edit->SetParent(&form);
  auto* box = new TQuorWinCheckbox(&form);
  box->SetParent(&form);
  std::vector<std::string> seen;
  edit->OnChange = [&](TObject*) { seen.push_back("edit own"); };
  box->OnClick = [&](TObject*) { seen.push_back("box own"); };
  wrapper->OnComponentChange = [&](TObject* s) { seen.push_back(s == edit ? "wrapper edit" : "wrapper box"); };
  // The controls' own handlers are set before this, so the wrapper has something to take over. It
  // reports first and then passes the event on; after SetWrapper(nullptr) only the own handler
  // runs.
  edit->SetWrapper(wrapper);
  box->SetWrapper(wrapper);
  edit->SetText("a");
  box->SetChecked(true);
  EXPECT_EQ(seen, (std::vector<std::string>{"wrapper edit", "edit own", "wrapper box", "box own"}));
  EXPECT_FALSE(edit->IsPrimary());
  wrapper->primary = edit;
  EXPECT_TRUE(edit->IsPrimary());
  seen.clear();
  edit->SetWrapper(nullptr);
  edit->SetText("b");
  EXPECT_EQ(seen, (std::vector<std::string>{"edit own"}));
  // Deleting the wrapper while the check box is still attached must clear the box's pointer to it.
  delete wrapper;
  EXPECT_EQ(box->Wrapper(), nullptr);
}

TEST_F(WinEditsTest, MemoKeepsTheEnterKey) {
  TQuorWinMemo memo(nullptr);
  EXPECT_EQ(memo.Perform(QM_KEEPSENTER), 1);
  TQuorWinEdit edit(nullptr);
  EXPECT_EQ(edit.Perform(QM_KEEPSENTER), 0);
}

}  // namespace
}  // namespace quor
