// A small cartridge of interrupt-enable sequences: each case runs one short
// sequence (EI followed by different instructions, RETI, HALT after EI) with
// the timer interrupt pending or arriving later, placed in ROM or copied to
// work RAM, HRAM or wave RAM (FF30-FF3F, whose instructions the FF00-FF7F
// executor runs where it can). The timer handler records B, the pushed return address
// and the number of services in work RAM. Shared by the program that writes the
// image for translation at build time and by the test that runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ei_timing {

// What the handler records, in work RAM.
constexpr std::uint16_t kServiceB = 0xC000;       // B when the handler ran
constexpr std::uint16_t kServiceReturn = 0xC001;  // the pushed return address, low byte first
constexpr std::uint16_t kServices = 0xC003;       // how many times the handler ran

constexpr std::uint16_t kHandler = 0x0300;
constexpr std::uint16_t kFirstEntry = 0x0400;
constexpr std::uint16_t kEntrySpacing = 0x80;

enum class Place { Rom, WorkRam, Hram, WaveRam };
constexpr Place kPlaces[] = {Place::Rom, Place::WorkRam, Place::Hram, Place::WaveRam};
constexpr std::size_t kPlaceCount = sizeof kPlaces / sizeof kPlaces[0];
inline const char* place_name(Place p) {
    switch (p) {
        case Place::Rom: return "ROM";
        case Place::WorkRam: return "work RAM";
        case Place::Hram: return "HRAM";
        default: return "wave RAM";
    }
}
// Where a sequence copied to RAM runs.
inline std::uint16_t ram_base(Place p) {
    return p == Place::WorkRam ? 0xC100 : p == Place::Hram ? 0xFF90 : 0xFF30;
}

enum class Request { Pending, Later };

struct Case {
    const char* name;
    Request request;
    // The sequence's bytes when it starts at `base` (ends in a jump to itself,
    // or halts for good).
    std::vector<std::uint8_t> (*body)(std::uint16_t base);
    unsigned services;         // times the handler runs
    std::uint8_t b_at_service;  // B seen by the handler
    std::uint16_t return_offset;  // pushed return address - base
    std::uint8_t final_b;      // B at the end of the run
    bool ends_halted;
};

inline std::uint8_t lo(unsigned v) { return static_cast<std::uint8_t>(v & 0xFF); }
inline std::uint8_t hi(unsigned v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); }

// The cases. B counts the INC B that ran; the handler returns with RET, so
// interrupts stay disabled after one service.
inline const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        // EI; INC B; INC B; INC B: serviced after exactly one INC B.
        {"ei_inc_b", Request::Pending,
         [](std::uint16_t) { return std::vector<std::uint8_t>{0xFB, 0x04, 0x04, 0x04, 0x18, 0xFE}; }, 1, 1, 2, 3,
         false},
        // EI; EI; EI; EI: serviced after the second EI.
        {"ei_ei_ei", Request::Pending,
         [](std::uint16_t) { return std::vector<std::uint8_t>{0xFB, 0xFB, 0xFB, 0xFB, 0x04, 0x18, 0xFE}; }, 1, 0, 2,
         1, false},
        // EI; DI: nothing is serviced.
        {"ei_di", Request::Pending,
         [](std::uint16_t) { return std::vector<std::uint8_t>{0xFB, 0xF3, 0x04, 0x04, 0x18, 0xFE}; }, 0, 0, 0, 2,
         false},
        // EI; NOP; DI: serviced once, after the NOP.
        {"ei_nop_di", Request::Pending,
         [](std::uint16_t) { return std::vector<std::uint8_t>{0xFB, 0x00, 0xF3, 0x04, 0x18, 0xFE}; }, 1, 0, 2, 1,
         false},
        // EI; CALL: serviced after the call, before the first instruction it reaches.
        {"ei_call", Request::Pending,
         [](std::uint16_t base) {
             const unsigned sub = base + 6u;
             return std::vector<std::uint8_t>{0xFB, 0xCD, lo(sub), hi(sub), 0x18, 0xFE, 0x04, 0xC9};
         },
         1, 0, 6, 1, false},
        // LD HL,after; PUSH HL; RETI: enabled at once, serviced right after RETI.
        {"reti", Request::Pending,
         [](std::uint16_t base) {
             const unsigned after = base + 5u;
             return std::vector<std::uint8_t>{0x21, lo(after), hi(after), 0xE5, 0xD9, 0x04, 0x04, 0x18, 0xFE};
         },
         1, 0, 5, 2, false},
        // EI; HALT with the interrupt pending: HALT still runs with interrupts
        // disabled, so it does not halt and the pushed address is the HALT's own;
        // back there it halts for good (disabled again, nothing pending).
        {"ei_halt_pending", Request::Pending,
         [](std::uint16_t) { return std::vector<std::uint8_t>{0xFB, 0x76, 0x04, 0x04, 0x18, 0xFE}; }, 1, 0, 1, 0,
         true},
        // EI; HALT, the timer interrupt arriving while halted: serviced, back
        // after the HALT.
        {"ei_halt_later", Request::Later,
         [](std::uint16_t) { return std::vector<std::uint8_t>{0xFB, 0x76, 0x04, 0x04, 0x18, 0xFE}; }, 1, 0, 2, 2,
         false},
    };
    return table;
}

inline std::uint16_t entry_of(std::size_t case_index, std::size_t place_index) {
    return static_cast<std::uint16_t>(kFirstEntry + (case_index * kPlaceCount + place_index) * kEntrySpacing);
}

// Where the case's sequence starts.
inline std::uint16_t base_of(std::size_t case_index, std::size_t place_index);

namespace detail {

// The common start of every case: stack, results cleared, B = 0, the timer
// interrupt enabled in IE and requested now or by the timer about 1,000 cycles on.
inline std::vector<std::uint8_t> prologue(Request request) {
    std::vector<std::uint8_t> code = {0x31, 0xFE, 0xFF,  // LD SP,FFFE
                                      0xAF,              // XOR A
                                      0xEA, lo(kServiceB), hi(kServiceB),
                                      0xEA, lo(kServiceReturn), hi(kServiceReturn),
                                      0xEA, lo(kServiceReturn + 1u), hi(kServiceReturn + 1u),
                                      0xEA, lo(kServices), hi(kServices),
                                      0x06, 0x00,   // LD B,0
                                      0x3E, 0x04,   // LD A,4
                                      0xE0, 0xFF};  // LDH (IE),A
    if (request == Request::Pending) {
        code.insert(code.end(), {0xE0, 0x0F});  // LDH (IF),A
    } else {
        code.insert(code.end(), {0xAF, 0xE0, 0x0F,    // IF = 0
                                 0x3E, 0xC0, 0xE0, 0x05,  // TIMA = C0: 64 counts to the overflow
                                 0x3E, 0x05, 0xE0, 0x07});  // TAC: on, 16 cycles a count
    }
    return code;
}

// Copies `length` bytes from `source` to `dest` and jumps there.
inline std::vector<std::uint8_t> copy_and_jump(std::uint16_t source, std::uint16_t dest, std::size_t length) {
    return {0x21, lo(source), hi(source),  // LD HL,source
            0x11, lo(dest), hi(dest),      // LD DE,dest
            0x0E, static_cast<std::uint8_t>(length),  // LD C,length
            0x2A, 0x12, 0x13, 0x0D,        // loop: LD A,(HL+); LD (DE),A; INC DE; DEC C
            0x20, 0xFA,                    // JR NZ,loop
            0xC3, lo(dest), hi(dest)};     // JP dest
}

constexpr std::size_t kCopyLength = 17;

}  // namespace detail

inline std::uint16_t base_of(std::size_t case_index, std::size_t place_index) {
    const std::size_t prologue = detail::prologue(cases()[case_index].request).size();
    if (kPlaces[place_index] == Place::Rom) return static_cast<std::uint16_t>(entry_of(case_index, place_index) + prologue);
    return ram_base(kPlaces[place_index]);
}

// The whole 32 KiB image (no mapper, CGB features optional), checksums fixed.
inline std::vector<std::uint8_t> build_image() {
    std::vector<std::uint8_t> rom(0x8000, 0x00);
    auto put = [&](std::size_t at, const std::vector<std::uint8_t>& bytes) {
        for (std::uint8_t b : bytes) rom[at++] = b;
    };
    put(0x0050, {0xC3, lo(kHandler), hi(kHandler)});  // timer vector
    put(0x0100, {0x00, 0xC3, lo(entry_of(0, 0)), hi(entry_of(0, 0))});
    // The handler: B, the return address and the count into work RAM; RET.
    put(kHandler, {0x78, 0xEA, lo(kServiceB), hi(kServiceB),                       // LD A,B; LD (nn),A
                   0xE1, 0xE5,                                                     // POP HL; PUSH HL
                   0x7D, 0xEA, lo(kServiceReturn), hi(kServiceReturn),             // LD A,L; LD (nn),A
                   0x7C, 0xEA, lo(kServiceReturn + 1u), hi(kServiceReturn + 1u),   // LD A,H; LD (nn),A
                   0xFA, lo(kServices), hi(kServices), 0x3C,                       // LD A,(nn); INC A
                   0xEA, lo(kServices), hi(kServices), 0xC9});                     // LD (nn),A; RET
    for (std::size_t c = 0; c < cases().size(); ++c) {
        for (std::size_t p = 0; p < kPlaceCount; ++p) {
            const Case& k = cases()[c];
            const std::uint16_t entry = entry_of(c, p);
            std::vector<std::uint8_t> code = detail::prologue(k.request);
            const std::vector<std::uint8_t> body = k.body(base_of(c, p));
            if (kPlaces[p] != Place::Rom) {
                const auto source = static_cast<std::uint16_t>(entry + code.size() + detail::kCopyLength);
                const std::vector<std::uint8_t> copy = detail::copy_and_jump(source, ram_base(kPlaces[p]), body.size());
                code.insert(code.end(), copy.begin(), copy.end());
            }
            code.insert(code.end(), body.begin(), body.end());
            put(entry, code);
        }
    }
    const char title[] = "EI TIMING";
    for (std::size_t i = 0; i + 1 < sizeof title; ++i) rom[0x134 + i] = static_cast<std::uint8_t>(title[i]);
    rom[0x143] = 0x80;
    std::uint8_t header = 0;
    for (std::size_t i = 0x134; i <= 0x14C; ++i) header = static_cast<std::uint8_t>(header - rom[i] - 1);
    rom[0x14D] = header;
    unsigned sum = 0;
    for (std::size_t i = 0; i < rom.size(); ++i) {
        if (i != 0x14E && i != 0x14F) sum += rom[i];
    }
    rom[0x14E] = hi(sum);
    rom[0x14F] = lo(sum);
    return rom;
}

// The translation roots: every case's entry.
inline std::string roots_text() {
    std::string text = "# Entries of the interrupt-enable cases.\n";
    char line[16];
    for (std::size_t c = 0; c < cases().size(); ++c) {
        for (std::size_t p = 0; p < kPlaceCount; ++p) {
            std::snprintf(line, sizeof line, "000:%04X\n", entry_of(c, p));
            text += line;
        }
    }
    return text;
}

}  // namespace ei_timing
