// The JSON dump parsed by a real JSON parser (python3's json module): keys in
// order, values from the machine, stored texts escaped and bounded, counts clamped.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/context.h"
#include "persist/state_json.h"
#include "ppu/ppu.h"
#include "tests/core/test_image.h"
#include "tests/persist/persist_fixture.h"
#include "tests/support/command_output.h"
#include "tests/support/rom_runner.h"

using namespace persist_test;

namespace {

// Runs python3 on the script with the file as its argument; its standard output,
// or "python3 failed" when the script fails (a parse error, say).
std::string python(const std::string& script, const std::string& file) {
    // The script goes to a file of its own, so its quotes and line breaks never pass through the
    // shell.
    TempFolder scratch;
    const std::string script_path = scratch.file("check.py");
    write_file(script_path, script);
    int status = -1;
    // Standard error joins standard output, so a Python traceback ends up in the returned text and
    // shows in the failing assertion. The single quotes keep a path with spaces as one argument.
    const std::string out = command_output("python3 '" + script_path + "' '" + file + "' 2>&1", &status);
    return status == 0 ? out : "python3 failed: " + out;
}

// Prints the keys in file order, then the values the test asks for, one a line.
const char* kReader = R"(import json, sys
with open(sys.argv[1], 'rb') as f:
    pairs = json.loads(f.read().decode('utf-8'), object_pairs_hook=lambda p: p)
print(','.join(k for k, _ in pairs))
d = dict(pairs)
def obj(v):
    return dict(v)
print(d['f'], d['ly'], d['ppu_mode'], len(d['eram_a000_a0ff']), d['wram_bank_1_d000_dfff'][0],
      d['wram_bank_0_c000_cfff'][1], len(d['hram_ff80_ff90']), len(d['hram_ff80_fffe']), d['hram_ff80_fffe'][126])
rtc = obj(d['rtc'])
print(','.join(k for k, _ in d['rtc']), rtc['seconds'], rtc['day_high'], rtc['cycle_remainder'], rtc['active'])
host = obj(d['host_configuration'])
print(host['present'], host['applied'], host['enabled'], json.dumps(host['policy_id']), json.dumps(host['sha256']))
tx = obj(d['semantic_transaction'])
print(tx['sequence'], tx['outcome'], len(tx['dirty_ranges']),
      json.dumps([sorted(obj(r).items()) for r in tx['dirty_ranges'][:1]]))
print(d['total_cycles'], d['completed_frames'], d['dispatch_fallbacks'], d['pc'], d['sp'])
)";

// The first line kReader prints. Its object_pairs_hook keeps each JSON object as a list of pairs,
// so the order in the file survives parsing and a moved or repeated key fails the comparison.
const char* kKeys =
    "a,f,b,c,d,e,h,l,sp,pc,cycles,total_cycles,completed_frames,ly,ppu_mode,rtc,hram_ff80_ff90,hram_ff80_fffe,"
    "wram_bank_0_c000_cfff,wram_bank_1_d000_dfff,eram_a000_a0ff,host_configuration,semantic_transaction,"
    "dispatch_fallbacks";

// Splits at each newline and drops the newline itself. A final newline adds no empty entry, so
// "a\nb\n" gives two lines, and a last line without one is still kept.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Gives each test its own folder. dir has to stay declared before path, because path is
// initialised from it and members are built in declaration order.
class JsonDump : public testing::Test {
protected:
    TempFolder dir;
    std::string path = dir.file("state.json");
};

}  // namespace

TEST_F(JsonDump, AFreshMachineInKeyOrder) {
    corvane_test::ContextPtr ctx(create_image_context(corvane_test::make_image(0x8000, 0x1B, 0x02), 1, true));
    ASSERT_TRUE(gb_context_write_state_json(ctx.get(), path.c_str()));
    const std::string text = read_file(path);
    // Searching backwards from position 0 can match only at the start of the text, so this pins
    // the opening of the file, spacing included. 17 is 0x11, and 128 is 0x80, the Z flag alone.
    EXPECT_EQ(text.rfind("{\n  \"a\": 17,\n  \"f\": 128,\n  \"b\": 0,\n", 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find("\n  \"rtc\": {\"seconds\": 0, \"minutes\": 0, \"hours\": 0, \"day_low\": 0, \"day_high\": 0, "
                        "\"cycle_remainder\": 0, \"active\": true},\n  \"hram_ff80_ff90\": [0, 0, 0,"),
              std::string::npos);
    EXPECT_NE(text.find("\"host_configuration\": {\"present\": false, \"applied\": false, \"enabled\": false, "
                        "\"policy_id\": \"\", \"sha256\": \"\"},\n  \"semantic_transaction\": {\"sequence\": 0, "
                        "\"outcome\": \"none\", \"dirty_ranges\": []},\n  \"dispatch_fallbacks\": 0\n}\n"),
              std::string::npos);
    const std::vector<std::string> out = lines(python(kReader, path));
    // Guards the indexing below: the reader prints six lines, and a failed run may give fewer.
    ASSERT_GE(out.size(), 6u) << python(kReader, path);
    EXPECT_EQ(out[0], kKeys);
    // After the flags, LY and mode come 256 external RAM bytes, two WRAM bytes of 0, the 17 bytes
    // FF80 to FF90, the 127 bytes FF80 to FFFE, and the last of those.
    EXPECT_EQ(out[1], "128 " + std::to_string(ctx->ppu->ly) + " " + std::to_string(ctx->ppu->mode) + " 256 0 0 17 127 0");
    EXPECT_EQ(out[2], "seconds,minutes,hours,day_low,day_high,cycle_remainder,active 0 0 0 True");
    EXPECT_EQ(out[3], "False False False \"\" \"\"");
    EXPECT_EQ(out[4], "0 none 0 []");
}

TEST_F(JsonDump, ValuesComeFromTheMachine) {
    corvane_test::ContextPtr ctx(create_image_context(corvane_test::make_image(0x8000, 0x1B, 0x02), 1, true));
    GBContext* c = ctx.get();
    // The dump builds F from the four separate flags: Z gives 0x80 and C gives 0x10, so 0x90 or
    // 144 is expected, not 0.
    c->f = 0x00;  // the stored byte is not what the dump prints
    c->f_z = 1;
    c->f_n = 0;
    c->f_h = 0;
    c->f_c = 1;
    c->wram_bank = 5;  // D000 shows bank 5; the dump still shows bank 1
    // Banks lie one after another in wram, 0x1000 bytes each: index 0x1000 begins bank 1 and
    // 0x5000 begins bank 5. Printing 55 instead of 11 would mean the dump followed wram_bank.
    c->wram[0x1000] = 11;
    c->wram[0x5000] = 55;
    c->wram[1] = 7;
    c->hram[126] = 0xFE;
    c->rtc.s = 42;
    c->rtc.dh = 0xC1;
    c->rtc.last_time = 123456;
    c->rtc.active = 0;
    // Does not fit in 32 bits; a count cut to that width would print as 0.
    c->total_cycles = 1ull << 40;
    c->completed_frames = 99;
    c->dispatch_fallbacks = 3;
    c->pc = 0x4321;
    c->sp = 0xDFF0;
    ASSERT_TRUE(gb_context_write_state_json(c, path.c_str()));
    const std::vector<std::string> out = lines(python(kReader, path));
    ASSERT_GE(out.size(), 6u) << python(kReader, path);
    EXPECT_EQ(out[1].substr(0, 4), "144 ");
    // The last 15 characters hold the two WRAM values, both HRAM lengths and the byte at FFFE
    // (0xFE is 254), which leaves out LY and the mode.
    EXPECT_EQ(out[1].substr(out[1].size() - 15), "11 7 17 127 254");
    // 193 is 0xC1 printed whole, and last_time comes out under the key cycle_remainder.
    EXPECT_EQ(out[2], "seconds,minutes,hours,day_low,day_high,cycle_remainder,active 42 193 123456 False");
    EXPECT_EQ(out[5], std::to_string(1ull << 40) + " 99 3 " + std::to_string(0x4321) + " " + std::to_string(0xDFF0));
}

TEST_F(JsonDump, WithoutExternalRamOrPictureUnit) {
    corvane_test::ContextPtr ctx(create_image_context(corvane_test::make_image(0x8000, 0x00, 0x00), 0, false));
    GBPpu* picture = ctx->ppu;
    ctx->ppu = nullptr;  // as when the picture unit could not be allocated
    const bool written = gb_context_write_state_json(ctx.get(), path.c_str());
    // Put back before the assertion, which may leave the test, so the context has its picture unit
    // again when it is destroyed.
    ctx->ppu = picture;
    ASSERT_TRUE(written);
    const std::vector<std::string> out = lines(python(kReader, path));
    ASSERT_GE(out.size(), 2u);
    // 176 is 0xB0, that is 0x80 + 0x20 + 0x10. The zeros are LY, the mode and the length of the
    // external RAM list.
    EXPECT_EQ(out[1].substr(0, 9), "176 0 0 0");  // DMG post-boot flags Z, H, C; no RAM, no unit
    EXPECT_NE(read_file(path).find("\"eram_a000_a0ff\": [],"), std::string::npos);
}

// Texts a state file may bring (any bytes, no terminating zero) stay inside their
// arrays and come out as valid JSON strings; counts are clamped to the table.
TEST_F(JsonDump, StoredTextsAreEscapedAndBounded) {
    corvane_test::ContextPtr ctx(create_image_context(corvane_test::make_image(0x8000, 0x00, 0x00), 1, false));
    GBHostConfiguration& host = ctx->config.host_configuration;
    host.present = 1;
    // Any non-zero byte should print as true, not as the number 7.
    host.enabled = 7;
    std::memset(host.policy_id, 'p', sizeof(host.policy_id));  // no terminating zero
    // Overwrites the first 8 bytes and copies no terminator, so the text runs to the very end of
    // the array.
    std::memcpy(host.policy_id, "a\"b\\c\n\x01\xff", 8);
    std::memset(host.sha256, 0, sizeof(host.sha256));
    std::memcpy(host.sha256, "</x>\x7f", 5);
    GBSemanticTransaction& tx = ctx->semantic_transaction;
    tx.sequence = 5;
    tx.outcome = 3;
    // More than the table holds; the dump must list 16 ranges instead of reading past it.
    tx.dirty_range_count = 200;
    tx.dirty_ranges[0] = GBDirtyRange{1, 2, 0xA000, 4};
    ASSERT_TRUE(gb_context_write_state_json(ctx.get(), path.c_str()));
    const std::vector<std::string> out = lines(python(kReader, path));
    ASSERT_GE(out.size(), 5u) << python(kReader, path);
    // The reader prints the text through json.dumps, which escapes it again in ASCII. Byte 0xFF
    // must have been stored as code point U+00FF, since a raw 0xFF would fail the UTF-8 decoding.
    // The 8 special bytes and 68 letters fill the 76-byte array.
    const std::string policy = "a\\\"b\\\\c\\n\\u0001\\u00ff" + std::string(76 - 8, 'p');
    EXPECT_EQ(out[3], "True False True \"" + policy + "\" \"</x>\\u007f\"");
    // Only the first range is printed, with its keys sorted by name; 40960 is 0xA000.
    EXPECT_EQ(out[4], "5 validation_failed 16 [[[\"address\", 40960], [\"bank\", 2], [\"space\", 1], [\"width\", 4]]]");
}

TEST_F(JsonDump, AMissingFolderGivesFalseAndNoFile) {
    corvane_test::ContextPtr ctx(create_image_context(corvane_test::make_image(0x8000, 0x00, 0x00), 1, false));
    EXPECT_FALSE(gb_context_write_state_json(ctx.get(), dir.file("missing/state.json").c_str()));
    EXPECT_FALSE(gb_context_write_state_json(ctx.get(), ""));
    // The path is usable here, so the empty folder checked below also shows that a null context
    // creates no file.
    EXPECT_FALSE(gb_context_write_state_json(nullptr, path.c_str()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
