// A chosen cartridge's battery RAM is kept under its own save id when its title
// differs from the built-in cartridge's, and under the shared one when it matches.
#include <gtest/gtest.h>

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
