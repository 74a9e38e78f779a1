// Bad code and bad images: undefined opcodes, jumps into I/O space and echo RAM,
// an image shorter than its header. The run goes on; nothing crashes or hangs.
#include <string>

#include "core/run.h"
#include "tests/exec/exec_fixture.h"
#include "tests/support/rom_runner.h"

namespace {

class BadInputTest : public ExecTest {
protected:
    // Runs about the given number of frames' worth of cycles; each call of the
    // run loop must return.
    u64 run_frames(int frames) {
        const u64 start = ctx_->total_cycles;
        // Three frames make 12 slices. The result comes from the cycle counter, so slices that end
        // early show up as a shortfall.
        for (int i = 0; i < frames * 4; ++i) {
            gb_reset_frame(ctx_);
            gb_run_cycles(ctx_, GB_FRAME_CYCLES / 4);
        }
        return ctx_->total_cycles - start;
    }
};

TEST_F(BadInputTest, UndefinedOpcodesAreReportedOneByOneAndTheRunGoesOn) {
    // Fills the header area too, so execution from 0x0100 meets nothing but the undefined opcode.
    for (u32 a = 0x100; a < 0x200; ++a) rom_[a] = 0xDD;
    reload();
    ctx_->pc = 0x0100;
    testing::internal::CaptureStderr();
    gb_run_cycles(ctx_, 40);
    const std::string err = testing::internal::GetCapturedStderr();
    std::string expected;
    // At 4 cycles each, 40 cycles execute ten opcodes, 0x0100 to 0x0109, and leave pc at 0x010A.
    for (u16 a = 0x100; a < 0x10A; ++a) {
        char line[80];
        std::snprintf(line, sizeof(line), "[GB] Interpreter (0x%04X): Executed unused opcode 0xDD\n", a);
        expected += line;
    }
    EXPECT_EQ(err, expected);
    EXPECT_EQ(ctx_->pc, 0x010A);
}

TEST_F(BadInputTest, JumpIntoIoSpace) {
    for (u8 model : {0, 1}) {
        // JP 0xFF00, low byte first.
        set_rom(0x0100, {0xC3, 0x00, 0xFF});
        create(model);
        testing::internal::CaptureStderr();
        const u64 ran = run_frames(3);
        testing::internal::GetCapturedStderr();
        // Three frames were asked for; one frame of slack allows for slices that end early.
        EXPECT_GE(ran, 2u * GB_FRAME_CYCLES) << "model " << int(model);
    }
}

TEST_F(BadInputTest, JumpIntoEchoRam) {
    // JP 0xE000, the start of echo RAM.
    set_rom(0x0100, {0xC3, 0x00, 0xE0});
    testing::internal::CaptureStderr();
    const u64 ran = run_frames(3);
    testing::internal::GetCapturedStderr();
    EXPECT_GE(ran, 2u * GB_FRAME_CYCLES);
}

TEST_F(BadInputTest, JumpIntoUnusableAndVideoMemory) {
    // The unusable area after OAM, video RAM and cartridge RAM. The address is split low byte
    // first: 0xFEA0 becomes A0 FE.
    for (u16 target : {0xFEA0, 0x8000, 0xA000}) {
        set_rom(0x0100, {0xC3, static_cast<u8>(target & 0xFF), static_cast<u8>(target >> 8)});
        testing::internal::CaptureStderr();
        const u64 ran = run_frames(2);
        testing::internal::GetCapturedStderr();
        EXPECT_GE(ran, GB_FRAME_CYCLES) << std::hex << target;
    }
}

TEST(BadImage, ImageShorterThanItsHeaderRuns) {
    // The images end before the entry point at 0x100, before the cartridge type at 0x147 and
    // before the RAM size at 0x149.
    for (u32 size : {0x100u, 0x147u, 0x149u}) {
        std::vector<u8> image(size, 0x00);
        RomRunOptions options;
        options.seconds = 0.1;
        testing::internal::CaptureStderr();
        const RomRunResult result = run_rom_image(image, options);
        testing::internal::GetCapturedStderr();
        // Refusing the image is accepted too. If it loads, 0.1 seconds is about 419430 cycles, so
        // 400000 leaves a little slack.
        if (result.loaded) {
            EXPECT_GE(result.cycles, 400000u) << size;
        }
    }
}

}  // namespace
