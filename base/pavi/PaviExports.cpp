/*
 * Offers the error handler's two calls as C functions that pass their arguments straight on and
 * turn exceptions into plain return values.
 */
#include "base/pavi/PaviExports.h"

#include "base/PaviDll.Error.h"

// Nothing may leave a C entry point as an exception.
extern "C" __attribute__((visibility("default"))) int32_t pavi_GetLastError(int32_t* HasError, char16_t* Buffer,
                                                                             int32_t BufferSize) {
    try {
        return quor::TErrorHandler::GetLastError(HasError, Buffer, BufferSize);
    } catch (...) {
        // Nothing is written to HasError or Buffer here.
        return 0;
    }
}

extern "C" __attribute__((visibility("default"))) bool pavi_EnableLastError(int32_t Enable) {
    try {
        return quor::TErrorHandler::EnableLastError(Enable);
    } catch (...) {
        return false;
    }
}
