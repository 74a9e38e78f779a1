// Writes the header-flag cartridge with the CGB flag HEADER_FLAG, and its
// translation roots (none beyond the entry).
//
//   header_flag_pack OUT.gb OUT.roots
#include <cstdio>
#include <fstream>

#include "header_flag_image.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: header_flag_pack OUT.gb OUT.roots\n");
        return 1;
    }
    const std::vector<std::uint8_t> image = header_flag::build_image(HEADER_FLAG);
    std::ofstream rom(argv[1], std::ios::binary);
    rom.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    std::ofstream roots(argv[2]);
    roots << "# The code is found from the entry.\n";
    if (!rom || !roots) {
        std::fprintf(stderr, "header_flag_pack: cannot write %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
