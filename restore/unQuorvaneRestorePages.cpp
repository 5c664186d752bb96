/*
 * Runs the restore wizard: a frame form starts a one-second timer, and its single tick shows the
 * welcome, install and finished pages in turn and then ends the process. RunRestorePages first
 * checks that the package zip is there and takes the program name from it, because the install
 * page builds its default folder from that name. The installation itself happens when Next is
 * pressed on the install page, which stays open until it succeeds. A launcher problem is no
 * failure: its text travels from the install page through RunRestorePages to the finished page.
 */
#include "restore/unQuorvaneRestorePages.h"

#include "files/FBasics.h"
#include "files/quorsystem.h"
#include "forms/WinStatus.h"
#include "migration/TranslationResources.h"
#include "migration/WizardDialog.h"
#include "migration/WizardPageLoop.h"
#include "platform/os/ShellFolders.h"
#include "platform/ui/FolderPicker.h"
#include "restore/PavilexPackage.h"
#include "restore/RestoreTools.h"

namespace quor {
namespace {
std::string T(int id) { return TTranslationResources::Find(id); }
}  // namespace

TfmQuorvaneRestoreBaseForm::TfmQuorvaneRestoreBaseForm(TComponent* AOwner) : TfmQuorvaneBackupBaseForm(AOwner) {}

std::string TfmQuorvaneRestoreBaseForm::QuestionCaption() { return GetRestoreTitle(); }

void TfmQuorvaneRestoreBaseForm::FormCreate() {
    TfmQuorvaneBackupBaseForm::FormCreate();
    EndText = T(18);
    SetCaption(GetRestoreVersionTitle());
}

// ---- Welcome --------------------------------------------------------------------------------

TfmQuorvaneRestoreWelcome::TfmQuorvaneRestoreWelcome(TComponent* AOwner) : TfmQuorvaneRestoreBaseForm(AOwner) {
    lblWelcomeText1 = AddText(172, 88, 341, 57);
}

int TfmQuorvaneRestoreWelcome::Execute() {
    // The form is created before its captions and buttons are changed, so that nothing set during
    // creation replaces them afterwards.
    EnsureCreated();
    lblWelcomeText1->SetCaption(T(71));
    if (auto* back = QuorBottomPanel1->GetBottomButtons(bbLast)) back->SetVisible(false);
    return TfmQuorvaneRestoreBaseForm::Execute();
}

void TfmQuorvaneRestoreWelcome::OnBtnWeiter(TObject* Sender) {
    TfmQuorvaneRestoreBaseForm::OnBtnWeiter(Sender);
    // Lets messages that are already waiting be handled before the next page is built; Application
    // may be null here.
    if (Application) Application->ProcessMessages();
}

// ---- InstallPackage -------------------------------------------------------------------------

TfmQuorvaneRestoreInstallPackage::TfmQuorvaneRestoreInstallPackage(TComponent* AOwner)
    : TfmQuorvaneRestoreBaseForm(AOwner) {
    lblChooseOutputDirectory = AddText(172, 48, 341, 41);
    lblChooseOutputDirectory->SetCaption(T(72));
    btnBrowseOutputDirectory = new TButton(this);
    btnBrowseOutputDirectory->SetParent(this);
    btnBrowseOutputDirectory->SetBounds(391, 112, 122, 25);
    btnBrowseOutputDirectory->SetCaption(T(15));
    btnBrowseOutputDirectory->OnClick = [this](TObject* s) { btnBrowseOutputDirectoryClick(s); };
    edOutputDirectory = new TQuorWinEdit(this);
    edOutputDirectory->SetParent(this);
    edOutputDirectory->SetBounds(172, 114, 213, 21);
    // The default target is a folder named after the installation in the home folder, spelled as
    // resolved so that taking it unchanged asks nothing.
    const TTargetFolder target = ResolveTargetFolder(GetSafeProgramName());
    // If the name cannot be resolved, the plain path below the home folder is offered instead.
    // Next resolves the text again and shows the error then.
    edOutputDirectory->SetText(target.Error.empty() ? target.Path : JoinPath(os::HomeFolder(), GetSafeProgramName()));
}

int TfmQuorvaneRestoreInstallPackage::Execute() {
    EnsureCreated();
    QuorBottomPanel1->SetButtonCaption(bbNext, T(64));
    return TfmQuorvaneRestoreBaseForm::Execute();
}

void TfmQuorvaneRestoreInstallPackage::btnBrowseOutputDirectoryClick(TObject*) {
    std::string folder;
    // A cancelled selection leaves the typed text alone. The chosen folder is only put into the
    // edit here; checking it is left to Next.
    if (SelectFolder(T(39), edOutputDirectory->Text(), folder)) edOutputDirectory->SetText(folder);
}

// Does the whole installation and decides whether the wizard may move on: false keeps this page
// open so that the user can change the folder and press Next again.
bool TfmQuorvaneRestoreInstallPackage::OnNextStepContinueEvaluation() {
    // The typed text is resolved once (relative from the home folder, "\\" as a separator, no "."
    // or ".." left, links followed); every step writes to the folders found then, and the user sees
    // the path before anything is written whenever it leads elsewhere than it reads (not for a
    // mere respelling: a trailing "/", "//", "/./", a link typed on the way).
    const TTargetFolder resolved = ResolveTargetFolder(edOutputDirectory->Text());
    if (!resolved.Error.empty()) {
        ShowWizardDialog(GetRestoreTitle(), resolved.Error, 2, this, TDialogButtons::dbOk);
        return false;
    }
    const std::string& target = resolved.Path;
    if (target != edOutputDirectory->Text() && !SpellsTargetFolder(edOutputDirectory->Text(), resolved)) {
        // The edit is changed before the question, so after a refusal the user sees the full path.
        // Typing "apps/x" puts the path below the home folder into the edit and asks; pressing
        // Next once more asks nothing, because text and target are then equal. An answer of 0 is
        // the consent.
        edOutputDirectory->SetText(target);
        // A folder that exists is refused below with its full path; no question before that.
        if (!DirPresent(target) &&
            ShowWizardDialog(GetRestoreTitle(), T(111) + "\r\n\r\n" + target, 3, this, TDialogButtons::dbYesNo) != 0)
            return false;
    }
    auto* frame = dynamic_cast<TfmQuorvaneRestoreSetup*>(Owner());
    // A path set on the frame wins over the default one, by the same rule as in RunRestorePages,
    // so the zip checked there is the one installed here. With any other owner the cast gives null
    // and the default is used.
    TPavilexPackage package(frame && !frame->PackageZip.empty() ? frame->PackageZip : GetPackageZipFileName());
    TInstallPackageResult result;
    {
        // The status window lives only in this block, so it is gone before an error dialog or the
        // next page appears. The action writes into result by reference, which is why result is
        // declared outside.
        TWinStatus status(T(68), T(34), true, this);
        status.SetCaption(GetRestoreTitle());
        status.InvokeMarqueeAction([&] { result = package.InstallPavilex(resolved, nullptr); }, this);
    }
    if (result.Successful) {
        // Shortcuts are made only after a successful installation. Their failure is kept as text
        // and does not hold the wizard back.
        ShortcutProblem = package.CreateShortcuts();
        return true;
    }
    ShowWizardDialog(GetRestoreTitle(), T(32) + "\r\n" + result.Error, 2, this, TDialogButtons::dbOk);
    return false;
}

// ---- Finished -------------------------------------------------------------------------------

TfmQuorvaneRestoreFinished::TfmQuorvaneRestoreFinished(TComponent* AOwner, const std::string& aShortcutProblem)
    : TfmQuorvaneRestoreBaseForm(AOwner), fShortcutProblem(aShortcutProblem) {
    Label1 = AddText(172, 96, 341, 33);
    Label3 = AddText(172, 272, 341, 41);
}

void TfmQuorvaneRestoreFinished::FormCreate() {
    TfmQuorvaneRestoreBaseForm::FormCreate();
    // A launcher that could not be written is said here rather than dropped silently.
    Label1->SetCaption(fShortcutProblem.empty() ? T(52) : T(52) + "\n" + fShortcutProblem);
    Label3->SetCaption(T(53));
    QuorBottomPanel1->SetButtonCaption(bbNext, T(54));
    for (auto k : {bbLast, bbClose})
        if (auto* b = QuorBottomPanel1->GetBottomButtons(k)) b->SetVisible(false);
}

void TfmQuorvaneRestoreFinished::QuorBottomPanel1ButtonValid(TObject*, TQuorBottomButton Button, bool& valid) {
    valid = Button == bbNext;
}

// ---- Frame ----------------------------------------------------------------------------------

TfmQuorvaneRestoreSetup::TfmQuorvaneRestoreSetup(TComponent* AOwner) : TQuorSizedForm(AOwner) {
    Timer1 = new TTimer(this);
    // The timer stays off until its handler and Terminate are both in place; the pages run from
    // the tick and not from this constructor, which gives the caller time to call Initialize and
    // CenterTo.
    Timer1->SetEnabled(false);
    Timer1->SetInterval(1000);
    Timer1->SetOnTimer([this](TObject*) {
        // Switched off first because the pages run inside this handler and take longer than the
        // interval; another tick would start a second wizard on top.
        Timer1->SetEnabled(false);
        RunRestorePages();
        if (Terminate) Terminate(0);
    });
    Terminate = [](int code) { TerminateProgram(code); };
    Timer1->SetEnabled(true);
}

// The language is shared by the whole process and has to be set before the first tick, since the
// pages look up their captions while they are built.
void TfmQuorvaneRestoreSetup::Initialize(uint8_t aProgramLanguage) { TTranslationResources::SetLanguage(aProgramLanguage); }

void TfmQuorvaneRestoreSetup::CenterTo(TCustomForm* aChild) {
    if (!aChild) return;
    // Keeps the frame's own size. With a child at left 300 and 600 wide and a frame 100 wide, the
    // new left is 300 + 300 - 50 = 550.
    SetBounds(aChild->Left() + aChild->Width() / 2 - Width() / 2, aChild->Top() + aChild->Height() / 2 - Height() / 2,
              Width(), Height());
}

int TfmQuorvaneRestoreSetup::RunRestorePages() {
    const std::string zip = PackageZip.empty() ? GetPackageZipFileName() : PackageZip;
    if (!PackagePresent(zip)) {
        ShowWizardDialog(GetRestoreTitle(), T(57), 2, this, TDialogButtons::dbOk);
        return 12;
    }
    SetProgramName(ReadProgramNameFromZip(zip));
    // Declared outside the loop because each page is destroyed at the end of its branch, while the
    // finished page still needs the text from the install page.
    std::string shortcutProblem;
    return RunWizardPageLoop(3, [&](int index) {
        int result = 0;
        if (index == 0) {
            TfmQuorvaneRestoreWelcome page(this);
            result = page.Execute();
            // The frame follows the page to where the user left it.
            CenterTo(&page);
        } else if (index == 1) {
            TfmQuorvaneRestoreInstallPackage page(this);
            result = page.Execute();
            shortcutProblem = page.ShortcutProblem;
            CenterTo(&page);
        } else {
            TfmQuorvaneRestoreFinished page(this, shortcutProblem);
            result = page.Execute();
            CenterTo(&page);
        }
        return result;
    });
}

}  // namespace quor
