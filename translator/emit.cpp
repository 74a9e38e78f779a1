#include "translator/emit.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

namespace tr {

namespace {

std::string F(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string F(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

const char* const kReg[8] = {"ctx->b", "ctx->c", "ctx->d", "ctx->e", "ctx->h", "ctx->l", nullptr, "ctx->a"};
const char* const kCond[4] = {"!ctx->f_z", "ctx->f_z", "!ctx->f_c", "ctx->f_c"};
const char* const kAlu[8] = {"gb_add8", "gb_adc8", "gb_sub8", "gb_sbc8", "gb_and8", "gb_xor8", "gb_or8", "gb_cp8"};
const char* const kRot[8] = {"gb_rlc", "gb_rrc", "gb_rl", "gb_rr", "gb_sla", "gb_sra", "gb_swap", "gb_srl"};
const char* const kPair[4] = {"ctx->bc", "ctx->de", "ctx->hl", "ctx->sp"};
const char* const kPushPair[4] = {"ctx->bc", "ctx->de", "ctx->hl", nullptr};

enum class TK { InRegion, Direct, Dispatch };
struct TargetClass {
    TK kind;
    int region;
};

// A non-transfer instruction: its operations up to the point where pc is set,
// and what follows.
struct Plain {
    std::string ops;     // everything before `pc = Y`
    unsigned tick = 0;   // register-only: the cycles charged after `pc = Y`
    enum { None, Always, Runtime } mend = None;  // return after a store that may reach the mapper
    std::string mend_address;                   // run-time address tested against 0x8000
};

class UnitEmitter {
public:
    UnitEmitter(const Analysis& an, const std::string& name, int unit) : an_(an), name_(name), unit_(unit) {}

    std::string emit_region(int index);
    const std::set<std::string>& externs() const { return externs_; }

private:
    std::string call_of(int region) {
        const Region& r = an_.regions()[static_cast<std::size_t>(region)];
        if (r.unit == unit_) return region_body_name(r);
        const std::string stub = region_stub_name(r);
        externs_.insert(stub);
        return stub;
    }
    TargetClass classify_fall(std::uint16_t y) const {
        int r;
        if (bank_ == 0) {
            if (y >= 0x4000) return {TK::Dispatch, -1};
            r = an_.region_at(0, y);
        } else {
            if (y < 0x4000 || y >= 0x8000) return {TK::Dispatch, -1};
            r = an_.region_at(bank_, y);
        }
        if (r < 0) return {TK::Dispatch, -1};
        return {r == region_ ? TK::InRegion : TK::Direct, r};
    }
    TargetClass classify_target(std::uint16_t t) const {
        int r;
        if (t >= 0x8000) return {TK::Dispatch, -1};  // RAM: the dispatch loop checks what is there
        if (t < 0x4000) {
            r = an_.region_at(0, t);
        } else {
            if (bank_ == 0) return {TK::Dispatch, -1};  // the bank mapped there is unknown
            r = an_.region_at(bank_, t);
        }
        if (r < 0) return {TK::Dispatch, -1};
        return {r == region_ ? TK::InRegion : TK::Direct, r};
    }
    // Continuation at the next address Y after the yield test.
    std::string cont(std::uint16_t y) {
        const TargetClass c = classify_fall(y);
        switch (c.kind) {
            case TK::InRegion:
                if (next_emitted_ && *next_emitted_ == y) return "[[fallthrough]];";
                labels_.insert(y);
                return F("goto L_%04x;", y);
            case TK::Direct:
                return "return " + call_of(c.region) + "(ctx);";
            case TK::Dispatch:
                break;
        }
        return "return;";
    }
    // A taken transfer to T whose timed call is `timed` (it sets pc and charges the
    // time). A call pushes its return address: with the stack below 0x8000 that
    // push reached the mapper, so the code returns to the dispatch loop.
    std::string taken(std::uint16_t t, const std::string& timed, bool pushes = false) {
        const TargetClass c = classify_target(t);
        const std::string guard = pushes ? "if (ctx->sp < 0x8000) { return; } " : "";
        switch (c.kind) {
            case TK::InRegion:
                labels_.insert(t);
                return timed + "; GB_YIELD(); " + guard + F("goto L_%04x;", t);
            case TK::Direct:
                return timed + "; GB_YIELD(); " + guard + "return " + call_of(c.region) + "(ctx);";
            case TK::Dispatch:
                break;
        }
        return "return " + timed + ";";
    }
    // The not-taken path of a conditional transfer.
    std::string not_taken(std::uint16_t y, unsigned cycles) {
        const TargetClass c = classify_fall(y);
        if (c.kind == TK::Dispatch) return F("return gbrt_timed_jump(ctx, 0x%04X, %u);", y, cycles);
        return F("gbrt_timed_jump(ctx, 0x%04X, %u); GB_YIELD(); ", y, cycles) + cont(y);
    }
    std::string finish(const Plain& p, std::uint16_t y) {
        std::string s = p.ops + F("ctx->pc = 0x%04X; ", y);
        const std::string tick = p.tick ? F("gb_tick(ctx, %u); ", p.tick) : std::string();
        if (p.mend == Plain::Always) return s + tick + "return;";
        const TargetClass c = classify_fall(y);
        if (c.kind == TK::Dispatch) {
            if (p.tick) return s + F("return gb_tick(ctx, %u);", p.tick);
            return s + "return;";
        }
        s += tick + "GB_YIELD(); ";
        if (p.mend == Plain::Runtime) s += "if (" + p.mend_address + " < 0x8000) { return; } ";
        return s + cont(y);
    }
    std::string emit_insn(const Insn& insn);
    Plain plain_of(const Insn& insn) const;

    const Analysis& an_;
    const std::string& name_;
    int unit_;
    std::uint16_t bank_ = 0;
    int region_ = -1;
    std::optional<std::uint16_t> next_emitted_;
    std::set<std::uint16_t> labels_;
    std::set<std::string> externs_;
};

Plain UnitEmitter::plain_of(const Insn& insn) const {
    const std::uint8_t op = insn.bytes[0];
    const std::uint8_t n = insn.bytes[1];
    const std::uint16_t nn = insn.imm16();
    const std::string rd = name_ + "_fast_read8";
    const std::string wr = name_ + "_fast_write8";
    Plain p;
    auto reg_only = [&](std::string ops, unsigned cycles) {
        p.ops = std::move(ops);
        p.tick = cycles;
        return p;
    };
    auto runtime_mend = [&](const char* address) {
        p.mend = Plain::Runtime;
        p.mend_address = address;
    };
    if (op == 0xCB) {
        const int r = n & 7;
        const int b = (n >> 3) & 7;
        const unsigned mask = 1u << b;
        if (n < 0x40) {
            if (r != 6) return reg_only(F("%s = %s(ctx, %s); ", kReg[r], kRot[b], kReg[r]), 8);
            p.ops = F("{ u8 v = gbrt_timed_bus_read8(ctx, ctx->hl, 11); v = %s(ctx, v); gb_write8(ctx, ctx->hl, v); } gb_tick(ctx, 4); ", kRot[b]);
            runtime_mend("ctx->hl");
            return p;
        }
        if (n < 0x80) {
            if (r != 6) return reg_only(F("gb_bit(ctx, %d, %s); ", b, kReg[r]), 8);
            p.ops = F("gb_bit(ctx, %d, gbrt_timed_bus_read8(ctx, ctx->hl, 11)); ", b);
            return p;
        }
        const bool set = n >= 0xC0;
        const std::string expr = set ? F("| 0x%02X", mask) : F("& 0x%02X", ~mask & 0xFF);
        if (r != 6) return reg_only(F("%s = static_cast<u8>(%s %s); ", kReg[r], kReg[r], expr.c_str()), 8);
        p.ops = F("{ u8 v = gbrt_timed_bus_read8(ctx, ctx->hl, 11); v = static_cast<u8>(v %s); gb_write8(ctx, ctx->hl, v); } gb_tick(ctx, 4); ", expr.c_str());
        runtime_mend("ctx->hl");
        return p;
    }
    if (op >= 0x40 && op < 0x80) {  // LD r,r' (0x76 HALT is a transfer)
        const int dst = (op >> 3) & 7;
        const int src = op & 7;
        if (op == 0x40) return reg_only("if (gbrt_test_breakpoint_enabled == 1) { ctx->stopped = 1; } ", 4);
        if (dst == 6) {
            p.ops = F("gb_tick(ctx, 7); %s(ctx, ctx->hl, %s); gb_tick(ctx, 1); ", wr.c_str(), kReg[src]);
            runtime_mend("ctx->hl");
            return p;
        }
        if (src == 6) {
            p.ops = F("gb_tick(ctx, 7); %s = %s(ctx, ctx->hl); gb_tick(ctx, 1); ", kReg[dst], rd.c_str());
            return p;
        }
        if (src == dst) return reg_only("", 4);
        return reg_only(F("%s = %s; ", kReg[dst], kReg[src]), 4);
    }
    if (op >= 0x80 && op < 0xC0) {
        const int src = op & 7;
        const char* fn = kAlu[(op >> 3) & 7];
        if (src == 6) {
            p.ops = F("gb_tick(ctx, 7); { const u8 v = %s(ctx, ctx->hl); %s(ctx, v); } gb_tick(ctx, 1); ", rd.c_str(), fn);
            return p;
        }
        return reg_only(F("%s(ctx, %s); ", fn, kReg[src]), 4);
    }
    switch (op) {
        case 0x00: return reg_only("", 4);
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
            return reg_only(F("%s = 0x%02X; ", kReg[(op >> 3) & 7], n), 8);
        case 0x36:
            p.ops = F("gb_tick(ctx, 11); %s(ctx, ctx->hl, 0x%02X); gb_tick(ctx, 1); ", wr.c_str(), n);
            runtime_mend("ctx->hl");
            return p;
        case 0x01: case 0x11: case 0x21: case 0x31:
            return reg_only(F("%s = 0x%04X; ", kPair[op >> 4], nn), 12);
        case 0xF9: return reg_only("ctx->sp = ctx->hl; ", 8);
        case 0x0A: case 0x1A:
            p.ops = F("gb_tick(ctx, 7); ctx->a = %s(ctx, %s); gb_tick(ctx, 1); ", rd.c_str(), kPair[op >> 4]);
            return p;
        case 0x02: case 0x12:
            p.ops = F("gb_tick(ctx, 7); %s(ctx, %s, ctx->a); gb_tick(ctx, 1); ", wr.c_str(), kPair[op >> 4]);
            runtime_mend(kPair[op >> 4]);
            return p;
        case 0x2A: p.ops = "ctx->a = gbrt_timed_hl_read_auto(ctx, 1); "; return p;
        case 0x3A: p.ops = "ctx->a = gbrt_timed_hl_read_auto(ctx, -1); "; return p;
        case 0x22: case 0x32:
            p.ops = F("const u16 st = ctx->hl; gbrt_timed_hl_write_auto(ctx, ctx->a, %d); ", op == 0x22 ? 1 : -1);
            runtime_mend("st");
            return p;
        case 0xE0:
            p.ops = F("gb_tick(ctx, 11); %s(ctx, 0x%04X, ctx->a); gb_tick(ctx, 1); ", wr.c_str(), 0xFF00 | n);
            return p;
        case 0xF0:
            p.ops = F("gb_tick(ctx, 11); ctx->a = %s(ctx, 0x%04X); gb_tick(ctx, 1); ", rd.c_str(), 0xFF00 | n);
            return p;
        case 0xE2:
            p.ops = F("gb_tick(ctx, 7); %s(ctx, static_cast<u16>(0xFF00 | ctx->c), ctx->a); gb_tick(ctx, 1); ", wr.c_str());
            return p;
        case 0xF2:
            p.ops = F("gb_tick(ctx, 7); ctx->a = %s(ctx, static_cast<u16>(0xFF00 | ctx->c)); gb_tick(ctx, 1); ", rd.c_str());
            return p;
        case 0xEA:
            p.ops = F("gb_tick(ctx, 15); %s(ctx, 0x%04X, ctx->a); gb_tick(ctx, 1); ", wr.c_str(), nn);
            if (nn < 0x8000) p.mend = Plain::Always;
            return p;
        case 0xFA:
            p.ops = F("gb_tick(ctx, 15); ctx->a = %s(ctx, 0x%04X); gb_tick(ctx, 1); ", rd.c_str(), nn);
            return p;
        case 0x08:
            p = reg_only(F("gb_write16(ctx, 0x%04X, ctx->sp); ", nn), 20);
            if (nn < 0x8000 || nn == 0xFFFF) p.mend = Plain::Always;
            return p;
        case 0xC5: case 0xD5: case 0xE5:
            p.ops = F("gbrt_timed_push16(ctx, %s); ", kPushPair[(op >> 4) - 0xC]);
            runtime_mend("ctx->sp");  // a stack below 0x8000 writes the mapper
            return p;
        case 0xF5:
            p.ops = "gb_pack_flags(ctx); gbrt_timed_push16(ctx, static_cast<u16>(ctx->af & 0xFFF0)); ";
            runtime_mend("ctx->sp");
            return p;
        case 0xC1: case 0xD1: case 0xE1:
            p.ops = F("%s = gbrt_timed_pop16(ctx); ", kPushPair[(op >> 4) - 0xC]);
            return p;
        case 0xF1:
            p.ops = "{ const u16 v = static_cast<u16>(gbrt_timed_pop16(ctx) & 0xFFF0); ctx->af = v; "
                    "ctx->f_z = static_cast<u8>((v >> 7) & 1); ctx->f_n = static_cast<u8>((v >> 6) & 1); "
                    "ctx->f_h = static_cast<u8>((v >> 5) & 1); ctx->f_c = static_cast<u8>((v >> 4) & 1); } ";
            return p;
        case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
            return reg_only(F("%s(ctx, 0x%02X); ", kAlu[(op >> 3) & 7], n), 8);
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C:
            return reg_only(F("%s = gb_inc8(ctx, %s); ", kReg[(op >> 3) & 7], kReg[(op >> 3) & 7]), 4);
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D:
            return reg_only(F("%s = gb_dec8(ctx, %s); ", kReg[(op >> 3) & 7], kReg[(op >> 3) & 7]), 4);
        case 0x34: case 0x35:
            p.ops = F("{ u8 v = gbrt_timed_bus_read8(ctx, ctx->hl, 7); v = %s(ctx, v); gb_write8(ctx, ctx->hl, v); } gb_tick(ctx, 4); ",
                      op == 0x34 ? "gb_inc8" : "gb_dec8");
            runtime_mend("ctx->hl");
            return p;
        case 0x03: case 0x13: case 0x23: case 0x33:
            p.ops = F("gbrt_timed_inc16(ctx, &%s); ", kPair[op >> 4]);
            return p;
        case 0x0B: case 0x1B: case 0x2B: case 0x3B:
            p.ops = F("gbrt_timed_dec16(ctx, &%s); ", kPair[op >> 4]);
            return p;
        case 0x09: case 0x19: case 0x29: case 0x39:
            return reg_only(F("gb_add16(ctx, %s); ", kPair[op >> 4]), 8);
        case 0xE8: p.ops = F("gbrt_timed_add_sp(ctx, 0x%04X); ", static_cast<unsigned>(insn.address + 1) & 0xFFFF); return p;
        case 0xF8: p.ops = F("gbrt_timed_ld_hl_sp_n(ctx, 0x%04X); ", static_cast<unsigned>(insn.address + 1) & 0xFFFF); return p;
        case 0x07: return reg_only("gb_rlca(ctx); ", 4);
        case 0x0F: return reg_only("gb_rrca(ctx); ", 4);
        case 0x17: return reg_only("gb_rla(ctx); ", 4);
        case 0x1F: return reg_only("gb_rra(ctx); ", 4);
        case 0x27: return reg_only("gb_daa(ctx); ", 4);
        case 0x2F: return reg_only("ctx->a = static_cast<u8>(~ctx->a); ctx->f_n = 1; ctx->f_h = 1; ", 4);
        case 0x37: return reg_only("ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = 1; ", 4);
        case 0x3F: return reg_only("ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = static_cast<u8>(ctx->f_c ? 0 : 1); ", 4);
        case 0xF3: return reg_only("ctx->ime = 0; ctx->ime_pending = 0; ", 4);
        case 0xFB: return reg_only("ctx->ime_pending = 1; ", 4);
        default: break;
    }
    return reg_only("", 4);  // not reached: every defined non-transfer opcode is listed above
}

std::string UnitEmitter::emit_insn(const Insn& insn) {
    const std::uint8_t op = insn.bytes[0];
    const std::uint16_t y = insn.next();
    switch (insn.flow) {
        case Flow::None:
            return finish(plain_of(insn), y);
        case Flow::Jp:
            return taken(insn.target(), F("gbrt_timed_jump(ctx, 0x%04X, 16)", insn.target()));
        case Flow::JpCc:
            return F("if (%s) { ", kCond[condition_of(op)]) +
                   taken(insn.target(), F("gbrt_timed_jump(ctx, 0x%04X, 16)", insn.target())) + " } " + not_taken(y, 12);
        case Flow::Jr:
            return taken(insn.target(), F("gbrt_timed_jump(ctx, 0x%04X, 12)", insn.target()));
        case Flow::JrCc:
            return F("if (%s) { ", kCond[condition_of(op)]) +
                   taken(insn.target(), F("gbrt_timed_jump(ctx, 0x%04X, 12)", insn.target())) + " } " + not_taken(y, 8);
        case Flow::Call:
            return taken(insn.target(), F("gbrt_timed_call(ctx, 0x%04X, 0x%04X)", insn.target(), y), true);
        case Flow::CallCc:
            return F("if (%s) { ", kCond[condition_of(op)]) +
                   taken(insn.target(), F("gbrt_timed_call(ctx, 0x%04X, 0x%04X)", insn.target(), y), true) + " } " +
                   not_taken(y, 12);
        case Flow::Ret:
            return "return gbrt_timed_ret(ctx);";
        case Flow::RetCc:
            return F("if (%s) { return gbrt_timed_ret_cc(ctx); } ", kCond[condition_of(op)]) + not_taken(y, 8);
        case Flow::Reti:
            return "return gbrt_timed_reti(ctx);";
        case Flow::Rst: {
            const std::uint16_t v = insn.target();
            const std::string timed = F("gbrt_timed_rst(ctx, 0x%02X, 0x%04X)", v, y);
            if (an_.region_at(0, v) < 0) return "return " + timed + ";";  // no translation: the dispatch loop decides
            const std::string stub = vector_stub_name(v);
            externs_.insert(stub);
            return timed + "; GB_YIELD(); if (ctx->sp < 0x8000) { return; } return " + stub + "(ctx);";
        }
        case Flow::JpHl:
            return "return gbrt_timed_jump(ctx, ctx->hl, 4);";
        case Flow::Halt:
            // A HALT bug reaches the run loop through the dispatch loop, which
            // returns when it sees one.
            return F("return gbrt_execute_halt(ctx, 0x%04X, 4);", y);
        case Flow::Stop:
            return F("ctx->pc = 0x%04X; gb_stop(ctx); return gb_tick(ctx, 4);",
                     static_cast<unsigned>(insn.address + 2) & 0xFFFF);
        case Flow::Trap:
            break;
    }
    return "return;";
}

std::string UnitEmitter::emit_region(int index) {
    const Region& region = an_.regions()[static_cast<std::size_t>(index)];
    bank_ = region.bank;
    region_ = index;
    labels_.clear();
    std::vector<std::string> code(region.addresses.size());
    for (std::size_t i = 0; i < region.addresses.size(); ++i) {
        next_emitted_ = i + 1 < region.addresses.size() ? std::optional<std::uint16_t>(region.addresses[i + 1])
                                                        : std::nullopt;
        code[i] = emit_insn(*an_.insn_at(region.bank, region.addresses[i]));
    }
    std::string out = "static void " + region_body_name(region) + "(GBContext* ctx) {\n    switch (ctx->pc) {\n";
    for (std::size_t i = 0; i < region.addresses.size(); ++i) {
        const std::uint16_t a = region.addresses[i];
        const Insn& insn = *an_.insn_at(region.bank, a);
        if (a == region.entry) {
            out += "    default:\n";
        } else {
            out += F("    case 0x%04X:\n", a);
        }
        if (labels_.count(a)) out += F("    L_%04x:\n", a);
        if (insn.bytes[0] == 0xCB) {
            out += F("        { // %04X: CB %02X\n        ", a, insn.bytes[1]);
        } else {
            out += F("        { // %04X: %s\n        ", a, mnemonic_of(insn.bytes[0]));
        }
        // [[fallthrough]] must sit outside the instruction's block.
        std::string& c = code[i];
        const std::string ft = "[[fallthrough]];";
        const bool falls = c.size() >= ft.size() && c.compare(c.size() - ft.size(), ft.size(), ft) == 0;
        if (falls) c.erase(c.size() - ft.size());
        while (!c.empty() && c.back() == ' ') c.pop_back();
        out += c + " }\n";
        if (falls) out += "        [[fallthrough]];\n";
    }
    out += "    }\n}\n\n";
    return out;
}

std::string hram_file(const std::string& name) {
    std::string s;
    s += "// The cartridge's OAM-DMA routine as the dispatch loop finds it in HRAM\n";
    s += "// (FF80-FF89: LD A,0xD0; LDH (0x46),A; LD A,0x28; DEC A; JR NZ,-3; RET),\n";
    s += "// and the HRAM page dispatcher. Generated; do not edit.\n";
    s += "#include \"" + name + "_unit_support.h\"\n#include \"exec/fallback.h\"\n\n";
    s += "namespace " + name + " {\n\n";
    s += "void func_ff80(GBContext* ctx) {\n    switch (ctx->pc) {\n";
    s += "    default:\n        ctx->a = 0xD0; ctx->pc = 0xFF82; gb_tick(ctx, 8); GB_YIELD();\n        [[fallthrough]];\n";
    s += "    case 0xFF82:\n        gb_tick(ctx, 11); gb_write8(ctx, 0xFF46, ctx->a); gb_tick(ctx, 1); ctx->pc = 0xFF84; GB_YIELD();\n        [[fallthrough]];\n";
    s += "    case 0xFF84:\n        ctx->a = 0x28; ctx->pc = 0xFF86; gb_tick(ctx, 8); GB_YIELD();\n        [[fallthrough]];\n";
    s += "    case 0xFF86:\n    L_ff86:\n        ctx->a = gb_dec8(ctx, ctx->a); ctx->pc = 0xFF87; gb_tick(ctx, 4); GB_YIELD();\n        [[fallthrough]];\n";
    s += "    case 0xFF87:\n        if (!ctx->f_z) { gbrt_timed_jump(ctx, 0xFF86, 12); GB_YIELD(); goto L_ff86; }\n";
    s += "        gbrt_timed_jump(ctx, 0xFF89, 8); GB_YIELD();\n        [[fallthrough]];\n";
    s += "    case 0xFF89:\n        return gbrt_timed_ret(ctx);\n    }\n}\n\n}  // namespace " + name + "\n\n";
    s += "void " + name + "_dispatch_ff(GBContext* ctx, u16 pc, u16 bank) {\n    switch (pc) {\n";
    s += "    case 0xFF80: case 0xFF82: case 0xFF84: case 0xFF86: case 0xFF87: case 0xFF89:\n";
    s += "        if (bank == 0) return " + name + "::func_ff80(ctx);\n";
    s += "        return gbrt_execute_dispatch_fallback(ctx, bank, pc, 2, 1);\n";
    s += "    default:\n        return gbrt_execute_dispatch_fallback(ctx, bank, pc, 1, 0);\n    }\n}\n";
    return s;
}

std::string support_header(const std::string& name) {
    const std::string& N = name;
    std::string s;
    s += "// Support of the translated units of " + N + ". Every unit that includes this\n";
    s += "// gets private copies of the bus helpers (internal linkage). Generated; do not edit.\n";
    s += "#pragma once\n\n";
    s += "#include \"core/bus.h\"\n#include \"core/clock.h\"\n#include \"core/context.h\"\n";
    s += "#include \"core/cpu_ops.h\"\n#include \"core/run.h\"\n#include \"core/switches.h\"\n\n";
    s += "// Leave translated code when the machine must yield or one step is done.\n";
    s += "#define GB_YIELD() do { if (ctx->stopped || ctx->single_step) return; } while (0)\n\n";
    s += "namespace " + N + " {\n\n";
    s += "[[maybe_unused]] static inline u8 " + N + "_fast_read8(GBContext* ctx, u16 address) {\n";
    s += "    if (ctx->dma.active == 0) {\n";
    s += "        if (address < 0x8000) return gb_read8(ctx, address);\n";
    s += "        if (address >= 0xD000 && address < 0xE000) return ctx->wram[(ctx->wram_bank << 12) | (address - 0xD000)];\n";
    s += "        if (address >= 0xC000 && address < 0xD000) return ctx->wram[address - 0xC000];\n";
    s += "        if (address >= 0xFF80 && address < 0xFFFF) return ctx->hram[address - 0xFF80];\n";
    s += "        if (gbrt_benchmark_fast_tick_enabled != 0) {\n";
    s += "            if (address >= 0xFF40 && address <= 0xFF4B) return ctx->io[address & 0x4F];\n";
    s += "            if (address == 0xFF04) return static_cast<u8>(ctx->div_counter >> 8);\n";
    s += "        }\n    }\n    return gb_read8(ctx, address);\n}\n\n";
    s += "[[maybe_unused]] static inline void " + N + "_fast_write8(GBContext* ctx, u16 address, u8 value) {\n";
    s += "    if (address >= 0x8000 && ctx->dma.active == 0) {\n";
    s += "        if (address >= 0xD000 && address < 0xE000) { ctx->wram[(ctx->wram_bank << 12) | (address - 0xD000)] = value; return; }\n";
    s += "        if (address >= 0xC000 && address < 0xD000) { ctx->wram[address - 0xC000] = value; return; }\n";
    s += "        if (address >= 0xFF80 && address < 0xFFFF) { ctx->hram[address - 0xFF80] = value; return; }\n";
    s += "    }\n    gb_write8(ctx, address, value);\n}\n\n";
    s += "[[maybe_unused]] static inline void gb_pack_flags(GBContext* ctx) {\n";
    s += "    ctx->f = static_cast<u8>((ctx->f_z != 0) << 7 | (ctx->f_n != 0) << 6 | (ctx->f_h != 0) << 5 | (ctx->f_c != 0) << 4);\n}\n\n";
    s += "[[maybe_unused]] static inline u8 gbrt_timed_bus_read8(GBContext* ctx, u16 address, u8 lead) {\n";
    s += "    gb_tick(ctx, lead);\n    const u8 v = gb_read8(ctx, address);\n    gb_tick(ctx, 1);\n    return v;\n}\n\n";
    s += "}  // namespace " + N + "\n";
    return s;
}

std::string hash_hex(const std::vector<std::uint8_t>& data) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (std::uint8_t b : data) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return F("%016llx", static_cast<unsigned long long>(h));
}

}  // namespace

bool is_c_identifier(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    }
    return true;
}

std::string translation_name_for(const std::string& path) {
    std::string base = path;
    const std::size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base = base.substr(slash + 1);
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    std::string out;
    for (char c : base) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0]))) out = "_" + out;
    return out;
}

std::string region_stub_name(const Region& r) {
    if (r.bank == 0) {
        if (const char* v = vector_stub_name(r.entry)) return v;
        return F("func_%04x", r.entry);
    }
    return F("func_%02x_%04x", r.bank, r.entry);
}

std::string region_body_name(const Region& r) {
    if (r.bank == 0) return F("body_%04x", r.entry);
    return F("body_%02x_%04x", r.bank, r.entry);
}

std::vector<std::string> generated_file_names(const std::string& name, int units, int dispatch_files) {
    std::vector<std::string> files;
    files.push_back(name + "_unit_support.h");
    files.push_back(name + "_translation.h");
    files.push_back(name + "_table.cpp");
    files.push_back(name + "_main.cpp");
    files.push_back(name + "_hram.cpp");
    for (int i = 0; i < dispatch_files; ++i) files.push_back(F("%s_dispatch_%d.cpp", name.c_str(), i));
    for (int i = 0; i < units; ++i) files.push_back(F("%s_unit_%03d.cpp", name.c_str(), i));
    files.push_back(name + "_manifest.txt");
    files.push_back(name + "_stats.txt");
    return files;
}

Emitted emit_translation(Analysis& an, const EmitOptions& options) {
    const std::string& N = options.name;
    const int units = std::max(1, options.units);
    Emitted result;
    auto& regions = an.regions();

    // Spread the regions, in (bank, entry) order, over as many units as the
    // amount of code needs; the other files stay empty.
    const int units_used = assign_units(regions, units, options.unit_instructions);

    // Vector stubs for vector addresses that are not the entry of their region.
    std::map<int, std::vector<std::uint16_t>> extra_vectors;  // region -> vector addresses
    for (std::uint16_t v : {0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38, 0x40, 0x48, 0x50, 0x58, 0x60, 0x100}) {
        const int r = an.region_at(0, v);
        if (r >= 0 && regions[static_cast<std::size_t>(r)].entry != v) extra_vectors[r].push_back(v);
    }
    auto dispatch_stub = [&](std::uint16_t bank, std::uint16_t address) -> std::string {
        if (bank == 0) {
            if (const char* v = vector_stub_name(address)) return v;
        }
        return region_stub_name(regions[static_cast<std::size_t>(an.region_at(bank, address))]);
    };

    std::vector<GeneratedFile> files;
    files.push_back({N + "_unit_support.h", support_header(N)});
    files.push_back({N + "_translation.h",
                     "// The translation " + N + ". Generated; do not edit.\n#pragma once\n\n#include \"exec/translation.h\"\n\n"
                     "extern const GBTranslation " + N + "_translation;\n"
                     "// Installs the translation and runs the program driver.\nint " + N + "_main(int argc, char** argv);\n"});

    // Table and image.
    {
        std::string s = "// Translation table of " + N + ". Generated; do not edit.\n";
        s += "// Image digest " + hash_hex(an.image()) + F(", %zu bytes.\n", an.image().size());
        s += "#include \"" + N + "_translation.h\"\n\n";
        for (int p = 0; p < 0x80; ++p) s += F("void %s_dispatch_%02x(GBContext* ctx, u16 pc, u16 bank);\n", N.c_str(), p);
        s += "void " + N + "_dispatch_ff(GBContext* ctx, u16 pc, u16 bank);\n\n";
        const std::string sym = N + "_image_bytes";
        s += "__asm__(\".section .rodata\\n.balign 16\\n.type " + sym + ", @object\\n" + sym + ":\\n.incbin \\\"" +
             options.image_path + "\\\"\\n.size " + sym + F(", %zu\\n.previous\\n\");\n", an.image().size());
        s += "extern \"C\" const u8 " + sym + "[];\n\n";
        s += "extern const GBTranslation " + N + "_translation = {\n    \"" + N + "\",\n    {\n";
        for (int p = 0; p < 0x80; ++p) s += F("        %s_dispatch_%02x,\n", N.c_str(), p);
        s += "        " + N + "_dispatch_ff,\n    },\n    " + sym + F(",\n    %zu,\n};\n", an.image().size());
        files.push_back({N + "_table.cpp", s});
    }
    files.push_back({N + "_main.cpp", "// Program entry of the translation " + N + ". Generated; do not edit.\n#include \"" + N +
                                          "_translation.h\"\n\nint " + N + "_main(int argc, char** argv) {\n    gbrt_set_translation(&" +
                                          N + "_translation);\n    return gb_program_main(argc, argv, &" + N + "_translation);\n}\n"});
    files.push_back({N + "_hram.cpp", hram_file(N)});

    // Page dispatchers.
    std::size_t pairs = 6;  // the HRAM routine's entries
    const int dispatch_files = options.dispatch_files;
    for (int f = 0; f < dispatch_files; ++f) {
        std::string body;
        std::set<std::string> used;
        const int per = 0x80 / dispatch_files;
        for (int p = f * per; p < (f + 1) * per; ++p) {
            // Group the page's addresses by what the dispatcher does with them.
            std::map<std::string, std::vector<std::uint16_t>> actions;
            std::vector<std::string> order;
            for (int lo = 0; lo < 0x100; ++lo) {
                const std::uint16_t a = static_cast<std::uint16_t>(p << 8 | lo);
                const std::vector<std::uint16_t> banks = an.banks_at(a);
                if (banks.empty()) continue;
                pairs += banks.size();
                std::string act;
                if (banks.size() == 1) {
                    const std::string stub = dispatch_stub(banks[0], a);
                    used.insert(stub);
                    act = F("        if (bank == %u) return %s::%s(ctx);\n", banks[0], N.c_str(), stub.c_str());
                } else {
                    act = "        switch (bank) {\n";
                    for (std::uint16_t b : banks) {
                        const std::string stub = dispatch_stub(b, a);
                        used.insert(stub);
                        act += F("        case %u: return %s::%s(ctx);\n", b, N.c_str(), stub.c_str());
                    }
                    act += "        default: break;\n        }\n";
                }
                act += F("        return gbrt_execute_dispatch_fallback(ctx, bank, pc, 2, %zu);\n", banks.size());
                auto it = actions.find(act);
                if (it == actions.end()) {
                    order.push_back(act);
                    actions[act].push_back(a);
                } else {
                    it->second.push_back(a);
                }
            }
            body += F("void %s_dispatch_%02x(GBContext* ctx, u16 pc, u16 bank) {\n", N.c_str(), p);
            if (!order.empty()) {
                body += "    switch (pc) {\n";
                for (const std::string& act : order) {
                    const auto& addrs = actions[act];
                    for (std::size_t i = 0; i < addrs.size(); ++i) {
                        body += (i % 6 == 0) ? "    " : " ";
                        body += F("case 0x%04X:", addrs[i]);
                        if (i % 6 == 5 || i + 1 == addrs.size()) body += "\n";
                    }
                    body += act;
                }
                body += "    default:\n        break;\n    }\n";
            }
            body += "    return gbrt_execute_dispatch_fallback(ctx, bank, pc, 1, 0);\n}\n\n";
        }
        std::string s = F("// Page dispatchers %02x-%02x of ", f * per, (f + 1) * per - 1) + N + ". Generated; do not edit.\n";
        s += "#include \"core/context.h\"\n#include \"exec/fallback.h\"\n\n";
        if (!used.empty()) {
            s += "namespace " + N + " {\n";
            for (const std::string& u : used) s += "void " + u + "(GBContext* ctx);\n";
            s += "}  // namespace " + N + "\n\n";
        }
        for (int p = f * per; p < (f + 1) * per; ++p) s += F("void %s_dispatch_%02x(GBContext* ctx, u16 pc, u16 bank);\n", N.c_str(), p);
        s += "\n" + body;
        files.push_back({F("%s_dispatch_%d.cpp", N.c_str(), f), s});
    }

    // Region units.
    std::size_t stubs = 0;
    std::vector<std::vector<int>> unit_regions(static_cast<std::size_t>(units));
    for (std::size_t i = 0; i < regions.size(); ++i) unit_regions[static_cast<std::size_t>(regions[i].unit)].push_back(static_cast<int>(i));
    for (int u = 0; u < units; ++u) {
        if (unit_regions[static_cast<std::size_t>(u)].empty()) {
            files.push_back({F("%s_unit_%03d.cpp", N.c_str(), u),
                             F("// Unit %d of %d of %s: no regions. Generated; do not edit.\n", u, units, N.c_str())});
            continue;
        }
        UnitEmitter em(an, N, u);
        std::string bodies, decls, defs;
        for (int r : unit_regions[static_cast<std::size_t>(u)]) {
            const Region& region = regions[static_cast<std::size_t>(r)];
            bodies += em.emit_region(r);
            decls += "static void " + region_body_name(region) + "(GBContext* ctx);\n";
            defs += "void " + region_stub_name(region) + "(GBContext* ctx) { return " + region_body_name(region) + "(ctx); }\n";
            ++stubs;
            auto ev = extra_vectors.find(r);
            if (ev != extra_vectors.end()) {
                for (std::uint16_t v : ev->second) {
                    defs += std::string("void ") + vector_stub_name(v) + "(GBContext* ctx) { return " + region_body_name(region) + "(ctx); }\n";
                    ++stubs;
                }
            }
        }
        std::string s = F("// Translated regions of %s, unit %d of %d. Generated; do not edit.\n", N.c_str(), u, units);
        s += "#include \"" + N + "_unit_support.h\"\n\n";
        s += "namespace " + N + " {\n\n";
        // Every stub that a unit defines or calls is declared first, so bodies can call them.
        std::set<std::string> all = em.externs();
        for (int r : unit_regions[static_cast<std::size_t>(u)]) {
            all.insert(region_stub_name(regions[static_cast<std::size_t>(r)]));
            auto ev = extra_vectors.find(r);
            if (ev != extra_vectors.end()) {
                for (std::uint16_t v : ev->second) all.insert(vector_stub_name(v));
            }
        }
        for (const std::string& e : all) s += "void " + e + "(GBContext* ctx);\n";
        s += "\n" + decls + "\n" + bodies + defs + "\n}  // namespace " + N + "\n";
        files.push_back({F("%s_unit_%03d.cpp", N.c_str(), u), s});
    }

    // Manifest: every translated (bank, address) with its kind.
    {
        std::string s = "# Translated addresses of " + N + ": BANK:ADDRESS kind stub\n";
        for (std::size_t i = 0; i < regions.size(); ++i) {
            const Region& region = regions[i];
            for (std::uint16_t a : region.addresses) {
                const char* kind = "instruction";
                if (region.bank == 0 && vector_stub_name(a)) {
                    kind = "vector";
                } else if (a == region.entry) {
                    kind = "entry";
                }
                s += F("%03X:%04X %s %s\n", region.bank, a, kind, dispatch_stub(region.bank, a).c_str());
            }
        }
        for (std::uint16_t a : {0xFF80, 0xFF82, 0xFF84, 0xFF86, 0xFF87, 0xFF89}) {
            s += F("000:%04X hram func_ff80\n", a);
        }
        files.push_back({N + "_manifest.txt", s});
    }

    EmitStats& st = result.stats;
    st.instructions = an.instruction_count();
    st.regions = regions.size();
    st.stubs = stubs;
    st.units_used = units_used;
    st.translated_pairs = pairs;
    std::set<int> banks;
    for (const Region& r : regions) banks.insert(r.bank);
    st.banks_with_code = static_cast<int>(banks.size());
    for (const GeneratedFile& f : files) {
        if (f.name.size() > 4 && (f.name.compare(f.name.size() - 4, 4, ".cpp") == 0 || f.name.compare(f.name.size() - 2, 2, ".h") == 0)) {
            st.source_bytes += f.text.size();
        }
    }
    files.push_back({N + "_stats.txt",
                     F("name=%s\nimage_bytes=%zu\ninstructions=%zu\nregions=%zu\nstubs=%zu\ntranslated_pairs=%zu\n"
                       "banks_with_code=%d\nunits=%d\nunits_used=%d\nsource_bytes=%zu\nunresolved_switchable_targets=%zu\n",
                       N.c_str(), an.image().size(), st.instructions, st.regions, st.stubs, st.translated_pairs,
                       st.banks_with_code, units, units_used, st.source_bytes, an.unresolved_switchable_targets())});
    result.files = std::move(files);
    return result;
}

}  // namespace tr
