// Writes the interrupt-enable cartridge and its translation roots.
//
//   ei_timing_pack OUT.gb OUT.roots
#include <cstdio>
#include <fstream>

#include "ei_timing_image.h"

// Builds the image before opening either output, so a case that does not fit leaves existing files
// untouched.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ei_timing_pack OUT.gb OUT.roots\n");
        return 1;
    }
    const std::vector<std::uint8_t> image = ei_timing::build_image();
    if (image.empty()) {
        std::fprintf(stderr, "ei_timing_pack: a case does not fit its place in the image\n");
        return 1;
    }
    // Binary mode keeps 0A bytes from being expanded where text mode translates line ends, which
    // would shift every later address.
    std::ofstream rom(argv[1], std::ios::binary);
    rom.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    std::ofstream roots(argv[2]);
    roots << ei_timing::roots_text();
    // A failed open leaves its stream failed through the later writes, so this test covers opening
    // too.
    if (!rom || !roots) {
        std::fprintf(stderr, "ei_timing_pack: cannot write %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
