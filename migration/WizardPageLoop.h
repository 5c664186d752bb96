#pragma once
#include <functional>

namespace quor {

// The page loop of both wizards: shows page index (from 0) through runPage, which answers the
// page's modal result. 9 goes back a page (not before the first), 10 goes on (the last page
// ends the loop), anything else ends it. Answers the last result.
int RunWizardPageLoop(int pageCount, const std::function<int(int index)>& runPage);

}  // namespace quor
