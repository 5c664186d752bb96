#ifndef QUOR_PAVI_EXPORTS_H
#define QUOR_PAVI_EXPORTS_H
/* The framework's library interface (libquor_pavi.so). */
#include <stdbool.h>
#include <stdint.h>
#include <uchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size in bytes of the last error's UTF-16 text with its zero (0 when none); *HasError 1 or 0.
   With Buffer not null and BufferSize at least that size the text is copied and the error
   cleared; nothing is ever written past BufferSize bytes. */
int32_t pavi_GetLastError(int32_t* HasError, char16_t* Buffer, int32_t BufferSize);

/* Not 0: fatal reports raise instead of showing a dialog; answers the mode before.
   0: restores the mode from before the last enabling call and answers it. */
bool pavi_EnableLastError(int32_t Enable);

#ifdef __cplusplus
}
#endif
#endif
