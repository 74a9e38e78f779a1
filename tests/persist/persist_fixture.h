// Test helpers for persistence: a host whose persistence callbacks keep their
// files in a temporary folder (with the real exact-size rule), and standard
// stream capture.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/callbacks.h"
#include "core/context.h"
#include "core/types.h"

namespace persist_test {

std::string read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// A fresh folder below /tmp, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The host side of battery RAM and clock records: name + ".sav" / ".rtc" in the
// folder. Every name a load asked for is remembered in order.
class FakeHost {
public:
    explicit FakeHost(const std::string& folder);
    ~FakeHost();
    GBPlatformCallbacks callbacks() const;
    std::vector<std::string> loads_tried;  // "name.sav" / "name.rtc"
    int saves = 0;
    bool fail_saves = false;

private:
    std::string folder_;
};

// Standard output and standard error of a block of code.
struct Captured {
    std::string out;
    std::string err;
};
template <typename F>
Captured capture(F&& body) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    body();
    Captured c;
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    return c;
}

bool contains(const std::string& text, const std::string& part);

}  // namespace persist_test
