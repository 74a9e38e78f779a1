// Writes the opcode walk image and its translation roots (every slot but the
// undefined opcodes, which are never translated).
//
//   sm83_walk_image IMAGE ROOTS
#include <cstdio>
#include <fstream>

#include "tests/sm83/walk_image.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sm83_walk_image IMAGE ROOTS\n");
        return 1;
    }
    const std::vector<u8> image = walk_image();
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    std::ofstream roots(argv[2]);
    roots << "# Every opcode of the walk image\n";
    for (unsigned page = 0; page < 2; ++page) {
        for (unsigned op = 0; op < 256; ++op) {
            if (page == 0 && (op == 0xCB || gb_sm83_is_trap(static_cast<u8>(op)))) continue;
            char line[16];
            std::snprintf(line, sizeof line, "000:%04X\n", walk_address(page == 1, static_cast<u8>(op)));
            roots << line;
        }
    }
    if (!out || !roots) {
        std::fprintf(stderr, "sm83_walk_image: cannot write %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
