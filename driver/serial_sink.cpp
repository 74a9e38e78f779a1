/*
 * Echoes each byte to standard output and slides it into a six-byte window, which has no
 * terminator; a match latches the verdict flag, which nothing here clears.
 */
#include "driver/serial_sink.h"

#include <cstdio>
#include <cstring>

char gbrt_serial_verdict_window[6] = {0, 0, 0, 0, 0, 0};
u8 gbrt_serial_verdict_seen = 0;

void gbrt_serial_stdout(GBContext*, u8 byte) {
    std::fputc(byte, stdout);
    std::fflush(stdout);
    std::memmove(gbrt_serial_verdict_window, gbrt_serial_verdict_window + 1, 5);
    gbrt_serial_verdict_window[5] = static_cast<char>(byte);
    if (std::memcmp(gbrt_serial_verdict_window, "Passed", 6) == 0 ||
        std::memcmp(gbrt_serial_verdict_window, "Failed", 6) == 0) {
        gbrt_serial_verdict_seen = 1;
    }
}
