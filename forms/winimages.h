#pragma once
// Shared pictures of the framework's controls: the image module with its image lists (combo
// buttons, navigators, icons and warnings, chosen by screen density and colour style), a cache
// of combo-button bitmaps, a list of graphics loaded from the program's bitmap resources by
// name, and two small graphic tools. The pictures are drawn by this unit at first use; they
// keep the sizes, counts and order of use of the lists.

#include <map>
#include <memory>
#include <string>

#include "platform/ui/Graphics.h"
#include "platform/ui/ImgList.h"

namespace quor {

class TQuorBaseForm;
class TControl;

class TGraphicTools {
 public:
  // 0.3 red + 0.584 green + 0.114 blue of the resolved colour, rounded half to even.
  static uint8_t GetColorBrightness(TColor aColor);
  static int GetTextWidth(TCanvas& aCanvas, const std::string& aText);
};

class TGraphicList : public TComponent {
 public:
  explicit TGraphicList(TComponent* AOwner) : TComponent(AOwner) {}
  std::string ClassName() const override { return "TGraphicList"; }
  virtual TGraphic* GetGraphic(const std::string& aName) = 0;
};

// Graphics from the program's bitmap resources, cached by name; the list owns them. A missing
// resource gives null and is looked for again next time.
class TResourceGraphicList : public TGraphicList {
 public:
  explicit TResourceGraphicList(TComponent* AOwner) : TGraphicList(AOwner) {}
  std::string ClassName() const override { return "TResourceGraphicList"; }
  TGraphic* GetGraphic(const std::string& aName) override;

 private:
  std::map<std::string, std::unique_ptr<TGraphic>> fGraphics;
};

class TdmImages : public TComponent {
 public:
  explicit TdmImages(TComponent* AOwner);
  std::string ClassName() const override { return "TdmImages"; }

  TImageList* ArticleWarnings;
  TImageList* NavigatorIcons;
  TImageList* InfoButtonImages;
  TImageList* filesrcObjSmall;
  TImageList* ComboButtons96dpiNormal;
  TImageList* ComboButtons96dpiSmall;
  TImageList* ComboButtons120dpiNormal;
  TImageList* ComboButtons120dpiSmall;
  TImageList* OtherIcons16x16;
  TImageList* OtherIcons96dpi24x24;
  TImageList* NavigatorIconsSmall;
  TImageList* ComboButtons144dpiSmall;
  TImageList* ComboButtons144dpiNormal;
  TImageList* OtherIcons120dpi24x24;
  TImageList* OtherIcons144dpi24x24;
  TImageList* TuerbeschListIcons;
  TImageList* ilAnschlUmlauf;
  TImageList* ilViewStyles;
  TImageList* FileSrcObjLarge;
  TImageList* ilViewStyleSelected;
  TImageList* NavigatorIconsSmallDisabled;
  TImageList* FeedbackButtonIcons;
  TImageList* ComboButtons96DpiSmallOffice2016;
  TImageList* ComboButtons120DpiSmallOffice2016;
  TImageList* ComboButtons144DpiSmallOffice2016;
  TImageList* ComboButtons96DpiNormalOffice2016;
  TImageList* ComboButtons120DpiNormalOffice2016;
  TImageList* ComboButtons144DpiNormalOffice2016;
  TImageList* ArticleWarningsDarkBackground;
  TImageList* HardwareTreeListIcons;
  TImageList* WingsFittingIcons;
  TImageList* UiBasicIcons20x20;

  TImageList* ComboButtons(bool aSmall);
  TImageList* OtherIcons24x24();
  TImageList* GetArticleWarnings(TColor aColor);
};

// The image module, created without owner on first use.
TdmImages* dmImages();
// Combo-button bitmap of ComboButtons(aSmall), cached under "Small_<n>" or "Big_<n>"; the cache
// owns it and keeps the first one made for a key.
TBitmap* GetComboButtonBitmap(bool aSmall, int Index);
TResourceGraphicList* ResourceGraphics();
// Away from 96 pixels per inch, scales the control by the height of "0" on the form / 13.
void ScaleControlByFontHeight(TQuorBaseForm* Form, TControl* Control);

void InitializeWinImages();
void FinalizeWinImages();

}  // namespace quor
