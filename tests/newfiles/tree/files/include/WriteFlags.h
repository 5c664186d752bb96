#pragma once
// Flags a shared header gives the units that include it.
#include <fcntl.h>

#define QUOR_FIXTURE_WRITE_FLAGS (O_WRONLY | O_CREAT | O_TRUNC)
#define QUOR_FIXTURE_READ_FLAGS O_RDONLY
