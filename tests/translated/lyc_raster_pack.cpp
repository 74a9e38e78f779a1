// Writes the LY=LYC raster cartridge and its translation roots.
//
//   lyc_raster_pack OUT.gb OUT.roots
#include <cstdio>
#include <fstream>

#include "lyc_raster_image.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lyc_raster_pack OUT.gb OUT.roots\n");
        return 1;
    }
    const std::vector<std::uint8_t> image = lyc_raster::build_image();
    // Binary mode keeps the image's 0x0A bytes unchanged on hosts that convert line ends in text
    // files.
    std::ofstream rom(argv[1], std::ios::binary);
    rom.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    std::ofstream roots(argv[2]);
    roots << lyc_raster::roots_text();
    // A stream that failed to open ignores writes and stays failed, so this one test covers the
    // opens too.
    if (!rom || !roots) {
        std::fprintf(stderr, "lyc_raster_pack: cannot write %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
