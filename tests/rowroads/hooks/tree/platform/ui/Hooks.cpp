// Exchanged, swapped and reached through a reference to the slot.
#include "platform/ui/Hooks.h"

void Exchanged(TForm& F) {
    TNotifyEvent prev = std::exchange(F.OnActivate, [](TObject*) {});
    Work();
    std::exchange(F.OnActivate, prev);  // break: exchanged back
}

void Swapped(TForm* F, TNotifyEvent mine) {
    std::swap(F->OnHide, mine);
    Work();
    std::swap(mine, F->OnHide);  // break: swapped back
}

void Slot(TForm* F) {
    auto& slot = F->OnDeactivate;
    auto keep = slot;
    slot = nullptr;
    Work();
    slot = keep;  // break: through the slot
}
