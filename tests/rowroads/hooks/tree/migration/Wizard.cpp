// The wizard hooks its owner's close as a listener and leaves the owner's handler alone.
#include "migration/Wizard.h"

void TWizard::Step(TForm* Owner) {
    fOwnerClose = Owner->CloseListeners.Add([this](TObject*, TCloseAction& A) { Closing(A); });
    if (Owner->OnCloseQuery) Owner->OnCloseQuery(this, fCanClose);
    fOwnerClose.Reset();
}
