// A small cartridge of interrupt-enable sequences: each case runs one short
// sequence (EI followed by different instructions, RETI, HALT after EI) with
// the timer interrupt pending or arriving later, placed in ROM or copied to
// work RAM, HRAM or wave RAM (FF30-FF3F, whose instructions the FF00-FF7F
// executor runs where it can). The timer handler records B, the pushed return address
// and the number of services in work RAM.
//
// A second family writes IF and IE itself, in either order, with LD (nn),A or
// LDH, for the serial or the VBlank interrupt, and then runs one of four
// sequences (EI and three INC B; a row of EIs; EI and DI in quick turns; two
// interrupts pending at once, the first handler ending in RETI); its handlers
// are reached through jumps in work RAM that each case sets.
//
// Shared by the program that writes the image for translation at build time and
// by the test that runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/cartridge_header.h"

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
// Appends bytes one by one: GCC 12 at -O3 misreads a range insert of an
// initializer list in a loop as an overflowing copy (-Wstringop-overflow).
inline void append(std::vector<std::uint8_t>& code, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) code.push_back(b);
}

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
        append(code, {0xE0, 0x0F});  // LDH (IF),A
    } else {
        append(code, {0xAF, 0xE0, 0x0F,    // IF = 0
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

// ---- the second family: IF and IE written by the sequence itself ----------------------

// What its handlers record beside kServiceB, kServiceReturn and kServices.
constexpr std::uint16_t kStepLog = 0xC020;  // E after each step of the quick turns of EI and DI
constexpr unsigned kSteps = 4;
// The jumps the VBlank and serial vectors take, set by each case: JP handler.
constexpr std::uint16_t kVBlankJump = 0xC010;
constexpr std::uint16_t kSerialJump = 0xC014;
// The handlers. The stop handler: INC E, B, the return address (popped) and the
// count recorded, then a jump to itself. The counting one: INC E; RETI. The
// first of a chain: INC D; RETI.
constexpr std::uint16_t kStopHandler = 0x0340;
constexpr std::uint16_t kCountHandler = 0x0360;
constexpr std::uint16_t kChainHandler = 0x0368;

constexpr std::uint16_t kSequenceFirstEntry = 0x1400;
constexpr std::uint16_t kSequenceSpacing = 0xC0;

enum class Sequence { EiIncB, EiRow, QuickTurns, RetiChain };
enum class Vector { Serial, VBlank, Both };
enum class Order { IeLast, IeFirst };
enum class Form { Absolute, High };  // LD (nn),A or LDH (n),A

struct SequenceCase {
    Sequence sequence;
    Vector vector;
    Order order;
    Form form;
};

inline const char* sequence_name(Sequence s) {
    switch (s) {
        case Sequence::EiIncB: return "ei_inc_b";
        case Sequence::EiRow: return "ei_row";
        case Sequence::QuickTurns: return "ei_di_turns";
        default: return "reti_chain";
    }
}

inline std::string sequence_case_name(const SequenceCase& c) {
    std::string name = sequence_name(c.sequence);
    name += c.vector == Vector::Serial ? ", serial" : c.vector == Vector::VBlank ? ", VBlank" : ", VBlank and serial";
    name += c.order == Order::IeLast ? ", IE last" : ", IE first";
    name += c.form == Form::Absolute ? ", LD (nn),A" : ", LDH";
    return name;
}

// Every sequence in every variant: both orders and forms, each vector (the chain
// has both interrupts pending at once).
inline const std::vector<SequenceCase>& sequence_cases() {
    static const std::vector<SequenceCase> table = [] {
        std::vector<SequenceCase> t;
        for (Sequence s : {Sequence::EiIncB, Sequence::EiRow, Sequence::QuickTurns, Sequence::RetiChain}) {
            const std::vector<Vector> vectors = s == Sequence::RetiChain
                                                    ? std::vector<Vector>{Vector::Both}
                                                    : std::vector<Vector>{Vector::Serial, Vector::VBlank};
            for (Vector v : vectors) {
                for (Order o : {Order::IeLast, Order::IeFirst}) {
                    for (Form f : {Form::Absolute, Form::High}) t.push_back({s, v, o, f});
                }
            }
        }
        return t;
    }();
    return table;
}

// What a run of the case ends with.
struct SequenceExpectation {
    std::uint8_t b, d, e;         // B, D and E at the end
    bool stops;                   // ends in the stop handler, which recorded:
    std::uint8_t b_at_service;    // B then
    std::uint16_t return_offset;  // the return address it popped, less the sequence's start
    bool logs_steps;              // the quick turns log E after each step:
    std::uint8_t step_e[kSteps];
};

namespace detail {

inline std::uint8_t interrupt_mask(Vector v) { return v == Vector::Serial ? 0x08 : v == Vector::VBlank ? 0x01 : 0x09; }

// LD A,mask, then IF and IE written in the case's order and form.
inline std::vector<std::uint8_t> request_and_enable(const SequenceCase& c) {
    const std::vector<std::uint8_t> if_write =
        c.form == Form::Absolute ? std::vector<std::uint8_t>{0xEA, 0x0F, 0xFF} : std::vector<std::uint8_t>{0xE0, 0x0F};
    const std::vector<std::uint8_t> ie_write =
        c.form == Form::Absolute ? std::vector<std::uint8_t>{0xEA, 0xFF, 0xFF} : std::vector<std::uint8_t>{0xE0, 0xFF};
    std::vector<std::uint8_t> code = {0x3E, interrupt_mask(c.vector)};
    const auto& first = c.order == Order::IeLast ? if_write : ie_write;
    const auto& second = c.order == Order::IeLast ? ie_write : if_write;
    code.insert(code.end(), first.begin(), first.end());
    code.insert(code.end(), second.begin(), second.end());
    return code;
}

// The length of the IF and IE writes.
inline std::uint16_t request_length(const SequenceCase& c) { return c.form == Form::Absolute ? 8 : 6; }

// The steps of the quick turns, each after IF and IE are written again.
inline const std::vector<std::vector<std::uint8_t>>& turn_steps() {
    static const std::vector<std::vector<std::uint8_t>> steps = {
        {0xFB, 0xF3, 0xFB, 0xF3},  // EI; DI; EI; DI: nothing serviced
        {0xFB, 0xF3, 0x00, 0x00},  // EI; DI; NOP; NOP: nothing serviced
        {0xFB, 0x00, 0xF3},        // EI; NOP; DI: serviced once, after the NOP
        {0xFB, 0x00, 0x00, 0xF3},  // EI; NOP; NOP; DI: serviced once, after the first NOP
    };
    return steps;
}

// The start in ROM: stack, records and step log cleared, the two vector jumps
// set to the case's handlers.
inline std::vector<std::uint8_t> sequence_prologue(const SequenceCase& c) {
    const std::uint16_t vblank = c.sequence == Sequence::RetiChain ? kChainHandler
                                 : c.sequence == Sequence::QuickTurns ? kCountHandler
                                                                      : kStopHandler;
    const std::uint16_t serial = c.sequence == Sequence::QuickTurns ? kCountHandler : kStopHandler;
    std::vector<std::uint8_t> code = {0x31, 0xFE, 0xFF, 0xAF};  // LD SP,FFFE; XOR A
    for (unsigned at = kServiceB; at <= kServices; ++at) append(code, {0xEA, lo(at), hi(at)});  // LD (nn),A
    for (unsigned at = kStepLog; at < kStepLog + kSteps; ++at) append(code, {0xEA, lo(at), hi(at)});
    append(code, {0x3E, 0xC3,  // LD A,JP
                             0xEA, lo(kVBlankJump), hi(kVBlankJump), 0xEA, lo(kSerialJump), hi(kSerialJump),
                             0x3E, lo(vblank), 0xEA, lo(kVBlankJump + 1u), hi(kVBlankJump + 1u),
                             0x3E, hi(vblank), 0xEA, lo(kVBlankJump + 2u), hi(kVBlankJump + 2u),
                             0x3E, lo(serial), 0xEA, lo(kSerialJump + 1u), hi(kSerialJump + 1u),
                             0x3E, hi(serial), 0xEA, lo(kSerialJump + 2u), hi(kSerialJump + 2u)});
    return code;
}

}  // namespace detail

// The sequence's bytes (the same wherever it runs: it holds no address of its own).
inline std::vector<std::uint8_t> sequence_body(const SequenceCase& c) {
    const std::vector<std::uint8_t> request = detail::request_and_enable(c);
    const std::vector<std::uint8_t> clear = {0xAF, 0x47, 0x57, 0x5F};  // XOR A; LD B,A; LD D,A; LD E,A
    std::vector<std::uint8_t> code = request;
    switch (c.sequence) {
        case Sequence::EiIncB:
            code.insert(code.end(), clear.begin(), clear.end());
            append(code, {0xFB, 0x04, 0x04, 0x04});  // EI; INC B; INC B; INC B
            break;
        case Sequence::EiRow:
            code.insert(code.end(), clear.begin(), clear.end());
            code.insert(code.end(), 18, 0xFB);  // EI and 17 more
            break;
        case Sequence::QuickTurns:
            code.clear();
            for (std::size_t k = 0; k < detail::turn_steps().size(); ++k) {
                code.insert(code.end(), request.begin(), request.end());
                code.insert(code.end(), clear.begin(), clear.end());
                const auto& step = detail::turn_steps()[k];
                code.insert(code.end(), step.begin(), step.end());
                const unsigned log = kStepLog + static_cast<unsigned>(k);
                append(code, {0x7B, 0xEA, lo(log), hi(log)});  // LD A,E; LD (nn),A
            }
            break;
        case Sequence::RetiChain:
            code.insert(code.end(), clear.begin(), clear.end());
            append(code, {0xFB, 0x04, 0x04, 0x04});  // EI; INC B; INC B; INC B
            break;
    }
    append(code, {0x18, 0xFE});  // JR to itself
    return code;
}

// Where the (first) EI stands in the sequence: after IF and IE are written and
// the registers cleared.
inline std::uint16_t sequence_ei_offset(const SequenceCase& c) {
    return static_cast<std::uint16_t>(detail::request_length(c) + 4u);
}

inline SequenceExpectation sequence_expectation(const SequenceCase& c) {
    const std::uint16_t ei = sequence_ei_offset(c);
    switch (c.sequence) {
        case Sequence::EiIncB:
            // One INC B runs before the service: the return address is the second's.
            return {1, 0, 1, true, 1, static_cast<std::uint16_t>(ei + 2u), false, {}};
        case Sequence::EiRow:
            // Serviced after the second EI: the return address is the third's.
            return {0, 0, 1, true, 0, static_cast<std::uint16_t>(ei + 2u), false, {}};
        case Sequence::QuickTurns:
            return {0, 0, 1, false, 0, 0, true, {0, 0, 1, 1}};
        default:
            // One INC B, the VBlank handler, whose RETI passes straight into the
            // serial handler before the second INC B.
            return {1, 1, 1, true, 1, static_cast<std::uint16_t>(ei + 2u), false, {}};
    }
}

// Where a sequence copied to RAM may run: HRAM up to below the stack.
inline std::size_t place_capacity(Place p) {
    switch (p) {
        case Place::Rom: return 0xFFFF;
        case Place::WorkRam: return 0x0F00;
        case Place::Hram: return 0xFFF8 - 0xFF90;
        default: return 16;
    }
}

inline bool sequence_fits(std::size_t case_index, std::size_t place_index) {
    return sequence_body(sequence_cases()[case_index]).size() <= place_capacity(kPlaces[place_index]);
}

inline std::uint16_t sequence_entry_of(std::size_t case_index, std::size_t place_index) {
    const std::size_t slot = case_index * kPlaceCount + place_index;
    return static_cast<std::uint16_t>(kSequenceFirstEntry + slot * kSequenceSpacing);
}

inline std::uint16_t sequence_base_of(std::size_t case_index, std::size_t place_index) {
    if (kPlaces[place_index] != Place::Rom) return ram_base(kPlaces[place_index]);
    return static_cast<std::uint16_t>(sequence_entry_of(case_index, place_index) +
                                      detail::sequence_prologue(sequence_cases()[case_index]).size());
}

// The whole 32 KiB image (no mapper, CGB features optional), checksums fixed;
// empty when a case does not fit its slot.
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
    // The second family: the vectors jump through work RAM to the case's handlers.
    put(0x0040, {0xC3, lo(kVBlankJump), hi(kVBlankJump)});
    put(0x0058, {0xC3, lo(kSerialJump), hi(kSerialJump)});
    put(kStopHandler, {0x1C,                                                          // INC E
                       0x78, 0xEA, lo(kServiceB), hi(kServiceB),                      // LD A,B; LD (nn),A
                       0xE1,                                                          // POP HL
                       0x7D, 0xEA, lo(kServiceReturn), hi(kServiceReturn),            // LD A,L; LD (nn),A
                       0x7C, 0xEA, lo(kServiceReturn + 1u), hi(kServiceReturn + 1u),  // LD A,H; LD (nn),A
                       0xFA, lo(kServices), hi(kServices), 0x3C,                      // LD A,(nn); INC A
                       0xEA, lo(kServices), hi(kServices),                            // LD (nn),A
                       0x18, 0xFE});                                                  // JR to itself
    put(kCountHandler, {0x1C, 0xD9});  // INC E; RETI
    put(kChainHandler, {0x14, 0xD9});  // INC D; RETI
    for (std::size_t c = 0; c < sequence_cases().size(); ++c) {
        for (std::size_t p = 0; p < kPlaceCount; ++p) {
            if (!sequence_fits(c, p)) continue;
            const SequenceCase& k = sequence_cases()[c];
            const std::uint16_t entry = sequence_entry_of(c, p);
            std::vector<std::uint8_t> code = detail::sequence_prologue(k);
            const std::vector<std::uint8_t> body = sequence_body(k);
            if (kPlaces[p] != Place::Rom) {
                const auto source = static_cast<std::uint16_t>(entry + code.size() + detail::kCopyLength);
                const std::vector<std::uint8_t> copy = detail::copy_and_jump(source, ram_base(kPlaces[p]), body.size());
                code.insert(code.end(), copy.begin(), copy.end());
            }
            code.insert(code.end(), body.begin(), body.end());
            if (code.size() > kSequenceSpacing || entry + code.size() > rom.size()) return {};
            put(entry, code);
        }
    }
    finish_header(rom, "EI TIMING", 0x80);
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
    text += "# The second family's entries and the handlers its vectors reach through work RAM.\n";
    for (std::size_t c = 0; c < sequence_cases().size(); ++c) {
        for (std::size_t p = 0; p < kPlaceCount; ++p) {
            if (!sequence_fits(c, p)) continue;
            const std::uint16_t entry = sequence_entry_of(c, p);
            std::snprintf(line, sizeof line, "%03X:%04X\n", entry < 0x4000 ? 0u : 1u, entry);  // bank 1 from 4000
            text += line;
        }
    }
    for (unsigned handler : {kStopHandler, kCountHandler, kChainHandler}) {
        std::snprintf(line, sizeof line, "000:%04X\n", handler);
        text += line;
    }
    return text;
}

}  // namespace ei_timing
