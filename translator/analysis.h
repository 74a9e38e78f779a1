// What the translator knows about a cartridge image: which (bank, address)
// pairs hold instructions it decoded, and how those are grouped into regions.
//
// Code lives in "bank contexts": bank 0 holds the fixed area 0000-3FFF, bank
// b >= 1 holds 4000-7FFF of ROM bank b. Decoding starts at the cartridge entry,
// the restart and interrupt vectors and any extra roots, follows fall-through and
// every static target, and follows the values in registers, on the stack and in
// RAM far enough to resolve indirect transfers and the bank switched in
// (discovery.cpp). It never decodes every byte offset.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "translator/abstract.h"
#include "translator/sm83.h"

namespace tr {

enum class MapperKind : std::uint8_t { None, Mbc1, Mbc2, Mbc3, Mbc5, Other };

MapperKind mapper_kind_of(std::uint8_t cartridge_type);

struct Root {
    std::uint16_t bank = 0;
    std::uint16_t address = 0;
};

// Parses a roots file: one "BBB:AAAA" (hexadecimal bank and address, as the
// runtime's reports print code locations) or a bare "AAAA" per line; '#' starts a
// comment; blank lines are skipped. Anything else is refused with a message.
bool parse_roots(const std::string& text, std::vector<Root>* roots, std::string* error);

struct AnalysisOptions {
    std::uint32_t max_region_instructions = 768;  // cap on one region's size
    std::vector<Root> extra_roots;
};

struct Region {
    std::uint16_t bank = 0;
    std::uint16_t entry = 0;
    std::vector<std::uint16_t> addresses;  // ascending
    int unit = 0;                          // source file the region is emitted into
};

class Analysis {
public:
    // Takes a copy of the image. The image must be at least one 16 KiB bank.
    Analysis(std::vector<std::uint8_t> image, const AnalysisOptions& options);

    int bank_count() const { return bank_count_; }
    MapperKind mapper() const { return mapper_; }
    const std::vector<std::uint8_t>& image() const { return image_; }

    // The instruction decoded at (bank, address), or null. Bank 0 covers
    // 0000-3FFF, banks >= 1 cover 4000-7FFF.
    const Insn* insn_at(std::uint16_t bank, std::uint16_t address) const;
    // Index of the region that holds (bank, address), or -1.
    int region_at(std::uint16_t bank, std::uint16_t address) const;
    // Banks that translate an address (ascending).
    std::vector<std::uint16_t> banks_at(std::uint16_t address) const;

    const std::vector<Region>& regions() const { return regions_; }
    std::vector<Region>& regions() { return regions_; }
    std::size_t instruction_count() const { return insn_count_; }
    // Transfers into 4000-7FFF from fixed-bank code whose bank was not known.
    std::size_t unresolved_switchable_targets() const { return unresolved_; }

    // Raw byte of the image for (bank, address), if the image holds it.
    std::optional<std::uint8_t> byte_at(std::uint16_t bank, std::uint16_t address) const;

private:
    struct Work {
        std::uint16_t bank;
        std::uint16_t address;
        AState state;
    };
    // What a called routine does to its caller, as far as a bounded simulation
    // with the caller's values follows it.
    struct CallSummary {
        struct Exit {
            std::uint16_t address;  // where the caller continues
            AState state;
        };
        std::vector<Exit> exits;
        bool unknown = false;  // some path was not followed to its end
    };
    // Constant bytes that decoded code stores at one RAM address.
    struct Stored {
        std::vector<std::uint8_t> values;
        std::vector<std::pair<std::uint16_t, std::uint8_t>> halves;  // (16-bit constant, part)
        std::optional<std::uint16_t> bank;  // bank of the storing code, for constants in 4000-7FFF
    };
    // A copy of ROM bytes into RAM: RAM at `to` holds the byte at `from` of `bank`.
    struct Copy {
        std::uint16_t to, from, bank;
        bool operator==(const Copy&) const = default;
    };
    struct Simulation;

    bool decode(std::uint16_t bank, std::uint16_t address, Insn* out) const;
    std::size_t slot(std::uint16_t bank, std::uint16_t address) const;
    bool is_bank_register(std::uint16_t address) const;
    std::optional<std::uint16_t> bank_after_write(std::uint16_t address, std::uint8_t value) const;
    void form_regions(std::uint32_t cap);

    // Discovery (discovery.cpp).
    void discover(std::vector<Work> roots);
    void follow(Work w);
    // The bank of a transfer target seen from code of `code_bank`, when known.
    std::optional<std::uint16_t> bank_for(std::uint16_t code_bank, std::uint16_t target, const AState& st) const;
    void queue(std::uint16_t code_bank, std::uint16_t target, const AState& st, bool count_unresolved);
    // The effect of a non-transfer instruction (and of PUSH and POP) on the state.
    void step(const Insn& insn, std::uint16_t code_bank, AState* st);
    AByte load(AWord address, std::uint16_t code_bank, const AState& st) const;
    void store(AWord address, AByte value, std::uint16_t code_bank, AState* st);
    // A transfer through HL: queues what the value leads to.
    void computed_jump(AWord hl, std::uint16_t code_bank, const AState& st);
    // Values pushed on this path that a jump or return leaves on the stack are
    // return addresses: queues those in ROM.
    void queue_pushed_returns(std::uint16_t code_bank, const AState& st);
    void scan_word_table(std::uint16_t base, std::uint16_t code_bank, const AState& st);
    // Queues the rows of a jump table of JP instructions at `table`.
    void push_jump_table(std::uint16_t bank, std::uint16_t table, const AState& st);
    bool plausible_code(std::uint16_t bank, std::uint16_t address) const;
    CallSummary simulate_call(std::uint16_t code_bank, std::uint16_t target, std::uint16_t ret, const AState& caller,
                              int depth, int* budget);
    // Roots from pointers stored in RAM that code jumps through; true when any
    // new code was queued.
    bool resolve_stored_pointers();
    std::vector<std::uint16_t> pointers_at(std::uint16_t address) const;
    // Code that runs from RAM at `address`, copied there from ROM: queues the
    // ROM code it transfers to.
    void scan_copied_code(std::uint16_t address);

    std::vector<std::uint8_t> image_;
    int bank_count_ = 0;
    MapperKind mapper_ = MapperKind::None;
    std::vector<Insn> insns_;
    std::vector<std::int32_t> insn_index_;    // per (bank, address) slot, -1 when none
    std::vector<std::int32_t> region_index_;  // per slot, -1 when none
    std::vector<Region> regions_;
    std::size_t insn_count_ = 0;
    std::size_t unresolved_ = 0;
    std::deque<Work> work_;
    std::map<std::uint16_t, Stored> stored_;
    std::map<std::uint16_t, std::optional<std::uint16_t>> indirect_vars_;  // RAM pointer jumped through, bank of the jump
    std::set<std::uint16_t> ram_targets_;  // RAM addresses that code transfers to
    std::vector<Copy> copies_;
};

// True for a bank-0 address that has a vector stub name (rst_00 ... int_joypad,
// gb_main for 0x0100).
const char* vector_stub_name(std::uint16_t address);

}  // namespace tr
