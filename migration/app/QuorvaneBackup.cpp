// The backup wizard: finds an installation, packs it with the restore program beside it.
#include "migration/BackupProgramStart.h"
#include "migration/WizardProgram.h"
#include "migration/unQuorvaneBackupBaseForm.h"
#include "migration/unQuorvaneBackupSetup.h"

namespace quor {
void RegisterQuorvaneRestoreResource();
}

int main() {
    using namespace quor;
    StartQuorvaneBackup();
    RegisterQuorvaneRestoreResource();
    return RunWizardProgram(GetWizardTitle(), [](TCustomForm* dialog, uint8_t language) {
        auto* frame = new TfmQuorvaneBackupSetup(Application);
        frame->CenterTo(dialog);
        frame->Initialize(language);
        return frame;
    });
}
