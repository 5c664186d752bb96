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
#include "migration/unQuorvaneBackupBaseForm.h"
#include "migration/unQuorvaneBackupSetup.h"
#include "migration/unSelectProgramLanguage.h"
#include "forms/WinStatus.h"
#include "forms/fatalerr.h"
#include "forms/winbasics.h"
#include "forms/winimages.h"
#include "forms/winobj.h"
#include "platform/ui/Forms.h"

namespace quor {
void RegisterQuorvaneRestoreResource();
}

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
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

    TApplication::Initialize();
    InitializeWinStatus();
    InitializeWinBasics();
    InitializeWinObj();
    InitializeWinImages();
    InitializeFatalErr();
    SetFatalProcessExit([](int32_t code) { TerminateProgram(code); });
    Application->SetTitle(GetWizardTitle());
    Application->SetShowMainForm(false);
    uint8_t language = 2;
    auto* dialog = new TfmSelectProgramLanguage(Application);
    if (!dialog->execute(language)) {
        delete dialog;
        return 0;
    }
    auto* frame = new TfmQuorvaneBackupSetup(Application);
    Application->SetMainForm(frame);
    frame->CenterTo(dialog);
    frame->Initialize(language);
    delete dialog;
    Application->Run();
    return 0;
}
