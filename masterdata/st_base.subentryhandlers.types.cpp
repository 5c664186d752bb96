/*
 * Turns on SearchFirst and answers null; the search itself is the subclass's work.
 */
#include "masterdata/st_base.subentryhandlers.types.h"

namespace quor {

void* TSubEntryFile::FindFirstEnt(const std::string&, bool) {
    SearchFirst = true;
    return nullptr;
}

}  // namespace quor
