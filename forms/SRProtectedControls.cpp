/*
 * Keeps lists of controls and forms to protect and writes user actions as text lines into an
 * installable log. Both lists share fLock, and each entry pairs an address with a token of the
 * object's life, so dead objects drop out at the next Prune. An event passes through
 * LogControlEventText, which counts itself as a user of the installed log, to LogControlAction,
 * which builds the line and asks the manager what to mask. SetUserActionLog swaps the log and
 * waits on that count.
 */
#include "forms/SRProtectedControls.h"

#include <QDateTime>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "base/Exception.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "platform/ui/Environment.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/StringUtils.h"

namespace quor {

namespace {
// The installed log and how many calls use each log now: installing another one waits until
// no call uses the previous one (calls that start meanwhile use the new one).
std::mutex gLogLock;
std::condition_variable gLogIdle;
TUserActionLog* gLog = nullptr;
// An entry exists only while its count is above zero, so the presence of the key alone means the
// log is in use.
std::map<TUserActionLog*, int> gLogUsers;

// "dd.mm.yyyy hh:nn:ss" of the user-interface clock.
std::string NowText() {
  // The clock counts days from 30.12.1899, with the time of day as the fraction. Times 86400000
  // gives milliseconds, and 0.5 rounds to the nearest: 1.5 becomes 129600000 ms, printed as
  // 31.12.1899 12:00:00.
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

bool TSRProtectedControlManager::TEntry::Is(const TComponent* C) const {
  if (Item != C || Alive.expired()) return false;
  // Same address and the same object, not one made there since.
  std::weak_ptr<void> other = C->AliveToken();
  // Two weak pointers share one owner when neither orders before the other, so neither token has
  // to be locked for the comparison.
  return !Alive.owner_before(other) && !other.owner_before(Alive);
}

void TSRProtectedControlManager::Add(std::vector<TEntry>& List, const TComponent* Item) {
  // Dead entries go first, so they cannot pile up. Registering a live object twice adds nothing,
  // hence one unregister undoes any number of registrations.
  Prune(List);
  if (Item && !Contains(List, Item)) List.push_back({Item, Item->AliveToken()});
}

void TSRProtectedControlManager::RemoveFirst(std::vector<TEntry>& List, const TComponent* Item) {
  Prune(List);
  auto it = std::find_if(List.begin(), List.end(), [&](const TEntry& e) { return e.Is(Item); });
  if (it != List.end()) List.erase(it);
}

bool TSRProtectedControlManager::Contains(const std::vector<TEntry>& List, const TComponent* Item) {
  return std::any_of(List.begin(), List.end(), [&](const TEntry& e) { return e.Is(Item); });
}

void TSRProtectedControlManager::Prune(std::vector<TEntry>& List) {
  std::erase_if(List, [](const TEntry& e) { return e.Alive.expired(); });
}

void TSRProtectedControlManager::Locked(void (*Change)(std::vector<TEntry>&, const TComponent*),
                                        std::vector<TEntry>& List, const TComponent* Item) {
  // Change runs with fLock held and the mutex is not recursive, so Add, RemoveFirst and their
  // helpers must not lock it themselves.
  std::lock_guard lock(fLock);
  Change(List, Item);
}

int TSRProtectedControlManager::LiveCount(std::vector<TEntry>& List) const {
  std::lock_guard lock(fLock);
  Prune(List);
  return static_cast<int>(List.size());
}

void TSRProtectedControlManager::RegisterControl(TControl* aControl) {
  Locked(Add, FProtectedFields, aControl);
}
void TSRProtectedControlManager::RegisterForm(TCustomForm* aForm) {
  Locked(Add, FProtectedForms, aForm);
}
void TSRProtectedControlManager::RegisterControls(const std::vector<TControl*>& aControls) {
  for (TControl* c : aControls) RegisterControl(c);
}
void TSRProtectedControlManager::UnregisterControl(TControl* aControl) {
  Locked(RemoveFirst, FProtectedFields, aControl);
}
void TSRProtectedControlManager::UnregisterForm(TCustomForm* aForm) {
  Locked(RemoveFirst, FProtectedForms, aForm);
}
void TSRProtectedControlManager::UnregisterControls(const std::vector<TControl*>& aControls) {
  for (TControl* c : aControls) UnregisterControl(c);
}

int TSRProtectedControlManager::ProtectedFormCount() const { return LiveCount(FProtectedForms); }
int TSRProtectedControlManager::ProtectedFieldCount() const { return LiveCount(FProtectedFields); }

bool TSRProtectedControlManager::IsProtectedControl(const TComponent* aControl) const {
  if (!aControl) return false;
  if (auto* edit = dynamic_cast<const TCustomEdit*>(aControl); edit && edit->PasswordChar() != 0)
    return true;
  std::lock_guard lock(fLock);
  // The walk starts at the owner and ends at the nearest form. If form B owns the control and a
  // registered form A owns B, A does not protect it; only the control's own registration is still
  // checked.
  for (const TComponent* o = aControl->Owner(); o; o = o->Owner())
    if (dynamic_cast<const TCustomForm*>(o)) {
      if (Contains(FProtectedForms, o)) return true;
      break;
    }
  return Contains(FProtectedFields, aControl);
}

std::vector<TRect> TSRProtectedControlManager::GetProtectedRects(TCustomForm* aForm) const {
  if (!aForm) throw EArgumentNilException("Argument null: aForm");
  std::vector<TRect> rects;
  std::lock_guard lock(fLock);
  // The loop below dereferences the stored addresses, so entries of destroyed objects must be gone
  // before it.
  Prune(FProtectedForms);
  Prune(FProtectedFields);
  if (Contains(FProtectedForms, aForm)) {
    rects.push_back(aForm->ClientRect());
    return rects;
  }
  for (const TEntry& e : FProtectedFields) {
    // Registered entries are controls.
    auto* c = const_cast<TControl*>(static_cast<const TControl*>(e.Item));
    if (!aForm->ContainsControl(c) || c == aForm) continue;
    TRect r = c->BoundsRect();
    if (c->Parent() != aForm) {
      // Into the form's client coordinates through the parent chain.
      for (TControl* p = c->Parent(); p && p != aForm; p = p->Parent()) {
        // Each parent's position is added and the size stays: a control at 5,6 in a panel at
        // 100,50 on the form ends at 105,56.
        TRect pc = p->BoundsRect();
        r = Bounds(r.Left + pc.Left, r.Top + pc.Top, r.Width(), r.Height());
      }
    }
    rects.push_back(r);
  }
  return rects;
}

std::string TUserActionLog::BaseText() const {
  std::lock_guard lock(fLock);
  return fBaseText;
}
void TUserActionLog::SetBaseText(const std::string& Value) {
  std::lock_guard lock(fLock);
  fBaseText = Value;
}
std::deque<std::string> TUserActionLog::Lines() const {
  std::lock_guard lock(fLock);
  return fLines;
}

void TUserActionLog::AddLine(const std::string& Line) {
  std::lock_guard lock(fLock);
  fLines.push_front(Line);
  if (fLines.size() > cMaxLines) fLines.pop_back();
}

TUserActionLog* SetUserActionLog(TUserActionLog* Log) {
  std::unique_lock lock(gLogLock);
  TUserActionLog* old = gLog;
  gLog = Log;
  // Waiting gives up gLogLock, which running calls need to sign off. Reinstalling the same log
  // does not wait. Swapping the log from inside a logging call on the same thread would wait for
  // itself.
  if (old && old != Log) gLogIdle.wait(lock, [old] { return !gLogUsers.contains(old); });
  return old;
}
TUserActionLog* UserActionLog() {
  std::lock_guard lock(gLogLock);
  return gLog;
}

void LogControlEvent(TComponent* Control, const std::string& Event) {
  LogControlEventText(Control, Event, {});
}

void LogControlEventText(TComponent* Control, const std::string& Event, const std::string& Text) {
  TUserActionLog* log = nullptr;
  {
    std::lock_guard lock(gLogLock);
    if (!gLog) return;
    log = gLog;
    // Reading gLog and counting happen under one lock, so SetUserActionLog either sees this use
    // and waits, or has already swapped and the new log is used.
    ++gLogUsers[log];
  }
  auto release = [log] {
    std::lock_guard lock(gLogLock);
    if (--gLogUsers[log] == 0) gLogUsers.erase(log);
    gLogIdle.notify_all();
  };
  try {
    LogControlAction(*log, Control, Event, Text);
  } catch (...) {
    // A use left counted after an exception would make SetUserActionLog wait forever for this log.
    release();
    throw;
  }
  release();
}

std::string MaskProtectedText(const TComponent* Control, const std::string& Text) {
  return SRProtectedControlManager().IsProtectedControl(Control) ? cProtectedText : Text;
}

void LogControlAction(TUserActionLog& Log, TComponent* Control, const std::string& Event,
                      const std::string& Text) {
  const std::string sep = " / ";
  // With base text App, a button btnSave captioned Save on Form1, event Click and text T, the
  // parts follow as App, Form1, btnSave, Save, Click, T and the class name.
  std::string s = Log.BaseText();
  if (Control) {
    TCustomForm* form = nullptr;
    auto* item = dynamic_cast<TMenuItem*>(Control);
    if (item) {
      // A menu item's form is found through the owner of its main menu. For items of other menus
      // form stays null and the line names no form.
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
      // No caption or text is read from other kinds of control; for a protected one the mask
      // replaces the event itself.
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
