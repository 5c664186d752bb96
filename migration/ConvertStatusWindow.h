#pragma once
// Shows the format conversions of record master-data files in the framework's progress window.
// The master-data layer only knows its progress seam; the programs install this provider at
// start-up, after the form layer's own start-up.
#include <memory>

#include "masterdata/StammConvertStatus.h"

namespace quor {

// The provider onto the progress window: a window only on the user-interface thread (other
// threads convert without one), events handled there after each conversion step.
std::shared_ptr<IStammConvertStatusProvider> CreateConvertStatusWindowProvider();

// Installs that provider as the master-data layer's progress seam.
void InstallConvertStatusWindow();

}  // namespace quor
