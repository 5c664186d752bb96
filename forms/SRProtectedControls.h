#pragma once
// Protected controls and the user-action log. The manager records controls and whole forms
// whose content is private; the user-action log records what the user did with the framework's
// controls, one line per action, and shows "PROTECTED" instead of a protected control's text.
// A password edit is always protected. Without an installed log the reports end at once.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/Forms.h"

namespace quor {

inline constexpr const char* cProtectedText = "PROTECTED";

class TSRProtectedControlManager {
 public:
  void RegisterControl(TControl* aControl);
  void RegisterForm(TCustomForm* aForm);
  void RegisterControls(const std::vector<TControl*>& aControls);
  void UnregisterControl(TControl* aControl);
  void UnregisterForm(TCustomForm* aForm);
  void UnregisterControls(const std::vector<TControl*>& aControls);

  // The first form in the control's owner chain is registered, or the control itself is, or it
  // is an edit that hides its text.
  bool IsProtectedControl(const TComponent* aControl) const;
  // Rectangles a screenshot of the form must hide, in the form's client coordinates. Raises
  // EArgumentNilException "Argument null: aForm" for no form.
  std::vector<TRect> GetProtectedRects(TCustomForm* aForm) const;

  // Entries whose control or form is gone are not counted.
  int ProtectedFormCount() const;
  int ProtectedFieldCount() const;

 private:
  // A registered control or form with its token: an entry whose object is gone is dropped, and
  // a new object made at the same address is not taken for it.
  struct TEntry {
    const TComponent* Item;
    std::weak_ptr<void> Alive;
    bool Is(const TComponent* C) const;
  };
  static void Add(std::vector<TEntry>& List, const TComponent* Item);
  static void RemoveFirst(std::vector<TEntry>& List, const TComponent* Item);
  static bool Contains(const std::vector<TEntry>& List, const TComponent* Item);
  static void Prune(std::vector<TEntry>& List);
  // Change (Add or RemoveFirst) on List under the lock.
  void Locked(void (*Change)(std::vector<TEntry>&, const TComponent*), std::vector<TEntry>& List,
              const TComponent* Item);
  // The entries of List whose object lives, counted under the lock.
  int LiveCount(std::vector<TEntry>& List) const;
  mutable std::mutex fLock;
  mutable std::vector<TEntry> FProtectedForms;
  mutable std::vector<TEntry> FProtectedFields;
};

// The process-wide manager (created at unit start).
TSRProtectedControlManager& SRProtectedControlManager();

// A user-action log: a base text that starts every entry and the lines, newest first, at most
// 1000. Safe for any thread.
class TUserActionLog {
 public:
  static constexpr size_t cMaxLines = 1000;
  std::string BaseText() const;
  void SetBaseText(const std::string& Value);
  // A copy of the lines.
  std::deque<std::string> Lines() const;
  void AddLine(const std::string& Line);

 private:
  mutable std::mutex fLock;
  std::string fBaseText;
  std::deque<std::string> fLines;
};

// Installs the process's log (none by default); returns the previous one. Once this returns no
// thread uses the previous log any more, so the caller may free it.
TUserActionLog* SetUserActionLog(TUserActionLog* Log);
TUserActionLog* UserActionLog();

void LogControlEvent(TComponent* Control, const std::string& Event);
void LogControlEventText(TComponent* Control, const std::string& Event, const std::string& Text);
std::string MaskProtectedText(const TComponent* Control, const std::string& Text);
// Builds the entry and adds it to Log (also to the debug-log channel, category 64).
void LogControlAction(TUserActionLog& Log, TComponent* Control, const std::string& Event,
                      const std::string& Text);

}  // namespace quor
