// Code discovery: decodes from the roots along fall-through and every transfer
// it can resolve, following the values in registers, on the stack and in RAM far
// enough to resolve the shapes that compilers and hand-written games use for
// indirect transfers:
// - calls of routines that switch banks, jump through HL, or take their
//   arguments from the bytes after the call (the routine pops its return
//   address, reads them, and returns or jumps past them): a bounded simulation
//   of the called routine with the caller's values tells where the caller goes on,
//   which target it reaches and which bank it leaves mapped, and that a call never
//   returns when the routine loops forever;
// - RST dispatchers and routines that index a table of addresses by a register
//   (the table after the call, or one whose address is loaded): the table's
//   entries that look like code;
// - jumps through HL to a constant, to a pointer read from ROM, or to a pointer
//   kept in RAM that decoded code stores there (function pointers, jump vectors
//   written into RAM), and addresses pushed as the return address of a jump;
// - tables of JP instructions reached by LD HL,table; ADD HL,rr x3; JP HL.
// Whatever it finds is still checked at run time: the page dispatchers enter an
// address only for the bank the translation decoded it in, so a wrong guess costs
// code size, never behaviour.
#include <algorithm>

#include "translator/analysis.h"

namespace tr {

AWord AWord::of(AByte high, AByte low) {
    AWord w;
    if (high.kind == AByte::Const && low.kind == AByte::Const) {
        w.kind = Const;
        w.value = static_cast<std::uint16_t>(high.value << 8 | low.value);
    } else if (low.kind == AByte::Mem && high.kind == AByte::Mem && high.word == static_cast<std::uint16_t>(low.word + 1)) {
        w.kind = Mem;
        w.value = low.word;
    } else if (low.kind == AByte::TableByte && high.kind == AByte::TableByte && low.word == high.word) {
        w.kind = TableByte;
        w.value = low.word;
    } else if ((low.kind == AByte::TablePtr && (high.kind == AByte::Const || (high.kind == AByte::TablePtr && high.word == low.word))) ||
               (high.kind == AByte::TablePtr && low.kind == AByte::Const)) {
        w.kind = TablePtr;
        w.value = low.kind == AByte::TablePtr ? low.word : high.word;
    }
    return w;
}

void AState::set_pair(int high, int low, AWord w) {
    switch (w.kind) {
        case AWord::Const:
            r[high] = AByte::half(w.value, true);
            r[low] = AByte::half(w.value, false);
            return;
        case AWord::Mem:
            r[low] = AByte::mem(w.value);
            r[high] = AByte::mem(static_cast<std::uint16_t>(w.value + 1));
            return;
        case AWord::TableByte:
            r[high] = r[low] = AByte::table_byte(w.value);
            return;
        case AWord::TablePtr:
            r[high] = r[low] = AByte::table_ptr(w.value);
            return;
        case AWord::Unknown:
            break;
    }
    r[high] = r[low] = AByte{};
}

namespace {

enum { B = AState::B, C = AState::C, D = AState::D, E = AState::E, H = AState::H, L = AState::L, A = AState::A };

// Register pairs by the opcode's pair field (0 BC, 1 DE, 2 HL; 3 is SP or AF).
constexpr int kPairHigh[3] = {B, D, H};
constexpr int kPairLow[3] = {C, E, L};

// The table base an operand carries into an addition: a pointer into a table,
// or half of a 16-bit constant (the table's address).
std::optional<std::uint16_t> base_of(const AByte& v) {
    if (v.kind == AByte::TablePtr) return v.word;
    if (v.is_half()) return v.word;
    return std::nullopt;
}

// ADD, ADC, SUB, SBC, AND, XOR, OR, CP of A with v (op = bits 3-5 of the opcode).
AByte alu(int op, AByte a, AByte v, std::optional<bool>* carry) {
    const bool needs_carry = op == 1 || op == 3;
    if (a.known() && v.known() && (!needs_carry || carry->has_value())) {
        const unsigned x = a.value, y = v.value, c = needs_carry && **carry ? 1u : 0u;
        unsigned result = x;
        switch (op) {
            case 0: case 1: result = x + y + c; *carry = result > 0xFF; break;
            case 2: case 3: case 7: result = x - y - c; *carry = x < y + c; break;
            case 4: result = x & y; *carry = false; break;
            case 5: result = x ^ y; *carry = false; break;
            default: result = x | y; *carry = false; break;
        }
        return op == 7 ? a : AByte::of(static_cast<std::uint8_t>(result));
    }
    if (op >= 4 && op <= 6) {
        *carry = false;
        return AByte{};
    }
    carry->reset();
    if (op == 7) return a;
    // An index added to half of a table's address points into the table.
    if (op <= 1) {
        if (const auto b = base_of(a)) return AByte::table_ptr(*b);
        if (const auto b = base_of(v)) return AByte::table_ptr(*b);
    }
    return AByte{};
}

AByte inc_dec(AByte v, int delta) {
    if (v.known()) return AByte::of(static_cast<std::uint8_t>(v.value + delta));
    if (v.kind == AByte::TablePtr) return v;
    return AByte{};
}

AWord add_word(AWord w, int delta) {
    if (w.kind == AWord::Const) {
        w.value = static_cast<std::uint16_t>(w.value + delta);
        return w;
    }
    if (w.kind == AWord::TablePtr) return w;
    return AWord{};
}

// A CB-page rotation or shift of a known value, when it does not need the carry.
AByte rotate(int op, AByte v, std::optional<bool>* carry) {
    if (!v.known() || op == 2 || op == 3) {
        carry->reset();
        return AByte{};
    }
    const unsigned x = v.value;
    unsigned result = 0;
    switch (op) {
        case 0: result = (x << 1 | x >> 7); *carry = (x & 0x80) != 0; break;  // RLC
        case 1: result = (x >> 1 | x << 7); *carry = (x & 1) != 0; break;     // RRC
        case 4: result = x << 1; *carry = (x & 0x80) != 0; break;             // SLA
        case 5: result = (x >> 1) | (x & 0x80); *carry = (x & 1) != 0; break;  // SRA
        case 6: result = (x << 4 | x >> 4); *carry = false; break;            // SWAP
        default: result = x >> 1; *carry = (x & 1) != 0; break;              // SRL
    }
    return AByte::of(static_cast<std::uint8_t>(result));
}

// After a call that came back with the stack as it was, the slots carry the
// marks they had before the call; false when the depth differs.
bool keep_slot_marks(const AState& before, AState& after) {
    if (after.stack.size() != before.stack.size()) return false;
    for (std::size_t i = 0; i < before.stack.size(); ++i) {
        after.stack[i].pushed_here = before.stack[i].pushed_here;
        after.stack[i].return_slot = before.stack[i].return_slot;
    }
    return true;
}

bool in_area(std::uint16_t bank, std::uint32_t address) {
    return bank == 0 ? address < 0x4000 : (address >= 0x4000 && address < 0x8000);
}

}  // namespace

std::optional<std::uint16_t> Analysis::bank_for(std::uint16_t code_bank, std::uint16_t target, const AState& st) const {
    if (target < 0x4000) return 0;
    if (target >= 0x8000) return std::nullopt;
    // Switchable code runs in its own bank unless it switched.
    const std::optional<std::uint16_t> b = code_bank != 0 ? std::optional<std::uint16_t>(st.bank.value_or(code_bank)) : st.bank;
    if (b && *b >= 1 && *b < bank_count_) return b;
    return std::nullopt;
}

void Analysis::queue(std::uint16_t code_bank, std::uint16_t target, const AState& st, bool count_unresolved) {
    if (target >= 0x8000) {
        ram_targets_.insert(target);
        return;
    }
    std::optional<std::uint16_t> b = bank_for(code_bank, target, st);
    if (!b && code_bank == 0 && count_unresolved) {
        // Fixed-bank code that reaches 4000-7FFF with no bank switched on its
        // path: most likely the bank mapped from power-on, bank 1, when that
        // holds code there.
        ++unresolved_;
        if (bank_count_ > 1 && mapper_ != MapperKind::None && plausible_code(1, target)) b = 1;
    }
    if (!b) return;
    AState t = st;
    t.stack.clear();
    t.stack_lost = false;
    if (*b != 0) t.bank = *b;
    work_.push_back({*b, target, std::move(t)});
}

AByte Analysis::load(AWord address, std::uint16_t code_bank, const AState& st) const {
    if (address.kind == AWord::TablePtr) return AByte::table_byte(address.value);
    if (address.kind != AWord::Const) return AByte{};
    if (address.value >= 0x8000) return AByte::mem(address.value);
    const std::optional<std::uint16_t> b = bank_for(code_bank, address.value, st);
    if (!b) return AByte{};
    const auto v = byte_at(*b, address.value);
    return v ? AByte::rom(*v, *b, address.value) : AByte{};
}

void Analysis::store(AWord address, AByte value, std::uint16_t code_bank, AState* st) {
    if (address.kind != AWord::Const) return;
    const std::uint16_t a = address.value;
    if (is_bank_register(a)) {
        st->bank = value.known() ? bank_after_write(a, value.value) : std::nullopt;
        return;
    }
    if (a < 0x8000 || !value.known()) return;
    if (value.part == 3) {
        // A byte copied from ROM: the code there may run from RAM.
        const Copy c{a, value.word, value.bank};
        if (std::find(copies_.begin(), copies_.end(), c) == copies_.end()) copies_.push_back(c);
    }
    Stored& s = stored_[a];
    if (std::find(s.values.begin(), s.values.end(), value.value) == s.values.end()) s.values.push_back(value.value);
    if (value.is_half()) {
        const std::pair<std::uint16_t, std::uint8_t> h{value.word, value.part};
        if (std::find(s.halves.begin(), s.halves.end(), h) == s.halves.end()) s.halves.push_back(h);
    }
    if (!s.bank) s.bank = code_bank != 0 ? std::optional<std::uint16_t>(code_bank) : st->bank;
}

void Analysis::step(const Insn& insn, std::uint16_t code_bank, AState* st) {
    const std::uint8_t op = insn.bytes[0];
    AByte* r = st->r;
    auto hl = [&] { return st->pair(H, L); };
    auto step_hl = [&](int delta) { st->set_pair(H, L, add_word(hl(), delta)); };

    if (op == 0xCB) {
        const std::uint8_t cb = insn.bytes[1];
        const int reg = cb & 7;
        const int kind = cb >> 6;  // 0 rotate/shift, 1 BIT, 2 RES, 3 SET
        if (kind == 1) return;
        if (reg == 6) {
            store(hl(), AByte{}, code_bank, st);
            if (kind == 0) st->carry.reset();
            return;
        }
        if (kind == 0) {
            r[reg] = rotate((cb >> 3) & 7, r[reg], &st->carry);
        } else if (r[reg].known()) {
            const std::uint8_t mask = static_cast<std::uint8_t>(1u << ((cb >> 3) & 7));
            r[reg] = AByte::of(kind == 2 ? r[reg].value & ~mask : r[reg].value | mask);
        } else {
            r[reg] = AByte{};
        }
        return;
    }
    if (op >= 0x40 && op < 0x80) {
        if (op == 0x76) return;  // HALT
        const int dst = (op >> 3) & 7, src = op & 7;
        if (dst == 6) {
            store(hl(), r[src], code_bank, st);
        } else if (src == 6) {
            r[dst] = load(hl(), code_bank, *st);
        } else {
            r[dst] = r[src];
        }
        return;
    }
    if (op >= 0x80 && op < 0xC0) {
        const int fn = (op >> 3) & 7, src = op & 7;
        if (src == A && (fn == 2 || fn == 5)) {  // SUB A, XOR A
            r[A] = AByte::of(0);
            st->carry = false;
            return;
        }
        const AByte v = src == 6 ? load(hl(), code_bank, *st) : r[src];
        r[A] = alu(fn, r[A], v, &st->carry);
        return;
    }
    switch (op) {
        case 0x01: case 0x11: case 0x21: {
            const int p = op >> 4;
            st->set_pair(kPairHigh[p], kPairLow[p], AWord{AWord::Const, insn.imm16()});
            return;
        }
        case 0x31: case 0xF9:  // LD SP,nn; LD SP,HL
            st->stack.clear();
            st->stack_lost = true;
            return;
        case 0x02: case 0x12: {
            const int p = op >> 4;
            store(st->pair(kPairHigh[p], kPairLow[p]), r[A], code_bank, st);
            return;
        }
        case 0x0A: case 0x1A: {
            const int p = op >> 4;
            r[A] = load(st->pair(kPairHigh[p], kPairLow[p]), code_bank, *st);
            return;
        }
        case 0x22: case 0x32:
            store(hl(), r[A], code_bank, st);
            step_hl(op == 0x22 ? 1 : -1);
            return;
        case 0x2A: case 0x3A:
            r[A] = load(hl(), code_bank, *st);
            step_hl(op == 0x2A ? 1 : -1);
            return;
        case 0x03: case 0x13: case 0x23: case 0x0B: case 0x1B: case 0x2B: {
            const int p = op >> 4;
            st->set_pair(kPairHigh[p], kPairLow[p], add_word(st->pair(kPairHigh[p], kPairLow[p]), (op & 8) ? -1 : 1));
            return;
        }
        case 0x33: case 0x3B: case 0x08:  // INC SP, DEC SP, LD (nn),SP
            if (op != 0x08) {
                st->stack.clear();
                st->stack_lost = true;
            }
            return;
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C:
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {
            AByte& v = r[(op >> 3) & 7];
            v = inc_dec(v, (op & 1) ? -1 : 1);
            return;
        }
        case 0x34: case 0x35:
            store(hl(), AByte{}, code_bank, st);
            return;
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
            r[(op >> 3) & 7] = AByte::of(insn.bytes[1]);
            return;
        case 0x36:
            store(hl(), AByte::of(insn.bytes[1]), code_bank, st);
            return;
        case 0x09: case 0x19: case 0x29: {
            const AWord h = hl();
            const int p = op >> 4;
            const AWord x = st->pair(kPairHigh[p], kPairLow[p]);
            AWord out;
            if (h.kind == AWord::Const && x.kind == AWord::Const) {
                out = {AWord::Const, static_cast<std::uint16_t>(h.value + x.value)};
            } else if (h.kind == AWord::TablePtr || (h.kind == AWord::Const && op != 0x29)) {
                out = {AWord::TablePtr, h.value};
            } else if (x.kind == AWord::TablePtr || x.kind == AWord::Const) {
                out = {AWord::TablePtr, x.value};
            }
            st->set_pair(H, L, out);
            st->carry.reset();
            return;
        }
        case 0x39: case 0xF8:  // ADD HL,SP; LD HL,SP+e
            st->set_pair(H, L, AWord{});
            st->carry.reset();
            return;
        case 0xE8: {  // ADD SP,e: locals made or dropped keep the slots above them
            const int e = static_cast<std::int8_t>(insn.bytes[1]);
            if (e % 2 != 0) {
                st->stack.clear();
                st->stack_lost = true;
            } else if (e < 0) {
                for (int i = 0; i < -e / 2; ++i) st->stack.push_back({});
            } else {
                for (int i = 0; i < e / 2; ++i) st->pop();
            }
            st->carry.reset();
            return;
        }
        case 0x07: case 0x0F:
            r[A] = rotate(op == 0x07 ? 0 : 1, r[A], &st->carry);
            return;
        case 0x17: case 0x1F: case 0x27:
            r[A] = AByte{};
            st->carry.reset();
            return;
        case 0x2F:
            r[A] = r[A].known() ? AByte::of(static_cast<std::uint8_t>(~r[A].value)) : AByte{};
            return;
        case 0x37: st->carry = true; return;
        case 0x3F:
            if (st->carry) st->carry = !*st->carry;
            return;
        case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
            r[A] = alu((op >> 3) & 7, r[A], AByte::of(insn.bytes[1]), &st->carry);
            return;
        case 0xE0:
            store(AWord{AWord::Const, static_cast<std::uint16_t>(0xFF00 | insn.bytes[1])}, r[A], code_bank, st);
            return;
        case 0xF0:
            r[A] = AByte::mem(static_cast<std::uint16_t>(0xFF00 | insn.bytes[1]));
            return;
        case 0xE2:
            if (r[C].known()) store(AWord{AWord::Const, static_cast<std::uint16_t>(0xFF00 | r[C].value)}, r[A], code_bank, st);
            return;
        case 0xF2:
            r[A] = r[C].known() ? AByte::mem(static_cast<std::uint16_t>(0xFF00 | r[C].value)) : AByte{};
            return;
        case 0xEA:
            store(AWord{AWord::Const, insn.imm16()}, r[A], code_bank, st);
            return;
        case 0xFA:
            r[A] = load(AWord{AWord::Const, insn.imm16()}, code_bank, *st);
            return;
        case 0xC5: case 0xD5: case 0xE5: {
            const int p = (op >> 4) - 0xC;
            st->push(r[kPairHigh[p]], r[kPairLow[p]]);
            return;
        }
        case 0xF5:
            st->push(r[A], AByte{});
            return;
        case 0xC1: case 0xD1: case 0xE1: {
            const int p = (op >> 4) - 0xC;
            const ASlot s = st->pop();
            st->set_pair_bytes(kPairHigh[p], kPairLow[p], s.high, s.low);
            return;
        }
        case 0xF1:
            r[A] = st->pop().high;
            st->carry.reset();
            return;
        default:
            return;  // transfers, NOP, DI, EI, STOP: no effect on the values followed
    }
}

bool Analysis::plausible_code(std::uint16_t bank, std::uint16_t address) const {
    Insn insn;
    if (!decode(bank, address, &insn)) return false;
    // Filler bytes are no code; neither is the middle of a decoded instruction.
    if (insn.bytes[0] == 0xFF || insn.bytes[0] == 0x00) return false;
    for (int back = 1; back <= 2 && address >= back; ++back) {
        const std::uint16_t at = static_cast<std::uint16_t>(address - back);
        if (!in_area(bank, at)) break;
        const Insn* before = insn_at(bank, at);
        if (before != nullptr && before->length > back) return false;
    }
    return true;
}

void Analysis::scan_word_table(std::uint16_t base, std::uint16_t code_bank, const AState& st) {
    if (base >= 0x8000) return;  // a table in RAM can change
    const std::optional<std::uint16_t> table_bank = bank_for(code_bank, base, st);
    if (!table_bank) return;
    // Entries run until one is no plausible code address, or until the table
    // reaches code (often the first entry's own target follows it).
    std::vector<std::uint16_t> seen;
    for (std::uint32_t a = base; a + 1 < 0x8000u && in_area(*table_bank, a + 1) && a < base + 2u * 128u; a += 2) {
        const std::uint16_t at = static_cast<std::uint16_t>(a);
        if (a != base && (insn_at(*table_bank, at) != nullptr || std::find(seen.begin(), seen.end(), at) != seen.end())) break;
        const auto lo = byte_at(*table_bank, at), hi = byte_at(*table_bank, static_cast<std::uint16_t>(a + 1));
        if (!lo || !hi) break;
        const std::uint16_t target = static_cast<std::uint16_t>(*hi << 8 | *lo);
        AState t;
        t.bank = st.bank;
        if (*table_bank != 0) t.bank = *table_bank;
        const std::optional<std::uint16_t> tb = bank_for(*table_bank, target, t);
        if (!tb || !plausible_code(*tb, target)) break;
        seen.push_back(target);
        queue(*table_bank, target, t, false);
    }
}

void Analysis::push_jump_table(std::uint16_t bank, std::uint16_t table, const AState& st) {
    const std::optional<std::uint16_t> table_bank = bank_for(bank, table, st);
    if (!table_bank) return;
    const std::uint32_t end = table < 0x4000 ? 0x4000u : 0x8000u;
    for (std::uint32_t a = table; a + 3 <= end && a < table + 3u * 256u; a += 3) {
        const auto op = byte_at(*table_bank, static_cast<std::uint16_t>(a));
        if (!op || *op != 0xC3) break;
        AState t;
        t.bank = st.bank;
        if (*table_bank != 0) t.bank = *table_bank;
        work_.push_back({*table_bank, static_cast<std::uint16_t>(a), t});
    }
}

void Analysis::computed_jump(AWord hl, std::uint16_t code_bank, const AState& st) {
    switch (hl.kind) {
        case AWord::Const: {
            AState t = st;
            t.forget_registers();
            queue(code_bank, hl.value, t, true);
            return;
        }
        case AWord::TableByte:
            scan_word_table(hl.value, code_bank, st);
            return;
        case AWord::Mem:
            indirect_vars_.emplace(hl.value, code_bank != 0 ? std::optional<std::uint16_t>(code_bank) : st.bank);
            return;
        default:
            return;
    }
}

void Analysis::queue_pushed_returns(std::uint16_t code_bank, const AState& st) {
    for (const ASlot& s : st.stack) {
        const AWord w = s.word();
        if (!s.pushed_here || s.return_slot || w.kind != AWord::Const || w.value >= 0x8000) continue;
        const std::optional<std::uint16_t> b = bank_for(code_bank, w.value, st);
        if (b && plausible_code(*b, w.value)) {
            AState t;
            t.bank = st.bank;
            queue(code_bank, w.value, t, false);
        }
    }
}

// One path of a simulated call.
struct Analysis::Simulation {
    std::uint16_t bank;
    std::uint16_t address;
    AState state;
};

Analysis::CallSummary Analysis::simulate_call(std::uint16_t code_bank, std::uint16_t target, std::uint16_t ret,
                                              const AState& caller, int depth, int* budget) {
    CallSummary summary;
    auto add_exit = [&](std::uint16_t address, const AState& st) {
        for (const CallSummary::Exit& e : summary.exits) {
            if (e.address == address) return;
        }
        summary.exits.push_back({address, st});
    };
    // The bytes after a call that its routine skips lie close behind the call.
    auto skips_to = [&](std::uint16_t address) {
        return address >= ret && address < ret + 32 && in_area(code_bank, address);
    };

    std::vector<Simulation> paths;
    {
        AState s = caller;
        for (ASlot& slot : s.stack) slot.pushed_here = slot.return_slot = false;
        s.stack_lost = false;
        s.stack.push_back({AByte::half(ret, true), AByte::half(ret, false), false, true});
        const std::optional<std::uint16_t> b = bank_for(code_bank, target, caller);
        if (!b) {
            summary.unknown = true;
            return summary;
        }
        if (*b != 0) s.bank = *b;
        paths.push_back({*b, target, std::move(s)});
    }
    int forks = 0;
    auto fork = [&](std::uint16_t bank, std::uint16_t address, const AState& st) {
        if (++forks > 8) {
            summary.unknown = true;
            return;
        }
        paths.push_back({bank, address, st});
    };

    while (!paths.empty()) {
        Simulation p = std::move(paths.back());
        paths.pop_back();
        for (;;) {
            if (--*budget < 0) {
                summary.unknown = true;
                return summary;
            }
            Insn insn;
            if (!in_area(p.bank, p.address) || !decode(p.bank, p.address, &insn)) {
                summary.unknown = true;
                break;
            }
            const AState before = p.state;
            step(insn, p.bank, &p.state);
            if (p.state.stack_lost) {
                summary.unknown = true;
                break;
            }
            bool ends = false;
            std::uint16_t next = insn.next();
            switch (insn.flow) {
                case Flow::None: case Flow::Halt: case Flow::Stop:
                    break;
                case Flow::Jp: case Flow::Jr: case Flow::JpCc: case Flow::JrCc: {
                    const std::uint16_t t = insn.target();
                    const std::optional<std::uint16_t> tb = bank_for(p.bank, t, p.state);
                    const bool conditional = insn.flow == Flow::JpCc || insn.flow == Flow::JrCc;
                    if (t == insn.address) {
                        // A jump to itself never returns.
                        ends = true;
                        if (conditional) ends = false;
                        break;
                    }
                    if (!tb) {
                        if (!conditional) {
                            summary.unknown = true;
                            ends = true;
                        }
                        break;
                    }
                    if (conditional) {
                        fork(*tb, t, p.state);
                    } else {
                        p.bank = *tb;
                        next = t;
                    }
                    break;
                }
                case Flow::Call: case Flow::CallCc: case Flow::Rst: {
                    const std::uint16_t t = insn.target();
                    Insn callee;
                    const std::optional<std::uint16_t> tb = bank_for(p.bank, t, before);
                    if (tb && decode(*tb, t, &callee) && callee.flow == Flow::JpHl) {
                        // A call through HL.
                        computed_jump(before.pair(H, L), p.bank, before);
                        p.state.forget_registers();
                        break;
                    }
                    if (depth < 1 && tb) {
                        CallSummary inner = simulate_call(p.bank, t, next, before, depth + 1, budget);
                        if (!inner.unknown && inner.exits.size() == 1 && inner.exits[0].address == next &&
                            keep_slot_marks(before, inner.exits[0].state)) {
                            p.state = inner.exits[0].state;
                            break;
                        }
                        if (!inner.unknown && inner.exits.empty() && insn.flow == Flow::Call) {
                            ends = true;  // the inner call never returns
                            break;
                        }
                    }
                    p.state.forget_registers();
                    break;
                }
                case Flow::Ret: case Flow::RetCc: case Flow::Reti: {
                    if (insn.flow == Flow::RetCc) fork(p.bank, next, before);
                    const ASlot s = p.state.pop();
                    const AWord w = s.word();
                    ends = true;
                    if (s.return_slot) {
                        add_exit(ret, p.state);
                    } else if (w.kind == AWord::Const && skips_to(w.value)) {
                        add_exit(w.value, p.state);
                    } else if (w.kind == AWord::Const && w.value < 0x8000 && s.pushed_here) {
                        // A return into an address the routine pushed: go on there.
                        const std::optional<std::uint16_t> tb = bank_for(p.bank, w.value, p.state);
                        if (tb) {
                            queue(p.bank, w.value, p.state, false);
                            p.bank = *tb;
                            next = w.value;
                            ends = false;
                        } else {
                            summary.unknown = true;
                        }
                    } else {
                        summary.unknown = true;
                    }
                    break;
                }
                case Flow::JpHl: {
                    const AWord hl = p.state.pair(H, L);
                    if (hl.kind == AWord::Const && skips_to(hl.value)) {
                        add_exit(hl.value, p.state);
                        ends = true;
                        break;
                    }
                    computed_jump(hl, p.bank, p.state);
                    // The code jumped to returns to what is on top of the stack.
                    ends = true;
                    const bool has_return = std::any_of(p.state.stack.begin(), p.state.stack.end(),
                                                        [](const ASlot& s) { return s.return_slot; });
                    if (p.state.stack.empty()) break;  // the return address was consumed: a jump, not a call
                    const ASlot top = p.state.pop();
                    const AWord w = top.word();
                    p.state.forget_registers();
                    if (top.return_slot) {
                        add_exit(ret, p.state);
                    } else if (w.kind == AWord::Const && w.value < 0x8000 && top.pushed_here) {
                        const std::optional<std::uint16_t> tb = bank_for(p.bank, w.value, p.state);
                        if (tb) {
                            queue(p.bank, w.value, AState{}, false);
                            p.bank = *tb;
                            next = w.value;
                            ends = false;
                        } else {
                            summary.unknown = true;
                        }
                    } else if (has_return) {
                        summary.unknown = true;
                    }
                    break;
                }
                case Flow::Trap:
                    summary.unknown = true;
                    ends = true;
                    break;
            }
            if (ends) break;
            p.address = next;
        }
    }
    return summary;
}

void Analysis::follow(Work w) {
    std::uint16_t bank = w.bank;
    std::uint16_t address = w.address;
    AState st = std::move(w.state);
    // The last opcodes and immediates of this straight run, newest last, for the
    // jump-table rule below.
    std::uint8_t recent_op[5] = {0, 0, 0, 0, 0};
    std::uint16_t recent_imm[5] = {0, 0, 0, 0, 0};
    for (;;) {
        if (bank >= bank_count_ || !in_area(bank, address)) return;
        const std::size_t s = slot(bank, address);
        if (insn_index_[s] >= 0) return;
        Insn insn;
        if (!decode(bank, address, &insn)) return;
        insn_index_[s] = static_cast<std::int32_t>(insns_.size());
        insns_.push_back(insn);
        ++insn_count_;

        const AState before = st;
        step(insn, bank, &st);
        for (int i = 0; i < 4; ++i) {
            recent_op[i] = recent_op[i + 1];
            recent_imm[i] = recent_imm[i + 1];
        }
        recent_op[4] = insn.bytes[0];
        recent_imm[4] = insn.imm16();

        std::uint16_t next = insn.next();
        switch (insn.flow) {
            case Flow::None: case Flow::Halt: case Flow::Stop:
                break;
            case Flow::Jp: case Flow::Jr:
                queue_pushed_returns(bank, st);
                queue(bank, insn.target(), st, true);
                return;
            case Flow::JpCc: case Flow::JrCc:
                queue(bank, insn.target(), st, true);
                break;
            case Flow::Call: case Flow::CallCc: case Flow::Rst: {
                const std::uint16_t t = insn.target();
                // The routine itself, entered with the caller's registers.
                queue(bank, t, before, true);
                int budget = 384;
                CallSummary summary;
                if (t < 0x8000) {
                    summary = simulate_call(bank, t, next, before, 0, &budget);
                } else {
                    summary.unknown = true;
                }
                bool here = false;
                for (CallSummary::Exit& e : summary.exits) {
                    if (e.address == next && !here && keep_slot_marks(before, e.state)) {
                        here = true;
                        st = std::move(e.state);
                    } else if (e.address != next) {
                        const std::optional<std::uint16_t> eb = bank != 0 && e.state.bank ? e.state.bank : std::optional<std::uint16_t>(bank);
                        e.state.stack.clear();
                        work_.push_back({*eb, e.address, std::move(e.state)});
                    }
                }
                if (insn.flow == Flow::CallCc && !here) {
                    st = before;  // not taken
                    here = true;
                } else if (summary.unknown && !here) {
                    st = before;
                    st.forget_registers();  // what the routine leaves is unknown; the bank is assumed kept
                    here = true;
                }
                if (!here) return;  // the call does not come back here
                break;
            }
            case Flow::Ret: case Flow::Reti: case Flow::RetCc: {
                AState popped = before;
                const ASlot top = popped.pop();
                if (top.pushed_here) {
                    const AWord w = top.word();
                    if (w.kind == AWord::Const) queue(bank, w.value, popped, false);
                }
                queue_pushed_returns(bank, popped);
                if (insn.flow != Flow::RetCc) return;
                break;
            }
            case Flow::JpHl: {
                computed_jump(st.pair(H, L), bank, st);
                queue_pushed_returns(bank, st);
                // A jump table: LD HL,table; ADD HL,rr three times; JP HL, into a
                // row of 3-byte JP instructions.
                if (recent_op[0] == 0x21 && (recent_op[1] == 0x09 || recent_op[1] == 0x19) &&
                    recent_op[2] == recent_op[1] && recent_op[3] == recent_op[1]) {
                    push_jump_table(bank, recent_imm[0], st);
                }
                return;
            }
            case Flow::Trap:
                return;
        }
        if (bank != 0) {
            // Switchable code that switched banks continues in the new bank.
            if (st.bank && *st.bank != bank) {
                bank = *st.bank;
            } else if (!st.bank) {
                st.bank = bank;
            }
        }
        address = next;
    }
}

std::vector<std::uint16_t> Analysis::pointers_at(std::uint16_t address) const {
    std::vector<std::uint16_t> out;
    const auto lo = stored_.find(address);
    const auto hi = stored_.find(static_cast<std::uint16_t>(address + 1));
    if (lo == stored_.end() || hi == stored_.end()) return out;
    // Both halves of one 16-bit constant.
    for (const auto& [word, part] : lo->second.halves) {
        if (part != 1) continue;
        for (const auto& [w2, p2] : hi->second.halves) {
            if (p2 == 2 && w2 == word && std::find(out.begin(), out.end(), word) == out.end()) out.push_back(word);
        }
    }
    // Bytes stored one by one, when there are few of them.
    if (lo->second.values.size() <= 4 && hi->second.values.size() <= 4) {
        for (std::uint8_t l : lo->second.values) {
            for (std::uint8_t h : hi->second.values) {
                const std::uint16_t word = static_cast<std::uint16_t>(h << 8 | l);
                if (std::find(out.begin(), out.end(), word) == out.end()) out.push_back(word);
            }
        }
    }
    return out;
}

bool Analysis::resolve_stored_pointers() {
    const std::size_t before = work_.size();
    auto root = [&](std::uint16_t target, std::optional<std::uint16_t> bank) {
        AState t;
        t.bank = bank;
        const std::uint16_t code_bank = target >= 0x4000 && bank ? *bank : 0;
        const std::optional<std::uint16_t> b = bank_for(code_bank, target, t);
        if (b && insn_at(*b, target) == nullptr && plausible_code(*b, target)) queue(code_bank, target, t, false);
    };
    for (const auto& [var, bank] : indirect_vars_) {
        const auto it = stored_.find(var);
        for (std::uint16_t p : pointers_at(var)) root(p, it != stored_.end() && it->second.bank ? it->second.bank : bank);
    }
    // Code in RAM copied from ROM, and a jump or call into RAM where code stored
    // a JP or CALL instruction.
    for (std::uint16_t x : ram_targets_) scan_copied_code(x);
    for (std::uint16_t x : ram_targets_) {
        const auto it = stored_.find(x);
        if (it == stored_.end() || x == 0xFFFF) continue;
        const auto& values = it->second.values;
        if (std::find(values.begin(), values.end(), 0xC3) == values.end() &&
            std::find(values.begin(), values.end(), 0xCD) == values.end()) {
            continue;
        }
        const auto operand = stored_.find(static_cast<std::uint16_t>(x + 1));
        for (std::uint16_t p : pointers_at(static_cast<std::uint16_t>(x + 1))) {
            root(p, operand != stored_.end() ? operand->second.bank : std::nullopt);
        }
    }
    // Only what leads to new code counts.
    const auto fresh = std::remove_if(work_.begin() + static_cast<std::ptrdiff_t>(before), work_.end(),
                                      [&](const Work& w) { return insn_at(w.bank, w.address) != nullptr; });
    work_.erase(fresh, work_.end());
    return work_.size() != before;
}

void Analysis::scan_copied_code(std::uint16_t address) {
    // The copy that reaches furthest below the address, if it is close.
    const Copy* copy = nullptr;
    for (const Copy& c : copies_) {
        if (c.to <= address && address - c.to < 0x400 && (copy == nullptr || c.to > copy->to)) copy = &c;
    }
    if (copy == nullptr) return;
    // Decodes the ROM bytes as the code they are at their place in RAM.
    std::vector<std::uint16_t> todo{address};
    std::set<std::uint16_t> seen;
    int budget = 256;
    while (!todo.empty() && budget > 0) {
        std::uint16_t at = todo.back();
        todo.pop_back();
        for (; budget > 0; --budget) {
            if (at < copy->to || at - copy->to >= 0x400 || !seen.insert(at).second) break;
            const std::uint32_t from = copy->from + (at - copy->to);
            if (!in_area(copy->bank, from)) break;
            Insn insn;
            if (!decode(copy->bank, static_cast<std::uint16_t>(from), &insn)) break;
            insn.address = at;  // relative targets count from the RAM address
            const std::uint16_t next = insn.next();
            if (insn.has_static_target()) {
                const std::uint16_t t = insn.target();
                if (t >= 0x8000) {
                    todo.push_back(t);
                } else if (const auto tb = bank_for(0, t, AState{}); !tb || plausible_code(*tb, t)) {
                    // The copy may hold data near the code; what it leads to must look like code.
                    queue(0, t, AState{}, true);
                }
            }
            if (insn.flow == Flow::Jp || insn.flow == Flow::Jr || insn.flow == Flow::Ret || insn.flow == Flow::Reti ||
                insn.flow == Flow::JpHl || insn.flow == Flow::Trap) {
                break;
            }
            at = next;
        }
    }
}

void Analysis::discover(std::vector<Work> roots) {
    for (Work& w : roots) work_.push_back(std::move(w));
    // Pointers stored in RAM are known only once the code that stores them has
    // been decoded, so discovery runs again while they lead to new code.
    for (int round = 0; round < 16; ++round) {
        while (!work_.empty()) {
            Work w = std::move(work_.front());
            work_.pop_front();
            follow(std::move(w));
        }
        if (!resolve_stored_pointers()) break;
    }
}

}  // namespace tr
