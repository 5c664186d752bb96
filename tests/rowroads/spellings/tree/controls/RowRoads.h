#pragma once
// A stand-in of the roads header: the marked event type.
#include <functional>

template <class F>
using THanded = F;
