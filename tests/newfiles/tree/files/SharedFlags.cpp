/*
 * Opens files with flags from a shared header, so O_CREAT is not visible at the call.
 */
#include "files/include/WriteFlags.h"

int OpenForWriting(const char* aName) {
    return open(aName, QUOR_FIXTURE_WRITE_FLAGS, 0644);
}
int OpenForReading(const char* aName) { return open(aName, QUOR_FIXTURE_READ_FLAGS); }
#if 0
int NeverCompiled(const char* aName) { return open(aName, QUOR_FIXTURE_WRITE_FLAGS, 0644); }
#endif
