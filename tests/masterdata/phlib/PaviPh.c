/* A stand-in for the design application's placeholder library: numbered texts through the
   two-call protocol (null buffer: the length; then the text into the caller's buffer).
   1 to 50 "Text <n>" (42 "Grüße"), 77 answers a second length longer than the buffer it got,
   1000 to 1400 "Nummer <n>"; type 99, id 300000 + n. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static int Known(int32_t n) { return (n >= 1 && n <= 50) || n == 77 || (n >= 1000 && n <= 1400); }

static int Text(int32_t n, uint16_t* out) {
    char ascii[32];
    if (n == 42) {
        static const uint16_t g[] = {'G', 'r', 0xFC, 0xDF, 'e'};
        if (out) memcpy(out, g, sizeof g);
        return 5;
    }
    if (n == 77) snprintf(ascii, sizeof ascii, "Lang");
    else if (n < 1000) snprintf(ascii, sizeof ascii, "Text %d", (int)n);
    else snprintf(ascii, sizeof ascii, "Nummer %d", (int)n);
    int len = (int)strlen(ascii);
    if (out)
        for (int i = 0; i < len; ++i) out[i] = (uint16_t)(unsigned char)ascii[i];
    return len;
}

__attribute__((visibility("default"))) uint8_t PlaceholderIndexToA(int32_t Number, uint16_t* Buffer, int32_t* Length,
                                                                   int32_t* TextType, int32_t* TextId) {
    if (!Known(Number)) {
        *Length = 0;
        return 0;
    }
    *TextType = 99;
    *TextId = 300000 + Number;
    if (!Buffer) {
        *Length = Text(Number, 0);
        return 1;
    }
    uint16_t tmp[64];
    int len = Text(Number, tmp);
    int n = len < *Length ? len : *Length;
    memcpy(Buffer, tmp, (size_t)n * sizeof(uint16_t));
    *Length = Number == 77 ? 100000 : len;
    return 1;
}
