#include "migration/WizardProgram.h"

#include "base/Basics.Colors.h"
#include "controls/QuorListView.h"
#include "controls/QuorListViewActions.h"
#include "controls/QuorTreeListView.h"
#include "controls/TreeListView.h"
#include "files/quorsystem.h"
#include "forms/FormsAutosave.h"
#include "forms/WinForm.h"
#include "forms/WinStatus.h"
#include "forms/fatalerr.h"
#include "forms/winbasics.h"
#include "forms/winimages.h"
#include "forms/winobj.h"
#include "migration/ConvertStatusWindow.h"
#include "migration/unSelectProgramLanguage.h"
#include "platform/ui/FolderPicker.h"
#include "platform/ui/Forms.h"
#include "suppliers/Suppliers.Services.h"

namespace quor {

int RunWizardProgram(const std::string& title,
                     const std::function<TCustomForm*(TCustomForm* dialog, uint8_t language)>& createFrame) {
    TApplication::Initialize();
    // The framework's colours start empty (black); the wizards use the default style's.
    TPavilexColors::SetBlue2003Values();
    InitializeWinStatus();
    InstallConvertStatusWindow();
    InitializeWinBasics();
    InitializeWinObj();
    InitializeWinImages();
    InitializeFatalErr();
    InitializeWinForm();
    InitializeListViewUnit();
    InitializeTreeListViewUnit();
    InitializeQuorTreeListViewUnit();
    InitializeListViewActionsUnit();
    InstallFormsAutosaveRoot();
    // Supplier facts and colour texts for the article layer, the forbidden-supplier hook and the
    // coater-colour registry.
    InitSupplierServices();
    SetFatalProcessExit([](int32_t code) { TerminateProgram(code); });
    Application->SetTitle(title);
    Application->SetShowMainForm(false);
    uint8_t language = 2;
    auto* dialog = new TfmSelectProgramLanguage(Application);
    if (!dialog->execute(language)) {
        delete dialog;
        return 0;
    }
    // The toolkit's dialogs (the folder picker) speak the chosen language too.
    SetDialogLanguage(language == 1 ? "de" : language == 3 ? "fr" : language == 12 ? "nl" : "en");
    Application->SetMainForm(createFrame(dialog, language));
    delete dialog;
    Application->Run();
    return 0;
}

}  // namespace quor
