/*
 * Turns a cartridge image into a table of decoded instructions and groups these into regions. The
 * constructor sizes two parallel tables with one slot per bank byte, seeds discovery with the
 * entry point, the vectors and the caller's extra roots, and forms regions only after discovery
 * has ended. Discovery fills the instruction table, region forming fills the other, and the
 * lookups reach both through the same slot formula. The mapper helpers tell discovery which bank a
 * write into the ROM area selects.
 */
#include "translator/analysis.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <sstream>

namespace tr {

// Cartridge types that differ only in extras such as RAM or a battery share a kind, since only the
// bank-select behaviour matters here. With Other, no write is treated as a bank switch.
MapperKind mapper_kind_of(std::uint8_t type) {
    switch (type) {
        case 0x00: case 0x08: case 0x09: return MapperKind::None;
        case 0x01: case 0x02: case 0x03: return MapperKind::Mbc1;
        case 0x05: case 0x06: return MapperKind::Mbc2;
        case 0x0F: case 0x10: case 0x11: case 0x12: case 0x13: return MapperKind::Mbc3;
        case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: return MapperKind::Mbc5;
        default: return MapperKind::Other;
    }
}

const char* vector_stub_name(std::uint16_t address) {
    switch (address) {
        case 0x0000: return "rst_00";
        case 0x0008: return "rst_08";
        case 0x0010: return "rst_10";
        case 0x0018: return "rst_18";
        case 0x0020: return "rst_20";
        case 0x0028: return "rst_28";
        case 0x0030: return "rst_30";
        case 0x0038: return "rst_38";
        case 0x0040: return "int_vblank";
        case 0x0048: return "int_lcd_stat";
        case 0x0050: return "int_timer";
        case 0x0058: return "int_serial";
        case 0x0060: return "int_joypad";
        case 0x0100: return "gb_main";
        default: return nullptr;
    }
}

namespace {

// Checking each digit first refuses signs, spaces and a 0x prefix, which strtoul would accept.
// Eight digits at most keep the value within 32 bits, so the conversion cannot overflow. A value
// above max is still written to *out, so callers must look at the result.
bool parse_hex(const std::string& text, unsigned long max, unsigned long* out) {
    if (text.empty() || text.size() > 8) return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    *out = std::strtoul(text.c_str(), nullptr, 16);
    return *out <= max;
}

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

// All or nothing: entries gather in a local list and are appended only after the last line parses,
// so a refused text leaves *roots as it was. Blank and comment lines still count towards the line
// number in the message.
bool parse_roots(const std::string& text, std::vector<Root>* roots, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::vector<Root> parsed;
    while (std::getline(in, line)) {
        ++number;
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
        // Only the first field counts, so lines copied from a fallback report
        // ("BBB:AAAA reason ...") can be used as they are.
        const std::size_t space = line.find_first_of(" \t,");
        const std::string field = space == std::string::npos ? line : line.substr(0, space);
        const std::size_t colon = field.find(':');
        unsigned long bank = 0, address = 0;
        bool ok;
        if (colon == std::string::npos) {
            // A bare address keeps bank 0, so the constructor uses it only when it lies below
            // 4000.
            ok = parse_hex(field, 0xFFFF, &address);
        } else {
            // For example, "01:4A00" gives bank 1 and address 4A00. A second colon lands in the
            // address part and fails the digit check.
            ok = parse_hex(field.substr(0, colon), 0xFFFF, &bank) &&
                 parse_hex(field.substr(colon + 1), 0xFFFF, &address);
        }
        if (!ok) {
            *error = "line " + std::to_string(number) + ": expected BANK:ADDRESS in hexadecimal, got \"" +
                     field + "\"";
            return false;
        }
        parsed.push_back({static_cast<std::uint16_t>(bank), static_cast<std::uint16_t>(address)});
    }
    roots->insert(roots->end(), parsed.begin(), parsed.end());
    return true;
}

Analysis::Analysis(std::vector<std::uint8_t> image, const AnalysisOptions& options)
    : image_(std::move(image)) {
    // Rounds up to whole banks: 8000 bytes (hexadecimal) give 2, and 8001 give 3. The last bank
    // may therefore reach past the image, which byte_at reports as no value.
    bank_count_ = static_cast<int>((image_.size() + 0x3FFF) / 0x4000);
    if (bank_count_ < 2) bank_count_ = 2;  // a 16 KiB image still has an (empty) bank 1
    mapper_ = image_.size() > 0x147 ? mapper_kind_of(image_[0x147]) : MapperKind::None;
    insn_index_.assign(static_cast<std::size_t>(bank_count_) * 0x4000, -1);
    region_index_.assign(insn_index_.size(), -1);

    std::vector<Work> roots;
    AState start;
    // Without a mapper nothing can switch banks, so bank 1 is certain. Otherwise the bank stays
    // unknown until a path writes one.
    if (mapper_ == MapperKind::None) start.bank = 1;
    roots.push_back({0, 0x0100, start});
    for (std::uint16_t v = 0; v <= 0x60; v = static_cast<std::uint16_t>(v + 8)) roots.push_back({0, v, start});
    for (const Root& r : options.extra_roots) {
        if (r.address >= 0x8000) continue;  // RAM has no translation
        // Addresses below 4000 are always in the fixed bank, so whatever bank the root names is
        // ignored.
        if (r.address < 0x4000) {
            roots.push_back({0, r.address, start});
        } else if (r.bank >= 1 && r.bank < bank_count_) {
            AState t;
            t.bank = r.bank;
            roots.push_back({r.bank, r.address, t});
        }
    }
    // Regions are built from the finished instruction table, so this order matters. A cap of 0 is
    // raised to 1, because regions would otherwise stay empty and no address would ever be
    // assigned.
    discover(std::move(roots));
    form_regions(std::max<std::uint32_t>(1, options.max_region_instructions));
}

// Bank 2, address 4123 gives 8000 + 0123 = 8123. The mask drops the area bits, so a wrong area or
// bank is not noticed here; callers check the range first.
std::size_t Analysis::slot(std::uint16_t bank, std::uint16_t address) const {
    return static_cast<std::size_t>(bank) * 0x4000 + (address & 0x3FFF);
}

std::optional<std::uint8_t> Analysis::byte_at(std::uint16_t bank, std::uint16_t address) const {
    const std::size_t offset = static_cast<std::size_t>(bank) * 0x4000 + (address & 0x3FFF);
    if (offset >= image_.size()) return std::nullopt;
    return image_[offset];
}

bool Analysis::decode(std::uint16_t bank, std::uint16_t address, Insn* out) const {
    // Bank 0 holds 0000-3FFF, every other bank 4000-7FFF; an instruction whose
    // bytes cross the end of its area (3FFF/4000 or 7FFF/8000) is not translated.
    const std::uint32_t area_end = bank == 0 ? 0x4000u : 0x8000u;
    const std::uint32_t area_start = bank == 0 ? 0x0000u : 0x4000u;
    if (address < area_start || address >= area_end) return false;
    const auto first = byte_at(bank, address);
    if (!first) return false;
    const OpInfo info = op_info(*first);
    if (info.flow == Flow::Trap) return false;
    // The end may touch the area's end but not pass it: at 3FFE a 2-byte instruction ends at 4000
    // and is accepted, a 3-byte one is refused.
    if (address + info.length > area_end) return false;
    out->address = address;
    out->length = info.length;
    out->flow = info.flow;
    out->bytes[0] = *first;
    out->bytes[1] = out->bytes[2] = 0;
    for (int i = 1; i < info.length; ++i) {
        const auto b = byte_at(bank, static_cast<std::uint16_t>(address + i));
        if (!b) return false;
        out->bytes[i] = *b;
    }
    return true;
}

// The pointer refers into a vector that grows during discovery, so it must not be kept across the
// decoding of further instructions.
const Insn* Analysis::insn_at(std::uint16_t bank, std::uint16_t address) const {
    if (bank >= bank_count_) return nullptr;
    if (bank == 0 ? address >= 0x4000 : (address < 0x4000 || address >= 0x8000)) return nullptr;
    const std::int32_t i = insn_index_[slot(bank, address)];
    return i < 0 ? nullptr : &insns_[static_cast<std::size_t>(i)];
}

int Analysis::region_at(std::uint16_t bank, std::uint16_t address) const {
    if (insn_at(bank, address) == nullptr) return -1;
    return region_index_[slot(bank, address)];
}

std::vector<std::uint16_t> Analysis::banks_at(std::uint16_t address) const {
    std::vector<std::uint16_t> banks;
    if (address < 0x4000) {
        if (insn_at(0, address)) banks.push_back(0);
    } else if (address < 0x8000) {
        for (int b = 1; b < bank_count_; ++b) {
            if (insn_at(static_cast<std::uint16_t>(b), address)) banks.push_back(static_cast<std::uint16_t>(b));
        }
    }
    return banks;
}

// Must accept the same addresses as bank_after_write: discovery asks here first, and forgets the
// bank when the written value is unknown. For Mbc2 address bit 8 decides, so 2100 selects a bank
// and 2000 does not.
bool Analysis::is_bank_register(std::uint16_t address) const {
    switch (mapper_) {
        case MapperKind::Mbc1: case MapperKind::Mbc3: return address >= 0x2000 && address < 0x4000;
        case MapperKind::Mbc2: return address < 0x4000 && (address & 0x0100) != 0;
        case MapperKind::Mbc5: return address >= 0x2000 && address < 0x3000;
        default: return false;
    }
}

// Zero is replaced by 1 after masking but before the wrap to the bank count. With Mbc1, 20 masks
// to 0 and selects bank 1. With 8 banks, 0A wraps to 2, while 08 wraps to 0 and gives no value.
std::optional<std::uint16_t> Analysis::bank_after_write(std::uint16_t address, std::uint8_t value) const {
    unsigned bank = 0;
    switch (mapper_) {
        case MapperKind::Mbc1:
            if (address < 0x2000 || address >= 0x4000) return std::nullopt;
            bank = value & 0x1F;
            if (bank == 0) bank = 1;
            break;
        case MapperKind::Mbc2:
            if (address >= 0x4000 || (address & 0x0100) == 0) return std::nullopt;
            bank = value & 0x0F;
            if (bank == 0) bank = 1;
            break;
        case MapperKind::Mbc3:
            if (address < 0x2000 || address >= 0x4000) return std::nullopt;
            bank = value & 0x7F;
            if (bank == 0) bank = 1;
            break;
        case MapperKind::Mbc5:
            if (address < 0x2000 || address >= 0x3000) return std::nullopt;
            bank = value;
            break;
        default:
            return std::nullopt;
    }
    bank %= static_cast<unsigned>(bank_count_);
    if (bank == 0) return std::nullopt;  // bank 0 in the switchable area is left to the fallback
    return static_cast<std::uint16_t>(bank);
}

void Analysis::form_regions(std::uint32_t cap) {
    // Regions partition the decoded addresses of each bank. A region grows from
    // the lowest unassigned address by following fall-through first and then the
    // static targets in the same bank, up to the size cap.
    for (int b = 0; b < bank_count_; ++b) {
        const std::uint16_t bank = static_cast<std::uint16_t>(b);
        const std::uint32_t lo = bank == 0 ? 0x0000 : 0x4000;
        const std::uint32_t hi = lo + 0x4000;
        for (std::uint32_t a = lo; a < hi; ++a) {
            const std::uint16_t addr = static_cast<std::uint16_t>(a);
            // Addresses are visited in ascending order, so a region's entry is also its lowest
            // address.
            if (!insn_at(bank, addr) || region_index_[slot(bank, addr)] >= 0) continue;
            const int index = static_cast<int>(regions_.size());
            Region region;
            region.bank = bank;
            region.entry = addr;
            std::deque<std::uint16_t> queue{addr};
            // Addresses still queued when the cap is reached stay unassigned and are picked up by
            // a later region. A straight run of 2000 instructions with a cap of 768 splits into
            // 768, 768 and 464.
            while (!queue.empty() && region.addresses.size() < cap) {
                const std::uint16_t x = queue.front();
                queue.pop_front();
                const Insn* insn = insn_at(bank, x);
                // An address can be queued more than once, or already belong to an earlier region;
                // this check keeps each in exactly one.
                if (!insn || region_index_[slot(bank, x)] >= 0) continue;
                region_index_[slot(bank, x)] = index;
                region.addresses.push_back(x);
                if (insn->has_static_target() && insn->flow != Flow::Rst) {
                    const std::uint16_t t = insn->target();
                    if (insn_at(bank, t)) queue.push_back(t);
                }
                switch (insn->flow) {
                    case Flow::Jp: case Flow::Jr: case Flow::Ret: case Flow::Reti: case Flow::JpHl:
                        break;
                    case Flow::Stop:
                        if (insn_at(bank, insn->next())) queue.push_back(insn->next());
                        break;
                    default:
                        // Going to the front keeps a straight run together before branch targets,
                        // which wait at the back, can use up the cap.
                        if (insn_at(bank, insn->next())) queue.push_front(insn->next());
                        break;
                }
            }
            // Addresses were collected in the order they were followed, but the region promises
            // them ascending.
            std::sort(region.addresses.begin(), region.addresses.end());
            regions_.push_back(std::move(region));
        }
    }
}

}  // namespace tr
