/*
 * Keeps one slot per provider and fills an empty one with its default when it is asked for, so a
 * setter given nullptr brings the default back at the next query. Accessors and setters share one
 * mutex, which guards the slots but not the calls made on a provider. The key functions at the end
 * read through the key slot, so a replaced provider governs them too.
 */
#include "platform/ui/Environment.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <chrono>
#include <mutex>

namespace quor {
namespace {

TRect FromQRect(const QRect& r) { return Bounds(r.x(), r.y(), r.width(), r.height()); }

class QtScreenProvider : public IScreenProvider {
 public:
  std::vector<TMonitorInfo> Monitors() const override {
    std::vector<TMonitorInfo> result;
    if (!qGuiApp) {
      // Without a GUI application there is no screen to ask; callers still get one primary monitor
      // instead of an empty list.
      result.push_back({Bounds(0, 0, 1024, 768), Bounds(0, 0, 1024, 768), true});
      return result;
    }
    QScreen* primary = QGuiApplication::primaryScreen();
    for (QScreen* s : QGuiApplication::screens())
      result.push_back({FromQRect(s->geometry()), FromQRect(s->availableGeometry()), s == primary});
    return result;
  }
  int PixelsPerInch() const override {
    if (!qGuiApp || !QGuiApplication::primaryScreen()) return 96;
    return qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch());
  }
};

class SystemClock : public IUiClock {
 public:
  uint64_t TickCount() const override {
    // The steady clock does not jump when the system time is set, so differences between ticks
    // stay usable.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  double Now() const override {
    // Read once, so date and time cannot fall on different sides of midnight. 1900-01-01 at 18:00
    // gives 2 + 64800000 / 86400000 = 2.75.
    QDateTime now = QDateTime::currentDateTime();
    return static_cast<double>(QDate(1899, 12, 30).daysTo(now.date())) +
           now.time().msecsSinceStartOfDay() / 86400000.0;
  }
};

class QtKeyStates : public IKeyStateProvider {
 public:
  bool IsKeyDown(uint16_t vk) const override {
    if (!qGuiApp) return false;
    Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
    switch (vk) {
      case VK_SHIFT: return m & Qt::ShiftModifier;
      case VK_CONTROL: return m & Qt::ControlModifier;
      case VK_MENU: return m & Qt::AltModifier;
      case VK_LBUTTON: return QGuiApplication::mouseButtons() & Qt::LeftButton;
      case VK_RBUTTON: return QGuiApplication::mouseButtons() & Qt::RightButton;
      case VK_MBUTTON: return QGuiApplication::mouseButtons() & Qt::MiddleButton;
      default: return false;
    }
  }
};

// Not recursive: a provider's constructor or destructor may run under it and must not call the
// accessors or setters.
std::mutex gMutex;
std::shared_ptr<IScreenProvider> gScreen;
std::shared_ptr<IUiClock> gClock;
std::shared_ptr<IKeyStateProvider> gKeys;

template <class T, class D>
const T& Get(std::shared_ptr<T>& slot) {
  std::lock_guard lock(gMutex);
  if (!slot) slot = std::make_shared<D>();
  // The slot owns the object, so the reference is for immediate use: a later setter call may
  // release the provider.
  return *slot;
}

}  // namespace

const IScreenProvider& ScreenProvider() { return Get<IScreenProvider, QtScreenProvider>(gScreen); }
void SetScreenProvider(std::shared_ptr<IScreenProvider> Provider) {
  std::lock_guard lock(gMutex);
  gScreen = std::move(Provider);
}
const IUiClock& UiClock() { return Get<IUiClock, SystemClock>(gClock); }
void SetUiClock(std::shared_ptr<IUiClock> Clock) {
  std::lock_guard lock(gMutex);
  gClock = std::move(Clock);
}
const IKeyStateProvider& KeyStates() { return Get<IKeyStateProvider, QtKeyStates>(gKeys); }
void SetKeyStateProvider(std::shared_ptr<IKeyStateProvider> Provider) {
  std::lock_guard lock(gMutex);
  gKeys = std::move(Provider);
}

int16_t GetKeyState(uint16_t VirtualKey) {
  // -128 is 0xFF80 in 16 bits: the top bit says down, and the low bit, Win32's toggle state, stays
  // 0.
  return KeyStates().IsKeyDown(VirtualKey) ? static_cast<int16_t>(-128) : 0;
}

TShiftState KeyboardShiftState() {
  TShiftState s = 0;
  if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
  if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  return s;
}

}  // namespace quor
