/*
 * Hands both texts on to ReportFatalError, in the same order.
 */
#include "cad/CadFatal.h"

#include "base/Basics.h"

namespace quor {

void CadFatal(const std::string& Msg, const std::string& Detail) { ReportFatalError(Msg, Detail); }

}  // namespace quor
