/*
 * The label paints itself on its canvas; the windowed controls create a Qt widget in CreateWidget,
 * push their fields into it in UpdateWidget and take user input back through Qt signals. The
 * signal handlers find the control through the bridged widget's Control pointer, hold it and run
 * its code under SafeCall. The control's own fields and text are kept beside the widget's, so
 * fSyncing and fSettingText mark writes made by the program that must not come back as user input.
 * Keyboard shortcuts arrive as dialog messages in WndProc, where Result = 1 reports them as
 * handled.
 */
#include "platform/ui/StdCtrls.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

#include "platform/ui/Forms.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/StringUtils.h"

namespace quor {

bool IsAccel(uint16_t Key, const std::string& Caption) {
  QString s = ToQ(Caption);
  // Stopping one short of the end means a trailing "&" has no character to mark and is ignored.
  for (qsizetype i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '&') continue;
    // A doubled "&" stands for a literal ampersand, so both are skipped: in "R&&D &Open" the
    // accelerator is O, not D.
    if (s[i + 1] == '&') {
      ++i;
      continue;
    }
    return s[i + 1].toUpper() == QChar(Key).toUpper();
  }
  return false;
}

// ---------------------------------------------------------------- TCustomLabel

TCustomLabel::TCustomLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
  SetBounds(0, 0, 65, 17);
  SetAutoSize(true);
  SetParentColor(true);
}

TCustomLabel::~TCustomLabel() = default;

void TCustomLabel::SetWordWrap(bool Value) {
  if (Value == fWordWrap) return;
  fWordWrap = Value;
  AdjustBounds();
  Invalidate();
}
void TCustomLabel::SetAlignment(TAlignment Value) {
  fAlignment = Value;
  Invalidate();
}
void TCustomLabel::SetLayout(TTextLayout Value) {
  fLayout = Value;
  Invalidate();
}
void TCustomLabel::SetTransparent(bool Value) {
  fTransparent = Value;
  Invalidate();
}
void TCustomLabel::SetShowAccelChar(bool Value) {
  fShowAccelChar = Value;
  AdjustBounds();
  Invalidate();
}
void TCustomLabel::SetFocusControl(TWinControl* Value) {
  // The old control's registration goes first, so that this label is registered only with the
  // control it points to.
  if (fFocusControl) fFocusControl->RemoveFreeNotification(this);
  fFocusControl = Value;
  if (Value) Value->FreeNotification(this);
}

void TCustomLabel::Notification(TComponent* AComponent, TOperation Operation) {
  TGraphicControl::Notification(AComponent, Operation);
  // Without this the label would keep a dangling pointer after the focus control is destroyed.
  if (Operation == opRemove && AComponent == fFocusControl) fFocusControl = nullptr;
}

std::string TCustomLabel::GetLabelText() { return Caption(); }

uint32_t TCustomLabel::DrawFlags() const {
  uint32_t flags = DT_EXPANDTABS;
  if (fWordWrap) flags |= DT_WORDBREAK;
  if (fAlignment == taCenter) flags |= DT_CENTER;
  else if (fAlignment == taRightJustify) flags |= DT_RIGHT;
  if (!fShowAccelChar) flags |= DT_NOPREFIX;
  return flags;
}

void TCustomLabel::DoDrawText(TRect& R, uint32_t Flags) {
  std::string text = GetLabelText();
  // An empty label is measured as one space, so automatic sizing keeps the height of a text line.
  if ((Flags & DT_CALCRECT) && text.empty()) text = " ";
  if (!fShowAccelChar) Flags |= DT_NOPREFIX;
  TCanvas& c = Canvas();
  // The font is assigned anew on each call, so the gray of a disabled draw does not stay on the
  // canvas once the label is enabled again.
  c.Font().Assign(Font());
  if (!Enabled() && !(Flags & DT_CALCRECT)) c.Font().SetColor(clGrayText);
  c.DrawText(text, R, Flags);
}

void TCustomLabel::Paint() {
  TCanvas& c = Canvas();
  if (!fTransparent) {
    c.Brush().Color = Color();
    c.Brush().Style = bsSolid;
    c.FillRect(ClientRect());
  }
  c.Brush().Style = bsClear;
  TRect r = ClientRect();
  uint32_t flags = DrawFlags();
  if (fLayout != tlTop) {
    // Measures in a copy, because DT_CALCRECT overwrites the rectangle. With a client height of 41
    // and text 17 high, dy is 24: centered text starts 12 down, bottom text 24 down.
    TRect calc = r;
    DoDrawText(calc, flags | DT_CALCRECT);
    int dy = r.Height() - calc.Height();
    if (fLayout == tlCenter) dy /= 2;
    r.Top += dy;
  }
  DoDrawText(r, flags);
}

bool TCustomLabel::CanAutoSize(int& NewWidth, int& NewHeight) {
  // A call that arrives while the text is being measured leaves the proposed size as it is, which
  // ends the recursion.
  if (fMeasuring) return true;
  fMeasuring = true;
  // When wrapping, the proposed width is fixed and only the height is the result; otherwise the
  // measurement starts from zero width and yields both.
  TRect r = Rect(0, 0, fWordWrap ? NewWidth : 0, 0);
  DoDrawText(r, DrawFlags() | DT_CALCRECT);
  fMeasuring = false;
  if (!fWordWrap) NewWidth = r.Width();
  NewHeight = r.Height();
  return true;
}

TRect TCustomLabel::TextExtent() {
  TRect r = Rect(0, 0, fWordWrap ? Width() : 0, 0);
  DoDrawText(r, DrawFlags() | DT_CALCRECT);
  return r;
}

void TCustomLabel::AdjustBounds() {
  if (AutoSize()) AdjustSize();
}

void TCustomLabel::WndProc(TMessage& Message) {
  if (Message.Msg == CM_DIALOGCHAR) {
    // If any of these conditions fails, the message goes on to the base class and stays free for
    // another control with the same accelerator.
    if (fFocusControl && Enabled() && fShowAccelChar &&
        IsAccel(static_cast<uint16_t>(Message.WParam), Caption()) && fFocusControl->CanFocus()) {
      fFocusControl->SetFocus();
      Message.Result = 1;
      return;
    }
  }
  TGraphicControl::WndProc(Message);
}

// ---------------------------------------------------------------- TCustomButton

TCustomButton::TCustomButton(TComponent* AOwner) : TButtonControl(AOwner) {
  SetBounds(0, 0, 75, 25);
}

QWidget* TCustomButton::CreateWidget(QWidget* ParentWidget) {
  auto* b = new TBridged<QPushButton>(ParentWidget);
  // With b as the context object the connection ends with the widget. The cast gives null when
  // Control is unset or of another type, and the click is then dropped.
  QObject::connect(b, &QPushButton::clicked, b, [b] {
    if (auto* c = dynamic_cast<TCustomButton*>(b->Control)) {
      // Held before the call because the click handler may try to delete the control whose code is
      // still running.
      THold hold(c, TRoad::Signal);
      SafeCall(c, [c] { c->Click(); });
    }
  });
  return b;
}

void TCustomButton::UpdateWidget() {
  TButtonControl::UpdateWidget();
  if (auto* b = dynamic_cast<QPushButton*>(Widget())) {
    b->setText(ToQ(Caption()));
    b->setDefault(fDefault);
  }
}

void TCustomButton::SetDefault(bool Value) {
  fDefault = Value;
  UpdateWidget();
}

void TCustomButton::Click() {
  // OnClick may destroy the button or its form, so both tokens are taken before the handler runs
  // and no member is read until they are checked.
  auto alive = AliveToken();
  TCustomForm* form = GetParentForm(this);
  auto formAlive = form ? form->AliveToken() : std::weak_ptr<void>();
  TButtonControl::Click();
  // Without a form, formAlive is an empty weak_ptr and counts as expired, so such a button returns
  // here too.
  if (alive.expired() || formAlive.expired()) return;
  if (form && fModalResult != mrNone) form->SetModalResult(fModalResult);
}

void TCustomButton::WndProc(TMessage& Message) {
  if (Message.Msg == CM_DIALOGKEY && Enabled() && Visible()) {
    // A focused button answers Return even when it is not the default one.
    bool hit = (Message.WParam == VK_ESCAPE && fCancel) ||
               (Message.WParam == VK_RETURN && (fDefault || Focused()));
    if (hit) {
      Message.Result = 1;
      Click();
      return;
    }
  }
  if (Message.Msg == CM_DIALOGCHAR && Enabled() && Visible() &&
      IsAccel(static_cast<uint16_t>(Message.WParam), Caption())) {
    Message.Result = 1;
    Click();
    return;
  }
  TButtonControl::WndProc(Message);
}

// ---------------------------------------------------------------- TCheckBox

TCheckBox::TCheckBox(TComponent* AOwner) : TButtonControl(AOwner) { SetBounds(0, 0, 97, 17); }

QWidget* TCheckBox::CreateWidget(QWidget* ParentWidget) {
  auto* b = new TBridged<QCheckBox>(ParentWidget);
  // Set before the signal is connected, so creating the widget does not count as a change by the
  // user.
  b->setChecked(fChecked);
  QObject::connect(b, &QCheckBox::toggled, b, [b](bool on) {
    if (auto* c = dynamic_cast<TCheckBox*>(b->Control); c && !c->fSyncing) {
      THold hold(c, TRoad::Signal);
      // The toggled widget is already in the new state, so the write-back in UpdateWidget changes
      // nothing and OnClick fires once.
      SafeCall(c, [c, on] { c->SetChecked(on); });
    }
  });
  return b;
}

void TCheckBox::UpdateWidget() {
  TButtonControl::UpdateWidget();
  if (auto* b = dynamic_cast<QCheckBox*>(Widget())) {
    b->setText(ToQ(Caption()));
    fSyncing = true;
    b->setChecked(fChecked);
    fSyncing = false;
  }
}

void TCheckBox::SetChecked(bool Value) {
  if (Value == fChecked) return;
  fChecked = Value;
  UpdateWidget();
  // Calls the base on purpose of order: the widget already shows the new state when OnClick runs,
  // and this class's own Click would toggle the value again.
  TButtonControl::Click();
}

void TCheckBox::Click() { SetChecked(!fChecked); }

void TCheckBox::WndProc(TMessage& Message) {
  if (Message.Msg == CM_DIALOGCHAR && Enabled() && Visible() &&
      IsAccel(static_cast<uint16_t>(Message.WParam), Caption())) {
    Message.Result = 1;
    if (CanFocus()) SetFocus();
    Click();
    return;
  }
  TButtonControl::WndProc(Message);
}

// ---------------------------------------------------------------- TCustomEdit

TCustomEdit::TCustomEdit(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 121, 21);
  SetTabStop(true);
  SetColor(clWindow);
}

QWidget* TCustomEdit::CreateWidget(QWidget* ParentWidget) {
  auto* e = new TBridged<QLineEdit>(ParentWidget);
  e->setText(ToQ(TControl::GetText()));
  QObject::connect(e, &QLineEdit::textChanged, e, [e](const QString&) {
    if (auto* c = dynamic_cast<TCustomEdit*>(e->Control); c && !c->fSettingText) {
      THold hold(c, TRoad::Signal);
      SafeCall(c, [c] {
        // Goes straight to TControl, because this class's SetTextBuf would write the text back
        // into the widget being edited and call Change itself.
        c->TControl::SetTextBuf(FromQ(static_cast<QLineEdit*>(c->Widget())->text()));
        c->Change();
      });
    }
  });
  return e;
}

void TCustomEdit::UpdateWidget() {
  TWinControl::UpdateWidget();
  if (auto* e = dynamic_cast<QLineEdit*>(Widget())) {
    e->setEchoMode(fPasswordChar ? QLineEdit::Password : QLineEdit::Normal);
    e->setReadOnly(fReadOnly);
    // Zero or a negative limit means none set here; 32767 is the default maximum of QLineEdit.
    e->setMaxLength(fMaxLength > 0 ? fMaxLength : 32767);
    const Qt::Alignment h = fAlignment == taRightJustify ? Qt::AlignRight
                            : fAlignment == taCenter     ? Qt::AlignHCenter
                                                         : Qt::AlignLeft;
    e->setAlignment(h | Qt::AlignVCenter);
  }
}

std::string TCustomEdit::GetText() const { return TControl::GetText(); }

void TCustomEdit::SetTextBuf(const std::string& Value) {
  std::string v = Value;
  // Cut here as well as by the widget, since the stored text must obey the limit before a widget
  // exists. The length counts UTF-16 units: a limit of 3 turns "abcdef" into "abc".
  if (fMaxLength > 0) {
    QString q = ToQ(v);
    if (q.size() > fMaxLength) v = FromQ(q.left(fMaxLength));
  }
  TControl::SetTextBuf(v);
  if (auto* e = dynamic_cast<QLineEdit*>(Widget())) {
    // Silences the textChanged handler during setText, so that the Change below is the one
    // notification for this assignment.
    fSettingText = true;
    e->setText(ToQ(v));
    fSettingText = false;
  }
  Change();
}

void TCustomEdit::Change() {
  if (OnChange) OnChange(this);
}

void TCustomEdit::SetPasswordChar(char16_t Value) {
  fPasswordChar = Value;
  UpdateWidget();
}
void TCustomEdit::SetReadOnly(bool Value) {
  fReadOnly = Value;
  UpdateWidget();
}
void TCustomEdit::SetAlignment(TAlignment Value) {
  if (Value == fAlignment) return;
  fAlignment = Value;
  UpdateWidget();
}
void TCustomEdit::SetMaxLength(int Value) {
  fMaxLength = Value;
  UpdateWidget();
}
void TCustomEdit::SelectAll() {
  if (auto* e = dynamic_cast<QLineEdit*>(Widget())) e->selectAll();
}
int TCustomEdit::SelStart() const {
  auto* e = dynamic_cast<QLineEdit*>(Widget());
  // With a selection the cursor may stand at either end of it, so the start is asked for
  // separately.
  return e ? (e->hasSelectedText() ? e->selectionStart() : e->cursorPosition()) : 0;
}
int TCustomEdit::SelLength() const {
  auto* e = dynamic_cast<QLineEdit*>(Widget());
  return e ? static_cast<int>(e->selectedText().size()) : 0;
}

// ---------------------------------------------------------------- TMemo

TMemo::TMemo(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 185, 89);
  SetTabStop(true);
  SetColor(clWindow);
}

QWidget* TMemo::CreateWidget(QWidget* ParentWidget) {
  auto* m = new TBridged<QPlainTextEdit>(ParentWidget);
  m->setPlainText(ToQ(TControl::GetText()));
  QObject::connect(m, &QPlainTextEdit::textChanged, m, [m] {
    if (auto* c = dynamic_cast<TMemo*>(m->Control); c && !c->fSettingText) {
      THold hold(c, TRoad::Signal);
      SafeCall(c, [c, m] {
        // Stores through TControl as the edit does; the memo's own SetTextBuf would replace the
        // whole document while the user types.
        c->TControl::SetTextBuf(FromQ(m->toPlainText()));
        if (c->OnChange) c->OnChange(c);
      });
    }
  });
  return m;
}

void TMemo::UpdateWidget() {
  TWinControl::UpdateWidget();
  if (auto* m = dynamic_cast<QPlainTextEdit*>(Widget())) {
    m->setReadOnly(fReadOnly);
    m->setLineWrapMode(fWordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    bool v = fScrollBars == TScrollStyle::ssVertical || fScrollBars == TScrollStyle::ssBoth;
    bool h = fScrollBars == TScrollStyle::ssHorizontal || fScrollBars == TScrollStyle::ssBoth;
    // A bar that is not requested still appears when the content needs it; the style only decides
    // which bars are permanent.
    m->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    m->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
  }
}

std::string TMemo::GetText() const { return TControl::GetText(); }

void TMemo::SetTextBuf(const std::string& Value) {
  TControl::SetTextBuf(Value);
  // The remembered selection belonged to the old text.
  fSelStart = fSelLength = 0;
  if (auto* m = dynamic_cast<QPlainTextEdit*>(Widget())) {
    fSettingText = true;
    m->setPlainText(ToQ(Value));
    fSettingText = false;
  }
  if (OnChange) OnChange(this);
}

std::vector<std::string> TMemo::Lines() const {
  std::vector<std::string> lines;
  QString text = ToQ(TControl::GetText());
  if (text.isEmpty()) return lines;
  for (const QString& l : text.split('\n')) lines.push_back(FromQ(l));
  // A final line break ends the last line and does not open another: "a\nb\n" gives two lines, and
  // "a\n\n" gives "a" and an empty one.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

void TMemo::SetLines(const std::vector<std::string>& Value) {
  std::string text;
  for (size_t i = 0; i < Value.size(); ++i) {
    // The break goes between lines only, so the text ends without one, and an empty list gives an
    // empty text.
    if (i) text += '\n';
    text += Value[i];
  }
  SetText(text);
}

void TMemo::SetReadOnly(bool Value) {
  fReadOnly = Value;
  UpdateWidget();
}
void TMemo::SetWordWrap(bool Value) {
  fWordWrap = Value;
  UpdateWidget();
}
void TMemo::SetScrollBars(TScrollStyle Value) {
  fScrollBars = Value;
  UpdateWidget();
}
void TMemo::SelectAll() {
  fSelStart = 0;
  // Remembered in UTF-16 units so that SelLength has an answer while there is no widget.
  fSelLength = static_cast<int>(ToQ(TControl::GetText()).size());
  if (auto* m = dynamic_cast<QPlainTextEdit*>(Widget())) m->selectAll();
}
int TMemo::SelLength() const {
  if (auto* m = dynamic_cast<QPlainTextEdit*>(Widget()))
    return static_cast<int>(m->textCursor().selectedText().size());
  return fSelLength;
}

}  // namespace quor
