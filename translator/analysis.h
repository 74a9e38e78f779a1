// What the translator knows about a cartridge image: which (bank, address)
// pairs hold instructions it decoded, and how those are grouped into regions.
//
// Code lives in "bank contexts": bank 0 holds the fixed area 0000-3FFF, bank
// b >= 1 holds 4000-7FFF of ROM bank b. Decoding starts at the cartridge entry,
// the restart and interrupt vectors and any extra roots, follows fall-through and
// every static target, and tracks constant writes to the mapper's bank register
// so that calls and jumps into 4000-7FFF from fixed-bank code reach the bank that
// is switched in. It never decodes every byte offset.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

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
    // Constant register values along one decoded path (index: the operand
    // field's register code, 0 B ... 5 L, 7 A; 6 is unused).
    struct Tracked {
        std::optional<std::uint8_t> r[8];
        std::optional<std::uint16_t> bank;  // ROM bank believed mapped at 4000-7FFF
        std::optional<std::uint16_t> pair(int hi, int lo) const {
            if (!r[hi] || !r[lo]) return std::nullopt;
            return static_cast<std::uint16_t>(*r[hi] << 8 | *r[lo]);
        }
        void set_pair(int hi, int lo, std::optional<std::uint16_t> v) {
            if (v) {
                r[hi] = static_cast<std::uint8_t>(*v >> 8);
                r[lo] = static_cast<std::uint8_t>(*v);
            } else {
                r[hi].reset();
                r[lo].reset();
            }
        }
        void forget_registers() {
            for (auto& v : r) v.reset();
        }
    };
    // What a called helper does with the caller's registers: the roots it jumps
    // to (JP HL with a bank switched in) and the bank it leaves mapped.
    struct HelperEffect {
        std::vector<Root> roots;
        std::optional<std::uint16_t> bank_on_return;
    };
    struct Work {
        std::uint16_t bank;
        std::uint16_t address;
        Tracked state;
    };

    bool decode(std::uint16_t bank, std::uint16_t address, Insn* out) const;
    std::size_t slot(std::uint16_t bank, std::uint16_t address) const;
    void discover(const std::vector<Work>& roots);
    // Queues the rows of a jump table of JP instructions at `table`, reached from
    // code in `bank` with the tracked state `st`.
    void push_jump_table(std::uint16_t bank, std::uint16_t table, const Tracked& st, std::deque<Work>* work) const;
    void apply_effects(const Insn& insn, Tracked* state) const;
    bool is_bank_register(std::uint16_t address) const;
    HelperEffect simulate_helper(std::uint16_t address, Tracked state) const;
    std::optional<std::uint16_t> bank_after_write(std::uint16_t address, std::uint8_t value) const;
    void form_regions(std::uint32_t cap);

    std::vector<std::uint8_t> image_;
    int bank_count_ = 0;
    MapperKind mapper_ = MapperKind::None;
    std::vector<Insn> insns_;
    std::vector<std::int32_t> insn_index_;    // per (bank, address) slot, -1 when none
    std::vector<std::int32_t> region_index_;  // per slot, -1 when none
    std::vector<Region> regions_;
    std::size_t insn_count_ = 0;
    std::size_t unresolved_ = 0;
};

// True for a bank-0 address that has a vector stub name (rst_00 ... int_joypad,
// gb_main for 0x0100).
const char* vector_stub_name(std::uint16_t address);

}  // namespace tr
