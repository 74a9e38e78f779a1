// A translation without translated code, for test programs: every address runs on
// the interpreter. Its image is the built-in cartridge when the build has one,
// else a tiny image made here.
#include <array>

#include "exec/translation.h"

#ifdef CORVANE_NULL_IMAGE_PATH
asm(".section .rodata\n"
    ".balign 16\n"
    ".global corvane_null_image_bytes\n"
    "corvane_null_image_bytes:\n"
    ".incbin \"" CORVANE_NULL_IMAGE_PATH "\"\n"
    ".global corvane_null_image_bytes_end\n"
    "corvane_null_image_bytes_end:\n"
    ".previous\n");
extern "C" const u8 corvane_null_image_bytes[];
extern "C" const u8 corvane_null_image_bytes_end[];

namespace {
const u8* image_data() { return corvane_null_image_bytes; }
u64 image_size() { return static_cast<u64>(corvane_null_image_bytes_end - corvane_null_image_bytes); }
}  // namespace
#else
namespace {

// 32 KiB without a mapper: the header, then at 0150 a loop that keeps the LCD on.
constexpr std::array<u8, 0x8000> make_tiny_image() {
    std::array<u8, 0x8000> rom{};
    rom[0x100] = 0x00;  // NOP
    rom[0x101] = 0xC3;  // JP 0150
    rom[0x102] = 0x50;
    rom[0x103] = 0x01;
    const char title[] = "CORVANE TINY";
    for (int i = 0; title[i] != '\0'; ++i) rom[0x134 + i] = static_cast<u8>(title[i]);
    rom[0x147] = 0x00;
    rom[0x149] = 0x00;
    rom[0x150] = 0x18;  // JR -2
    rom[0x151] = 0xFE;
    return rom;
}

constexpr std::array<u8, 0x8000> kTinyImage = make_tiny_image();

const u8* image_data() { return kTinyImage.data(); }
u64 image_size() { return kTinyImage.size(); }

}  // namespace
#endif

extern const GBTranslation corvane_null_translation;
const GBTranslation corvane_null_translation = {"corvane_null", {}, image_data(), image_size()};

int corvane_null_main(int argc, char** argv) {
    gbrt_set_translation(&corvane_null_translation);
    return gb_program_main(argc, argv, &corvane_null_translation);
}
