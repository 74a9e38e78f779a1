// A translation whose image cannot be copied: it claims far more bytes than any
// allocation can give, so installing the built-in image fails after the context
// has let its old one go. For the test of that failure through the real program.
#include "exec/translation.h"

namespace {

const u8 kImageStart[1] = {0x00};

}  // namespace

extern const GBTranslation corvane_broken_translation;
const GBTranslation corvane_broken_translation = {"corvane_broken", {}, kImageStart, u64{1} << 62};

int corvane_broken_main(int argc, char** argv) {
    gbrt_set_translation(&corvane_broken_translation);
    return gb_program_main(argc, argv, &corvane_broken_translation);
}
