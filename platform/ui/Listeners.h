#pragma once
// Code that hooks an event of a control or form it does not own (an in-place edit, an open
// drop-down) listens instead of replacing the owner's handler: it adds itself and is removed by
// its token, whatever else was added or removed meanwhile, so nobody saves and restores another's
// handler and a listener that went is never called.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quor {

template <class... A>
class TListeners {
  struct TList {
    uint64_t Next = 1;
    std::vector<std::pair<uint64_t, std::shared_ptr<std::function<void(A...)>>>> Items;
  };

 public:
  // Listens while it lives (or until Reset); moves, never copies.
  class TToken {
   public:
    TToken() = default;
    TToken(TToken&& O) noexcept : fList(std::move(O.fList)), fId(std::exchange(O.fId, 0)) {}
    TToken& operator=(TToken&& O) noexcept {
      if (this != &O) {
        Reset();
        fList = std::move(O.fList);
        fId = std::exchange(O.fId, 0);
      }
      return *this;
    }
    TToken(const TToken&) = delete;
    TToken& operator=(const TToken&) = delete;
    ~TToken() { Reset(); }
    void Reset() {
      if (auto list = fList.lock()) {
        auto& items = list->Items;
        items.erase(std::remove_if(items.begin(), items.end(), [this](const auto& I) { return I.first == fId; }),
                    items.end());
      }
      fList.reset();
      fId = 0;
    }
    bool Listening() const { return fId != 0 && !fList.expired(); }

   private:
    friend class TListeners;
    TToken(std::weak_ptr<TList> List, uint64_t Id) : fList(std::move(List)), fId(Id) {}
    std::weak_ptr<TList> fList;
    uint64_t fId = 0;
  };

  TListeners() = default;
  TListeners(const TListeners&) = delete;
  TListeners& operator=(const TListeners&) = delete;

  [[nodiscard]] TToken Add(std::function<void(A...)> Fn) {
    if (!fList) fList = std::make_shared<TList>();
    const uint64_t id = fList->Next++;
    fList->Items.emplace_back(id, std::make_shared<std::function<void(A...)>>(std::move(Fn)));
    return TToken(fList, id);
  }
  size_t Count() const { return fList ? fList->Items.size() : 0; }

  // Calls the listeners there when the call began, each while it is still there, in the order
  // they were added; stops once Go() answers false (the owner was freed by one of them).
  template <class GoFn>
  void CallWhile(GoFn&& Go, A... Args) const {
    if (!fList || fList->Items.empty()) return;
    const std::shared_ptr<TList> list = fList;
    std::vector<uint64_t> ids;
    for (const auto& item : list->Items) ids.push_back(item.first);
    for (uint64_t id : ids) {
      auto it = std::find_if(list->Items.begin(), list->Items.end(), [id](const auto& I) { return I.first == id; });
      if (it == list->Items.end()) continue;
      const auto fn = it->second;
      (*fn)(Args...);
      if (!Go()) return;
    }
  }

 private:
  std::shared_ptr<TList> fList;
};

}  // namespace quor
