// Packs the self-test cartridge: places the linked banks (Intel HEX files, bank 0
// at 0000-3FFF, every other bank assembled at 4000-7FFF) into one image, writes
// the header fields and fixes the header and global checksums.
//
//   selftest_pack OUT.gb CART_TYPE bank0.ihx bank1.ihx ...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/cartridge_header.h"

namespace {

// Returns 1 so that main can report an error and exit in one statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "selftest_pack: %s\n", message.c_str());
    return 1;
}

// Bytes that no record covers keep the caller's fill. On failure the image may already hold part
// of the bank, so main stops before writing anything.
bool load_hex(const std::string& path, int bank, std::vector<unsigned char>* image, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != ':') continue;
        // Hex pair i after the colon: 0 is the count, 1 and 2 the address with the high byte
        // first, 3 the type, and data starts at 4.
        auto byte = [&](std::size_t i) { return static_cast<unsigned>(std::strtoul(line.substr(1 + 2 * i, 2).c_str(), nullptr, 16)); };
        // A record without data still has the colon and five hex pairs, the last being its
        // checksum, which makes 11 characters.
        if (line.size() < 11) continue;
        const unsigned count = byte(0);
        const unsigned address = byte(1) << 8 | byte(2);
        const unsigned type = byte(3);
        if (type == 1) break;
        if (type != 0) continue;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned a = address + i;
            // The bank argument picks the 16 KiB slot, the address only the offset in it: bank 2
            // at 0x4010 lands at image offset 0x8010.
            const bool inside = bank == 0 ? a < 0x4000 : (a >= 0x4000 && a < 0x8000);
            if (!inside) {
                *error = path + ": byte at " + std::to_string(a) + " lies outside its bank";
                return false;
            }
            (*image)[static_cast<std::size_t>(bank) * 0x4000 + (a & 0x3FFF)] = static_cast<unsigned char>(byte(4 + i));
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return fail("usage: selftest_pack OUT.gb CART_TYPE bank0.ihx [bank1.ihx ...]");
    const int banks = argc - 3;
    // One input file still gives a two-bank, 32 KiB image.
    std::vector<unsigned char> image(static_cast<std::size_t>(banks < 2 ? 2 : banks) * 0x4000, 0xFF);
    for (int b = 0; b < banks; ++b) {
        std::string error;
        if (!load_hex(argv[3 + b], b, &image, &error)) return fail(error);
    }
    put_header_title(image, "CORVANE SELF");
    image[0x143] = 0x80;  // works on both models, uses CGB features when present
    image[0x144] = image[0x145] = 0x30;
    image[0x146] = 0;
    // Base 0 accepts decimal or 0x-prefixed hex.
    image[0x147] = static_cast<unsigned char>(std::strtoul(argv[2], nullptr, 0));
    // Smallest code whose 32 KiB << code holds the image: four banks, 0x10000 bytes, give 1.
    unsigned size_code = 0;
    while ((0x8000u << size_code) < image.size()) ++size_code;
    image[0x148] = static_cast<unsigned char>(size_code);
    image[0x149] = 0;
    image[0x14A] = 1;
    image[0x14B] = 0x33;
    image[0x14C] = 0;
    // Must come before the global checksum, whose sum includes the header checksum byte.
    fix_header_checksum(image);
    fix_global_checksum(image);
    const std::string out_path = argv[1];
    const std::string tmp = out_path + ".tmp";
    {
        // The inner scope closes the stream before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return fail("cannot write " + tmp);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!out.flush()) return fail("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), out_path.c_str()) != 0) return fail("cannot replace " + out_path);
    return 0;
}
