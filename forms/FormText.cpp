#include "forms/FormText.h"

#include <algorithm>
#include <array>

namespace quor {

// Until the translator of the XML layer is linked here, the text stays German: "%1".."%5" name
// their parameter (first occurrence), a bare "#" takes the next free one.
std::string FormText(const std::string& Source, int, int, const std::string& P1,
                     const std::string& P2, const std::string& P3, const std::string& P4,
                     const std::string& P5) {
  const std::array<const std::string*, 5> params{&P1, &P2, &P3, &P4, &P5};
  bool any = false;
  for (auto* p : params) any |= !p->empty();
  if (!any) return Source;
  struct Slot {
    size_t Pos = std::string::npos;
    size_t Len = 0;
    int Param = 0;
  };
  std::array<Slot, 5> slots{};
  for (int i = 0; i < 5; ++i) {
    size_t p = Source.find("%" + std::to_string(i + 1));
    if (p != std::string::npos) slots[static_cast<size_t>(i)] = {p, 2, 0};
  }
  for (size_t p = 0; p < Source.size(); ++p) {
    if (Source[p] != '#') continue;
    auto free = std::find_if(slots.begin(), slots.end(), [](const Slot& s) { return s.Pos == std::string::npos; });
    if (free == slots.end()) break;
    *free = {p, 1, 0};
    if (p + 1 < Source.size() && Source[p + 1] >= '0' && Source[p + 1] <= '9') {
      free->Len = 2;
      int d = Source[p + 1] - '0';
      free->Param = d >= 1 && d <= 5 ? d : 0;
    }
  }
  std::array<int, 5> order{0, 1, 2, 3, 4};
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    size_t pa = slots[static_cast<size_t>(a)].Pos, pb = slots[static_cast<size_t>(b)].Pos;
    return (pa == std::string::npos ? 0 : pa + 1) > (pb == std::string::npos ? 0 : pb + 1);
  });
  std::string result = Source;
  for (int i : order) {
    const Slot& s = slots[static_cast<size_t>(i)];
    if (s.Pos == std::string::npos) continue;
    const std::string& value = *params[static_cast<size_t>(s.Param ? s.Param - 1 : i)];
    result.replace(s.Pos, s.Len, value);
  }
  return result;
}

}  // namespace quor
