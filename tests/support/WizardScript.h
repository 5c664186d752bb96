#pragma once
// Drives the wizards' pages in tests: every page that is shown runs the next scripted step on the
// UI thread, and a page shown with no step left ends the wizard. Also stands in for what the pages
// reach outside: the embedded restore program, the task dialogs (answered with `answer`), the
// drive list and the XDG folders. Everything is undone when the object dies.
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "migration/unQuorvaneBackupBaseForm.h"
#include "platform/os/Drives.h"
#include "platform/os/Resources.h"
#include "platform/ui/TaskDialog.h"
#include "platform/ui/UiThread.h"

namespace quor::test {

class WizardScript {
public:
    using Step = std::function<void(TfmQuorvaneBackupBaseForm*)>;

    // root: the test's folder. driveFolder: a child of root listed as the only fixed drive, or
    // empty to leave the drive list alone. desktop: the child of root used as the desktop.
    WizardScript(const std::filesystem::path& root, const std::string& driveFolder,
                 const std::string& desktop = "desk") {
        static const std::string restore = "restore program";
        os::RegisterResource("QuorvaneRestore", "RT_RCDATA",
                             std::span(reinterpret_cast<const std::byte*>(restore.data()), restore.size()));
        oldDialog_ = SetTaskDialogHandler([this](const TTaskDialogRequest& r) {
            dialogs.push_back(dialogText ? dialogText(r) : r.Text);
            return answer;
        });
        TfmQuorvaneBackupBaseForm::OnPageExecute = [this](TfmQuorvaneBackupBaseForm* page) {
            if (onShown) onShown(page);
            if (steps.empty()) {
                QueueOnUiThread([page] { page->SetModalResult(mrWizardExit); });
                return;
            }
            Step step = steps.front();
            steps.pop_front();
            QueueOnUiThread([this, page, step] {
                if (beforeStep) beforeStep(page);
                step(page);
            });
        };
        if (!driveFolder.empty()) {
            const std::string drive = (root / driveFolder).string();
            std::filesystem::create_directories(drive);
            os::SetDriveListProvider(
                [drive] { return std::vector<os::TDrive>{{drive, os::DriveClass::Fixed, "ext4"}}; });
            ownsDrives_ = true;
        }
        setenv("XDG_DESKTOP_DIR", (root / desktop).c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    }
    ~WizardScript() {
        SetTaskDialogHandler(oldDialog_);
        TfmQuorvaneBackupBaseForm::OnPageExecute = nullptr;
        if (ownsDrives_) os::SetDriveListProvider(nullptr);
        unsetenv("XDG_DESKTOP_DIR");
        unsetenv("XDG_DATA_HOME");
    }
    WizardScript(const WizardScript&) = delete;
    WizardScript& operator=(const WizardScript&) = delete;

    static void Next(TfmQuorvaneBackupBaseForm* p) { p->OnBtnWeiter(p); }
    static void Back(TfmQuorvaneBackupBaseForm* p) { p->SetModalResult(mrWizardBack); }

    std::deque<Step> steps;
    std::vector<std::string> dialogs;  // the texts of the task dialogs shown, in order
    int answer = 0;
    std::function<std::string(const TTaskDialogRequest&)> dialogText;  // what is recorded; the text
    std::function<void(TfmQuorvaneBackupBaseForm*)> onShown;            // as a page is shown
    std::function<void(TfmQuorvaneBackupBaseForm*)> beforeStep;         // on the UI thread

private:
    TTaskDialogHandler oldDialog_;
    bool ownsDrives_ = false;
};

}  // namespace quor::test
