// A chosen cartridge's battery RAM is kept under its own save id when its title
// differs from the built-in cartridge's, and under the shared one when it matches;
// the built-in cartridge's own files are neither read nor written for another one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/callbacks.h"
#include "core/cartridge.h"
#include "core/context.h"
#include "driver/builtin.h"
#include "exec/translation.h"
#include "tests/driver/program_runner.h"

extern const GBTranslation corvane_null_translation;

namespace {

int g_battery_saves = 0;
bool count_save(GBContext*, const char*, const u8*, u64) {
    ++g_battery_saves;
    return true;
}
bool no_load(GBContext*, const char*, u8*, u64) { return false; }

// Enables the cartridge RAM, writes "SV" at A000, reports over the serial port.
TestImage battery_image(const std::string& title) {
    TestImage image(title, 0x03, 0x02);
    image.emit({0x3E, 0x0A, 0xEA, 0x00, 0x00,   // LD A,0A; LD (0000),A
                0x3E, 'S', 0xEA, 0x00, 0xA0,    // LD A,'S'; LD (A000),A
                0x3E, 'V', 0xEA, 0x01, 0xA0});  // LD A,'V'; LD (A001),A
    image.serial_text("Passed").halt_forever();
    return image;
}

// Whether this build writes battery RAM back when a context ends.
bool battery_persistence_available() {
    const TestImage image = battery_image("PROBE");
    GBContext* ctx = gb_context_create(nullptr);
    if (ctx == nullptr) return false;
    gb_context_load_rom(ctx, image.bytes.data(), image.bytes.size());
    GBPlatformCallbacks callbacks{};
    callbacks.load_battery_ram = no_load;
    callbacks.save_battery_ram = count_save;
    gb_set_platform_callbacks(ctx, &callbacks);
    g_battery_saves = 0;
    gb_context_destroy(ctx);
    return g_battery_saves > 0;
}

class SaveId : public testing::Test {
protected:
    TempDir dir;
    const std::vector<u8> builtin_battery = std::vector<u8>(8192, 0x77);

    void SetUp() override {
        if (!battery_persistence_available()) GTEST_SKIP() << "battery persistence is not part of this build";
        // The built-in cartridge's battery file as an earlier run left it.
        write_file(dir.file("corvane_null.sav"), builtin_battery);
    }

    ProgramResult run_image(const TestImage& image) {
        write_file(dir.file("chosen.gb"), image.bytes);
        return run_program(null_program(), chosen_image_options(dir, dir.file("chosen.gb"),
                                                                 {"--headless", "--serial-stdout",
                                                                  "--stop-on-serial-verdict"}));
    }
};

}  // namespace

TEST_F(SaveId, AnotherTitleKeepsItsBatteryInItsOwnFile) {
    const ProgramResult r = run_image(battery_image("OTHER GAME"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string own = read_text(dir.file("OTHER GAME.sav"));
    ASSERT_EQ(own.size(), 8192u);
    EXPECT_EQ(own.substr(0, 2), "SV");
    const std::string shared = read_text(dir.file("corvane_null.sav"));
    EXPECT_EQ(shared, std::string(builtin_battery.begin(), builtin_battery.end()));
}

TEST_F(SaveId, TheBuiltInTitleSharesTheBuiltInFiles) {
    const std::string title = gb_image_save_title(corvane_null_translation.image, corvane_null_translation.image_size);
    const ProgramResult r = run_image(battery_image(title));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string shared = read_text(dir.file("corvane_null.sav"));
    ASSERT_EQ(shared.size(), 8192u);
    EXPECT_EQ(shared.substr(0, 3), "SV\x77");  // loaded from the shared file, then written to
    EXPECT_FALSE(file_exists(dir.file(title + ".sav")));
}

namespace {

// Too short for a header (0x140 bytes): enables cartridge RAM as an MBC5 would
// take it, then sends '<', the byte at A000 and '>' over the serial port.
std::vector<u8> short_ram_reader() {
    std::vector<u8> image(0x140, 0x00);
    std::vector<u8> code = {0x3E, 0x0A, 0xEA, 0x00, 0x00};  // LD A,0A; LD (0000),A
    const std::vector<u8> send = {0xE0, 0x01, 0x3E, 0x81, 0xE0, 0x02,   // LDH (01),A; LD A,81; LDH (02),A
                                  0xF0, 0x02, 0xCB, 0x7F, 0x20, 0xFA};  // wait for the transfer
    for (const std::vector<u8>& load : {std::vector<u8>{0x3E, '<'}, std::vector<u8>{0xFA, 0x00, 0xA0},
                                        std::vector<u8>{0x3E, '>'}}) {
        code.insert(code.end(), load.begin(), load.end());
        code.insert(code.end(), send.begin(), send.end());
    }
    code.insert(code.end(), {0x18, 0xFE});  // JR -2
    std::copy(code.begin(), code.end(), image.begin() + 0x100);
    return image;
}

TestImage passing_image(const std::string& title, u8 type, u8 ram_size) {
    TestImage image(title, type, ram_size);
    image.serial_text("Passed").halt_forever();
    return image;
}

struct BuiltInProgram {
    std::string path;
    std::string save_id;
};

std::vector<BuiltInProgram> builtin_programs() {
    std::vector<BuiltInProgram> list = {{null_program(), "corvane_null"}};
#ifdef CORVANE_PROGRAM
    list.push_back({CORVANE_PROGRAM, "Vorlix_Brackle__U__"});
#endif
    return list;
}

}  // namespace

// Whatever is chosen, the built-in cartridge's battery and clock files are not
// loaded (no line names them, and their contents never reach the chosen
// cartridge) nor written (they stay byte for byte as they were).
TEST_F(SaveId, AChosenImageLeavesTheBuiltInFilesAlone) {
    struct Case {
        const char* name;
        std::vector<u8> image;
        std::string serial;  // what the cartridge must send
    } cases[] = {
        {"battery RAM", battery_image("OTHER GAME").bytes, "Passed"},
        {"no battery", passing_image("NO BATTERY", 0x00, 0x00).bytes, "Passed"},
        {"clock and battery", passing_image("CLOCK GAME", 0x10, 0x02).bytes, "Passed"},
        // No header: no mapper and no cartridge RAM, so A000 reads FF.
        {"too short for a header", short_ram_reader(), "<\xFF>"},
    };
    const std::vector<u8> builtin_clock(48, 0x5A);
    for (const BuiltInProgram& program : builtin_programs()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(program.save_id + ", " + c.name);
            TempDir folder;
            write_file(folder.file(program.save_id + ".sav"), builtin_battery);
            write_file(folder.file(program.save_id + ".rtc"), builtin_clock);
            write_file(folder.file("chosen.gb"), c.image);
            const ProgramResult r =
                run_program(program.path, chosen_image_options(folder, folder.file("chosen.gb"),
                                                                {"--headless", "--serial-stdout", "--limit-frames", "10"}));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find(c.serial), std::string::npos) << r.out;
            EXPECT_EQ(count_occurrences(r.out + r.err, program.save_id), 0u) << r.out << r.err;
            EXPECT_EQ(read_text(folder.file(program.save_id + ".sav")),
                      std::string(builtin_battery.begin(), builtin_battery.end()));
            EXPECT_EQ(read_text(folder.file(program.save_id + ".rtc")),
                      std::string(builtin_clock.begin(), builtin_clock.end()));
        }
    }
}
