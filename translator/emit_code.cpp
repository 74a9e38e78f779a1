/*
 * Turns decoded SM83 instructions into the C++ text of one function per region. For each region
 * the instructions are emitted in a first pass that collects jump labels, runs are then planned
 * from those labels, and a second pass emits the final text. Straight-line instructions become an
 * operation plus its time and are closed by a shared step that sets pc, ticks, tests for a yield
 * and continues; transfers build their own ending. Both classify the next address as inside the
 * region, in another region, or left to the dispatch loop. The current bank, region, labels and
 * run plan are emitter state, so they must be set before any instruction is emitted, while the
 * external stub names build up over a whole unit.
 */
#include "translator/emit_code.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "translator/emit.h"

namespace tr {

// Formats into a stack buffer first and allocates only when the text does not fit. vsnprintf
// returns the length without the terminator, so 511 characters still fit the 512-byte buffer and
// 512 take the second path. A formatting error gives an empty string.
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    // The first vsnprintf consumed the argument list, so it has to be started again before the
    // second one.
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

// ---- pieces of timed code --------------------------------------------------------

std::string emit_tick(unsigned cycles) { return format("gb_tick(ctx, %u); ", cycles); }

// Ends the generated function with the tick itself, for places where no yield test or continuation
// follows.
std::string emit_tail_tick(unsigned cycles) { return format("return gb_tick(ctx, %u);", cycles); }

// Every straight instruction stores pc before its closing yield test, so a body that returns there
// can be re-entered at the right case of its switch.
std::string emit_set_pc(std::uint16_t pc) { return format("ctx->pc = 0x%04X; ", pc); }

std::string emit_yield() { return "GB_YIELD(); "; }

// Places the access before the last cycle: with a lead of 2 the text ticks 2, does the access,
// then ticks 1, for 3 cycles in all. The access text must bring its own semicolon and trailing
// space.
std::string emit_access(unsigned lead, const std::string& access) {
    return emit_tick(lead) + access + emit_tick(1);
}

// Gives an expression, not a statement, so it can sit inside an assignment or an argument list.
// The helper charges the lead and the access cycle itself, so callers must not add them again.
std::string emit_bus_read(unsigned lead, const std::string& address) {
    return format("gbrt_timed_bus_read8(ctx, %s, %u)", address.c_str(), lead);
}

// Has no closing semicolon, because callers either put "return " in front of it or append a yield
// test.
std::string emit_timed_jump(std::uint16_t target, unsigned cycles) {
    return format("gbrt_timed_jump(ctx, 0x%04X, %u)", target, cycles);
}

namespace {

// Operand names by the fields of the SM83 table (index 6 of a register field is
// (HL), which every class handles itself).
const char* const kRegister[8] = {"ctx->b", "ctx->c", "ctx->d", "ctx->e", "ctx->h", "ctx->l", nullptr, "ctx->a"};
// Indexed by the pair field of the opcode; entry 3 is SP here, but in the stack table below it
// stands for AF.
const char* const kPair[4] = {"ctx->bc", "ctx->de", "ctx->hl", "ctx->sp"};
const char* const kStackPair[4] = {"ctx->bc", "ctx->de", "ctx->hl", nullptr};  // AF is written out
// Indexed by the condition field in the order NZ, Z, NC, C.
const char* const kCondition[4] = {"!ctx->f_z", "ctx->f_z", "!ctx->f_c", "ctx->f_c"};
// Indexed by the operation field, which serves both the register forms and the immediate ones:
// 0x90 and 0xD6 both select entry 2, gb_sub8.
const char* const kAlu[8] = {"gb_add8", "gb_adc8", "gb_sub8", "gb_sbc8", "gb_and8", "gb_xor8", "gb_or8", "gb_cp8"};
const char* const kShift[8] = {"gb_rlc", "gb_rrc", "gb_rl", "gb_rr", "gb_sla", "gb_sra", "gb_swap", "gb_srl"};

std::string hex8(unsigned v) { return format("0x%02X", v & 0xFF); }
std::string hex16(unsigned v) { return format("0x%04X", v & 0xFFFF); }

// What a CB-page RES or SET does to its operand.
std::string bit_change(std::uint8_t cb) {
    // Expects a RES or SET opcode, 0x80 and up. For bit 3 the mask is 0x08, so SET gives "| 0x08"
    // and RES gives "& 0xF7"; the final & 0xFF cuts the inverted mask back to one byte.
    const unsigned mask = 1u << gb_sm83_operation(cb);
    return cb >= 0xC0 ? format("| 0x%02X", mask) : format("& 0x%02X", ~mask & 0xFF);
}

}  // namespace

// ---- plain loads and stores ---------------------------------------------------------

std::string UnitEmitter::fast_read(const std::string& address) const {
    // The helper is generated into the unit support header under the translation's name, so the
    // call only compiles in units that include it.
    return name_ + "_fast_read8(ctx, " + address + ")";
}

std::string UnitEmitter::emit_read(unsigned lead, const std::string& target, const std::string& address) const {
    return access_code(lead, target + " = " + fast_read(address) + "; ");
}

std::string UnitEmitter::emit_write(unsigned lead, const std::string& address, const std::string& value) const {
    return access_code(lead, name_ + "_fast_write8(ctx, " + address + ", " + value + "); ");
}

// ---- runs ------------------------------------------------------------------------------

namespace {

// A constant address whose reads depend on no time (ROM, work RAM, HRAM) and,
// for writes, that reaches only its memory (work RAM, HRAM).
bool timeless_constant(unsigned address, bool write) {
    // 0xFFFF is left out because it is the interrupt enable register, not HRAM. A ROM address
    // passes for reads only, since a write there reaches the mapper: 0x4000 is accepted for a read
    // and refused for a write.
    if (address >= 0xFF80) return address != 0xFFFF;
    if (address >= 0xC000 && address < 0xE000) return true;
    return !write && address < 0x8000;
}

}  // namespace

// Decides whether an instruction may have its time charged in advance by a run head. That requires
// that its code ticks through tick_code, so that the ticks can be skipped, and that moving its
// time changes nothing it reads or writes.
bool UnitEmitter::run_member(const Insn& insn) const {
    if (insn.flow != Flow::None) return false;
    const GBOpcodeInfo& info = insn.info();
    const std::uint8_t op = insn.bytes[0];
    switch (info.form) {
        case GBTimedForm::Plain:
            // LD B,B may yield for the test breakpoint; EI's enable is an event of
            // the clock; LD (nn),SP writes memory.
            return info.memory == GBMemory::None && op != 0x40 && op != 0xFB;
        case GBTimedForm::Read:
            if (op == 0xFA) return timeless_constant(insn.imm16(), false);
            if (op == 0xF0) return timeless_constant(0xFF00u | insn.bytes[1], false);
            // The other reads take their address from a register, which is unknown until run time.
            return false;
        case GBTimedForm::Write:
            if (op == 0xEA) return timeless_constant(insn.imm16(), true);
            if (op == 0xE0) return timeless_constant(0xFF00u | insn.bytes[1], true);
            return false;
        default:
            // The remaining forms charge time inside a helper or with an unconditional tick. As
            // members of a run they would be charged twice.
            return false;
    }
}

// Fills two vectors parallel to region.addresses: the total cycles at the head of each run, zero
// elsewhere, and a flag for each member. It needs labels_ complete from the first pass. For three
// members costing 2, 1 and 4 cycles the head gets 7 and the other two get 0.
void UnitEmitter::plan_runs(const Region& region) {
    const std::size_t n = region.addresses.size();
    run_cycles_.assign(n, 0);
    in_run_.assign(n, false);
    std::size_t i = 0;
    while (i < n) {
        const Insn* first = an_.insn_at(region.bank, region.addresses[i]);
        if (!run_member(*first)) {
            ++i;
            continue;
        }
        // Grow the run while each member falls into the next address emitted and
        // that one is no jump target (a jump into a run lands on a head only); the
        // instruction that leaves the region or the run keeps its own form.
        auto falls = [&](std::size_t k) {
            // The last address of a region has nothing after it, so it can never be a member.
            const Insn& here = *an_.insn_at(region.bank, region.addresses[k]);
            return k + 1 < n && here.next() == region.addresses[k + 1] &&
                   classify_fall(here.next()).how == Continuation::InRegion;
        };
        if (!falls(i)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        unsigned cycles = first->info().cycles;
        // A label ends the run before it. A goto into the middle could arrive with `lean` still
        // true from an earlier head, and the members would then skip ticks that nobody charged.
        while (j + 1 < n && labels_.count(region.addresses[j + 1]) == 0) {
            const Insn& next = *an_.insn_at(region.bank, region.addresses[j + 1]);
            if (!run_member(next) || !falls(j + 1)) break;
            ++j;
            // The sum must equal the ticks the members would make on their own, or the lean and
            // the ordinary path would drift apart in time.
            cycles += next.info().cycles;
        }
        // A single instruction gains nothing from a run and keeps its ordinary ticks.
        if (j > i) {
            run_cycles_[i] = cycles;
            for (std::size_t k = i; k <= j; ++k) in_run_[k] = true;
        }
        // Scanning resumes at the instruction that stopped the run, because a labelled one may
        // head a run of its own.
        i = j + 1;
    }
}

// The choice between charging and skipping is made when the generated code runs: the macro tests
// `lean`, so the same text serves both cases.
std::string UnitEmitter::tick_code(unsigned cycles) const {
    return member_ ? format("GB_RUN_TICK(%u); ", cycles) : emit_tick(cycles);
}

std::string UnitEmitter::access_code(unsigned lead, const std::string& access) const {
    if (!member_) return emit_access(lead, access);
    return tick_code(lead) + access + tick_code(1);
}

// Members must use the run form of the yield test, since a lean run has already charged its time
// and must complete its members without leaving midway.
std::string UnitEmitter::yield_code() const { return member_ ? "GB_RUN_YIELD(); " : emit_yield(); }

// ---- continuations -------------------------------------------------------------------

std::string UnitEmitter::call_of(int region) {
    const Region& r = an_.regions()[static_cast<std::size_t>(region)];
    // Bodies are static functions, reachable only from their own unit. A region in another unit is
    // called through its external stub, whose name is recorded so that the unit can declare it.
    // Units must therefore be assigned to the regions before any code is emitted.
    if (r.unit == unit_) return region_body_name(r);
    const std::string stub = region_stub_name(r);
    externs_.insert(stub);
    return stub;
}

// Classifies the address reached by running on in sequence. Such a step stays within its own bank
// window: from bank 0 an address of 0x4000 goes to the dispatch loop, as does 0x8000 from a
// switchable bank.
UnitEmitter::Target UnitEmitter::classify_fall(std::uint16_t y) const {
    int r;
    if (bank_ == 0) {
        if (y >= 0x4000) return {Continuation::Dispatch, -1};
        r = an_.region_at(0, y);
    } else {
        if (y < 0x4000 || y >= 0x8000) return {Continuation::Dispatch, -1};
        r = an_.region_at(bank_, y);
    }
    if (r < 0) return {Continuation::Dispatch, -1};
    // A goto works only inside one function, so another region needs a call even when it lies in
    // the same bank.
    return {r == region_ ? Continuation::InRegion : Continuation::Direct, r};
}

// Differs from the sequential case in that a switchable bank may jump below 0x4000, where bank 0
// is looked up. A target in 0x4000-0x7FFF is looked up in the current bank, because the code
// running there is what is mapped.
UnitEmitter::Target UnitEmitter::classify_target(std::uint16_t t) const {
    int r;
    if (t >= 0x8000) return {Continuation::Dispatch, -1};  // RAM: the dispatch loop checks what is there
    if (t < 0x4000) {
        r = an_.region_at(0, t);
    } else {
        if (bank_ == 0) return {Continuation::Dispatch, -1};  // the bank mapped there is unknown
        r = an_.region_at(bank_, t);
    }
    if (r < 0) return {Continuation::Dispatch, -1};
    return {r == region_ ? Continuation::InRegion : Continuation::Direct, r};
}

// Continuation at the next address Y after the yield test.
std::string UnitEmitter::continue_at(std::uint16_t y) {
    // Expects pc to hold y already and the time to be charged, so a bare return is enough to let
    // the dispatch loop carry on from there.
    const Target c = classify_fall(y);
    switch (c.how) {
        case Continuation::InRegion:
            // Falling through is right only when y is the very next address emitted; otherwise the
            // case below would be a different instruction.
            if (next_emitted_ && *next_emitted_ == y) return "[[fallthrough]];";
            // Recording the address makes emit_region print the label this goto needs.
            labels_.insert(y);
            return format("goto L_%04x;", y);
        case Continuation::Direct:
            return "return " + call_of(c.region) + "(ctx);";
        case Continuation::Dispatch:
            break;
    }
    return "return;";
}

// A taken transfer to T whose timed call is `timed` (it sets pc and charges the
// time). A call pushes its return address: with the stack below 0x8000 that
// push reached the mapper, so the code returns to the dispatch loop.
std::string UnitEmitter::take_transfer(std::uint16_t t, const std::string& timed, bool pushes) {
    // The timed call comes first, then the yield test, then the stack guard, which therefore sees
    // sp as it is after the push. The text always ends in a goto or a return, so code placed after
    // it is reached only when the transfer was not taken.
    const Target c = classify_target(t);
    const std::string guard = pushes ? "if (ctx->sp < 0x8000) { return; } " : "";
    switch (c.how) {
        case Continuation::InRegion:
            labels_.insert(t);
            return timed + "; " + emit_yield() + guard + format("goto L_%04x;", t);
        case Continuation::Direct:
            return timed + "; " + emit_yield() + guard + "return " + call_of(c.region) + "(ctx);";
        case Continuation::Dispatch:
            break;
    }
    // The dispatch loop takes over in any case, so neither the yield test nor the guard is needed.
    return "return " + timed + ";";
}

// The not-taken path of a conditional transfer.
std::string UnitEmitter::skip_transfer(std::uint16_t y, unsigned cycles) {
    const Target c = classify_fall(y);
    // As with a taken transfer, leaving for the dispatch loop makes the yield test superfluous.
    if (c.how == Continuation::Dispatch) return "return " + emit_timed_jump(y, cycles) + ";";
    return emit_timed_jump(y, cycles) + "; " + emit_yield() + continue_at(y);
}

// Closes a straight instruction in a fixed order: operation, pc, tick, yield test, mapper test,
// continuation. A tick of zero means the operation text already contains its time.
std::string UnitEmitter::finish(const StraightCode& code, std::uint16_t y) {
    std::string s = code.ops + emit_set_pc(y);
    const std::string tick = code.tick ? tick_code(code.tick) : std::string();
    // A store known to reach the mapper may have changed the mapped bank, so the code cannot
    // continue directly.
    if (code.exit == MapperExit::Always) return s + tick + "return;";
    const Target c = classify_fall(y);
    if (c.how == Continuation::Dispatch) {
        // Returning anyway: no mapper test, and nothing saved for it.
        if (code.tick && !member_) return s + emit_tail_tick(code.tick);
        return s + tick + "return;";
    }
    // The saved address goes in front of everything because the operation may change the register
    // it was taken from.
    s = code.keep_address + s + tick + yield_code();
    // For LD (HL),r this adds "if (ctx->hl < 0x8000) { return; } ", with pc already at the next
    // instruction.
    if (code.exit == MapperExit::WhenRomAddress) s += "if (" + code.store_address + " < 0x8000) { return; } ";
    return s + continue_at(y);
}

// ---- the instruction classes --------------------------------------------------------

UnitEmitter::StraightCode UnitEmitter::straight_code(const Insn& insn) const {
    // The form decides who accounts for the time: only register_code hands a tick to finish, while
    // the other builders put theirs into the operation text.
    switch (insn.info().form) {
        case GBTimedForm::Read: return read_code(insn);
        case GBTimedForm::Write: return write_code(insn);
        case GBTimedForm::Modify: return modify_code(insn);
        case GBTimedForm::HlStep:
        case GBTimedForm::Pair16:
        case GBTimedForm::Push:
        case GBTimedForm::Pop:
        case GBTimedForm::SpOffset: return helper_code(insn);
        default: return register_code(insn);
    }
}

// Register-only instructions (and LD (nn),SP): the operation, pc, then one tick of
// all the cycles.
UnitEmitter::StraightCode UnitEmitter::register_code(const Insn& insn) const {
    const std::uint8_t op = insn.bytes[0];
    const std::uint8_t n = insn.bytes[1];
    StraightCode code;
    code.tick = insn.info().cycles;
    std::string& ops = code.ops;
    if (op == 0xCB) {
        // The source field must not be 6 here, as that table entry is null; the (HL) versions
        // belong to the read and modify forms.
        const char* r = kRegister[gb_sm83_src(n)];
        const unsigned field = gb_sm83_operation(n);
        if (n < 0x40) {
            // For CB 37 the field is 6 and the source is A, giving "ctx->a = gb_swap(ctx, ctx->a);
            // ".
            ops = format("%s = %s(ctx, %s); ", r, kShift[field], r);
        } else if (n < 0x80) {
            // BIT only tests its operand, so nothing is assigned back.
            ops = format("gb_bit(ctx, %u, %s); ", field, r);
        } else {
            ops = format("%s = static_cast<u8>(%s %s); ", r, r, bit_change(n).c_str());
        }
        return code;
    }
    const char* dst = kRegister[gb_sm83_dst(op)];
    if (op == 0x40) {
        // Setting `stopped` takes effect at the yield test that finish appends, after pc has moved
        // past the instruction.
        ops = "if (gbrt_test_breakpoint_enabled == 1) { ctx->stopped = 1; } ";
    } else if (op > 0x40 && op < 0x80) {  // LD r,r'
        // A load of a register into itself emits no operation but still gets its pc update and its
        // tick.
        if (gb_sm83_src(op) != gb_sm83_dst(op)) ops = format("%s = %s; ", dst, kRegister[gb_sm83_src(op)]);
    } else if (op >= 0x80 && op < 0xC0) {
        ops = format("%s(ctx, %s); ", kAlu[gb_sm83_operation(op)], kRegister[gb_sm83_src(op)]);
    } else {
        switch (op) {
            case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
                ops = format("%s = %s; ", dst, hex8(n).c_str());
                break;
            case 0x01: case 0x11: case 0x21: case 0x31:
                ops = format("%s = %s; ", kPair[gb_sm83_pair(op)], hex16(insn.imm16()).c_str());
                break;
            case 0x08:
                ops = format("gb_write16(ctx, %s, ctx->sp); ", hex16(insn.imm16()).c_str());
                // Two bytes are written, so 0xFFFF counts as well: the second byte wraps round to
                // 0x0000, which is mapper space.
                if (insn.imm16() < 0x8000 || insn.imm16() == 0xFFFF) code.exit = MapperExit::Always;
                break;
            case 0xF9: ops = "ctx->sp = ctx->hl; "; break;
            case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
                ops = format("%s(ctx, %s); ", kAlu[gb_sm83_operation(op)], hex8(n).c_str());
                break;
            case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C:
                ops = format("%s = gb_inc8(ctx, %s); ", dst, dst);
                break;
            case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D:
                ops = format("%s = gb_dec8(ctx, %s); ", dst, dst);
                break;
            case 0x09: case 0x19: case 0x29: case 0x39:
                ops = format("gb_add16(ctx, %s); ", kPair[gb_sm83_pair(op)]);
                break;
            case 0x07: ops = "gb_rlca(ctx); "; break;
            case 0x0F: ops = "gb_rrca(ctx); "; break;
            case 0x17: ops = "gb_rla(ctx); "; break;
            case 0x1F: ops = "gb_rra(ctx); "; break;
            case 0x27: ops = "gb_daa(ctx); "; break;
            // The complement is computed as an int, so the cast brings it back to eight bits.
            case 0x2F: ops = "ctx->a = static_cast<u8>(~ctx->a); ctx->f_n = 1; ctx->f_h = 1; "; break;
            case 0x37: ops = "ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = 1; "; break;
            case 0x3F: ops = "ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = static_cast<u8>(ctx->f_c ? 0 : 1); "; break;
            // Clearing the pending flag too keeps an earlier EI from enabling interrupts after
            // this DI.
            case 0xF3: ops = "ctx->ime = 0; ctx->ime_pending = 0; "; break;
            case 0xFB: ops = "gb_ei(ctx); "; break;
            default: break;  // NOP
        }
    }
    return code;
}

// A final read: the value lands in a register, or goes to the ALU or BIT.
UnitEmitter::StraightCode UnitEmitter::read_code(const Insn& insn) const {
    const GBOpcodeInfo& info = insn.info();
    const std::uint8_t op = insn.bytes[0];
    StraightCode code;
    std::string& ops = code.ops;
    if (op == 0xCB) {  // BIT b,(HL): a bus read, its time inside
        // Wrapping this in emit_access would charge the lead and the access cycle a second time.
        ops = format("gb_bit(ctx, %u, %s); ", gb_sm83_operation(insn.bytes[1]), emit_bus_read(info.lead, "ctx->hl").c_str());
        return code;
    }
    if (op >= 0x80 && op < 0xC0) {  // ALU A,(HL)
        // For 0xBE the operation field is 7, so the value read goes to gb_cp8.
        ops = emit_access(info.lead, "{ const u8 v = " + fast_read("ctx->hl") + "; " + kAlu[gb_sm83_operation(op)] + "(ctx, v); } ");
        return code;
    }
    switch (op) {
        case 0x0A: case 0x1A: ops = emit_read(info.lead, "ctx->a", kPair[gb_sm83_pair(op)]); break;
        // The operand byte is an offset into the top page: 0x44 becomes the constant 0xFF44.
        case 0xF0: ops = emit_read(info.lead, "ctx->a", hex16(0xFF00 | insn.bytes[1])); break;
        case 0xF2: ops = emit_read(info.lead, "ctx->a", "static_cast<u16>(0xFF00 | ctx->c)"); break;
        case 0xFA: ops = emit_read(info.lead, "ctx->a", hex16(insn.imm16())); break;
        default: ops = emit_read(info.lead, kRegister[gb_sm83_dst(op)], "ctx->hl"); break;  // LD r,(HL)
    }
    return code;
}

// A final write. Stores through a register address return to the dispatch loop
// when they reached the mapper; stores to a constant address below 0x8000 always do.
UnitEmitter::StraightCode UnitEmitter::write_code(const Insn& insn) const {
    const GBOpcodeInfo& info = insn.info();
    const std::uint8_t op = insn.bytes[0];
    StraightCode code;
    // Asks finish for a run-time test of the address register. Reading the register after the
    // store is valid here because these stores leave it unchanged.
    auto checked = [&](const char* address) {
        code.exit = MapperExit::WhenRomAddress;
        code.store_address = address;
    };
    switch (op) {
        case 0x02: case 0x12:
            code.ops = emit_write(info.lead, kPair[gb_sm83_pair(op)], "ctx->a");
            checked(kPair[gb_sm83_pair(op)]);
            break;
        case 0x36:
            code.ops = emit_write(info.lead, "ctx->hl", hex8(insn.bytes[1]));
            checked("ctx->hl");
            break;
        // Addresses from 0xFF00 up never reach the mapper, so no exit is requested.
        case 0xE0: code.ops = emit_write(info.lead, hex16(0xFF00 | insn.bytes[1]), "ctx->a"); break;
        case 0xE2: code.ops = emit_write(info.lead, "static_cast<u16>(0xFF00 | ctx->c)", "ctx->a"); break;
        case 0xEA:
            code.ops = emit_write(info.lead, hex16(insn.imm16()), "ctx->a");
            // With a constant address the question is settled at translation time and no test is
            // generated.
            if (insn.imm16() < 0x8000) code.exit = MapperExit::Always;
            break;
        default:  // LD (HL),r
            code.ops = emit_write(info.lead, "ctx->hl", kRegister[gb_sm83_src(op)]);
            checked("ctx->hl");
            break;
    }
    return code;
}

// Read-modify-write on (HL): the timed bus read, the change, the write at once,
// then the rest of the cycles.
UnitEmitter::StraightCode UnitEmitter::modify_code(const Insn& insn) const {
    const GBOpcodeInfo& info = insn.info();
    const std::uint8_t op = insn.bytes[0];
    std::string change;
    if (op == 0xCB) {
        const std::uint8_t n = insn.bytes[1];
        // The operation works on the local copy v, which the generated code then writes back
        // through HL.
        change = n < 0x40 ? format("%s(ctx, v)", kShift[gb_sm83_operation(n)])
                          : "static_cast<u8>(v " + bit_change(n) + ")";
    } else {
        change = op == 0x34 ? "gb_inc8(ctx, v)" : "gb_dec8(ctx, v)";
    }
    StraightCode code;
    // The bus read accounts for lead + 1 cycles and the last tick for the rest: with 3 cycles and
    // a lead of 1 it ticks 1. The subtraction is unsigned, so the cycle count must be at least
    // lead + 1.
    code.ops = "{ u8 v = " + emit_bus_read(info.lead, "ctx->hl") + "; v = " + change +
               "; gb_write8(ctx, ctx->hl, v); } " + emit_tick(info.cycles - info.lead - 1u);
    code.exit = MapperExit::WhenRomAddress;
    code.store_address = "ctx->hl";
    return code;
}

// Instructions whose whole time a timed runtime helper charges.
UnitEmitter::StraightCode UnitEmitter::helper_code(const Insn& insn) const {
    const std::uint8_t op = insn.bytes[0];
    StraightCode code;
    std::string& ops = code.ops;
    // The two SP-offset helpers are passed the address of the operand byte, not its value: for an
    // instruction at 0x0150 that is 0x0151.
    const unsigned operand = static_cast<unsigned>(insn.address + 1) & 0xFFFF;
    switch (op) {
        case 0x2A: ops = "ctx->a = gbrt_timed_hl_read_auto(ctx, 1); "; break;
        case 0x3A: ops = "ctx->a = gbrt_timed_hl_read_auto(ctx, -1); "; break;
        case 0x22: case 0x32:
            ops = format("gbrt_timed_hl_write_auto(ctx, ctx->a, %d); ", op == 0x22 ? 1 : -1);
            code.exit = MapperExit::WhenRomAddress;
            // HL has already been stepped when the mapper test runs, so the test uses the copy
            // saved beforehand. A store to 0x7FFF with increment would otherwise be judged by
            // 0x8000 and missed.
            code.store_address = "st";
            code.keep_address = "const u16 st = ctx->hl; ";  // the helper steps HL
            break;
        case 0xC5: case 0xD5: case 0xE5: case 0xF5:
            // Flags live in separate fields, so they are packed into AF before it is pushed; the
            // mask clears the low four bits of F, which the SM83 holds at zero. POP AF below does
            // the reverse.
            ops = op == 0xF5 ? "gb_pack_flags(ctx); gbrt_timed_push16(ctx, static_cast<u16>(ctx->af & 0xFFF0)); "
                             : format("gbrt_timed_push16(ctx, %s); ", kStackPair[gb_sm83_pair(op)]);
            code.exit = MapperExit::WhenRomAddress;  // a stack below 0x8000 writes the mapper
            code.store_address = "ctx->sp";
            break;
        case 0xC1: case 0xD1: case 0xE1:
            ops = format("%s = gbrt_timed_pop16(ctx); ", kStackPair[gb_sm83_pair(op)]);
            break;
        case 0xF1: ops = "ctx->af = static_cast<u16>(gbrt_timed_pop16(ctx) & 0xFFF0); gb_unpack_flags(ctx); "; break;
        case 0xE8: ops = format("gbrt_timed_add_sp(ctx, %s); ", hex16(operand).c_str()); break;
        case 0xF8: ops = format("gbrt_timed_ld_hl_sp_n(ctx, %s); ", hex16(operand).c_str()); break;
        default:  // INC rr, DEC rr
            // Bit 3 of the opcode separates the two: 0x13 steps DE up and 0x1B steps it down. The
            // pair is passed by pointer so that the helper can change it.
            ops = format("%s(ctx, &%s); ", (op & 0x08) != 0 ? "gbrt_timed_dec16" : "gbrt_timed_inc16",
                         kPair[gb_sm83_pair(op)]);
            break;
    }
    return code;
}

// ---- transfers ---------------------------------------------------------------------------

std::string UnitEmitter::emit_transfer(const Insn& insn) {
    const GBOpcodeInfo& info = insn.info();
    const std::uint8_t op = insn.bytes[0];
    const std::uint16_t y = insn.next();
    // Opens a block that the conditional cases below must close with " } ". No else is needed,
    // since the taken path never runs on past it.
    const std::string condition = info.conditional() ? format("if (%s) { ", kCondition[condition_of(op)]) : "";
    // A jump to itself (an idle loop) repeats at once up to the clock's next event.
    const std::string idle =
        insn.target() == insn.address ? format("gbrt_skip_idle_loop(ctx, %u); ", info.cycles_taken) : "";
    switch (insn.flow) {
        case Flow::Jp:
        case Flow::Jr:
            return idle + take_transfer(insn.target(), emit_timed_jump(insn.target(), info.cycles_taken));
        case Flow::JpCc:
        case Flow::JrCc:
            // The idle skip sits inside the condition, so it applies only while the jump is being
            // taken.
            return condition + idle + take_transfer(insn.target(), emit_timed_jump(insn.target(), info.cycles_taken)) +
                   " } " + skip_transfer(y, info.cycles);
        case Flow::Call:
        case Flow::CallCc: {
            const std::string call =
                take_transfer(insn.target(), format("gbrt_timed_call(ctx, 0x%04X, 0x%04X)", insn.target(), y), true);
            if (insn.flow == Flow::Call) return call;
            return condition + call + " } " + skip_transfer(y, info.cycles);
        }
        case Flow::Ret:
            // The return address is known only at run time, so control goes back to the dispatch
            // loop.
            return "return gbrt_timed_ret(ctx);";
        case Flow::RetCc:
            return condition + "return gbrt_timed_ret_cc(ctx); } " + skip_transfer(y, info.cycles);
        case Flow::Reti:
            return "return gbrt_timed_reti(ctx);";
        case Flow::Rst: {
            const std::uint16_t v = insn.target();
            const std::string timed = format("gbrt_timed_rst(ctx, 0x%02X, 0x%04X)", v, y);
            if (an_.region_at(0, v) < 0) return "return " + timed + ";";  // no translation: the dispatch loop decides
            // The vector need not be the entry of its region. Its stub calls the region's body,
            // and the switch there picks the case from the pc set by the timed RST.
            const std::string stub = vector_stub_name(v);
            externs_.insert(stub);
            return timed + "; " + emit_yield() + "if (ctx->sp < 0x8000) { return; } return " + stub + "(ctx);";
        }
        case Flow::JpHl:
            return format("return gbrt_timed_jump(ctx, ctx->hl, %u);", info.cycles);
        case Flow::Halt:
            // A HALT bug reaches the run loop through the dispatch loop, which
            // returns when it sees one.
            return format("return gbrt_execute_halt(ctx, 0x%04X, %u);", y, info.cycles);
        case Flow::Stop:
            // STOP occupies two bytes, so execution resumes two addresses further on.
            return emit_set_pc(static_cast<std::uint16_t>(insn.address + 2)) + "gb_stop(ctx); " +
                   emit_tail_tick(info.cycles);
        case Flow::None:
        case Flow::Trap:
            break;
    }
    return "return;";
}

std::string UnitEmitter::emit_insn(const Insn& insn) {
    if (insn.flow == Flow::None) return finish(straight_code(insn), insn.next());
    return emit_transfer(insn);
}

void UnitEmitter::emit_region_code(const Region& region, std::vector<std::string>& code) {
    for (std::size_t i = 0; i < region.addresses.size(); ++i) {
        // Must be set before the instruction is emitted, since continue_at compares against it to
        // choose between falling through and a goto.
        next_emitted_ = i + 1 < region.addresses.size() ? std::optional<std::uint16_t>(region.addresses[i + 1])
                                                        : std::nullopt;
        // During the first pass the run vectors are empty, so every instruction takes its ordinary
        // form.
        member_ = !in_run_.empty() && in_run_[i];
        code[i] = emit_insn(*an_.insn_at(region.bank, region.addresses[i]));
        // The head is a member itself, so the charge has to come before its own first tick.
        if (!run_cycles_.empty() && run_cycles_[i] != 0) code[i] = format("GB_RUN(%u); ", run_cycles_[i]) + code[i];
    }
    member_ = false;
}

std::string UnitEmitter::emit_region(int index) {
    const Region& region = an_.regions()[static_cast<std::size_t>(index)];
    bank_ = region.bank;
    region_ = index;
    // These belong to one region and must not leak into the next. The external stub names are
    // deliberately kept, because the unit declares them after all its bodies are emitted.
    labels_.clear();
    run_cycles_.clear();
    in_run_.clear();
    std::vector<std::string> code(region.addresses.size());
    // Once to learn the jump targets, then again with the runs they allow.
    emit_region_code(region, code);
    plan_runs(region);
    // Overwrites the text of the first pass. The labels stay the same, since membership in a run
    // changes only ticks and yield tests.
    emit_region_code(region, code);
    const bool has_runs = std::find(in_run_.begin(), in_run_.end(), true) != in_run_.end();
    std::string out = "static void " + region_body_name(region) + "(GBContext* ctx) {\n";
    // Starts as false, so a body entered through the switch in the middle of a run lets the
    // remaining members tick for themselves. It is declared ahead of the switch so that no case
    // label jumps over its initialisation.
    if (has_runs) out += "    bool lean = false;\n";
    out += "    switch (ctx->pc) {\n";
    for (std::size_t i = 0; i < region.addresses.size(); ++i) {
        const std::uint16_t a = region.addresses[i];
        const Insn& insn = *an_.insn_at(region.bank, a);
        // The entry serves as the default case, so a pc that matches no other case starts there.
        // Each other address gets its own case, which lets the body resume after a yield.
        if (a == region.entry) {
            out += "    default:\n";
        } else {
            out += format("    case 0x%04X:\n", a);
        }
        // Only addresses that some goto names get a label.
        if (labels_.count(a)) out += format("    L_%04x:\n", a);
        if (insn.bytes[0] == 0xCB) {
            // The line break after the comment is essential, as the instruction's code would
            // otherwise be part of it.
            out += format("        { // %04X: CB %02X\n        ", a, insn.bytes[1]);
        } else {
            out += format("        { // %04X: %s\n        ", a, mnemonic_of(insn.bytes[0]));
        }
        // [[fallthrough]] must sit outside the instruction's block.
        std::string& c = code[i];
        const std::string ft = "[[fallthrough]];";
        // The marker is recognised by its text at the end of the code, so continue_at must emit
        // exactly this spelling with nothing after it.
        const bool falls = c.size() >= ft.size() && c.compare(c.size() - ft.size(), ft.size(), ft) == 0;
        if (falls) c.erase(c.size() - ft.size());
        while (!c.empty() && c.back() == ' ') c.pop_back();
        out += c + " }\n";
        if (falls) out += "        [[fallthrough]];\n";
    }
    out += "    }\n}\n\n";
    return out;
}

}  // namespace tr
