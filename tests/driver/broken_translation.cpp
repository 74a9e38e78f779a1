// A translation whose image cannot be copied: the image is a real one of 32 KiB
// (no mapper, no code), but the program refuses every allocation of that size, so
// installing the built-in image fails after the context has let its old one go.
// For the test of that failure through the real program.
#include <array>

#include "exec/translation.h"
#include "tests/support/allocation_failure.h"

namespace {

constexpr std::array<u8, 0x8000> kImage{};

}  // namespace

extern const GBTranslation corvane_broken_translation;
const GBTranslation corvane_broken_translation = {"corvane_broken", {}, kImage.data(), kImage.size()};

int corvane_broken_main(int argc, char** argv) {
    refuse_allocations_of(kImage.size());
    gbrt_set_translation(&corvane_broken_translation);
    return gb_program_main(argc, argv, &corvane_broken_translation);
}
