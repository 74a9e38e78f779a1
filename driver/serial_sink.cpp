#include "driver/serial_sink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diag/output_status.h"

char gbrt_serial_verdict_window[6] = {0, 0, 0, 0, 0, 0};
u8 gbrt_serial_verdict_seen = 0;

namespace {

// A byte that standard output refused (a full disk): said once on standard error
// with the reason, and the run ends with status 1. The verdict is still watched.
void report_serial_failure(int error) {
    static bool reported = false;
    if (reported) return;
    reported = true;
    std::fprintf(stderr, "Failed to write serial output to standard output: %s\n",
                 std::strerror(error != 0 ? error : EIO));
    gbrt_note_output_failure();
}

}  // namespace

void gbrt_serial_stdout(GBContext*, u8 byte) {
    errno = 0;
    if (std::fputc(byte, stdout) == EOF || std::fflush(stdout) != 0) report_serial_failure(errno);
    std::memmove(gbrt_serial_verdict_window, gbrt_serial_verdict_window + 1, 5);
    gbrt_serial_verdict_window[5] = static_cast<char>(byte);
    if (std::memcmp(gbrt_serial_verdict_window, "Passed", 6) == 0 ||
        std::memcmp(gbrt_serial_verdict_window, "Failed", 6) == 0) {
        gbrt_serial_verdict_seen = 1;
    }
}
