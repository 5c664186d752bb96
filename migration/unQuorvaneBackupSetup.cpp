/*
 * Runs the backup wizard from a frame form. A timer started in the constructor fires once the
 * message loop runs, shows the pages one after the other and then ends the process through
 * Terminate. Page objects are made anew at each step, so RunPages itself holds the chosen
 * installation and folder between them.
 */
#include "migration/unQuorvaneBackupSetup.h"

#include "files/quorsystem.h"
#include "migration/TranslationResources.h"
#include "migration/WizardPageLoop.h"
#include "migration/unQuorvaneBackupPages.h"

namespace quor {

TfmQuorvaneBackupSetup::TfmQuorvaneBackupSetup(TComponent* AOwner) : TQuorSizedForm(AOwner) {
    Timer1 = new TTimer(this);
    Timer1->SetEnabled(false);
    Timer1->SetInterval(1000);
    Timer1->SetOnTimer([this](TObject* s) { Timer1Timer(s); });
    Terminate = [](int code) { TerminateProgram(code); };
    // Started last, when the handler and Terminate are in place.
    Timer1->SetEnabled(true);
}

void TfmQuorvaneBackupSetup::Initialize(uint8_t aProgramLanguage) { TTranslationResources::SetLanguage(aProgramLanguage); }

void TfmQuorvaneBackupSetup::CenterTo(TCustomForm* aChild) {
    if (!aChild) return;
    // Puts the two lower right corners together: a child at left 100 with width 540 and a frame of
    // width 200 give left 440.
    SetBounds(aChild->Left() + aChild->Width() - Width(), aChild->Top() + aChild->Height() - Height(), Width(), Height());
}

int TfmQuorvaneBackupSetup::RunPages() {
    std::string installation, output;
    return RunWizardPageLoop(4, [&](int index) {
        int result = 0;
        switch (index) {
            case 0: {
                TfmQuorvaneBackupWelcome page(this);
                result = page.Execute();
                CenterTo(&page);
                break;
            }
            case 1: {
                TfmQuorvaneBackupSelectInstallation page(this, installation);
                result = page.Execute();
                // Stored on Next only; leaving with Back keeps the earlier choice for the next
                // visit.
                if (result == 10) installation = page.SelectedDirectory();
                CenterTo(&page);
                break;
            }
            case 2: {
                TfmQuorvaneBackupSelectOutputPath page(this, installation, output);
                result = page.Execute();
                if (result == 10) output = page.OutputPath();
                CenterTo(&page);
                break;
            }
            default: {
                TfmQuorvaneBackupFinished page(this, output);
                result = page.Execute();
                CenterTo(&page);
                break;
            }
        }
        return result;
    });
}

void TfmQuorvaneBackupSetup::Timer1Timer(TObject*) {
    // Stopped first, because RunPages blocks in modal loops where another tick would start a
    // second wizard.
    Timer1->SetEnabled(false);
    RunPages();
    if (Terminate) Terminate(0);
}

}  // namespace quor
