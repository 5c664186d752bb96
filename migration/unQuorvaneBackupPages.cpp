/*
 * Carries the steps of the backup: a welcome, the choice of an installation, the choice of a
 * folder, and a closing page. A page prepares its captions in Execute and then lets the base form
 * show it. On the output page the check behind the Next button is itself the work: PackagingRoad
 * packs, copies and verifies, and the wizard moves on only when it answers true. Pages do not know
 * each other; the chosen directory and folder are read from one page and handed to the next
 * through its constructor.
 */
#include "migration/unQuorvaneBackupPages.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "files/FBasics.h"
#include "forms/WinStatus.h"
#include "migration/TransferSetup.Tools.h"
#include "migration/TranslationResources.h"
#include "platform/os/NewFiles.h"
#include "platform/os/PathResolve.h"
#include "migration/WizardDialog.h"
#include "platform/os/Drives.h"
#include "platform/os/ShellFolders.h"
#include "platform/ui/FolderPicker.h"

namespace quor {
namespace {

std::string T(int id) { return TTranslationResources::Find(id); }

// Whether a new file can be made in dir (the package is written there): tried, not guessed from
// the permission bits.
bool IsWritableDirectory(const std::string& dir) {
    std::string probe;
    const int fd = os::MakeNewTemporaryFile(os::ResolvePath(JoinPath(dir, ".QuorvaneBackup-")), probe);
    // A negative descriptor means that no file was made, so there is nothing to close or remove.
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

void Dialog(TComponent* owner, const std::string& text, int icon) {
    ShowWizardDialog(T(62), text, icon, owner, TDialogButtons::dbOk);
}

TButton* MakeButton(TWinControl* parent, TComponent* owner, int l, int t, int w, int h) {
    auto* b = new TButton(owner);
    b->SetParent(parent);
    b->SetBounds(l, t, w, h);
    return b;
}

}  // namespace

// Tries the first removable drive, then an existing desktop folder, then HOME. If HOME is unset or
// empty, the desktop path is answered even when it is missing; PackagingRoad refuses a folder that
// is not there.
std::string DefaultOutputDirectory() {
    // Remembered drive classes are dropped first, so that a drive plugged in since then is judged
    // anew.
    ResetDriveClassCache();
    for (const auto& drive : os::GetDrives())
        if (drive.Class == os::DriveClass::Removable) return AddBackslash(drive.Root);
    // Many Linux homes have no desktop folder: then the home folder, never a folder that is missing.
    const std::string desktop = GetSpecialFolderPath(os::CSIDL_DESKTOP);
    if (!desktop.empty() && DirPresent(desktop)) return desktop;
    const char* home = std::getenv("HOME");
    return home && *home ? AddBackslash(home) : desktop;
}

// ---- Welcome --------------------------------------------------------------------------------

TfmQuorvaneBackupWelcome::TfmQuorvaneBackupWelcome(TComponent* AOwner) : TfmQuorvaneBackupBaseForm(AOwner) {
    lblWelcomeText1 = AddText(172, 88, 341, 57);
    lblWelcomeText2 = AddText(172, 160, 341, 80);
}

int TfmQuorvaneBackupWelcome::Execute() {
    // Must come before the bar is changed below, as FormCreate sets the bar's captions and glyphs.
    EnsureCreated();
    lblWelcomeText1->SetCaption(T(2));
    lblWelcomeText2->SetCaption(T(3));
    SetCaption(GetWizardTitle());
    // No page comes before this one, so Back is hidden and not merely disabled.
    if (auto* back = QuorBottomPanel1->GetBottomButtons(bbLast)) back->SetVisible(false);
    return TfmQuorvaneBackupBaseForm::Execute();
}

void TfmQuorvaneBackupWelcome::OnBtnWeiter(TObject* Sender) {
    TfmQuorvaneBackupBaseForm::OnBtnWeiter(Sender);
    // Handles the waiting messages as soon as the result is set, before control returns to the
    // modal loop.
    if (Application) Application->ProcessMessages();
}

// ---- Installation ---------------------------------------------------------------------------

TfmQuorvaneBackupSelectInstallation::TfmQuorvaneBackupSelectInstallation(TComponent* AOwner,
                                                                         const std::string& aInitialInstallationDirectory)
    : TfmQuorvaneBackupBaseForm(AOwner),
      fIndexedInstallationDirectories(std::make_unique<std::vector<tDirSettingsRec>>()),
      fInitialInstallationDirectory(aInitialInstallationDirectory) {
    SetCaption(GetWizardTitle());
    lblInstallationText = AddText(172, 48, 341, 41);
    lblInstallationText->SetCaption(T(9));
    cbbInstallationDirectory = new TQuorWinListCombo(this);
    cbbInstallationDirectory->SetName("cbbInstallationDirectory");
    cbbInstallationDirectory->SetParent(this);
    cbbInstallationDirectory->SetBounds(172, 112, 341, 24);
    // A pure drop-down list: the user picks a row and cannot type a path, so a new directory
    // enters through BrowseClick only.
    cbbInstallationDirectory->SetStyle(csDropDownList);
    // FirstActivation decides what is selected; a row chosen automatically would hide that nothing
    // was found or handed in.
    cbbInstallationDirectory->SetAutoSelectFirst(false);
    cbbInstallationDirectory->SetDropDownHeight(200);
    btnBrowseInstallationDirectory = MakeButton(this, this, 391, 144, 122, 25);
    btnBrowseInstallationDirectory->SetCaption(T(15));
    btnBrowseInstallationDirectory->OnClick = [this](TObject* s) { BrowseClick(s); };
}

// Searches for installations on the first Execute and not in the constructor, since it shows a
// progress window centred on this page. Found directories come first in the list, then the
// directory handed in, if there is one.
void TfmQuorvaneBackupSelectInstallation::FirstActivation() {
    fInitialized = true;
    {
        // The inner block ends the progress window's life before the list is filled.
        TWinStatus status(T(14), "", true, this);
        status.SetCaption(T(14));
        status.Setmarquee(true);
        status.CenterTo(this);
        status.Show();
        fIndexedInstallationDirectories = TInstallationfinder().FindInstallationDirectories();
    }
    // The tag is the index in the finder's list: two finds get tags 0 and 1, which keeps them
    // apart from a browsed row with 999999.
    for (size_t i = 0; i < fIndexedInstallationDirectories->size(); ++i)
        AddDirectory((*fIndexedInstallationDirectories)[i].fPath, static_cast<int>(i));
    if (fInitialInstallationDirectory.empty()) {
        if (cbbInstallationDirectory->Items()->count() > 0) cbbInstallationDirectory->SetItemindex(0);
    } else {
        // A directory handed in, as when the user comes back from a later page, gets the browsed
        // tag even if the finder has listed it too. It is therefore selected by tag without a
        // search for its path, and it is checked again on Next.
        AddDirectory(fInitialInstallationDirectory, BrowsedDirectoryTag);
        cbbInstallationDirectory->SetSelected(nullptr);
        cbbInstallationDirectory->SetSelectedTag(BrowsedDirectoryTag);
    }
}

void TfmQuorvaneBackupSelectInstallation::AddDirectory(const std::string& path, int tag) {
    // Items() answers the base list type; the cast reaches the Add that takes a text and answers
    // the new row, whose tag can then be set.
    static_cast<TQUORListItems*>(cbbInstallationDirectory->Items())->Add(path)->Tag = tag;
}

int TfmQuorvaneBackupSelectInstallation::Execute() {
    EnsureCreated();
    // A second Execute of the same page keeps the list and the selection and does not search
    // again.
    if (!fInitialized) FirstActivation();
    return TfmQuorvaneBackupBaseForm::Execute();
}

void TfmQuorvaneBackupSelectInstallation::BrowseClick(TObject*) {
    std::string folder;
    // Cancelling the folder dialog leaves the list and the selection as they were.
    if (!SelectFolder(T(9), os::HomeFolder(), folder)) return;
    // Nothing selected first: the older browsed row may be the selected one.
    cbbInstallationDirectory->SetSelected(nullptr);
    TQUORBaseListItems* items = cbbInstallationDirectory->Items();
    // The old browsed row goes before the new one is added, so the list holds at most one row with
    // this tag and selecting by tag stays unambiguous.
    if (TQUORBaseListItem* old = items->FindTag(BrowsedDirectoryTag)) items->Delete(old);
    AddDirectory(folder, BrowsedDirectoryTag);
    cbbInstallationDirectory->SetSelectedTag(BrowsedDirectoryTag);
}

// Without a selection Next does nothing. Rows from the finder pass as they are; a browsed
// directory has to be recognised as an installation first, otherwise message 10 is shown and the
// page stays.
bool TfmQuorvaneBackupSelectInstallation::OnNextStepContinueEvaluation() {
    if (!cbbInstallationDirectory->Selected()) return false;
    if (cbbInstallationDirectory->SelectedTag() == BrowsedDirectoryTag &&
        !TPavilexInstallation(cbbInstallationDirectory->Text()).IsValidDirectory()) {
        Dialog(this, T(10), 2);
        return false;
    }
    return true;
}

std::string TfmQuorvaneBackupSelectInstallation::SelectedDirectory() const {
    return cbbInstallationDirectory->Selected() ? cbbInstallationDirectory->SelectedCaption() : std::string();
}

// ---- Output folder and the packaging road --------------------------------------------------

TfmQuorvaneBackupSelectOutputPath::TfmQuorvaneBackupSelectOutputPath(TComponent* AOwner,
                                                                     const std::string& aInstallationDirectory,
                                                                     const std::string& aInitialOutputPath)
    : TfmQuorvaneBackupBaseForm(AOwner),
      fPavilexInstallation(std::make_unique<TPavilexInstallation>(aInstallationDirectory)),
      fInitialOutputPath(aInitialOutputPath) {
    // Done before the page can be shown, as the folder checks and the packing all work on this
    // object.
    fPavilexInstallation->Initialize();
    SetCaption(GetWizardTitle());
    lblSelectOutputPathText = AddText(172, 48, 341, 41);
    lblSelectOutputPathText->SetCaption(T(11));
    edOutputDirectory = new TQuorWinEdit(this);
    edOutputDirectory->SetParent(this);
    edOutputDirectory->SetBounds(172, 114, 213, 21);
    // Read-only, so the folder changes through BrowseClick only, which refuses one inside the
    // installation.
    edOutputDirectory->SetReadOnly(true);
    btnBrowseOutputDirectory = MakeButton(this, this, 391, 112, 122, 25);
    btnBrowseOutputDirectory->SetCaption(T(15));
    btnBrowseOutputDirectory->OnClick = [this](TObject* s) { BrowseClick(s); };
}

int TfmQuorvaneBackupSelectOutputPath::Execute() {
    EnsureCreated();
    // An empty initial path means that no folder has been accepted yet, and the default is worked
    // out at that moment.
    edOutputDirectory->SetText(fInitialOutputPath.empty() ? DefaultOutputDirectory() : fInitialOutputPath);
    QuorBottomPanel1->SetButtonCaption(bbNext, T(64));
    return TfmQuorvaneBackupBaseForm::Execute();
}

void TfmQuorvaneBackupSelectOutputPath::BrowseClick(TObject*) {
    const std::string current = edOutputDirectory->Text();
    std::string folder;
    // The dialog starts in the current folder only while that still exists; an unplugged drive
    // gives an empty start path.
    if (!SelectFolder(T(6), DirPresent(current) ? current : std::string(), folder)) return;
    // A package inside the installation would be packed and checked with it: refused at once.
    if (RefuseFolderInsideInstallation(folder)) return;
    edOutputDirectory->SetText(folder);
}

bool TfmQuorvaneBackupSelectOutputPath::RefuseFolderInsideInstallation(const std::string& folder) {
    if (!fPavilexInstallation->ContainsFolder(folder)) return false;
    Dialog(this, T(130) + "\r\n" + folder + "\r\n" + T(131) + "\r\n" + fPavilexInstallation->Directory(), 2);
    return true;
}

// Once the base form agrees to close, by whatever button, the temporary pack is cleared. A failure
// there is reported but does not hold the page open.
bool TfmQuorvaneBackupSelectOutputPath::CloseQuery() {
    if (!TfmQuorvaneBackupBaseForm::CloseQuery()) return false;
    const TActionResult cleared = fPavilexInstallation->ClearCompressedFiles();
    if (!cleared.Successful) Dialog(this, T(28) + "\r\n" + cleared.Error, 2);
    return true;
}

bool TfmQuorvaneBackupSelectOutputPath::OnNextStepContinueEvaluation() { return PackagingRoad(); }

// Does the whole backup and answers whether the wizard may go on. Conditions the user can put
// right come first, then the reservation, the pack, the copy and the check. On false the page
// stays open, so another folder can be chosen and Next pressed again.
bool TfmQuorvaneBackupSelectOutputPath::PackagingRoad() {
    const std::string target = edOutputDirectory->Text();
    if (!DirPresent(target)) {
        Dialog(this, T(69), 2);
        return false;
    }
    // Asked again although BrowseClick has asked: the default or an initial path reaches the edit
    // field without going through it.
    if (RefuseFolderInsideInstallation(target)) return false;
    if (fPavilexInstallation->HasActiveUpdateLockFile()) {
        // The lock file is deleted only after the answer 0; any other answer leaves it in place
        // and stops the backup.
        if (ShowWizardDialog(T(62), T(60), 3, this, TDialogButtons::dbYesNo) != 0) return false;
        fPavilexInstallation->DeleteUpdateLockFile();
    }
    if (fPavilexInstallation->AreAnyUsersLoggedIn()) {
        // Shows who is still logged in and stops; Next repeats the test once they have left.
        fPavilexInstallation->ShowLoggedInUsers();
        return false;
    }
    if (!IsWritableDirectory(target)) {
        Dialog(this, T(102) + "\r\n" + target, 2);
        return false;
    }
    // Names that differ only in case would lose one file of each pair on the new computer.
    if (const auto clashes = FindInstallationCaseClashes(
            fPavilexInstallation->Directory(), ListInstallationFiles(fPavilexInstallation->Directory())); !clashes.empty()) {
        Dialog(this, T(26) + "\r\n" + CaseClashText(clashes), 2);
        return false;
    }

    // One backup at a time writes a package of this name into the folder, from now until its check
    // is answered: another one is told, and none takes away a package this one reports.
    if (const TActionResult reserved = fPavilexInstallation->ReserveOutput(target); !reserved.Successful) {
        Dialog(this, T(32) + reserved.Error, 2);
        return false;
    }
    auto status = std::make_unique<TWinStatus>(T(68), T(34), true, this);
    status->SetCaption(T(62));
    status->Show();
    status->CenterTo(this);
    // Runs at each return below: the progress window goes first, then the temporary pack, and the
    // reservation last, when this run no longer works in the folder. It is declared after status
    // and so destroyed before it, which keeps its reference to status valid.
    struct Cleanup {
        TPavilexInstallation& installation;
        std::unique_ptr<TWinStatus>& status;
        ~Cleanup() {
            status.reset();
            installation.ClearCompressedFiles();
            installation.ReleaseOutput();
        }
    } cleanup{*fPavilexInstallation, status};

    const TActionResult compressed =
        fPavilexInstallation->Compress(std::filesystem::temp_directory_path().string(),
                                       status->Form() ? status->Form()->ProgressBar : nullptr);
    // Nothing is copied or checked of a pack that failed: its one message says why.
    if (!compressed.Successful) {
        status->Hide(false);
        Dialog(this, T(26) + compressed.Error, 2);
        return false;
    }

    status->SetText1(T(70));
    TActionResult copied;
    // The outcome comes back through the captured reference, so it is read only after the call has
    // returned.
    status->InvokeMarqueeAction([&] { copied = fPavilexInstallation->CopyTo(target); }, this);
    if (!copied.Successful) Dialog(this, T(32) + copied.Error, 2);

    // The check reads the whole zip back: on a task, so that the progress window keeps moving.
    std::unique_ptr<TIntegrityCheckResult> check;
    status->InvokeMarqueeAction([&] { check = fPavilexInstallation->DoIntegrityCheck(); }, this);
    bool checked = check->Successful;
    if (!checked) {
        std::string text = T(47) + "\r\n" + T(58) + "\r\n\r\n";
        // One line for each difference, set between the explanation and the closing question by
        // blank lines.
        for (const auto& line : check->Differences) text += line + "\r\n";
        text += "\r\n" + T(48);
        status->Hide(false);
        // With 0 the user keeps the package despite the differences, and the installation object
        // is told so. Any other answer removes both the temporary pack and the copy in the target
        // folder.
        if (ShowWizardDialog(T(62), text, 1, this, TDialogButtons::dbYesNo) == 0) {
            fPavilexInstallation->OverrideIntegrityCheck(true);
            checked = true;
        } else {
            fPavilexInstallation->ClearCompressedFiles();
            fPavilexInstallation->ClearCopiedFiles();
        }
    }
    // A copy that failed was reported above and makes the answer false here, even if the check
    // passed or was overridden.
    return compressed.Successful && copied.Successful && checked;
}

// ---- Finished -------------------------------------------------------------------------------

TfmQuorvaneBackupFinished::TfmQuorvaneBackupFinished(TComponent* AOwner, const std::string& aOutputPath)
    : TfmQuorvaneBackupBaseForm(AOwner), fOutputPath(aOutputPath) {
    lblFinishedText1 = AddText(172, 96, 341, 57);
    lblFinishedText2 = AddText(172, 170, 341, 90);
    lblFinishedText3 = AddText(172, 272, 341, 41);
}

int TfmQuorvaneBackupFinished::Execute() {
    EnsureCreated();
    lblFinishedText1->SetCaption(T(65) + "\r\n" + fOutputPath);
    lblFinishedText2->SetCaption(T(66));
    lblFinishedText3->SetCaption(T(67));
    SetCaption(GetWizardTitle());
    // Replaces the common Next caption, so it has to follow EnsureCreated.
    QuorBottomPanel1->SetButtonCaption(bbNext, T(54));
    // The backup is finished, so there is nothing left to break off; the renamed Next button ends
    // the wizard, as its result 10 on the last page ends the page loop.
    if (auto* exit = QuorBottomPanel1->GetBottomButtons(bbClose)) exit->SetVisible(false);
    return TfmQuorvaneBackupBaseForm::Execute();
}

void TfmQuorvaneBackupFinished::OnBtnWeiter(TObject* Sender) {
    TfmQuorvaneBackupBaseForm::OnBtnWeiter(Sender);
    if (Application) Application->ProcessMessages();
}

}  // namespace quor
