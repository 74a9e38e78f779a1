// Writes the translated code of an analysed image: the per-unit support header,
// the region units, the page dispatchers, the HRAM routine, the translation
// table and the program entry, plus a manifest of every translated address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "translator/analysis.h"
#include "translator/units.h"

namespace tr {


struct EmitOptions {
    std::string name;        // translation name, a C identifier
    int units = 16;          // number of region source files (fixed, so the build knows them)
    std::size_t unit_instructions = kUnitInstructions;  // per region file; files past the code stay empty
    int dispatch_files = 8;  // page dispatchers are spread over this many files (1, 2, 4, ... 128)
    std::string image_path;  // absolute path embedded into the table file
};

struct GeneratedFile {
    std::string name;  // file name inside the output folder
    std::string text;
};

struct EmitStats {
    std::size_t instructions = 0;
    std::size_t regions = 0;
    std::size_t stubs = 0;
    std::size_t source_bytes = 0;
    std::size_t translated_pairs = 0;  // (bank, address) pairs reachable through the dispatchers
    int banks_with_code = 0;
    int units_used = 0;  // region files that hold regions
};

struct Emitted {
    std::vector<GeneratedFile> files;
    EmitStats stats;
};

// True when `name` is a valid C identifier.
bool is_c_identifier(const std::string& name);
// The translation name for an image file: its stem with every character that
// is not a letter, digit or underscore replaced by '_', and a leading '_' added
// when it would start with a digit.
std::string translation_name_for(const std::string& path);

// Names of every file emit_translation writes, in a fixed order.
std::vector<std::string> generated_file_names(const std::string& name, int units, int dispatch_files);

Emitted emit_translation(Analysis& analysis, const EmitOptions& options);

// Name of the stub of a region (func_0150, func_0a_487c, or a vector name).
std::string region_stub_name(const Region& region);
std::string region_body_name(const Region& region);

}  // namespace tr
