// Reached through a pointer to the slot and through a call's result; a name of one function is
// not another function's (the last one sets a handler made there, which is no break).
#include "forms/Slots.h"

void Pointer(TForm* F) {
    auto* slot = &F->OnClose;
    auto keep = *slot;
    *slot = nullptr;
    *slot = keep;  // break: through a pointer to the slot
}

void OfTheParent(TControl* C) {
    const auto old{GetParentForm(C)->OnMouseWheel};
    GetParentForm(C)->OnMouseWheel = old;  // break: the object a call's result
}

void Kept(TForm* F) {
    auto handler = F->OnResize;
    Use(handler);
}

void Made(TForm* F) {
    auto handler = MakeHandler();
    F->OnResize = handler;
}
