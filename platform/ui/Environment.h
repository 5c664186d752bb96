#pragma once
// What the control tree asks of its surroundings: monitors with their work areas and pixel
// density, the clock, and the state of keys. Each comes through a replaceable provider so that
// tests can fix it; the defaults ask Qt and the system clock.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/ui/Types.h"

namespace quor {

struct TMonitorInfo {
  TRect Bounds;
  TRect WorkArea;
  bool Primary = false;
};

class IScreenProvider {
 public:
  virtual ~IScreenProvider() = default;
  virtual std::vector<TMonitorInfo> Monitors() const = 0;
  virtual int PixelsPerInch() const = 0;
};

class IUiClock {
 public:
  virtual ~IUiClock() = default;
  // Milliseconds since an arbitrary start, monotonic.
  virtual uint64_t TickCount() const = 0;
  // Local date and time as days since 1899-12-30 with the time as fraction.
  virtual double Now() const = 0;
};

class IKeyStateProvider {
 public:
  virtual ~IKeyStateProvider() = default;
  virtual bool IsKeyDown(uint16_t VirtualKey) const = 0;
};

// Fixed providers for tests and for programs that want a given layout.
class TStaticScreenProvider : public IScreenProvider {
 public:
  TStaticScreenProvider(std::vector<TMonitorInfo> Monitors, int PixelsPerInch)
      : fMonitors(std::move(Monitors)), fPpi(PixelsPerInch) {}
  std::vector<TMonitorInfo> Monitors() const override { return fMonitors; }
  int PixelsPerInch() const override { return fPpi; }
  void SetMonitors(std::vector<TMonitorInfo> Value) { fMonitors = std::move(Value); }
  void SetPixelsPerInch(int Value) { fPpi = Value; }

 private:
  std::vector<TMonitorInfo> fMonitors;
  int fPpi;
};

class TManualClock : public IUiClock {
 public:
  uint64_t TickCount() const override { return fTicks; }
  double Now() const override { return fNow; }
  void Advance(uint64_t Ms) { fTicks += Ms; fNow += static_cast<double>(Ms) / 86400000.0; }
  void SetNow(double Value) { fNow = Value; }

 private:
  uint64_t fTicks = 0;
  double fNow = 45000.0;
};

class TFixedKeyStates : public IKeyStateProvider {
 public:
  bool IsKeyDown(uint16_t VirtualKey) const override {
    auto it = fDown.find(VirtualKey);
    return it != fDown.end() && it->second;
  }
  void SetDown(uint16_t VirtualKey, bool Down) { fDown[VirtualKey] = Down; }

 private:
  std::map<uint16_t, bool> fDown;
};

// Current providers; setting nullptr restores the default.
const IScreenProvider& ScreenProvider();
void SetScreenProvider(std::shared_ptr<IScreenProvider> Provider);
const IUiClock& UiClock();
void SetUiClock(std::shared_ptr<IUiClock> Clock);
const IKeyStateProvider& KeyStates();
void SetKeyStateProvider(std::shared_ptr<IKeyStateProvider> Provider);

// GetKeyState in the framework's sense: negative while the key is down.
int16_t GetKeyState(uint16_t VirtualKey);
// Shift state of the keyboard right now.
TShiftState KeyboardShiftState();

}  // namespace quor
