/*
 * Reads and writes one length in the global settings, turning a save that reports false into an
 * exception for the caller.
 */
#include "articles/Kfm.GlobalResidualLength.h"

#include <string>

#include "base/Exception.h"
#include "xml/yqxml.h"

namespace quor {

float ReadGlobalDefaultResidualLength() { return GetGlobalSettings()->ausdrucke.DefaultResidualLength; }

void WriteGlobalDefaultResidualLength(float aLength) {
    if (!SetGlobalDefaultResidualLength(aLength)) throw Exception("The global settings cannot be saved");
}

}  // namespace quor
