/*
 * Calls the start-up routine of one unit after another, straight through and without a condition;
 * no step's result is looked at here, so only an exception keeps the later ones from running.
 */
#include "restore/RestoreProgramStart.h"

#include "articles/Kfm.Registrations.h"
#include "cadview/GraphicFileFormats.h"
#include "cadview/PreviewStart.h"
#include "base/Basics.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/NetDialogTriggeringTask.h"
#include "files/PATHES.h"
#include "files/quorsystem.h"
#include "forms/FrameworkHooks.h"

namespace quor {

// A unit added here goes after those it depends on and before those that use it.
void StartTransferSetup() {
    InitializeWinlog();
    InitializeBasics();
    InitializeNetDialogTriggeringTask();
    InitializeFBasics();
    InitializeQuorSystem();
    InitializePathes();
    InstallFrameworkHooks();
    InitializeKfmColorEntries();
    InitializeKfmEntrySetArticles();
    InitializeKfmEntries();
    InitializeKfmFile();
    // The picture formats and the article drawings of the preview panel.
    InitializePreview();
}

}  // namespace quor
