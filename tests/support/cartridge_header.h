// The cartridge header fields that the test images written at build time fill
// in last: the title, the CGB flag and the two checksums. Header-only, so that
// the host programs that write those images need nothing linked for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The title at 0x134, padded with zeros to the 15 bytes before the CGB flag.
inline void put_header_title(std::vector<std::uint8_t>& rom, const char* title) {
    const std::size_t length = std::strlen(title);
    for (std::size_t i = 0; i < 15; ++i) rom[0x134 + i] = i < length ? static_cast<std::uint8_t>(title[i]) : 0;
}

// The header checksum at 0x14D, over 0x134-0x14C, as the boot code checks it.
inline void fix_header_checksum(std::vector<std::uint8_t>& rom) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0x134; i <= 0x14C; ++i) sum = static_cast<std::uint8_t>(sum - rom[i] - 1);
    rom[0x14D] = sum;
}

// The global checksum at 0x14E-0x14F, high byte first: every other byte added up.
inline void fix_global_checksum(std::vector<std::uint8_t>& rom) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < rom.size(); ++i) {
        if (i != 0x14E && i != 0x14F) sum += rom[i];
    }
    rom[0x14E] = static_cast<std::uint8_t>(sum >> 8);
    rom[0x14F] = static_cast<std::uint8_t>(sum);
}

// Title, CGB flag and both checksums, once every other byte of the image is in place.
inline void finish_header(std::vector<std::uint8_t>& rom, const char* title, std::uint8_t cgb_flag) {
    put_header_title(rom, title);
    rom[0x143] = cgb_flag;
    fix_header_checksum(rom);
    fix_global_checksum(rom);
}
