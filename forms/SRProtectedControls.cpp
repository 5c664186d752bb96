#include "forms/SRProtectedControls.h"

#include <QDateTime>
#include <algorithm>

#include "base/Exception.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "platform/ui/Environment.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/StringUtils.h"

namespace quor {

namespace {
TUserActionLog* gLog = nullptr;

template <class T>
void AddUnique(std::vector<T*>& v, T* item) {
  if (item && std::find(v.begin(), v.end(), item) == v.end()) v.push_back(item);
}
template <class T>
void RemoveFirst(std::vector<T*>& v, T* item) {
  auto it = std::find(v.begin(), v.end(), item);
  if (it != v.end()) v.erase(it);
}

// "dd.mm.yyyy hh:nn:ss" of the user-interface clock.
std::string NowText() {
  double now = UiClock().Now();
  QDateTime base(QDate(1899, 12, 30), QTime(0, 0));
  qint64 ms = static_cast<qint64>(now * 86400000.0 + 0.5);
  return FromQ(base.addMSecs(ms).toString("dd.MM.yyyy hh:mm:ss"));
}
}  // namespace

TSRProtectedControlManager& SRProtectedControlManager() {
  static TSRProtectedControlManager manager;
  return manager;
}

void TSRProtectedControlManager::RegisterControl(TControl* aControl) { AddUnique(FProtectedFields, aControl); }
void TSRProtectedControlManager::RegisterForm(TCustomForm* aForm) { AddUnique(FProtectedForms, aForm); }
void TSRProtectedControlManager::RegisterControls(const std::vector<TControl*>& aControls) {
  for (TControl* c : aControls) RegisterControl(c);
}
void TSRProtectedControlManager::UnregisterControl(TControl* aControl) { RemoveFirst(FProtectedFields, aControl); }
void TSRProtectedControlManager::UnregisterForm(TCustomForm* aForm) { RemoveFirst(FProtectedForms, aForm); }
void TSRProtectedControlManager::UnregisterControls(const std::vector<TControl*>& aControls) {
  for (TControl* c : aControls) UnregisterControl(c);
}

bool TSRProtectedControlManager::IsProtectedControl(const TComponent* aControl) const {
  if (!aControl) return false;
  if (auto* edit = dynamic_cast<const TCustomEdit*>(aControl); edit && edit->PasswordChar() != 0)
    return true;
  for (const TComponent* o = aControl->Owner(); o; o = o->Owner())
    if (auto* form = dynamic_cast<const TCustomForm*>(o)) {
      if (std::find(FProtectedForms.begin(), FProtectedForms.end(), form) != FProtectedForms.end())
        return true;
      break;
    }
  return std::find(FProtectedFields.begin(), FProtectedFields.end(), aControl) != FProtectedFields.end();
}

std::vector<TRect> TSRProtectedControlManager::GetProtectedRects(TCustomForm* aForm) const {
  if (!aForm) throw EArgumentNilException("Argument null: aForm");
  std::vector<TRect> rects;
  if (std::find(FProtectedForms.begin(), FProtectedForms.end(), aForm) != FProtectedForms.end()) {
    rects.push_back(aForm->ClientRect());
    return rects;
  }
  for (TControl* c : FProtectedFields) {
    if (!aForm->ContainsControl(c) || c == aForm) continue;
    TRect r = c->BoundsRect();
    if (c->Parent() != aForm) {
      // Into the form's client coordinates through the parent chain.
      for (TControl* p = c->Parent(); p && p != aForm; p = p->Parent()) {
        TRect pc = p->BoundsRect();
        r = Bounds(r.Left + pc.Left, r.Top + pc.Top, r.Width(), r.Height());
      }
    }
    rects.push_back(r);
  }
  return rects;
}

void TUserActionLog::AddLine(const std::string& Line) {
  fLines.push_front(Line);
  if (fLines.size() > cMaxLines) fLines.pop_back();
}

TUserActionLog* SetUserActionLog(TUserActionLog* Log) {
  TUserActionLog* old = gLog;
  gLog = Log;
  return old;
}
TUserActionLog* UserActionLog() { return gLog; }

void LogControlEvent(TComponent* Control, const std::string& Event) {
  LogControlEventText(Control, Event, {});
}

void LogControlEventText(TComponent* Control, const std::string& Event, const std::string& Text) {
  if (gLog) LogControlAction(*gLog, Control, Event, Text);
}

std::string MaskProtectedText(const TComponent* Control, const std::string& Text) {
  return SRProtectedControlManager().IsProtectedControl(Control) ? cProtectedText : Text;
}

void LogControlAction(TUserActionLog& Log, TComponent* Control, const std::string& Event,
                      const std::string& Text) {
  const std::string sep = " / ";
  std::string s = Log.BaseText;
  if (Control) {
    TCustomForm* form = nullptr;
    auto* item = dynamic_cast<TMenuItem*>(Control);
    if (item) {
      if (TMenu* menu = item->GetParentMenu(); menu && dynamic_cast<TMainMenu*>(menu)) {
        if (auto* ownerCtl = dynamic_cast<TControl*>(menu->Owner())) form = GetParentForm(ownerCtl);
      }
    } else if (auto* ctl = dynamic_cast<TControl*>(Control)) {
      form = GetParentForm(ctl);
    }
    if (form) s = JoinWithSeparator(s, form->Name(), sep);
    s = JoinWithSeparator(s, Control->Name(), sep);
    if (dynamic_cast<TCustomButton*>(Control) || dynamic_cast<TButtonControl*>(Control)) {
      s = JoinWithSeparator(s, MaskProtectedText(Control, static_cast<TControl*>(Control)->Caption()), sep);
      s = JoinWithSeparator(s, Event, sep);
    } else if (auto* edit = dynamic_cast<TCustomEdit*>(Control)) {
      s = JoinWithSeparator(s, MaskProtectedText(Control, edit->Text()), sep);
      s = JoinWithSeparator(s, Event, sep);
    } else if (item) {
      s = JoinWithSeparator(s, item->Caption(), sep);
      s = JoinWithSeparator(s, Event, sep);
    } else {
      s = JoinWithSeparator(s, MaskProtectedText(Control, Event), sep);
    }
    s = JoinWithSeparator(s, Text, sep);
    s = JoinWithSeparator(s, Control->ClassName(), sep);
  } else {
    s = JoinWithSeparator(s, Event, sep);
  }
  std::string entry = NowText() + " - " + s;
  Log.AddLine(entry);
  DebugLog(entry, 64);
}

}  // namespace quor
