/*
 * Keeps a tree list view's column layout, sorting and row expansion in an XML tree. Callers pass a
 * root or leave it null for DefaultRoot; ViewNode then finds the view's own element by owner name
 * and view name, and the node-level methods do the work on it. Reading is tolerant, so an absent
 * element or unusable attribute leaves the view's present value. Row states are saved once
 * fAutoSaveItems is on, which ReadItemsFromXML switches on itself. Row identifiers are escaped on
 * saving and unescaped on reading.
 */
#include "controls/TreeListViewState.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/Basics.Screen.h"
#include "controls/TreeListColumns.h"
#include "controls/TreeListView.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Environment.h"
#include "platform/os/Utf8.h"
#include "platform/ui/Forms.h"
#include "forms/FormsAutosave.h"
#include "xml/quorxmlneu.h"

namespace quor {

namespace {

// A decimal attribute; false when it is missing or not a number.
bool ReadInt(TQuorXMLNode* Node, const std::string& Name, int& Value) {
  std::string text;
  if (!Node || !Node->GetAttributeExact(Name, text) || text.empty()) return false;
  // strtol reports overflow through errno and does not clear it, so an old error would spoil a
  // good number. Trailing characters reject the text ("12px" fails), and the int range is tested
  // separately because long may be wider.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno || *end || v < INT_MIN || v > INT_MAX) return false;
  Value = static_cast<int>(v);
  return true;
}

// "1"/"0" (and what the XML layer reads as Boolean); false when missing or unreadable.
bool ReadBool(TQuorXMLNode* Node, const std::string& Name, bool& Value) {
  std::string text;
  if (!Node || !Node->GetAttributeExact(Name, text)) return false;
  // A conversion that throws counts as unreadable. Value is assigned after success, so the
  // caller's default survives a failure.
  try {
    bool b = false;
    if (!Node->GetAttribute(Name, b)) return false;
    Value = b;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The lower bound also keeps the division by the saved resolution away from zero.
constexpr int kMinSavedPpi = 48, kMaxSavedPpi = 1200;

// Adds up the monitor widths however they are arranged: two of 1920 give 3840, which makes the
// column limit below 15360. The fallback keeps that limit above zero when no monitor is reported.
int DesktopWidth() {
  int w = 0;
  for (const TMonitorInfo& m : ScreenProvider().Monitors()) w += m.Bounds.Width();
  return w > 0 ? w : 1920;
}

}  // namespace

// "&" is escaped too, so an identifier that really contains "&9;" is written as "&38;9;" and does
// not come back as a tab.
std::string EscapeTreeListItemID(const std::string& ID) {
  std::string r;
  r.reserve(ID.size());
  for (char c : ID) {
    // Where char is signed, UTF-8 bytes from 128 up are negative and would pass for control codes
    // without this cast.
    auto u = static_cast<unsigned char>(c);
    if (u <= 31 || c == '&')
      r += "&" + std::to_string(u) + ";";
    else
      r += c;
  }
  return r;
}

std::string UnescapeTreeListItemID(const std::string& Text) {
  std::string r;
  r.reserve(Text.size());
  size_t i = 0;
  while (i < Text.size()) {
    if (Text[i] != '&') {
      r += Text[i++];
      continue;
    }
    size_t semi = Text.find(';', i + 1);
    // One to seven digits are accepted: the largest code point, 1114111, has seven, and seven
    // digits cannot overflow cp.
    bool ok = semi != std::string::npos && semi > i + 1 && semi - i - 1 <= 7;
    uint32_t cp = 0;
    if (ok)
      for (size_t k = i + 1; k < semi; ++k) {
        if (Text[k] < '0' || Text[k] > '9') {
          ok = false;
          break;
        }
        cp = cp * 10 + static_cast<uint32_t>(Text[k] - '0');
      }
    // No NUL, no surrogates, nothing beyond Unicode: such escapes stay as they stand.
    if (ok && (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      // A rejected escape gives up just its "&"; scanning resumes at the next character, so in
      // "&x&9;" the second escape is still decoded.
      r += Text[i++];
      continue;
    }
    os::AppendUtf8(r, cp);
    i = semi + 1;
  }
  return r;
}

const TComponent* TTreeListViewState::NamedOwner() const {
  if (fView->Name().empty()) return nullptr;
  const TComponent* owner = fView->Owner();
  // The form stands in when there is no owner at all. An owner without a name is not replaced by
  // the form and yields null.
  if (!owner) owner = GetParentForm(fView);
  return owner && !owner->Name().empty() ? owner : nullptr;
}

TQuorXMLNode* TTreeListViewState::DefaultRoot() const {
  // A view without names never opens the autosave document.
  return NamedOwner() ? FormsAutosaveXml()->DocumentNode() : nullptr;
}

TQuorXMLNode* TTreeListViewState::ViewNode(TQuorXMLNode* Root, bool Create) {
  const TComponent* owner = NamedOwner();
  if (!Root || !owner) return nullptr;
  TQuorXMLNode* form =
      Create ? Root->GetElementByTagNameorCreate(owner->Name()) : Root->GetElementByTagName(owner->Name());
  if (!form) return nullptr;
  return Create ? form->GetElementByTagNameorCreate(fView->Name()) : form->GetElementByTagName(fView->Name());
}

void TTreeListViewState::ReadColumnsFromXML(TQuorXMLNode* Root, const std::string&) {
  if (!Root) Root = DefaultRoot();
  if (TQuorXMLNode* n = ViewNode(Root, false)) ReadColumnsFromXMLNode(n);
}

void TTreeListViewState::ReadColumnsFromXMLNode(TQuorXMLNode* Node) {
  if (!Node) return;
  TQuorXMLNode* cols = Node->GetElementByTagName("COLUMNS");
  if (!cols) return;
  int count = 0;
  // Columns are matched by index, so with a different number of columns the entries could land on
  // the wrong ones; everything is skipped then, the sort column included. The early returns all
  // come before BeginUpdate, which keeps it paired with EndUpdate.
  if (!ReadInt(cols, "COUNT", count) || count != fView->Columns()->Count()) return;
  fView->BeginUpdate();
  const int ppi = ScreenProvider().PixelsPerInch();
  int savedPpi = 0;
  // A saved resolution outside what screens have counts as missing.
  const bool hasPpi = ReadInt(cols, "DPI", savedPpi) && savedPpi >= kMinSavedPpi && savedPpi <= kMaxSavedPpi;
  const bool readVisible = fView->ShowColumnHeaders() && fView->ShowPopupColumnVisibility();
  std::vector<std::pair<int, TTreeListColumn*>> order;
  for (int i = 0; i < count; ++i) {
    TTreeListColumn* c = fView->Columns()->GetItem(i);
    TQuorXMLNode* cn = cols->GetElementByTagName("COLUMN" + std::to_string(i));
    if (!cn) continue;
    int w = 0;
    if (c->Sizeable() && ReadInt(cn, "WIDTH", w)) {
      // A width of 100 saved at 96 becomes 150 on a screen with 144. Without a saved resolution
      // and with a scaling factor of 1, 150 on that screen becomes 100; otherwise the number is
      // taken as it is. The 64-bit type holds results beyond int until the limit is checked.
      int64_t scaled = w;
      if (hasPpi)
        scaled = std::llround(static_cast<double>(w) * ppi / savedPpi);
      else if (std::fabs(fView->ScalingFactor() - 1.0) < 0.00001)
        scaled = std::llround(w / (ppi / 96.0));
      // Checked after scaling, so that what is read is what the next save writes and reads back.
      if (scaled < 4LL * DesktopWidth()) c->SetWidth(static_cast<int>(scaled));
    }
    int si = 0;
    // Collected here and applied after the loop, since moving a column at once would disturb
    // positions that are set later.
    if (ReadInt(cn, "SORTINDEX", si)) order.emplace_back(si, c);
    bool vis = true;
    if (readVisible && c->ShowInMenu() && ReadBool(cn, "VISIBLE", vis)) c->SetVisible(vis);
  }
  // Each move shifts the columns in between: placing them by ascending position ends in the
  // stored order.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [pos, c] : order) c->SetSortIndex(pos);
  if (fView->ColumnClick() && fView->SortOnColumnClick()) {
    int sc = 0;
    if (ReadInt(Node, "SORTCOLUMN", sc)) {
      fView->SetSortColumn(sc);
      bool down = false;
      if (sc >= 0 && ReadBool(Node, "SORTDOWN", down)) fView->SetSortUp(!down);
    }
  }
  fView->EndUpdate();
}

void TTreeListViewState::ReadItemsFromXML(TQuorXMLNode* Root, const std::string&) {
  // Set before any return, so that the next save writes the rows even if none are stored yet.
  fAutoSaveItems = true;
  if (!Root) Root = DefaultRoot();
  TQuorXMLNode* n = ViewNode(Root, false);
  TQuorXMLNode* items = n ? n->GetElementByTagName("Items") : nullptr;
  if (!items) return;
  fView->BeginUpdate();
  for (TQuorXMLNode* it : items->Children()) {
    std::string tag = it->TagName();
    // Compares the first four characters: "ITEM5" is accepted, while a shorter tag is padded with
    // blanks and fails.
    tag.resize(4, ' ');
    if (tag != "ITEM") continue;
    std::string id;
    it->GetAttributeExact("ID", id);
    TTreeListItemBase* row = fView->Items()->GetItemByID(UnescapeTreeListItemID(id));
    if (!row) continue;
    bool expanded = true;
    // No readable attribute means expanded, matching SaveToXMLNode, which removes the attribute
    // from expanded rows.
    if (!ReadBool(it, "EXPANDED", expanded)) expanded = true;
    row->SetExpanded(expanded);
  }
  fView->EndUpdate();
}

void TTreeListViewState::SaveToXML(TQuorXMLNode* Root, const std::string&) {
  if (!Root) Root = DefaultRoot();
  fView->BeginUpdate();
  if (TQuorXMLNode* n = ViewNode(Root, true)) SaveToXMLNode(n);
  fView->EndUpdate();
}

void TTreeListViewState::SaveToXMLNode(TQuorXMLNode* Node) {
  if (!Node) return;
  TQuorXMLNode* cols = Node->GetElementByTagNameorCreate("COLUMNS");
  const int count = fView->Columns()->Count();
  cols->SetIntAttribute("COUNT", count);
  cols->SetIntAttribute("DPI", ScreenProvider().PixelsPerInch());
  for (int i = 0; i < count; ++i) {
    TTreeListColumn* c = fView->Columns()->GetItem(i);
    TQuorXMLNode* cn = cols->GetElementByTagNameorCreate("COLUMN" + std::to_string(i));
    cn->SetIntAttribute("WIDTH", c->Width());
    cn->SetIntAttribute("SORTINDEX", c->SortIndex());
    cn->SetBoolAttribute("VISIBLE", c->Visible());
  }
  Node->SetIntAttribute("SORTCOLUMN", fView->SortColumn());
  Node->SetBoolAttribute("SORTDOWN", !fView->SortUp());
  if (!fAutoSaveItems) return;
  std::vector<std::string> ids;
  fView->Items()->GetItemIDs(&ids);
  // An empty list leaves stored row states alone. Elements of rows that are no longer listed are
  // likewise kept, so their state returns with the row.
  if (ids.empty()) return;
  // A fixed order, so that new ITEM elements come out the same way every time.
  std::sort(ids.begin(), ids.end());
  TQuorXMLNode* items = Node->GetElementByTagNameorCreate("Items");
  for (const std::string& id : ids) {
    // The file holds escaped identifiers, so the search compares the escaped form.
    const std::string esc = EscapeTreeListItemID(id);
    TQuorXMLNode* found = nullptr;
    for (TQuorXMLNode* it : items->Children()) {
      std::string v;
      if (it->TagName() == "ITEM" && it->GetAttributeExact("ID", v) && v == esc) {
        found = it;
        break;
      }
    }
    if (!found) {
      found = items->AddChild("ITEM");
      found->SetAttribute("ID", OleVariant(esc));
    }
    TTreeListItemBase* row = fView->Items()->GetItemByID(id);
    if (row && !row->Expanded())
      found->SetAttribute("EXPANDED", OleVariant(std::string("0")));
    else
      found->RemoveAttribute("EXPANDED");
  }
}

}  // namespace quor
