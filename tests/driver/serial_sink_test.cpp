// The serial sink: raw bytes to standard output and the verdict window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/serial_sink.h"

namespace {

// Each call captures only its own output, but the sink's window and flag carry over, so a verdict
// may be split between two calls.
std::string feed(const std::string& bytes) {
    testing::internal::CaptureStdout();
    for (char c : bytes) gbrt_serial_stdout(nullptr, static_cast<u8>(c));
    return testing::internal::GetCapturedStdout();
}

class SerialSink : public testing::Test {
protected:
    // The window and the flag are globals that outlive a test; a verdict left set would make the
    // next test's zero checks fail.
    void SetUp() override {
        std::memset(gbrt_serial_verdict_window, 0, sizeof(gbrt_serial_verdict_window));
        gbrt_serial_verdict_seen = 0;
    }
};

}  // namespace

TEST_F(SerialSink, WritesRawBytes) {
    // The explicit length keeps the bytes after the embedded zero.
    const std::string bytes("a\0b\r\n\xff\x80z", 8);
    EXPECT_EQ(feed(bytes), bytes);
    EXPECT_EQ(gbrt_serial_verdict_seen, 0);
}

TEST_F(SerialSink, TheVerdictIsSeenWhenItsLastLetterArrives) {
    feed("cpu_instrs\nPasse");
    EXPECT_EQ(gbrt_serial_verdict_seen, 0);
    feed("d");
    EXPECT_EQ(gbrt_serial_verdict_seen, 1);
    EXPECT_EQ(std::string(gbrt_serial_verdict_window, 6), "Passed");
    feed("\nmore text");
    EXPECT_EQ(gbrt_serial_verdict_seen, 1);  // stays set
}

TEST_F(SerialSink, OnlyTheExactWordsCount) {
    // The text ends on "Fail", so the "ed" fed next completes "Failed" across two calls.
    feed("passed FAILED Pass ed Fail");
    EXPECT_EQ(gbrt_serial_verdict_seen, 0);
    feed("ed");
    EXPECT_EQ(gbrt_serial_verdict_seen, 1);
}
