// The values that code discovery follows along one decoded path: what each
// register is known to hold, what was pushed on the stack, and the ROM bank
// believed mapped at 4000-7FFF. Nothing here decides what is code; it only
// tells discovery where transfers lead.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tr {

// One byte of a register or a stack slot.
struct AByte {
    enum Kind : std::uint8_t {
        Unknown,
        Const,      // `value`; `part` 1 or 2: also the low or high half of `word`;
                    // `part` 3: read from ROM at `word` of bank `bank`
        Mem,        // loaded from the fixed RAM address `word`
        TableByte,  // loaded through a pointer into the table at `word`
        TablePtr,   // part of a pointer into the table at `word` (an unknown index added)
    };
    Kind kind = Unknown;
    std::uint8_t value = 0;
    std::uint8_t part = 0;
    std::uint16_t word = 0;
    std::uint16_t bank = 0;

    static AByte of(std::uint8_t v) { return {Const, v, 0, 0, 0}; }
    static AByte half(std::uint16_t w, bool high) {
        return {Const, static_cast<std::uint8_t>(high ? w >> 8 : w), static_cast<std::uint8_t>(high ? 2 : 1), w, 0};
    }
    static AByte rom(std::uint8_t v, std::uint16_t bank, std::uint16_t address) { return {Const, v, 3, address, bank}; }
    static AByte mem(std::uint16_t address) { return {Mem, 0, 0, address, 0}; }
    static AByte table_byte(std::uint16_t base) { return {TableByte, 0, 0, base, 0}; }
    static AByte table_ptr(std::uint16_t base) { return {TablePtr, 0, 0, base, 0}; }
    bool known() const { return kind == Const; }
    bool is_half() const { return kind == Const && (part == 1 || part == 2); }
};

// A 16-bit view of two bytes.
struct AWord {
    enum Kind : std::uint8_t { Unknown, Const, Mem, TableByte, TablePtr };
    Kind kind = Unknown;
    std::uint16_t value = 0;  // Const: the value; Mem: the address of the low byte; Table*: the table

    static AWord of(AByte high, AByte low);
};

// A pushed 16-bit value.
struct ASlot {
    AByte high, low;
    bool pushed_here = false;  // pushed on the path being followed (not inherited)
    bool return_slot = false;  // the return address of the call being simulated
    AWord word() const { return AWord::of(high, low); }
};

struct AState {
    enum { B = 0, C = 1, D = 2, E = 3, H = 4, L = 5, A = 7 };
    AByte r[8];                 // by the operand field's register code; 6 is unused
    std::vector<ASlot> stack;   // pushes, newest last; below them the stack is unknown
    bool stack_lost = false;    // the stack pointer moved in a way not followed
    std::optional<bool> carry;  // the carry flag, when known
    std::optional<std::uint16_t> bank;  // ROM bank believed mapped at 4000-7FFF

    AWord pair(int high, int low) const { return AWord::of(r[high], r[low]); }
    void set_pair(int high, int low, AWord w);
    void set_pair_bytes(int high, int low, AByte h, AByte l) {
        r[high] = h;
        r[low] = l;
    }
    void forget_registers() {
        for (AByte& v : r) v = AByte{};
        carry.reset();
    }
    void push(AByte high, AByte low) { stack.push_back({high, low, true, false}); }
    ASlot pop() {
        if (stack.empty()) return {};
        ASlot s = stack.back();
        stack.pop_back();
        return s;
    }
};

}  // namespace tr
