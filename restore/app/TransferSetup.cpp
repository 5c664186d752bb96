// The restore setup: installs the package that lies beside it on this computer.
#include "migration/WizardProgram.h"
#include "restore/RestoreProgramStart.h"
#include "restore/RestoreTools.h"
#include "restore/unQuorvaneRestorePages.h"

int main() {
    using namespace quor;
    StartTransferSetup();
    return RunWizardProgram(GetRestoreVersionTitle(), [](TCustomForm* dialog, uint8_t language) {
        auto* frame = new TfmQuorvaneRestoreSetup(Application);
        frame->CenterTo(dialog);
        frame->Initialize(language);
        return frame;
    });
}
