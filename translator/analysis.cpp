#include "translator/analysis.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <sstream>

namespace tr {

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
            ok = parse_hex(field, 0xFFFF, &address);
        } else {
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
    bank_count_ = static_cast<int>((image_.size() + 0x3FFF) / 0x4000);
    if (bank_count_ < 2) bank_count_ = 2;  // a 16 KiB image still has an (empty) bank 1
    mapper_ = image_.size() > 0x147 ? mapper_kind_of(image_[0x147]) : MapperKind::None;
    insn_index_.assign(static_cast<std::size_t>(bank_count_) * 0x4000, -1);
    region_index_.assign(insn_index_.size(), -1);

    std::vector<Work> roots;
    Tracked start;
    if (mapper_ == MapperKind::None) start.bank = 1;
    roots.push_back({0, 0x0100, start});
    for (std::uint16_t v = 0; v <= 0x60; v = static_cast<std::uint16_t>(v + 8)) roots.push_back({0, v, start});
    for (const Root& r : options.extra_roots) {
        if (r.address >= 0x8000) continue;  // RAM has no translation
        if (r.address < 0x4000) {
            roots.push_back({0, r.address, start});
        } else if (r.bank >= 1 && r.bank < bank_count_) {
            Tracked t;
            t.bank = r.bank;
            roots.push_back({r.bank, r.address, t});
        }
    }
    discover(roots);
    form_regions(std::max<std::uint32_t>(1, options.max_region_instructions));
}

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

bool Analysis::is_bank_register(std::uint16_t address) const {
    switch (mapper_) {
        case MapperKind::Mbc1: case MapperKind::Mbc3: return address >= 0x2000 && address < 0x4000;
        case MapperKind::Mbc2: return address < 0x4000 && (address & 0x0100) != 0;
        case MapperKind::Mbc5: return address >= 0x2000 && address < 0x3000;
        default: return false;
    }
}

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

namespace {

bool writes_a(const Insn& insn) {
    const std::uint8_t op = insn.bytes[0];
    if (op == 0xCB) {
        const std::uint8_t cb = insn.bytes[1];
        return (cb & 7) == 7 && (cb < 0x40 || cb >= 0x80);
    }
    switch (op) {
        case 0x0A: case 0x1A: case 0x2A: case 0x3A: case 0x3C: case 0x3D: case 0x07: case 0x0F:
        case 0x17: case 0x1F: case 0x27: case 0x2F: case 0xF0: case 0xF2: case 0xFA: case 0xF1:
        case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6:
            return true;
        default:
            return (op >= 0x78 && op <= 0x7E) || (op >= 0x80 && op <= 0xB7);
    }
}

}  // namespace

void Analysis::apply_effects(const Insn& insn, Tracked* st) const {
    enum { B = 0, C = 1, D = 2, E = 3, H = 4, L = 5, A = 7 };
    const std::uint8_t op = insn.bytes[0];
    // Stores whose address is known: a write to the bank register changes the
    // bank believed mapped at 4000-7FFF.
    std::optional<std::uint16_t> store_address;
    std::optional<std::uint8_t> store_value;
    switch (op) {
        case 0xEA: store_address = insn.imm16(); store_value = st->r[A]; break;
        case 0x77: case 0x22: case 0x32: store_address = st->pair(H, L); store_value = st->r[A]; break;
        case 0x36: store_address = st->pair(H, L); store_value = insn.bytes[1]; break;
        case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75:
            store_address = st->pair(H, L);
            store_value = st->r[op & 7];
            break;
        case 0x02: store_address = st->pair(B, C); store_value = st->r[A]; break;
        case 0x12: store_address = st->pair(D, E); store_value = st->r[A]; break;
        default: break;
    }
    if (store_address && is_bank_register(*store_address)) {
        st->bank = store_value ? bank_after_write(*store_address, *store_value) : std::nullopt;
    }

    // Register effects.
    if (op >= 0x40 && op < 0x80 && op != 0x76) {
        const int dst = (op >> 3) & 7, src = op & 7;
        if (dst != 6) {
            if (src == 6) st->r[dst].reset();
            else st->r[dst] = st->r[src];
        }
        return;
    }
    switch (op) {
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
            st->r[(op >> 3) & 7] = insn.bytes[1];
            return;
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C:
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {
            auto& v = st->r[(op >> 3) & 7];
            if (v) v = static_cast<std::uint8_t>(*v + ((op & 1) ? -1 : 1));
            return;
        }
        case 0x01: st->set_pair(B, C, insn.imm16()); return;
        case 0x11: st->set_pair(D, E, insn.imm16()); return;
        case 0x21: st->set_pair(H, L, insn.imm16()); return;
        case 0x03: case 0x13: case 0x23: case 0x0B: case 0x1B: case 0x2B: {
            const int hi = (op >> 4) * 2, lo = hi + 1;
            auto v = st->pair(hi, lo);
            if (v) v = static_cast<std::uint16_t>(*v + ((op & 8) ? -1 : 1));
            st->set_pair(hi, lo, v);
            return;
        }
        case 0x22: case 0x2A: case 0x32: case 0x3A: {
            auto v = st->pair(H, L);
            if (v) v = static_cast<std::uint16_t>(*v + ((op & 0x10) ? -1 : 1));
            st->set_pair(H, L, v);
            if (op & 0x08) st->r[A].reset();
            return;
        }
        case 0xAF: st->r[A] = 0; return;
        case 0xC1: st->set_pair(B, C, std::nullopt); return;
        case 0xD1: st->set_pair(D, E, std::nullopt); return;
        case 0xE1: case 0x09: case 0x19: case 0x29: case 0x39: case 0xF8: st->set_pair(H, L, std::nullopt); return;
        default: break;
    }
    if (op == 0xCB) {
        const std::uint8_t cb = insn.bytes[1];
        if ((cb & 7) != 6 && (cb < 0x40 || cb >= 0x80)) st->r[cb & 7].reset();
        return;
    }
    if (writes_a(insn)) st->r[A].reset();
    if (insn.flow == Flow::Call || insn.flow == Flow::CallCc || insn.flow == Flow::Rst) {
        // What the callee leaves behind is unknown; the bank is assumed kept.
        st->forget_registers();
    }
}

Analysis::HelperEffect Analysis::simulate_helper(std::uint16_t address, Tracked st) const {
    // Follows the helper's straight-line code for a few instructions with the
    // caller's constants, as far as its first return or jump through HL.
    HelperEffect effect;
    for (int steps = 0; steps < 24 && address < 0x4000; ++steps) {
        Insn insn;
        if (!decode(0, address, &insn)) return effect;
        switch (insn.flow) {
            case Flow::None:
                apply_effects(insn, &st);
                address = insn.next();
                continue;
            case Flow::Jp: case Flow::Jr:
                address = insn.target();
                continue;
            case Flow::Call: {
                // A call of a lone JP HL is a call through HL.
                Insn callee;
                if (insn.target() < 0x4000 && decode(0, insn.target(), &callee) && callee.flow == Flow::JpHl) {
                    insn = callee;
                    break;
                }
                return effect;
            }
            case Flow::Ret:
                effect.bank_on_return = st.bank;
                return effect;
            case Flow::JpHl:
                break;
            default:
                return effect;
        }
        // Jump (or call) through HL.
        const auto hl = st.pair(4, 5);
        if (hl) {
            if (*hl < 0x4000) {
                effect.roots.push_back({0, *hl});
            } else if (*hl < 0x8000 && st.bank && *st.bank >= 1) {
                effect.roots.push_back({*st.bank, *hl});
            }
        }
        return effect;
    }
    return effect;
}

void Analysis::push_jump_table(std::uint16_t bank, std::uint16_t table, const Tracked& st,
                               std::deque<Work>* work) const {
    std::uint16_t table_bank = 0;
    if (table >= 0x8000) return;  // a table in RAM can change
    if (table >= 0x4000) {
        if (bank != 0) {
            table_bank = bank;
        } else if (st.bank && *st.bank >= 1) {
            table_bank = *st.bank;
        } else {
            return;
        }
    }
    const std::uint32_t end = table < 0x4000 ? 0x4000u : 0x8000u;
    for (std::uint32_t a = table; a + 3 <= end && a < table + 3u * 256u; a += 3) {
        const auto op = byte_at(table_bank, static_cast<std::uint16_t>(a));
        if (!op || *op != 0xC3) break;
        Tracked t = st;
        t.forget_registers();
        if (table_bank != 0) t.bank = table_bank;
        work->push_back({table_bank, static_cast<std::uint16_t>(a), t});
    }
}

void Analysis::discover(const std::vector<Work>& roots) {
    std::deque<Work> work(roots.begin(), roots.end());
    while (!work.empty()) {
        Work w = work.front();
        work.pop_front();
        std::uint16_t bank = w.bank;
        std::uint16_t address = w.address;
        Tracked st = w.state;
        // The last opcodes and immediates of this straight run, newest last, for the
        // jump-table rule below.
        std::uint8_t recent_op[5] = {0, 0, 0, 0, 0};
        std::uint16_t recent_imm[5] = {0, 0, 0, 0, 0};
        for (;;) {
            if (bank >= bank_count_) break;
            if (bank == 0 ? address >= 0x4000 : (address < 0x4000 || address >= 0x8000)) break;
            const std::size_t s = slot(bank, address);
            if (insn_index_[s] >= 0) break;
            Insn insn;
            if (!decode(bank, address, &insn)) break;
            insn_index_[s] = static_cast<std::int32_t>(insns_.size());
            insns_.push_back(insn);
            ++insn_count_;

            // The bank that the code believes mapped at 4000-7FFF before this
            // instruction's own effects; switchable code runs in its own bank.
            const std::optional<std::uint16_t> mapped_before = st.bank;
            const Tracked before = st;
            apply_effects(insn, &st);
            // A called helper may switch banks (and keep them on return) or jump
            // through HL into a bank it switched in: follow it with the caller's
            // constants.
            if ((insn.flow == Flow::Call || insn.flow == Flow::CallCc) && insn.target() < 0x4000) {
                const HelperEffect effect = simulate_helper(insn.target(), before);
                if (effect.bank_on_return) st.bank = effect.bank_on_return;
                for (const Root& r : effect.roots) {
                    Tracked t;
                    t.bank = r.bank == 0 ? before.bank : std::optional<std::uint16_t>(r.bank);
                    work.push_back({r.bank, r.address, t});
                }
            }

            for (int i = 0; i < 4; ++i) {
                recent_op[i] = recent_op[i + 1];
                recent_imm[i] = recent_imm[i + 1];
            }
            recent_op[4] = insn.bytes[0];
            recent_imm[4] = insn.imm16();
            // A jump table: LD HL,table; ADD HL,rr three times; JP HL, into a row of
            // 3-byte JP instructions. Every row that holds a JP is code the jump can
            // reach (the dispatch checks the bank when it gets there).
            if (insn.flow == Flow::JpHl && recent_op[0] == 0x21 && (recent_op[1] == 0x09 || recent_op[1] == 0x19) &&
                recent_op[2] == recent_op[1] && recent_op[3] == recent_op[1]) {
                push_jump_table(bank, recent_imm[0], st, &work);
            }

            if (insn.has_static_target()) {
                const std::uint16_t t = insn.target();
                Tracked ts = st;
                if (t < 0x4000) {
                    work.push_back({0, t, ts});
                } else if (t < 0x8000) {
                    const std::optional<std::uint16_t> tb = bank != 0 ? std::optional<std::uint16_t>(mapped_before.value_or(bank)) : mapped_before;
                    if (tb && *tb >= 1) {
                        ts.bank = *tb;
                        work.push_back({*tb, t, ts});
                    } else if (bank == 0) {
                        ++unresolved_;
                    }
                }
            }

            bool continues = true;
            std::uint16_t next = insn.next();
            switch (insn.flow) {
                case Flow::Jp: case Flow::Jr: case Flow::Ret: case Flow::Reti: case Flow::JpHl: case Flow::Trap:
                    continues = false;
                    break;
                default:
                    break;  // CALL, RST, HALT and STOP: the following address is decoded too
            }
            if (!continues) break;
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
            if (!insn_at(bank, addr) || region_index_[slot(bank, addr)] >= 0) continue;
            const int index = static_cast<int>(regions_.size());
            Region region;
            region.bank = bank;
            region.entry = addr;
            std::deque<std::uint16_t> queue{addr};
            while (!queue.empty() && region.addresses.size() < cap) {
                const std::uint16_t x = queue.front();
                queue.pop_front();
                const Insn* insn = insn_at(bank, x);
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
                        if (insn_at(bank, insn->next())) queue.push_front(insn->next());
                        break;
                }
            }
            std::sort(region.addresses.begin(), region.addresses.end());
            regions_.push_back(std::move(region));
        }
    }
}

}  // namespace tr
