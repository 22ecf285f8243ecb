// Hex dumps into the log: 16 bytes a row with their characters, at most 432
// bytes (27 rows) a dump.
#include "posinternal.h"

#include <cstdio>
#include <cstring>

// ---- hex dumps --------------------------------------------------------------------

static char dumpChar(uint8_t b) {
    if (b >= 0x20 && b <= 0x7E) return static_cast<char>(b);
    if (b == 0x0D) return static_cast<char>(0xAB);
    if (b == 0x0A) return static_cast<char>(0xF1);
    return static_cast<char>(0xF7);
}

// Appends the rows of at most 432 bytes (27 rows of 16) to out.
static void dumpRows(char* out, size_t cap, const uint8_t* data, int length) {
    static const char hex[] = "0123456789ABCDEF";
    size_t pos = strlen(out);
    auto putc = [&](char c) {
        if (pos + 1 < cap) {
            out[pos++] = c;
            out[pos] = '\0';
        }
    };
    auto putHex = [&](uint8_t b) {
        putc(' ');
        putc(hex[b >> 4]);
        putc(hex[b & 0x0F]);
    };
    if (length < 0) length = 0;
    if (length > 432) length = 432;
    int full = length / 16;
    for (int r = 0; r < full; r++) {
        const uint8_t* p = data + r * 16;
        for (int i = 0; i < 16; i++) putHex(p[i]);
        putc(' ');
        putc(' ');
        for (int i = 0; i < 8; i++) putc(dumpChar(p[i]));
        putc(' ');
        for (int i = 8; i < 16; i++) putc(dumpChar(p[i]));
        putc('\n');
    }
    int rest = length % 16;
    if (rest) {
        const uint8_t* p = data + full * 16;
        for (int i = 0; i < rest; i++) putHex(p[i]);
        for (int i = rest; i < 16; i++) {
            putc(' ');
            putc(' ');
            putc(' ');
        }
        putc(' ');
        putc(' ');
        for (int i = 0; i < rest; i++) putc(dumpChar(p[i]));
        putc('\n');
    }
}

int dspMsgStream(const char* name, const void* data, int length, int chunk) {
    if (!name) name = "[DATA]";
    if (!data) {
        posLogPrint("dspMsgStream[ NULL Data !! ] Chunk:%d\n", chunk);
        return 0;
    }
    char text[2400];
    snprintf(text, sizeof text, " [%s] L(0x%X, %d)\n", name, static_cast<unsigned>(length),
             length);
    dumpRows(text, sizeof text, static_cast<const uint8_t*>(data), length);
    posLogPrint("%s", text);
    return 0;
}

int posDspStream(const void* data, int length) {
    if (!data) {
        posLogPrint("posDspStream[ NULL Data !! ]\n");
        return 0;
    }
    char text[2400];
    text[0] = '\0';
    dumpRows(text, sizeof text, static_cast<const uint8_t*>(data), length);
    posLogPrint("%s", text);
    return 0;
}
