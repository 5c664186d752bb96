/*
 * Steps a page index by the answers of runPage; with four pages, answers 10, 10, 9, 10 show pages
 * 0, 1, 2, 1, 2.
 */
#include "migration/WizardPageLoop.h"

namespace quor {

int RunWizardPageLoop(int pageCount, const std::function<int(int index)>& runPage) {
    int index = 0;
    int result = 0;
    do {
        result = runPage(index);
        if (result == 9) {
            if (index > 0) --index;
        } else if (result == 10) {
            if (index == pageCount - 1) break;
            ++index;
        }
    } while ((result == 9 || result == 10) && index < pageCount);
    return result;
}

}  // namespace quor
