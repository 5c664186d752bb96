/*
 * Runs the start-up calls of the backup wizard in one fixed sequence, with no result checked in
 * between. The base units come first, then the file units, the company data and the paths, then
 * the hooks, and last the article registrations and the preview. A new call has to be placed after
 * the units it relies on.
 */
#include "migration/BackupProgramStart.h"

#include "articles/Kfm.Registrations.h"
#include "cadview/GraphicFileFormats.h"
#include "cadview/PreviewStart.h"
#include "base/Basics.h"
#include "base/Quor.Math.Tensors.Vectors.h"
#include "base/Quor.Math.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/NetDialogTriggeringTask.h"
#include "files/PATHES.h"
#include "files/multicompany.types.h"
#include "files/quorsystem.h"
#include "forms/FrameworkHooks.h"

namespace quor {

void StartQuorvaneBackup() {
    InitializeWinlog();
    InitializeQuorMath();
    InitializeVectors();
    InitializeBasics();
    InitializeNetDialogTriggeringTask();
    InitializeFBasics();
    InitializeQuorSystem();
    TMultiCompanyData::ClassCreate();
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
