// The backup wizard: finds an installation, packs it with the restore program beside it.
#include "base/Basics.h"
#include "base/Quor.Math.Tensors.Vectors.h"
#include "base/Quor.Math.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/NetDialogTriggeringTask.h"
#include "files/PATHES.h"
#include "files/multicompany.types.h"
#include "files/quorsystem.h"
#include "migration/WizardProgram.h"
#include "migration/unQuorvaneBackupBaseForm.h"
#include "migration/unQuorvaneBackupSetup.h"

namespace quor {
void RegisterQuorvaneRestoreResource();
}

int main() {
    using namespace quor;
    // Start-up of the units in dependency order.
    InitializeWinlog();
    InitializeQuorMath();
    InitializeVectors();
    InitializeBasics();
    InitializeNetDialogTriggeringTask();
    InitializeFBasics();
    InitializeQuorSystem();
    TMultiCompanyData::ClassCreate();
    InitializePathes();
    RegisterQuorvaneRestoreResource();
    return RunWizardProgram(GetWizardTitle(), [](TCustomForm* dialog, uint8_t language) {
        auto* frame = new TfmQuorvaneBackupSetup(Application);
        frame->CenterTo(dialog);
        frame->Initialize(language);
        return frame;
    });
}
