#pragma once
// The framework's labels. TQuorWinLabel: a transparent label with display designs (info, link,
// red link), mouse enter and leave events, a hot-key event, an optional painting that expands
// tabs and line breaks itself, and an option that shortens a caption which does not fit,
// ending it with "...". TQuorWinTitleLabel always shortens and then shows the full caption as
// hint.

#include <memory>
#include <string>
#include <vector>

#include "forms/OfficeHint.h"
#include "platform/ui/StdCtrls.h"

namespace quor {

enum TQuorLabelDesign { ldCustom, ldInfo, ldLink, ldRedLink };

class TQuorWinLabel : public TLabel {
 public:
  explicit TQuorWinLabel(TComponent* AOwner);
  std::string ClassName() const override { return "TQuorWinLabel"; }

  TQuorLabelDesign Design() const { return FDesign; }
  void SetDesign(TQuorLabelDesign Value);
  const TOfficeHintInfo& OfficeHint() const { return *FOfficeHint; }
  void SetOfficeHint(const TOfficeHintInfo& Value) { *FOfficeHint = Value; }
  bool CutTextLength() const { return fCutTextLength; }
  void SetCutTextLength(bool Value);
  int CutTextAutoSizeWidth() const { return fCutTextAutoSizeWidth; }
  void SetCutTextAutoSizeWidth(int Value);
  int TabWidth() const { return FTabWidth; }
  void SetTabWidth(int Value);
  bool QuorvanePaint() const { return fQuorvanePaint; }
  void SetQuorvanePaint(bool Value);
  bool IsInfoText() const { return fIsInfoText; }
  void SetIsInfoText(bool Value);
  // The caption is shown shortened.
  bool TextIsCutted() const { return fTextIsCutted; }

  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TNotifyEvent OnHotkeyPressed;

  // Shortened caption while drawing or measuring (see CutTextLength).
  std::string GetLabelText() override;
  // The caption as the label shows it now (shortened where it must be).
  std::string ShownCaption();

  // The runs of the own painting: each segment of the caption with its pen position.
  struct TTextRun {
    int X = 0, Y = 0;
    std::string Text;
  };
  std::vector<TTextRun> LayoutQuorvaneText();

 protected:
  bool GetEnabled() const override;
  void Loaded() override;
  void Paint() override;
  void DoDrawText(TRect& R, uint32_t Flags) override;
  void WndProc(TMessage& Message) override;
  virtual void TextCutChanged(bool IsCut);
  // The font the label paints with: its own, adjusted to the design.
  void MakePaintFont(TFont& Font) const;

 private:
  TQuorLabelDesign FDesign = ldCustom;
  bool fIsPainting = false;
  bool fCutTextLength = false;
  int fCutTextAutoSizeWidth = 0;
  bool fIsInfoText = false;
  bool fQuorvanePaint = false;
  int FTabWidth = 15;
  std::unique_ptr<TOfficeHintInfo> FOfficeHint;
  bool fTextIsCutted = false;
  bool fInDrawText = false;
};

class TQuorWinTitleLabel : public TQuorWinLabel {
 public:
  explicit TQuorWinTitleLabel(TComponent* AOwner);
  std::string ClassName() const override { return "TQuorWinTitleLabel"; }

 protected:
  void TextCutChanged(bool IsCut) override;
  void WndProc(TMessage& Message) override;
};

}  // namespace quor
