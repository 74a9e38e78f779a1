#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "translator/analysis.h"
#include "translator/emit.h"
#include "translator/sm83.h"
#include "translator/units.h"

namespace {

using tr::Analysis;
using tr::AnalysisOptions;
using tr::Flow;

// A 64 KiB MBC1 image (4 banks) filled with an undefined opcode, so decoding
// stops wherever the test has not placed code.
struct ImageBuilder {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(4 * 0x4000, 0xD3);
    ImageBuilder() { bytes[0x147] = 0x01; }
    ImageBuilder& at(int bank, std::uint16_t address, std::vector<std::uint8_t> code) {
        std::size_t off = static_cast<std::size_t>(bank) * 0x4000 + (address & 0x3FFF);
        for (std::uint8_t b : code) bytes[off++] = b;
        return *this;
    }
    Analysis analyse(std::vector<tr::Root> roots = {}, std::uint32_t cap = 768) const {
        AnalysisOptions o;
        o.extra_roots = std::move(roots);
        o.max_region_instructions = cap;
        return Analysis(bytes, o);
    }
};

std::map<std::string, std::string> emit_files(Analysis& an, int units = 2) {
    tr::EmitOptions o;
    o.name = "T";
    o.units = units;
    o.dispatch_files = 8;
    o.image_path = "/nonexistent/t.gb";
    std::map<std::string, std::string> files;
    for (auto& f : tr::emit_translation(an, o).files) files[f.name] = f.text;
    return files;
}

std::string all_units(const std::map<std::string, std::string>& files) {
    std::string s;
    for (const auto& [name, text] : files) {
        if (name.find("_unit_0") != std::string::npos) s += text;
    }
    return s;
}

// The code of one instruction in a generated unit: the block after its comment.
std::string code_of(const std::string& units, std::uint16_t address) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "// %04X:", address);
    const std::size_t at = units.find(tag);
    if (at == std::string::npos) return {};
    const std::size_t end = units.find(" }\n", at);
    return units.substr(at, end - at);
}

TEST(Sm83Decoding, LengthsAndFlowClasses) {
    struct Case {
        std::uint8_t op;
        int length;
        Flow flow;
    } cases[] = {
        {0x00, 1, Flow::None},   {0x01, 3, Flow::None},   {0x06, 2, Flow::None},   {0x08, 3, Flow::None},
        {0x10, 2, Flow::Stop},   {0x18, 2, Flow::Jr},     {0x20, 2, Flow::JrCc},   {0x38, 2, Flow::JrCc},
        {0x36, 2, Flow::None},   {0x76, 1, Flow::Halt},   {0xC0, 1, Flow::RetCc},  {0xC2, 3, Flow::JpCc},
        {0xC3, 3, Flow::Jp},     {0xC4, 3, Flow::CallCc}, {0xC7, 1, Flow::Rst},    {0xC9, 1, Flow::Ret},
        {0xCB, 2, Flow::None},   {0xCD, 3, Flow::Call},   {0xD9, 1, Flow::Reti},   {0xE0, 2, Flow::None},
        {0xE8, 2, Flow::None},   {0xE9, 1, Flow::JpHl},   {0xEA, 3, Flow::None},   {0xF8, 2, Flow::None},
        {0xFA, 3, Flow::None},   {0xFE, 2, Flow::None},   {0xFF, 1, Flow::Rst},
    };
    for (const Case& c : cases) {
        const tr::OpInfo info = tr::op_info(c.op);
        EXPECT_EQ(info.length, c.length) << std::hex << int(c.op);
        EXPECT_EQ(info.flow, c.flow) << std::hex << int(c.op);
    }
    // The published size table: 256 opcodes, 11 undefined; 2-byte and 3-byte counts.
    int two = 0, three = 0, traps = 0;
    for (int op = 0; op < 256; ++op) {
        const tr::OpInfo info = tr::op_info(static_cast<std::uint8_t>(op));
        if (info.flow == Flow::Trap) ++traps;
        if (info.length == 2) ++two;
        if (info.length == 3) ++three;
    }
    EXPECT_EQ(traps, 11);
    EXPECT_EQ(two, 27);   // 8 LD r,n, 8 ALU n, 5 JR, STOP, 2 LDH, ADD SP,e, LD HL,SP+e, CB
    EXPECT_EQ(three, 17);
    for (std::uint8_t op : {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD}) {
        EXPECT_TRUE(tr::is_trap_opcode(op));
    }
}

TEST(Sm83Decoding, StaticTargets) {
    tr::Insn jr;
    jr.address = 0x0150;
    jr.bytes[0] = 0x18;
    jr.bytes[1] = 0xFE;  // JR -2: itself
    jr.length = 2;
    jr.flow = Flow::Jr;
    EXPECT_EQ(jr.target(), 0x0150);
    tr::Insn rst;
    rst.bytes[0] = 0xEF;
    rst.flow = Flow::Rst;
    EXPECT_EQ(rst.target(), 0x28);
    tr::Insn call;
    call.bytes[0] = 0xCD;
    call.bytes[1] = 0x34;
    call.bytes[2] = 0x12;
    call.flow = Flow::Call;
    EXPECT_EQ(call.target(), 0x1234);
}

TEST(Naming, StubsBodiesAndTranslationNames) {
    tr::Region r;
    r.bank = 0;
    r.entry = 0x0021;
    EXPECT_EQ(tr::region_stub_name(r), "func_0021");
    EXPECT_EQ(tr::region_body_name(r), "body_0021");
    r.entry = 0x0040;
    EXPECT_EQ(tr::region_stub_name(r), "int_vblank");
    r.entry = 0x0100;
    EXPECT_EQ(tr::region_stub_name(r), "gb_main");
    r.bank = 0x0A;
    r.entry = 0x487C;
    EXPECT_EQ(tr::region_stub_name(r), "func_0a_487c");
    EXPECT_EQ(tr::region_body_name(r), "body_0a_487c");
    EXPECT_EQ(tr::translation_name_for("/x/Vorlix Brackle (U).gb"), "Vorlix_Brackle__U_");
    EXPECT_EQ(tr::translation_name_for("01-special.gb"), "_01_special");
    EXPECT_TRUE(tr::is_c_identifier("Vorlix_Brackle__U__"));
    EXPECT_FALSE(tr::is_c_identifier("1abc"));
    EXPECT_FALSE(tr::is_c_identifier("a-b"));
    EXPECT_FALSE(tr::is_c_identifier(""));
}

TEST(Roots, ParsesReportFormsAndRefusesGarbage) {
    std::vector<tr::Root> roots;
    std::string error;
    ASSERT_TRUE(tr::parse_roots("# sites\n003:4A10 bank_not_compiled 7\n\n  0150\n01F:7FFE\n", &roots, &error));
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(roots[0].bank, 3);
    EXPECT_EQ(roots[0].address, 0x4A10);
    EXPECT_EQ(roots[1].bank, 0);
    EXPECT_EQ(roots[1].address, 0x0150);
    EXPECT_EQ(roots[2].bank, 0x1F);
    std::vector<tr::Root> none;
    EXPECT_FALSE(tr::parse_roots("003:4A10\nhello\n", &none, &error));
    EXPECT_NE(error.find("line 2"), std::string::npos);
    EXPECT_TRUE(none.empty());  // nothing is taken from a refused file
    EXPECT_FALSE(tr::parse_roots("1:10000\n", &none, &error));
}

TEST(Discovery, FollowsConstantBankWritesIntoSwitchableCode) {
    ImageBuilder img;
    img.at(0, 0x0100, {0x00, 0xC3, 0x50, 0x01});                 // NOP; JP 0150
    img.at(0, 0x0150, {0x3E, 0x02, 0xEA, 0x00, 0x20,             // LD A,2; LD (2000),A
                       0xCD, 0x00, 0x40,                         // CALL 4000 (bank 2)
                       0x21, 0x00, 0x21, 0x36, 0x03,             // LD HL,2100; LD (HL),3
                       0xC3, 0x10, 0x40});                       // JP 4010 (bank 3)
    img.at(2, 0x4000, {0x00, 0xC9});                             // NOP; RET
    img.at(3, 0x4010, {0x18, 0xFE});                             // JR -2
    img.at(1, 0x4000, {0x00, 0xC9});                             // never reached
    Analysis an = img.analyse();
    EXPECT_NE(an.insn_at(0, 0x0150), nullptr);
    EXPECT_NE(an.insn_at(2, 0x4000), nullptr);
    EXPECT_NE(an.insn_at(2, 0x4001), nullptr);
    EXPECT_NE(an.insn_at(3, 0x4010), nullptr);
    EXPECT_EQ(an.insn_at(1, 0x4000), nullptr);
    EXPECT_EQ(an.insn_at(0, 0x0151), nullptr);  // operand byte, never an instruction start
    EXPECT_EQ(an.banks_at(0x4000), (std::vector<std::uint16_t>{2}));
}

TEST(Discovery, FarCallsThroughATrampolineReachTheirBank) {
    ImageBuilder img;
    // CALL 0200 with E = bank and HL = target; the trampoline switches to bank E
    // and calls through HL (CALL 0210 where 0210 is JP HL), then restores bank 1.
    img.at(0, 0x0100, {0x1E, 0x03, 0x21, 0x34, 0x52, 0xCD, 0x00, 0x02, 0x18, 0xFE});
    img.at(0, 0x0200, {0x7B, 0xEA, 0x00, 0x20, 0xCD, 0x10, 0x02, 0x3E, 0x01, 0xEA, 0x00, 0x20, 0xC9});
    img.at(0, 0x0210, {0xE9});
    img.at(3, 0x5234, {0x00, 0xC9});
    img.at(2, 0x5234, {0x00, 0xC9});
    Analysis an = img.analyse();
    EXPECT_NE(an.insn_at(3, 0x5234), nullptr);
    EXPECT_NE(an.insn_at(3, 0x5235), nullptr);
    EXPECT_EQ(an.insn_at(2, 0x5234), nullptr);
}

TEST(Discovery, SwitchableCodeThatSwitchesBanksContinuesInTheNewBank) {
    ImageBuilder img;
    img.at(0, 0x0100, {0x3E, 0x01, 0xEA, 0x00, 0x20, 0xC3, 0x00, 0x40});  // bank 1, JP 4000
    img.at(1, 0x4000, {0x3E, 0x02, 0xEA, 0x00, 0x20, 0x00, 0x00, 0xC9});  // switch to bank 2 in place
    img.at(2, 0x4005, {0x00, 0x00, 0xC9});
    Analysis an = img.analyse();
    EXPECT_NE(an.insn_at(1, 0x4002), nullptr);
    EXPECT_NE(an.insn_at(2, 0x4005), nullptr);  // the code after the write, in bank 2
    EXPECT_EQ(an.insn_at(1, 0x4005), nullptr);
    // The write itself ends its region: the dispatch loop resolves the new bank.
    auto files = emit_files(an);
    EXPECT_NE(code_of(all_units(files), 0x4002).find("ctx->pc = 0x4005; return;"), std::string::npos)
        << code_of(all_units(files), 0x4002);
}

TEST(Discovery, ExtraRootsAddCodeAndStraddlingInstructionsAreLeftOut) {
    ImageBuilder img;
    img.at(0, 0x0100, {0x18, 0xFE});
    img.at(0, 0x3FFC, {0x00, 0x00, 0x01});       // NOP; NOP; LD BC,nn crossing 3FFF/4000
    img.at(1, 0x7FFD, {0x00, 0x00, 0xE6});       // NOP; NOP; AND n crossing 7FFF/8000
    img.at(0, 0x3000, {0x00, 0x00, 0x3E});       // NOP NOP; LD A,n (fine)
    Analysis an = img.analyse({{0, 0x3FFC}, {1, 0x7FFD}, {0, 0x3000}});
    EXPECT_NE(an.insn_at(0, 0x3FFD), nullptr);
    EXPECT_EQ(an.insn_at(0, 0x3FFE), nullptr);
    EXPECT_NE(an.insn_at(1, 0x7FFE), nullptr);
    EXPECT_EQ(an.insn_at(1, 0x7FFF), nullptr);
    EXPECT_NE(an.insn_at(0, 0x3002), nullptr);
    const std::string units = all_units(emit_files(an));
    // The instruction before an untranslated one ends its region: pc, a tail-called tick.
    EXPECT_NE(code_of(units, 0x3FFD).find("ctx->pc = 0x3FFE; return gb_tick(ctx, 4);"), std::string::npos);
    EXPECT_NE(code_of(units, 0x7FFE).find("ctx->pc = 0x7FFF; return gb_tick(ctx, 4);"), std::string::npos);
}

TEST(Discovery, JumpTablesOfJpRowsAreFollowedUpToTheirEnd) {
    ImageBuilder img;
    // Bank 2: LD C,(HL); LD B,0; LD HL,5000; ADD HL,BC x3; JP HL, and a table of
    // two JP rows followed by data. Bank 0: the same with ADD HL,DE and a table
    // in bank 0; a table reached with ADD HL,BC only twice is not a table of rows.
    img.at(0, 0x0100, {0x3E, 0x02, 0xEA, 0x00, 0x20, 0xC3, 0x00, 0x40});  // bank 2, JP 4000
    img.at(2, 0x4000, {0x4E, 0x06, 0x00, 0x21, 0x00, 0x50, 0x09, 0x09, 0x09, 0xE9});
    img.at(2, 0x5000, {0xC3, 0x10, 0x50, 0xC3, 0x20, 0x50, 0x01, 0xC3, 0x30, 0x50});
    img.at(2, 0x5010, {0x00, 0xC9});
    img.at(2, 0x5020, {0x04, 0xC9});
    img.at(0, 0x0040, {0x21, 0x00, 0x30, 0x19, 0x19, 0x19, 0xE9});  // the VBlank vector
    img.at(0, 0x3000, {0xC3, 0x40, 0x30});
    img.at(0, 0x3040, {0xC9});
    img.at(0, 0x0048, {0x21, 0x00, 0x31, 0x09, 0x09, 0xE9});
    img.at(0, 0x3100, {0xC3, 0x50, 0x31});
    Analysis an = img.analyse();
    for (std::uint16_t a : {0x5000, 0x5003, 0x5010, 0x5011, 0x5020}) EXPECT_NE(an.insn_at(2, a), nullptr) << a;
    EXPECT_EQ(an.insn_at(2, 0x5006), nullptr);  // the first row without a JP ends the table
    EXPECT_EQ(an.insn_at(2, 0x5007), nullptr);
    EXPECT_NE(an.insn_at(0, 0x3000), nullptr);
    EXPECT_NE(an.insn_at(0, 0x3040), nullptr);
    EXPECT_EQ(an.insn_at(0, 0x3100), nullptr);
}

TEST(Discovery, TrapsEndDecodingAndAreNeverTranslated) {
    ImageBuilder img;
    img.at(0, 0x0100, {0x00, 0x04, 0xED, 0x00});  // NOP; INC B; (undefined ED); NOP
    Analysis an = img.analyse({{0, 0x0102}});     // a root on the trap itself is refused too
    EXPECT_NE(an.insn_at(0, 0x0101), nullptr);
    EXPECT_EQ(an.insn_at(0, 0x0102), nullptr);
    EXPECT_EQ(an.insn_at(0, 0x0103), nullptr);
    const std::string units = all_units(emit_files(an));
    EXPECT_NE(code_of(units, 0x0101).find("ctx->pc = 0x0102; return gb_tick(ctx, 4);"), std::string::npos);
}

// Shapes of indirect transfers that discovery resolves: each case places code,
// then names addresses that must be decoded and addresses (data) that must not.
struct ShapeCase {
    const char* name;
    std::vector<std::tuple<int, std::uint16_t, std::vector<std::uint8_t>>> code;
    std::vector<std::pair<int, std::uint16_t>> decoded;
    std::vector<std::pair<int, std::uint16_t>> not_decoded;
};

TEST(Discovery, IndirectTransferShapesReachTheirCode) {
    const std::vector<ShapeCase> cases = {
        {"a far call that reads its target and bank from the three bytes after the call",
         {{0, 0x0100, {0xCD, 0x00, 0x02, 0x00, 0x40, 0x02, 0x18, 0xFE}},  // CALL 0200; DW 4000; DB 2; JR -2
          {0, 0x0200, {0xE1, 0x5E, 0x23, 0x56, 0x23, 0x2A,                // POP HL; E,D = target; A = bank
                       0xE5, 0xEA, 0x00, 0x20,                            // PUSH HL (the way on); LD (2000),A
                       0x21, 0x11, 0x02, 0xE5,                            // LD HL,0211; PUSH HL (the way back)
                       0x6B, 0x62, 0xE9}},                                // LD L,E; LD H,D; JP HL
          {0, 0x0211, {0x3E, 0x01, 0xEA, 0x00, 0x20, 0xC9}},              // bank 1 again; RET past the bytes
          {2, 0x4000, {0x04, 0xC9}},
          {1, 0x4000, {0x05, 0xC9}}},
         {{2, 0x4000}, {2, 0x4001}, {0, 0x0106}, {0, 0x0211}},
         {{0, 0x0103}, {0, 0x0104}, {1, 0x4000}}},
        {"an RST dispatcher indexing the table of addresses after the RST",
         {{0, 0x0020, {0xC3, 0x00, 0x03}},
          {0, 0x0300, {0x87, 0xE1, 0x85, 0x6F, 0x30, 0x01, 0x24,          // ADD A,A; POP HL; HL += A
                       0x2A, 0x66, 0x6F, 0xE9}},                          // LD A,(HL+); LD H,(HL); LD L,A; JP HL
          {0, 0x0100, {0xFA, 0x00, 0xC0, 0xE7, 0x50, 0x01, 0x60, 0x01, 0x70, 0x01}},  // LD A,(C000); RST 20; 3 entries
          {0, 0x0150, {0x04, 0xC9}},
          {0, 0x0160, {0x05, 0xC9}},
          {0, 0x0170, {0x0C, 0xC9}}},
         {{0, 0x0150}, {0, 0x0160}, {0, 0x0170}},
         {{0, 0x0104}, {0, 0x0106}}},
        {"a table of addresses loaded into HL and indexed by a register",
         {{0, 0x0100, {0x21, 0x00, 0x04, 0x5F, 0x16, 0x00, 0x19, 0x19,   // LD HL,0400; DE = A; HL += 2 DE
                       0x2A, 0x66, 0x6F, 0xE9}},
          {0, 0x0400, {0x10, 0x04, 0x20, 0x04, 0x00, 0x80}},              // 0410, 0420, then no code address
          {0, 0x0410, {0x04, 0xC9}},
          {0, 0x0420, {0x05, 0xC9}}},
         {{0, 0x0410}, {0, 0x0420}},
         {{0, 0x0400}}},
        {"a jump vector written into RAM and reached from an interrupt vector",
         {{0, 0x0100, {0x3E, 0xC3, 0xEA, 0xA0, 0xC0,                     // LD A,C3; LD (C0A0),A
                       0x21, 0x50, 0x02, 0x7D, 0xEA, 0xA1, 0xC0,          // LD HL,0250; LD (C0A1),L
                       0x7C, 0xEA, 0xA2, 0xC0, 0x18, 0xFE}},              // LD (C0A2),H; JR -2
          {0, 0x0048, {0xC3, 0xA0, 0xC0}},
          {0, 0x0250, {0xF5, 0xF1, 0xD9}}},
         {{0, 0x0250}, {0, 0x0252}},
         {}},
        {"a function pointer that a called routine stores and another routine jumps through",
         {{0, 0x0100, {0x21, 0x60, 0x02, 0xCD, 0x80, 0x02,               // LD HL,0260; CALL 0280
                       0x21, 0xB0, 0xC0, 0x2A, 0x66, 0x6F, 0xE9}},        // HL = (C0B0); JP HL
          {0, 0x0280, {0x7D, 0xEA, 0xB0, 0xC0, 0x7C, 0xEA, 0xB1, 0xC0, 0xC9}},
          {0, 0x0260, {0x04, 0xC9}}},
         {{0, 0x0260}},
         {}},
        {"an address pushed before a jump is where the jump's code returns",
         {{0, 0x0100, {0x21, 0x90, 0x02, 0xE5, 0xC3, 0xA0, 0x02}},       // LD HL,0290; PUSH HL; JP 02A0
          {0, 0x02A0, {0xC9}},
          {0, 0x0290, {0x04, 0x18, 0xFE}}},
         {{0, 0x0290}},
         {}},
        {"code copied into RAM and run there jumps back into ROM",
         {{0, 0x0100, {0x21, 0x00, 0x03, 0x11, 0x00, 0xC2, 0x06, 0x04,   // HL = 0300, DE = C200, B = 4
                       0x2A, 0x12, 0x13, 0x05, 0x20, 0xFA,                // copy loop
                       0xC3, 0x00, 0xC2}},                                // JP C200
          {0, 0x0300, {0xC3, 0x10, 0x03, 0xC9}},
          {0, 0x0310, {0x04, 0x18, 0xFE}}},
         {{0, 0x0310}},
         {{0, 0x0300}}},
        {"a call of a routine that never returns leaves the bytes after it alone",
         {{0, 0x0100, {0xCD, 0x00, 0x02, 0x01, 0x02, 0x03}},
          {0, 0x0200, {0x04, 0x18, 0xFE}}},
         {{0, 0x0200}},
         {{0, 0x0103}}},
        {"a bank chosen through a bank-switch routine holds for the call after it",
         {{0, 0x0100, {0x3E, 0x03, 0xCD, 0x00, 0x02, 0xCD, 0x00, 0x40, 0x18, 0xFE}},  // LD A,3; CALL 0200; CALL 4000
          {0, 0x0200, {0xE0, 0x9B, 0xEA, 0x00, 0x21, 0xC9}},            // LDH (9B),A; LD (2100),A; RET
          {3, 0x4000, {0x04, 0xC9}},
          {1, 0x4000, {0x05, 0xC9}}},
         {{3, 0x4000}},
         {{1, 0x4000}}},
        {"fixed-bank code calling 4000-7FFF with no bank chosen reaches bank 1, the bank mapped from power-on",
         {{0, 0x0100, {0xCD, 0x00, 0x40, 0xCD, 0x00, 0x50, 0x18, 0xFE}},
          {1, 0x4000, {0x04, 0xC9}},
          {2, 0x4000, {0x05, 0xC9}},
          {1, 0x5000, {0xFF, 0xFF}}},                                     // filler is no code
         {{1, 0x4000}},
         {{2, 0x4000}, {1, 0x5000}}},
    };
    for (const ShapeCase& c : cases) {
        ImageBuilder img;
        for (const auto& [bank, address, bytes] : c.code) img.at(bank, address, bytes);
        Analysis an = img.analyse();
        for (const auto& [bank, address] : c.decoded) {
            EXPECT_NE(an.insn_at(static_cast<std::uint16_t>(bank), address), nullptr)
                << c.name << ": " << bank << ":" << std::hex << address << " not decoded";
        }
        for (const auto& [bank, address] : c.not_decoded) {
            EXPECT_EQ(an.insn_at(static_cast<std::uint16_t>(bank), address), nullptr)
                << c.name << ": " << bank << ":" << std::hex << address << " decoded";
        }
    }
}

TEST(Regions, PartitionWithCapsAndOverlappingDecodes) {
    ImageBuilder img;
    // A loop, then a long run of NOPs split by the cap.
    std::vector<std::uint8_t> code = {0x05, 0x20, 0xFD};  // DEC B; JR NZ,-3
    for (int i = 0; i < 20; ++i) code.push_back(0x00);
    code.push_back(0x18);
    code.push_back(0xFE);
    img.at(0, 0x0100, code);
    // Overlap: 0x0200 JR +1 skips into the middle of LD A,n whose operand is INC B.
    img.at(0, 0x0200, {0x18, 0x01, 0x3E, 0x04, 0xC9});
    Analysis an = img.analyse({{0, 0x0200}, {0, 0x0202}}, 8);
    for (const tr::Region& r : an.regions()) EXPECT_LE(r.addresses.size(), 8u);
    EXPECT_EQ(an.region_at(0, 0x0100), an.region_at(0, 0x0101));  // the loop stays together
    EXPECT_NE(an.region_at(0, 0x0100), an.region_at(0, 0x0115));
    EXPECT_NE(an.insn_at(0, 0x0203), nullptr);  // INC B decoded inside LD A,n
    EXPECT_NE(an.insn_at(0, 0x0202), nullptr);
    std::size_t total = 0;
    for (const tr::Region& r : an.regions()) total += r.addresses.size();
    EXPECT_EQ(total, an.instruction_count());
    // Region-to-region fall-through is a yield test and a tail call.
    const std::string units = all_units(emit_files(an));
    const tr::Region& first = an.regions()[static_cast<std::size_t>(an.region_at(0, 0x0100))];
    const std::uint16_t last = first.addresses.back();
    EXPECT_NE(code_of(units, last).find("GB_YIELD(); return "), std::string::npos) << code_of(units, last);
}

TEST(Emission, TransferTargetsAndMends) {
    ImageBuilder img;
    img.at(0, 0x0100, {0xC3, 0x00, 0x02});
    img.at(0, 0x0200, {
        0xCD, 0x00, 0x40,        // 0200 CALL 4000 from fixed bank: dispatch loop
        0xC3, 0x00, 0xC0,        // 0203 JP C000: RAM, dispatch loop
        0xEA, 0x00, 0x20,        // 0206 LD (2000),A: returns after the store
        0x77,                    // 0209 LD (HL),A: run-time test of HL
        0xEF,                    // 020A RST 28 with no translation at 0028
        0x40,                    // 020B LD B,B: breakpoint
        0xC2, 0x00, 0x03,        // 020C JP NZ,0300 (another region)
        0xE9,                    // 020F JP HL
    });
    img.at(0, 0x0210, {0xC5, 0xCD, 0x00, 0x03});  // PUSH BC; CALL 0300: stack stores may reach the mapper
    img.at(0, 0x0300, {0x76, 0x10, 0x00, 0xC9});  // HALT; STOP 00; RET
    // One instruction per region, so every transfer between them is a direct one.
    Analysis an = img.analyse({{0, 0x0300}, {0, 0x0203}, {0, 0x0206}, {0, 0x0209}, {0, 0x020A}, {0, 0x020B}, {0, 0x0210}}, 1);
    const std::string u = all_units(emit_files(an));
    EXPECT_NE(code_of(u, 0x0200).find("return gbrt_timed_call(ctx, 0x4000, 0x0203);"), std::string::npos);
    EXPECT_NE(code_of(u, 0x0203).find("return gbrt_timed_jump(ctx, 0xC000, 16);"), std::string::npos);
    EXPECT_NE(code_of(u, 0x0206).find("ctx->pc = 0x0209; return;"), std::string::npos);
    EXPECT_NE(code_of(u, 0x0209).find("if (ctx->hl < 0x8000) { return; }"), std::string::npos);
    EXPECT_NE(code_of(u, 0x020A).find("return gbrt_timed_rst(ctx, 0x28, 0x020B);"), std::string::npos);
    const std::string bb = code_of(u, 0x020B);
    EXPECT_NE(bb.find("if (gbrt_test_breakpoint_enabled == 1) { ctx->stopped = 1; } ctx->pc = 0x020C; gb_tick(ctx, 4);"),
              std::string::npos) << bb;
    EXPECT_NE(code_of(u, 0x020C).find("gbrt_timed_jump(ctx, 0x0300, 16); GB_YIELD(); return"), std::string::npos);
    EXPECT_NE(code_of(u, 0x020C).find("gbrt_timed_jump(ctx, 0x020F, 12); GB_YIELD();"), std::string::npos);
    EXPECT_NE(code_of(u, 0x020F).find("return gbrt_timed_jump(ctx, ctx->hl, 4);"), std::string::npos);
    EXPECT_NE(code_of(u, 0x0210).find("if (ctx->sp < 0x8000) { return; }"), std::string::npos);
    EXPECT_NE(code_of(u, 0x0211).find("gbrt_timed_call(ctx, 0x0300, 0x0214); GB_YIELD(); if (ctx->sp < 0x8000) { return; } return"),
              std::string::npos) << code_of(u, 0x0211);
    EXPECT_NE(code_of(u, 0x0300).find("return gbrt_execute_halt(ctx, 0x0301, 4);"),
              std::string::npos);
    EXPECT_NE(code_of(u, 0x0301).find("ctx->pc = 0x0303; gb_stop(ctx); return gb_tick(ctx, 4);"), std::string::npos);
}

TEST(Dispatchers, FallbackReasonsAndBankVariants) {
    ImageBuilder img;
    img.at(0, 0x0100, {0x3E, 0x01, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0x40,   // bank 1: CALL 4000
                       0x3E, 0x02, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0x40,   // bank 2: CALL 4000
                       0x18, 0xFE});
    img.at(1, 0x4000, {0xC9});
    img.at(2, 0x4000, {0xC9});
    img.at(0, 0x0008, {0xC9});
    Analysis an = img.analyse();
    auto files = emit_files(an);
    const std::string d0 = files["T_dispatch_0.cpp"];   // pages 00-0f
    const std::string d4 = files["T_dispatch_4.cpp"];   // pages 40-4f
    EXPECT_NE(d0.find("case 0x0008:\n        if (bank == 0) return T::rst_08(ctx);\n        return gbrt_execute_dispatch_fallback(ctx, bank, pc, 2, 1);"),
              std::string::npos) << d0.substr(0, 2000);
    EXPECT_NE(d0.find("if (bank == 0) return T::gb_main(ctx);"), std::string::npos);
    EXPECT_NE(d4.find("case 1: return T::func_01_4000(ctx);\n        case 2: return T::func_02_4000(ctx);"), std::string::npos)
        << d4.substr(0, 2000);
    EXPECT_NE(d4.find("return gbrt_execute_dispatch_fallback(ctx, bank, pc, 2, 2);"), std::string::npos);
    // Every dispatcher ends with the reason-1 fallback for addresses nobody translates.
    for (int f = 0; f < 8; ++f) {
        const std::string& d = files["T_dispatch_" + std::to_string(f) + ".cpp"];
        std::size_t count = 0;
        for (std::size_t p = d.find("return gbrt_execute_dispatch_fallback(ctx, bank, pc, 1, 0);\n}"); p != std::string::npos;
             p = d.find("return gbrt_execute_dispatch_fallback(ctx, bank, pc, 1, 0);\n}", p + 1)) {
            ++count;
        }
        EXPECT_EQ(count, 16u) << f;
    }
    const std::string hram = files["T_hram.cpp"];
    EXPECT_NE(hram.find("case 0xFF80: case 0xFF82: case 0xFF84: case 0xFF86: case 0xFF87: case 0xFF89:"), std::string::npos);
    EXPECT_EQ(hram.find("case 0xFF88"), std::string::npos);
    EXPECT_EQ(hram.find("case 0xFF83"), std::string::npos);
    // Manifest lists every translated pair with its kind.
    const std::string manifest = files["T_manifest.txt"];
    EXPECT_NE(manifest.find("000:0100 vector gb_main"), std::string::npos);
    EXPECT_NE(manifest.find("002:4000 entry func_02_4000"), std::string::npos);
    EXPECT_NE(manifest.find("000:FF80 hram func_ff80"), std::string::npos);
    EXPECT_EQ(manifest.find("000:FF88"), std::string::npos);
}

TEST(Units, FilesFillByTheAmountOfCodeUpToTheirNumber) {
    auto regions_of = [](std::vector<std::size_t> sizes) {
        std::vector<tr::Region> regions(sizes.size());
        for (std::size_t i = 0; i < sizes.size(); ++i) regions[i].addresses.resize(sizes[i]);
        return regions;
    };
    struct Case {
        std::vector<std::size_t> sizes;
        int max_units;
        int used;
    };
    const std::vector<Case> cases = {
        {{10, 10, 10, 5}, 8, 4},        // 35 instructions at 10 a file: four files
        {{3}, 8, 1},                    // a little code: one file
        {{}, 8, 1},                     // none: still one
        {{100, 100, 100, 100}, 3, 3},   // more than the files hold: spread over all of them
        {{40, 1, 1, 1, 1, 1, 1}, 8, 5},  // a large region fills its file alone
    };
    for (const Case& c : cases) {
        std::vector<tr::Region> regions = regions_of(c.sizes);
        EXPECT_EQ(tr::assign_units(regions, c.max_units, 10), c.used) << c.sizes.size() << " regions";
        std::vector<std::size_t> per_unit(static_cast<std::size_t>(c.used), 0);
        for (std::size_t i = 0; i < regions.size(); ++i) {
            ASSERT_GE(regions[i].unit, 0);
            ASSERT_LT(regions[i].unit, c.used);
            if (i > 0) {
                EXPECT_GE(regions[i].unit, regions[i - 1].unit);  // (bank, entry) order is kept
            }
            per_unit[static_cast<std::size_t>(regions[i].unit)] += regions[i].addresses.size();
        }
        // No file holds much more than its share, except a single region larger than it.
        std::size_t total = 0, largest = 0;
        for (std::size_t n : c.sizes) {
            total += n;
            largest = std::max(largest, n);
        }
        const std::size_t share = (total + static_cast<std::size_t>(c.used) - 1) / static_cast<std::size_t>(c.used);
        for (std::size_t n : per_unit) EXPECT_LE(n, std::max(share, largest) + largest);
    }
}

TEST(Units, FilesBeyondTheCodeAreEmpty) {
    ImageBuilder img;
    img.at(0, 0x0100, {0x04, 0x18, 0xFD});
    Analysis an = img.analyse();
    const auto files = emit_files(an, 4);
    EXPECT_NE(files.at("T_unit_000.cpp").find("#include"), std::string::npos);
    for (const char* name : {"T_unit_001.cpp", "T_unit_002.cpp", "T_unit_003.cpp"}) {
        EXPECT_EQ(files.at(name).find("#include"), std::string::npos) << name;
    }
}

TEST(Emission, GeneratedFileNamesMatchWhatIsWritten) {
    ImageBuilder img;
    img.at(0, 0x0100, {0x18, 0xFE});
    Analysis an = img.analyse();
    auto files = emit_files(an, 3);
    const auto names = tr::generated_file_names("T", 3, 8);
    EXPECT_EQ(names.size(), files.size());
    for (const std::string& n : names) EXPECT_TRUE(files.count(n)) << n;
}

}  // namespace
