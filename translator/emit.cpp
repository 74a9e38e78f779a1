#include "translator/emit.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "translator/emit_code.h"

namespace tr {

namespace {

// Vector stubs for the vector addresses that are not the entry of their region:
// region index -> vector addresses.
using ExtraVectors = std::map<int, std::vector<std::uint16_t>>;

ExtraVectors extra_vector_stubs(const Analysis& an) {
    ExtraVectors extra;
    for (std::uint16_t v : {0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38, 0x40, 0x48, 0x50, 0x58, 0x60, 0x100}) {
        const int r = an.region_at(0, v);
        if (r >= 0 && an.regions()[static_cast<std::size_t>(r)].entry != v) extra[r].push_back(v);
    }
    return extra;
}

// The stub a page dispatcher calls for a translated (bank, address).
std::string dispatch_stub(const Analysis& an, std::uint16_t bank, std::uint16_t address) {
    if (bank == 0) {
        if (const char* v = vector_stub_name(address)) return v;
    }
    return region_stub_name(an.regions()[static_cast<std::size_t>(an.region_at(bank, address))]);
}

std::string hash_hex(const std::vector<std::uint8_t>& data) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (std::uint8_t b : data) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return format("%016llx", static_cast<unsigned long long>(h));
}

// ---- the files, one function per kind ------------------------------------------------

// The memory the fast bus helpers serve from the context's arrays while no OAM
// DMA runs: the work RAM banks and HRAM, with the array cell of an address.
struct FastArea {
    const char* test;
    const char* cell;
};
constexpr FastArea kFastAreas[] = {
    {"address >= 0xD000 && address < 0xE000", "ctx->wram[((ctx->wram_bank & 7u) << 12) | (address - 0xD000u)]"},
    {"address >= 0xC000 && address < 0xD000", "ctx->wram[address - 0xC000]"},
    {"address >= 0xFF80 && address < 0xFFFF", "ctx->hram[address - 0xFF80]"},
};

std::string support_header(const std::string& name) {
    std::string s;
    s += "// Support of the translated units of " + name + ". Every unit that includes this\n";
    s += "// gets private copies of the fast bus helpers (internal linkage); flag packing\n";
    s += "// and the timed bus read come from core/cpu_ops.h. Generated; do not edit.\n";
    s += "#pragma once\n\n";
    s += "#include \"core/bus.h\"\n#include \"core/clock.h\"\n#include \"core/context.h\"\n";
    s += "#include \"core/cpu_ops.h\"\n#include \"core/run.h\"\n#include \"core/switches.h\"\n\n";
    s += "// Leave translated code when the machine must yield or one step is done.\n";
    s += "#define GB_YIELD() do { if (ctx->stopped || ctx->single_step) return; } while (0)\n";
    s += "// A run of instructions whose accesses depend on no time: its head charges the\n";
    s += "// whole run's time at once when the clock has the room (`lean`), and its members\n";
    s += "// then skip their own ticks and yield tests; otherwise each ticks as usual.\n";
    s += "#define GB_RUN(cycles) (lean = ctx->single_step == 0 && gbrt_lean_charge(ctx, cycles))\n";
    s += "#define GB_RUN_TICK(cycles) do { if (!lean) gb_tick(ctx, cycles); } while (0)\n";
    s += "#define GB_RUN_YIELD() do { if (!lean && (ctx->stopped || ctx->single_step)) return; } while (0)\n\n";
    s += "namespace " + name + " {\n\n";
    s += "[[maybe_unused]] static inline u8 " + name + "_fast_read8(GBContext* ctx, u16 address) {\n";
    s += "    if (ctx->dma.active == 0) {\n";
    s += "        if (address < 0x8000) return gb_read8(ctx, address);\n";
    for (const FastArea& area : kFastAreas) s += std::string("        if (") + area.test + ") return " + area.cell + ";\n";
    s += "    }\n    return gb_read8(ctx, address);\n}\n\n";
    s += "[[maybe_unused]] static inline void " + name + "_fast_write8(GBContext* ctx, u16 address, u8 value) {\n";
    s += "    if (address >= 0x8000 && ctx->dma.active == 0) {\n";
    for (const FastArea& area : kFastAreas) {
        s += std::string("        if (") + area.test + ") { " + area.cell + " = value; return; }\n";
    }
    s += "    }\n    gb_write8(ctx, address, value);\n}\n\n";
    s += "}  // namespace " + name + "\n";
    return s;
}

std::string translation_header(const std::string& name) {
    return "// The translation " + name + ". Generated; do not edit.\n#pragma once\n\n#include \"exec/translation.h\"\n\n"
           "extern const GBTranslation " + name + "_translation;\n"
           "// Installs the translation and runs the program driver.\nint " + name + "_main(int argc, char** argv);\n";
}

// The translation table with the image built in.
std::string table_file(const Analysis& an, const std::string& name, const std::string& image_path) {
    std::string s = "// Translation table of " + name + ". Generated; do not edit.\n";
    s += "// Image digest " + hash_hex(an.image()) + format(", %zu bytes.\n", an.image().size());
    s += "#include \"" + name + "_translation.h\"\n\n";
    for (int p = 0; p < 0x80; ++p) s += format("void %s_dispatch_%02x(GBContext* ctx, u16 pc, u16 bank);\n", name.c_str(), p);
    s += "void " + name + "_dispatch_ff(GBContext* ctx, u16 pc, u16 bank);\n\n";
    const std::string sym = name + "_image_bytes";
    s += "__asm__(\".section .rodata\\n.balign 16\\n.type " + sym + ", @object\\n" + sym + ":\\n.incbin \\\"" +
         image_path + "\\\"\\n.size " + sym + format(", %zu\\n.previous\\n\");\n", an.image().size());
    s += "extern \"C\" const u8 " + sym + "[];\n\n";
    s += "extern const GBTranslation " + name + "_translation = {\n    \"" + name + "\",\n    {\n";
    for (int p = 0; p < 0x80; ++p) s += format("        %s_dispatch_%02x,\n", name.c_str(), p);
    s += "        " + name + "_dispatch_ff,\n    },\n    " + sym + format(",\n    %zu,\n};\n", an.image().size());
    return s;
}

std::string main_file(const std::string& name) {
    return "// Program entry of the translation " + name + ". Generated; do not edit.\n#include \"" + name +
           "_translation.h\"\n\nint " + name + "_main(int argc, char** argv) {\n    gbrt_set_translation(&" + name +
           "_translation);\n    return gb_program_main(argc, argv, &" + name + "_translation);\n}\n";
}

// One line of the HRAM routine: its code with the yield test closing it.
std::string hram_line(const std::string& code) {
    std::string s = "        " + code;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s + "\n";
}

// The cartridge's OAM-DMA routine, with the times of the SM83 table, and the HRAM
// page dispatcher.
std::string hram_file(const std::string& name) {
    const std::string ft = "        [[fallthrough]];\n";
    const unsigned load = gb_sm83_info(0x3E).cycles;     // LD A,n
    const GBOpcodeInfo& ldh = gb_sm83_info(0xE0);        // LDH (n),A
    const unsigned dec = gb_sm83_info(0x3D).cycles;      // DEC A
    const GBOpcodeInfo& jr = gb_sm83_info(0x20);         // JR NZ,e
    std::string s;
    s += "// The cartridge's OAM-DMA routine as the dispatch loop finds it in HRAM\n"
         "// (FF80-FF89: LD A,0xD0; LDH (0x46),A; LD A,0x28; DEC A; JR NZ,-3; RET),\n"
         "// and the HRAM page dispatcher. Generated; do not edit.\n";
    s += "#include \"" + name + "_unit_support.h\"\n#include \"exec/fallback.h\"\n\n";
    s += "namespace " + name + " {\n\nvoid func_ff80(GBContext* ctx) {\n    switch (ctx->pc) {\n";
    s += "    default:\n" + hram_line("ctx->a = 0xD0; " + emit_set_pc(0xFF82) + emit_tick(load) + emit_yield()) + ft;
    s += "    case 0xFF82:\n" +
         hram_line(emit_access(ldh.lead, "gb_write8(ctx, 0xFF46, ctx->a); ") + emit_set_pc(0xFF84) + emit_yield()) + ft;
    s += "    case 0xFF84:\n" + hram_line("ctx->a = 0x28; " + emit_set_pc(0xFF86) + emit_tick(load) + emit_yield()) + ft;
    s += "    case 0xFF86:\n    L_ff86:\n" +
         hram_line("ctx->a = gb_dec8(ctx, ctx->a); " + emit_set_pc(0xFF87) + emit_tick(dec) + emit_yield()) + ft;
    s += "    case 0xFF87:\n" +
         hram_line("if (!ctx->f_z) { " + emit_timed_jump(0xFF86, jr.cycles_taken) + "; " + emit_yield() + "goto L_ff86; }");
    s += hram_line(emit_timed_jump(0xFF89, jr.cycles) + "; " + emit_yield()) + ft;
    s += "    case 0xFF89:\n        return gbrt_timed_ret(ctx);\n    }\n}\n\n}  // namespace " + name + "\n\n";
    s += "void " + name + "_dispatch_ff(GBContext* ctx, u16 pc, u16 bank) {\n    switch (pc) {\n";
    s += "    case 0xFF80: case 0xFF82: case 0xFF84: case 0xFF86: case 0xFF87: case 0xFF89:\n";
    s += "        if (bank == 0) return " + name + "::func_ff80(ctx);\n";
    s += "        return gbrt_execute_dispatch_fallback(ctx, bank, pc, 2, 1);\n";
    s += "    default:\n        return gbrt_execute_dispatch_fallback(ctx, bank, pc, 1, 0);\n    }\n}\n";
    return s;
}

// The page dispatchers of pages [first, end), each a switch over pc that groups
// the page's addresses by what it does with them. Adds the (bank, address) pairs
// it makes reachable to `pairs`.
std::string dispatch_file(const Analysis& an, const std::string& name, int first, int end, std::size_t& pairs) {
    std::string body;
    std::set<std::string> used;
    for (int p = first; p < end; ++p) {
        std::map<std::string, std::vector<std::uint16_t>> actions;
        std::vector<std::string> order;
        for (int lo = 0; lo < 0x100; ++lo) {
            const std::uint16_t a = static_cast<std::uint16_t>(p << 8 | lo);
            const std::vector<std::uint16_t> banks = an.banks_at(a);
            if (banks.empty()) continue;
            pairs += banks.size();
            std::string act;
            if (banks.size() == 1) {
                const std::string stub = dispatch_stub(an, banks[0], a);
                used.insert(stub);
                act = format("        if (bank == %u) return %s::%s(ctx);\n", banks[0], name.c_str(), stub.c_str());
            } else {
                act = "        switch (bank) {\n";
                for (std::uint16_t b : banks) {
                    const std::string stub = dispatch_stub(an, b, a);
                    used.insert(stub);
                    act += format("        case %u: return %s::%s(ctx);\n", b, name.c_str(), stub.c_str());
                }
                act += "        default: break;\n        }\n";
            }
            act += format("        return gbrt_execute_dispatch_fallback(ctx, bank, pc, 2, %zu);\n", banks.size());
            auto it = actions.find(act);
            if (it == actions.end()) {
                order.push_back(act);
                actions[act].push_back(a);
            } else {
                it->second.push_back(a);
            }
        }
        body += format("void %s_dispatch_%02x(GBContext* ctx, u16 pc, u16 bank) {\n", name.c_str(), p);
        if (!order.empty()) {
            body += "    switch (pc) {\n";
            for (const std::string& act : order) {
                const auto& addrs = actions[act];
                for (std::size_t i = 0; i < addrs.size(); ++i) {
                    body += (i % 6 == 0) ? "    " : " ";
                    body += format("case 0x%04X:", addrs[i]);
                    if (i % 6 == 5 || i + 1 == addrs.size()) body += "\n";
                }
                body += act;
            }
            body += "    default:\n        break;\n    }\n";
        }
        body += "    return gbrt_execute_dispatch_fallback(ctx, bank, pc, 1, 0);\n}\n\n";
    }
    std::string s = format("// Page dispatchers %02x-%02x of ", first, end - 1) + name + ". Generated; do not edit.\n";
    s += "#include \"core/context.h\"\n#include \"exec/fallback.h\"\n\n";
    if (!used.empty()) {
        s += "namespace " + name + " {\n";
        for (const std::string& u : used) s += "void " + u + "(GBContext* ctx);\n";
        s += "}  // namespace " + name + "\n\n";
    }
    for (int p = first; p < end; ++p) s += format("void %s_dispatch_%02x(GBContext* ctx, u16 pc, u16 bank);\n", name.c_str(), p);
    s += "\n" + body;
    return s;
}

// One unit of region bodies with their entry stubs. Adds the stubs it defines to
// `stubs`.
std::string unit_file(const Analysis& an, const std::string& name, int unit, int units,
                      const std::vector<int>& unit_regions, const ExtraVectors& extra_vectors, std::size_t& stubs) {
    if (unit_regions.empty()) {
        return format("// Unit %d of %d of %s: no regions. Generated; do not edit.\n", unit, units, name.c_str());
    }
    const auto& regions = an.regions();
    UnitEmitter emitter(an, name, unit);
    std::string bodies, decls, defs;
    for (int r : unit_regions) {
        const Region& region = regions[static_cast<std::size_t>(r)];
        bodies += emitter.emit_region(r);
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
    std::string s = format("// Translated regions of %s, unit %d of %d. Generated; do not edit.\n", name.c_str(), unit, units);
    s += "#include \"" + name + "_unit_support.h\"\n\n";
    s += "namespace " + name + " {\n\n";
    // Every stub that a unit defines or calls is declared first, so bodies can call them.
    std::set<std::string> all = emitter.externs();
    for (int r : unit_regions) {
        all.insert(region_stub_name(regions[static_cast<std::size_t>(r)]));
        auto ev = extra_vectors.find(r);
        if (ev != extra_vectors.end()) {
            for (std::uint16_t v : ev->second) all.insert(vector_stub_name(v));
        }
    }
    for (const std::string& e : all) s += "void " + e + "(GBContext* ctx);\n";
    s += "\n" + decls + "\n" + bodies + defs + "\n}  // namespace " + name + "\n";
    return s;
}

// Every translated (bank, address) with its kind and stub.
std::string manifest_file(const Analysis& an, const std::string& name) {
    std::string s = "# Translated addresses of " + name + ": BANK:ADDRESS kind stub\n";
    for (const Region& region : an.regions()) {
        for (std::uint16_t a : region.addresses) {
            const char* kind = "instruction";
            if (region.bank == 0 && vector_stub_name(a)) {
                kind = "vector";
            } else if (a == region.entry) {
                kind = "entry";
            }
            s += format("%03X:%04X %s %s\n", region.bank, a, kind, dispatch_stub(an, region.bank, a).c_str());
        }
    }
    for (std::uint16_t a : {0xFF80, 0xFF82, 0xFF84, 0xFF86, 0xFF87, 0xFF89}) {
        s += format("000:%04X hram func_ff80\n", a);
    }
    return s;
}

std::string stats_file(const Analysis& an, const std::string& name, int units, const EmitStats& st) {
    return format("name=%s\nimage_bytes=%zu\ninstructions=%zu\nregions=%zu\nstubs=%zu\ntranslated_pairs=%zu\n"
                  "banks_with_code=%d\nunits=%d\nunits_used=%d\nsource_bytes=%zu\nunresolved_switchable_targets=%zu\n",
                  name.c_str(), an.image().size(), st.instructions, st.regions, st.stubs, st.translated_pairs,
                  st.banks_with_code, units, st.units_used, st.source_bytes, an.unresolved_switchable_targets());
}

bool is_source(const std::string& file) {
    return file.size() > 4 && (file.compare(file.size() - 4, 4, ".cpp") == 0 || file.compare(file.size() - 2, 2, ".h") == 0);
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
        return format("func_%04x", r.entry);
    }
    return format("func_%02x_%04x", r.bank, r.entry);
}

std::string region_body_name(const Region& r) {
    if (r.bank == 0) return format("body_%04x", r.entry);
    return format("body_%02x_%04x", r.bank, r.entry);
}

std::vector<std::string> generated_file_names(const std::string& name, int units, int dispatch_files) {
    std::vector<std::string> files;
    files.push_back(name + "_unit_support.h");
    files.push_back(name + "_translation.h");
    files.push_back(name + "_table.cpp");
    files.push_back(name + "_main.cpp");
    files.push_back(name + "_hram.cpp");
    for (int i = 0; i < dispatch_files; ++i) files.push_back(format("%s_dispatch_%d.cpp", name.c_str(), i));
    for (int i = 0; i < units; ++i) files.push_back(format("%s_unit_%03d.cpp", name.c_str(), i));
    files.push_back(name + "_manifest.txt");
    files.push_back(name + "_stats.txt");
    return files;
}

Emitted emit_translation(Analysis& an, const EmitOptions& options) {
    const std::string& name = options.name;
    const int units = std::max(1, options.units);
    auto& regions = an.regions();
    // Spread the regions, in (bank, entry) order, over as many units as the
    // amount of code needs; the other files stay empty.
    const int units_used = assign_units(regions, units, options.unit_instructions);
    const ExtraVectors extra_vectors = extra_vector_stubs(an);

    std::vector<GeneratedFile> files;
    files.push_back({name + "_unit_support.h", support_header(name)});
    files.push_back({name + "_translation.h", translation_header(name)});
    files.push_back({name + "_table.cpp", table_file(an, name, options.image_path)});
    files.push_back({name + "_main.cpp", main_file(name)});
    files.push_back({name + "_hram.cpp", hram_file(name)});

    std::size_t pairs = 6;  // the HRAM routine's entries
    const int per = 0x80 / options.dispatch_files;
    for (int f = 0; f < options.dispatch_files; ++f) {
        files.push_back({format("%s_dispatch_%d.cpp", name.c_str(), f), dispatch_file(an, name, f * per, (f + 1) * per, pairs)});
    }

    std::size_t stubs = 0;
    std::vector<std::vector<int>> unit_regions(static_cast<std::size_t>(units));
    for (std::size_t i = 0; i < regions.size(); ++i) unit_regions[static_cast<std::size_t>(regions[i].unit)].push_back(static_cast<int>(i));
    for (int u = 0; u < units; ++u) {
        files.push_back({format("%s_unit_%03d.cpp", name.c_str(), u),
                         unit_file(an, name, u, units, unit_regions[static_cast<std::size_t>(u)], extra_vectors, stubs)});
    }

    files.push_back({name + "_manifest.txt", manifest_file(an, name)});

    Emitted result;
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
        if (is_source(f.name)) st.source_bytes += f.text.size();
    }
    files.push_back({name + "_stats.txt", stats_file(an, name, units, st)});
    result.files = std::move(files);
    return result;
}

}  // namespace tr
