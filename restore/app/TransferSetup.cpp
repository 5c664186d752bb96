// The restore setup: installs the package that lies beside it on this computer.
#include "base/Basics.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/NetDialogTriggeringTask.h"
#include "files/PATHES.h"
#include "files/quorsystem.h"
#include "migration/unSelectProgramLanguage.h"
#include "forms/WinStatus.h"
#include "forms/fatalerr.h"
#include "forms/winbasics.h"
#include "forms/winimages.h"
#include "forms/winobj.h"
#include "platform/ui/Forms.h"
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

    TApplication::Initialize();
    InitializeWinStatus();
    InitializeWinBasics();
    InitializeWinObj();
    InitializeWinImages();
    InitializeFatalErr();
    SetFatalProcessExit([](int32_t code) { TerminateProgram(code); });
    Application->SetTitle(GetRestoreVersionTitle());
    Application->SetShowMainForm(false);
    uint8_t language = 2;
    auto* dialog = new TfmSelectProgramLanguage(Application);
    if (!dialog->execute(language)) {
        delete dialog;
        return 0;
    }
    auto* frame = new TfmQuorvaneRestoreSetup(Application);
    Application->SetMainForm(frame);
    frame->CenterTo(dialog);
    frame->Initialize(language);
    delete dialog;
    Application->Run();
    return 0;
}
