/*
 * Keeps the ownership tree and the free-notification links between components consistent while
 * they are created, moved and destroyed. An owner lists its components and each of them points
 * back through fOwner; a notification link is stored on both sides. The destructor undoes both
 * kinds of link.
 */
#include "platform/core/Classes.h"

#include <algorithm>

namespace quor {

namespace {

bool SameIdentifier(const std::string& A, const std::string& B) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(), [&](char a, char b) {
           return lower(static_cast<unsigned char>(a)) == lower(static_cast<unsigned char>(b));
         });
}

}  // namespace

TObject::TObject() : fAlive(std::make_shared<int>(0)) {}
TObject::~TObject() = default;

TComponent::TComponent(TComponent* AOwner) {
  // Runs before the derived constructors, so the owner's Notification sees just the TComponent
  // part of this object.
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // Works on a copy, because RemoveFreeNotification erases from the lists of both sides while the
  // loop runs.
  auto notifies = fFreeNotifies;
  fFreeNotifies.clear();
  for (TComponent* c : notifies) {
    c->RemoveFreeNotification(this);
    c->Notification(this, opRemove);
  }
  while (!fComponents.empty()) {
    TComponent* c = fComponents.back();
    fComponents.pop_back();
    // With its owner cleared, the child's destructor does not call RemoveComponent on this object.
    c->fOwner = nullptr;
    delete c;
  }
  if (fOwner) fOwner->RemoveComponent(this);
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* c : fComponents)
    if (SameIdentifier(c->Name(), AName)) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent->fOwner) AComponent->fOwner->RemoveComponent(AComponent);
  fComponents.push_back(AComponent);
  AComponent->fOwner = this;
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  auto it = std::find(fComponents.begin(), fComponents.end(), AComponent);
  if (it == fComponents.end()) return;
  // Sent while the component is still listed. An override must not change this owner's list, since
  // the iterator is used afterwards.
  Notification(AComponent, opRemove);
  fComponents.erase(it);
  AComponent->fOwner = nullptr;
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(fFreeNotifies.begin(), fFreeNotifies.end(), AComponent) == fFreeNotifies.end())
    fFreeNotifies.push_back(AComponent);
  if (std::find(AComponent->fFreeNotifies.begin(), AComponent->fFreeNotifies.end(), this) ==
      AComponent->fFreeNotifies.end())
    AComponent->fFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  std::erase(fFreeNotifies, AComponent);
  std::erase(AComponent->fFreeNotifies, this);
}

void TComponent::BeginLoading() {
  fState |= csLoading;
  for (TComponent* c : fComponents) c->BeginLoading();
}

void TComponent::EndLoading() {
  // Owned components finish first, so their Loaded has run before the owner's, which already sees
  // csLoading cleared.
  for (TComponent* c : fComponents) c->EndLoading();
  fState &= ~csLoading;
  Loaded();
}

void TComponent::Destroying() { fState |= csDestroying; }

void TComponent::Notification(TComponent*, TOperation) {}
void TComponent::Loaded() {}
void TComponent::SetDesigning(bool Value) {
  if (Value) fState |= csDesigning; else fState &= ~csDesigning;
}

}  // namespace quor
