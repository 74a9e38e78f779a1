// Host-side helper of the built-in cartridge's build.
//
//   vorlix_tool art <bank> <out.c> <out.h> <file.art>...
//       Turns the tile pictures of the .art files into one C array of 2bpp tile data
//       for the given ROM bank, with an offset and a tile count for every picture.
//   vorlix_tool finish <in.gb> <linker.map> <out.gb>
//       Checks that no code area overflowed its 16 KiB bank, pads the image to 1 MiB
//       with 0xFF, writes the fixed header fields and both checksums.
//   vorlix_tool roots <linker.cdb> <out.roots>
//       Lists the start of every C function and statement from the linker's debug
//       records as BANK:ADDRESS lines, so that the translator also reaches code that
//       only function pointers and jump tables lead to.
//
// Every failure prints one line and leaves the output file untouched.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr size_t kImageSize = 1u << 20;   // 64 banks of 16 KiB
constexpr size_t kBankSize = 0x4000;
constexpr char kTitle[] = "VORLIX BRACKLE";

bool fail(const std::string& message) {
    std::fprintf(stderr, "vorlix_tool: %s\n", message.c_str());
    return false;
}

bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// Writes through a temporary file so that a failed run never leaves half a file.
bool write_file(const std::string& path, const std::string& data) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return fail("cannot write " + temp);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out.flush()) {
            std::remove(temp.c_str());
            return fail("cannot write " + temp);
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return fail("cannot replace " + path);
    }
    return true;
}

// ---------------------------------------------------------------- tile pictures

// A picture: "tiles <name> <width> <height> bg|sprite" followed by <height> rows of
// <width> pixels, '.' for colour 0 and '1'..'3' for the others. "bg" pictures are
// cut into 8x8 tiles row by row; "sprite" pictures into 8x16 object tiles column by
// column (top tile, then bottom tile), the order 8x16 objects use.
struct Picture {
    std::string name;
    int width = 0;
    int height = 0;
    bool sprite = false;
    std::vector<std::string> rows;
};

bool parse_art(const std::string& path, const std::string& text, std::vector<Picture>& out) {
    std::istringstream lines(text);
    std::string line;
    int line_no = 0;
    Picture* current = nullptr;
    auto where = [&]() { return path + ":" + std::to_string(line_no) + ": "; };
    while (std::getline(lines, line)) {
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("tiles ", 0) == 0) {
            if (current != nullptr && static_cast<int>(current->rows.size()) != current->height)
                return fail(where() + "picture " + current->name + " has too few rows");
            std::istringstream words(line.substr(6));
            Picture picture;
            std::string kind, extra;
            if (!(words >> picture.name >> picture.width >> picture.height >> kind) || (words >> extra))
                return fail(where() + "expected: tiles <name> <width> <height> bg|sprite");
            if (kind != "bg" && kind != "sprite") return fail(where() + "kind must be bg or sprite");
            picture.sprite = kind == "sprite";
            const int unit = picture.sprite ? 16 : 8;
            if (picture.width <= 0 || picture.width % 8 != 0 || picture.height <= 0 ||
                picture.height % unit != 0 || picture.width > 256 || picture.height > 256)
                return fail(where() + "size must be a multiple of 8 x " + std::to_string(unit));
            for (char c : picture.name) {
                if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
                    return fail(where() + "bad picture name " + picture.name);
            }
            for (const Picture& p : out) {
                if (p.name == picture.name) return fail(where() + "picture " + p.name + " defined twice");
            }
            out.push_back(picture);
            current = &out.back();
            continue;
        }
        if (current == nullptr) return fail(where() + "pixels before the first picture");
        if (static_cast<int>(current->rows.size()) == current->height)
            return fail(where() + "picture " + current->name + " has too many rows");
        if (static_cast<int>(line.size()) != current->width)
            return fail(where() + "row is " + std::to_string(line.size()) + " pixels wide, expected " +
                        std::to_string(current->width));
        for (char c : line) {
            if (c != '.' && (c < '1' || c > '3')) return fail(where() + "bad pixel '" + std::string(1, c) + "'");
        }
        current->rows.push_back(line);
    }
    if (current != nullptr && static_cast<int>(current->rows.size()) != current->height)
        return fail(path + ": picture " + current->name + " has too few rows");
    return true;
}

int pixel(const Picture& p, int x, int y) {
    const char c = p.rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
    return c == '.' ? 0 : c - '0';
}

// One 8x8 tile at pixel (x0, y0) as 16 bytes: low bit plane, then high bit plane per row.
void emit_tile(const Picture& p, int x0, int y0, std::vector<unsigned char>& data) {
    for (int y = 0; y < 8; ++y) {
        unsigned char lo = 0, hi = 0;
        for (int x = 0; x < 8; ++x) {
            const int v = pixel(p, x0 + x, y0 + y);
            lo = static_cast<unsigned char>(lo | ((v & 1) << (7 - x)));
            hi = static_cast<unsigned char>(hi | (((v >> 1) & 1) << (7 - x)));
        }
        data.push_back(lo);
        data.push_back(hi);
    }
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

int run_art(int argc, char** argv) {
    if (argc < 6) return fail("usage: art <bank> <out.c> <out.h> <file.art>..."), 1;
    char* end = nullptr;
    const long bank = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != 0 || bank < 1 || bank > 63) return fail("bad bank number"), 1;
    std::vector<Picture> pictures;
    for (int i = 5; i < argc; ++i) {
        std::string text;
        if (!read_file(argv[i], text) || !parse_art(argv[i], text, pictures)) return 1;
    }
    std::vector<unsigned char> data;
    std::ostringstream header;
    header << "// Generated by vorlix_tool from the .art pictures; do not edit.\n#pragma once\n\n"
           << "#define ART_BANK " << bank << "\n"
           << "extern const unsigned char art_tiles[];\n\n";
    for (const Picture& p : pictures) {
        const size_t offset = data.size();
        if (p.sprite) {
            for (int x = 0; x < p.width; x += 8)
                for (int y = 0; y < p.height; y += 8) emit_tile(p, x, y, data);
        } else {
            for (int y = 0; y < p.height; y += 8)
                for (int x = 0; x < p.width; x += 8) emit_tile(p, x, y, data);
        }
        const std::string name = upper(p.name);
        header << "#define ART_" << name << " (art_tiles + " << offset << "u)\n"
               << "#define ART_" << name << "_INDEX " << offset / 16 << "u\n"
               << "#define ART_" << name << "_TILES " << (data.size() - offset) / 16 << "u\n";
    }
    if (data.size() > kBankSize) return fail("tile data does not fit one bank"), 1;

    std::ostringstream source;
    source << "// Generated by vorlix_tool from the .art pictures; do not edit.\n"
           << "#pragma bank " << bank << "\n\n"
           << "// Every picture is a whole number of 16-byte tiles and this array is the\n"
           << "// first thing in its bank, so each picture starts on a 16-byte boundary\n"
           << "// (which the colour console's block copy requires).\n"
           << "const unsigned char art_tiles[" << data.size() << "] = {";
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % 16 == 0) source << "\n   ";
        char byte[8];
        std::snprintf(byte, sizeof byte, " 0x%02X,", data[i]);
        source << byte;
    }
    source << "\n};\n";
    if (!write_file(argv[3], source.str()) || !write_file(argv[4], header.str())) return 1;
    return 0;
}

// ---------------------------------------------------------------- image finishing

// Reads the "_CODE_n" and "_CODE" area sizes from the linker map and checks that every
// one ends inside its bank.
bool check_map(const std::string& path) {
    std::string text;
    if (!read_file(path, text)) return false;
    std::istringstream lines(text);
    std::string line;
    bool seen_code = false;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string area, base, size;
        if (!(words >> area >> base >> size)) continue;
        if (area.rfind("_CODE", 0) != 0 && area != "_HOME" && area != "_INITIALIZER" && area != "_GSINIT" &&
            area != "_GSFINAL")
            continue;
        char* end1 = nullptr;
        char* end2 = nullptr;
        const unsigned long start = std::strtoul(base.c_str(), &end1, 16);
        const unsigned long length = std::strtoul(size.c_str(), &end2, 16);
        if (*end1 != 0 || *end2 != 0 || base.size() != 8 || size.size() != 8) continue;
        if (area == "_CODE") seen_code = true;
        const unsigned long bank_start = start & ~0x3FFFul;
        if (length > 0 && start + length > bank_start + kBankSize)
            return fail(area + " does not fit its bank (ends at " + std::to_string(start + length) + ")");
    }
    if (!seen_code) return fail("no _CODE area in " + path);
    return true;
}

int run_finish(int argc, char** argv) {
    if (argc != 5) return fail("usage: finish <in.gb> <linker.map> <out.gb>"), 1;
    std::string image;
    if (!read_file(argv[2], image) || !check_map(argv[3])) return 1;
    if (image.size() < 0x150) return fail("image is shorter than its header"), 1;
    if (image.size() > kImageSize) return fail("image is larger than 1 MiB"), 1;
    image.resize(kImageSize, static_cast<char>(0xFF));

    auto byte = [&](size_t at) -> unsigned char& { return reinterpret_cast<unsigned char&>(image[at]); };
    // Title, then the fixed fields: CGB-compatible, no new licensee, no SGB functions,
    // MBC5 with rumble, RAM and battery, 1 MiB ROM, 8 KiB RAM, non-Japanese, version 0.
    for (size_t i = 0; i < 15; ++i) byte(0x134 + i) = i < sizeof kTitle - 1 ? static_cast<unsigned char>(kTitle[i]) : 0;
    byte(0x143) = 0x80;
    byte(0x144) = '0';
    byte(0x145) = '0';
    byte(0x146) = 0x00;
    byte(0x147) = 0x1E;
    byte(0x148) = 0x05;
    byte(0x149) = 0x02;
    byte(0x14A) = 0x01;
    byte(0x14B) = 0x33;
    byte(0x14C) = 0x00;

    // The header logo must be present (the linker leaves 0x104-0x133 to makebin).
    bool logo_blank = true;
    for (size_t i = 0x104; i < 0x134; ++i) logo_blank = logo_blank && (byte(i) == 0xFF || byte(i) == 0x00);
    if (logo_blank) return fail("header logo missing"), 1;

    unsigned char header_sum = 0;
    for (size_t i = 0x134; i <= 0x14C; ++i) header_sum = static_cast<unsigned char>(header_sum - byte(i) - 1);
    byte(0x14D) = header_sum;

    unsigned global = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        if (i != 0x14E && i != 0x14F) global += byte(i);
    }
    byte(0x14E) = static_cast<unsigned char>(global >> 8);
    byte(0x14F) = static_cast<unsigned char>(global);
    return write_file(argv[4], image) ? 0 : 1;
}

// ---------------------------------------------------------------- translation roots

// Code addresses of the debug records: "L:C$file$line$...:ADDR" for statements and
// "L:<scope>$name$...:ADDR" for the functions that "F:" records declare. ADDR is
// the linker's virtual address, bank n's code at n:4000.
int run_roots(int argc, char** argv) {
    if (argc != 4) return fail("usage: roots <linker.cdb> <out.roots>"), 1;
    std::string text;
    if (!read_file(argv[2], text)) return 1;
    std::set<std::string> functions;
    std::vector<std::pair<std::string, std::string>> locations;  // key, address
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("F:", 0) == 0) {
            functions.insert(line.substr(2, line.find('(') - 2));
        } else if (line.rfind("L:", 0) == 0) {
            const size_t colon = line.rfind(':');
            if (colon > 2) locations.emplace_back(line.substr(2, colon - 2), line.substr(colon + 1));
        }
    }
    std::map<unsigned long, std::string> roots;  // bank << 16 | address, what it is
    for (const auto& [key, address] : locations) {
        if (key.rfind("C$", 0) != 0 && functions.count(key) == 0) continue;
        char* end = nullptr;
        const unsigned long v = std::strtoul(address.c_str(), &end, 16);
        if (address.empty() || *end != 0) return fail("bad address in debug record " + key), 1;
        const unsigned long bank = v >> 16, low = v & 0xFFFF;
        if (bank == 0 ? low >= 0x4000 : (low < 0x4000 || low >= 0x8000 || bank >= kImageSize / kBankSize)) continue;
        roots.emplace(v, key);
    }
    if (roots.empty()) return fail(std::string("no code records in ") + argv[2]), 1;
    std::ostringstream out;
    out << "# Statement and function starts of the built-in cartridge (generated).\n";
    for (const auto& [v, key] : roots) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%03lX:%04lX", (v >> 16) & 0xFFF, v & 0xFFFF);
        out << buffer << "  # " << key << "\n";
    }
    return write_file(argv[3], out.str()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "art") return run_art(argc, argv);
    if (mode == "finish") return run_finish(argc, argv);
    if (mode == "roots") return run_roots(argc, argv);
    fail("usage: vorlix_tool art|finish|roots ...");
    return 1;
}
