// The restore setup: installs the package that lies beside it on this computer.
#include "base/Basics.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/NetDialogTriggeringTask.h"
#include "files/PATHES.h"
#include "files/quorsystem.h"
#include "migration/WizardProgram.h"
#include "restore/RestoreTools.h"
#include "restore/unQuorvaneRestorePages.h"

int main() {
    using namespace quor;
    InitializeWinlog();
    InitializeBasics();
    InitializeNetDialogTriggeringTask();
    InitializeFBasics();
    InitializeQuorSystem();
    InitializePathes();
    return RunWizardProgram(GetRestoreVersionTitle(), [](TCustomForm* dialog, uint8_t language) {
        auto* frame = new TfmQuorvaneRestoreSetup(Application);
        frame->CenterTo(dialog);
        frame->Initialize(language);
        return frame;
    });
}
