#pragma once
// Component model: TObject with a liveness guard for queued calls, TComponent with Owner,
// owned components, free notification and the loading/destroying states. Free of any window
// system: libraries without windows build on it.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quor {

// Raised for operations an object refuses in its present state (focusing a hidden window,
// showing a visible form modally, a record of the wrong size).
class EInvalidOperation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TObject {
 public:
  TObject();
  virtual ~TObject();
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

  // Class name as the framework reports it (e.g. in the user-action log).
  virtual std::string ClassName() const { return "TObject"; }

  // A weak token that expires when the object is destroyed; queued calls test it.
  std::weak_ptr<void> AliveToken() const { return fAlive; }

 private:
  std::shared_ptr<int> fAlive;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

enum class TOperation { opInsert, opRemove };
using enum TOperation;

enum TComponentStateKind : uint16_t {
  csLoading = 1, csReading = 2, csWriting = 4, csDestroying = 8, csDesigning = 16
};
using TComponentState = uint16_t;

// Owner owns: destroying a component destroys the components it owns (last created first).
// Free notification: components that asked receive Notification(this, opRemove) when it goes.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  std::string ClassName() const override { return "TComponent"; }

  TComponent* Owner() const { return fOwner; }
  const std::string& Name() const { return fName; }
  virtual void SetName(const std::string& Value) { fName = Value; }
  intptr_t Tag() const { return fTag; }
  void SetTag(intptr_t Value) { fTag = Value; }

  int ComponentCount() const { return static_cast<int>(fComponents.size()); }
  TComponent* Components(int Index) const { return fComponents.at(static_cast<size_t>(Index)); }
  // Component names are identifiers: compared without regard to ASCII case.
  TComponent* FindComponent(const std::string& AName) const;

  TComponentState ComponentState() const { return fState; }
  bool IsLoading() const { return fState & csLoading; }
  bool IsDestroying() const { return fState & csDestroying; }
  bool IsDesigning() const { return fState & csDesigning; }

  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Brackets a load: sets csLoading; EndLoading clears it and calls Loaded.
  void BeginLoading();
  void EndLoading();

  // Marks the component as being destroyed before the destructor chain starts.
  void Destroying();

 protected:
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  virtual void Loaded();
  void SetDesigning(bool Value);

 private:
  TComponent* fOwner = nullptr;
  std::string fName;
  intptr_t fTag = 0;
  TComponentState fState = 0;
  std::vector<TComponent*> fComponents;
  std::vector<TComponent*> fFreeNotifies;
};

}  // namespace quor
