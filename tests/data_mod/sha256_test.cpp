// SHA-256 against the FIPS 180-4 example messages and against the system's
// sha256sum, on the built-in image and on every length around the padding edges.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "persist/data_mod.h"
#include "tests/support/rom_runner.h"

namespace {

// Turns digests into lowercase hex and compares them with fixed strings or with what the sha256sum
// tool prints. Data goes through gbrt_sha256 in sha256_hex, while the reference comes from a shell
// command read through a pipe. The tool is run once for the built-in image and once for a whole
// batch of generated files, whose output lines are matched to the digests by position. A tool that
// does not run makes those tests fail instead of skipping them.
std::string hex(const u8 digest[32]) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        // The high half goes first: 0xBA becomes "ba".
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

// An empty vector may hand over a null pointer with length 0, which gbrt_sha256 has to take as the
// empty message.
std::string sha256_hex(const std::vector<u8>& data) {
    u8 digest[32];
    gbrt_sha256(data.data(), data.size(), digest);
    return hex(digest);
}

std::vector<u8> bytes_of(const std::string& text) { return std::vector<u8>(text.begin(), text.end()); }

// The first word sha256sum prints for a file; empty when it cannot be run.
std::string sha256sum(const std::string& path) {
    const std::string command = "sha256sum '" + path + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    // The digest comes first on the line, so a long path that overruns the buffer cuts off only
    // the name.
    char line[256] = {};
    // popen succeeds even when the shell cannot find the command; the lack of output is what shows
    // it.
    const bool got = std::fgets(line, sizeof(line), pipe) != nullptr;
    ::pclose(pipe);
    if (!got) return {};
    std::string text(line);
    return text.substr(0, text.find(' '));
}

TEST(Sha256, FipsExampleMessages) {
    struct Case {
        const char* name;
        std::vector<u8> message;
        const char* digest;
    };
    // 56 bytes (448 bits) leave no room for the marker and the 8-byte length, so padding spills
    // into a second block. One million bytes are exactly 15625 blocks, so the padding fills a
    // block of its own.
    const std::vector<Case> cases = {
        {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", bytes_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         bytes_of("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
                  "mnopqrstnopqrstu"),
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"one million a", std::vector<u8>(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha256_hex(c.message), c.digest) << c.name;
}

TEST(Sha256, NothingWrittenForMissingArguments) {
    u8 digest[32];
    // A known pattern, so that a write to the digest shows up.
    std::memset(digest, 0x5A, sizeof(digest));
    gbrt_sha256(nullptr, 1, digest);
    for (u8 b : digest) EXPECT_EQ(b, 0x5A);
    gbrt_sha256(reinterpret_cast<const u8*>("abc"), 3, nullptr);  // must not crash
    // Null data is refused only together with a length above 0.
    gbrt_sha256(nullptr, 0, digest);  // the empty message
    EXPECT_EQ(hex(digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, BuiltInImageAsSha256sumHashesIt) {
    const std::vector<u8> image = read_file_bytes(CORVANE_BUILTIN_IMAGE_PATH);
    ASSERT_EQ(image.size(), 1u << 20);
    const std::string expected = sha256sum(CORVANE_BUILTIN_IMAGE_PATH);
    // Tells a missing tool apart from a wrong digest.
    ASSERT_EQ(expected.size(), 64u) << "sha256sum did not run";
    EXPECT_EQ(sha256_hex(image), expected);
}

// Every length from 0 to 200 bytes (one and two padding blocks, the 55/56 and
// 63/64 edges) and a few odd large ones, against sha256sum of the same file.
TEST(Sha256, EveryPaddingEdgeAsSha256sumHashesIt) {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char name[] = "/tmp/corvane-sha-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string dir = name;
    // The fixed seed gives the same file contents on each run.
    std::mt19937 rng(99);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (size_t n : {4095u, 65536u, 65537u, 100055u}) lengths.push_back(n);
    // All files first, then one sha256sum run over them.
    std::vector<std::string> mine;
    // Changing the directory first lets the files be named by their length alone, which keeps the
    // command short.
    std::string command = "cd '" + dir + "' && sha256sum";
    for (size_t n : lengths) {
        std::vector<u8> data(n);
        for (u8& b : data) b = static_cast<u8>(rng());
        const std::string file = std::to_string(n);
        std::FILE* out = std::fopen((dir + "/" + file).c_str(), "wb");
        ASSERT_NE(out, nullptr);
        // A length of 0 still leaves an empty file behind for sha256sum to hash.
        if (n != 0) std::fwrite(data.data(), 1, n, out);
        std::fclose(out);
        mine.push_back(sha256_hex(data));
        command += " " + file;
    }
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256];
    size_t i = 0;
    // sha256sum prints one line per file in argument order, so line i belongs to lengths[i].
    while (std::fgets(line, sizeof(line), pipe) != nullptr && i < lengths.size()) {
        EXPECT_EQ(std::string(line).substr(0, 64), mine[i]) << lengths[i] << " bytes";
        ++i;
    }
    ::pclose(pipe);
    // Catches a command that printed too little, or nothing, in which case the loop compared too
    // few digests.
    EXPECT_EQ(i, lengths.size());
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
