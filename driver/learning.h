// Learning runs. With the environment variable CORVANE_LEARN_ROOTS naming a
// file, the program records every place where it left translated code and, at
// exit, writes them to that file as translation roots ("BBB:AAAA" lines) that the
// next translation of the image starts from. Roots already in the file are kept
// while the file was learned from the same image, so runs with different input
// add up.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"
#include "exec/coverage.h"

struct GBContext;

constexpr const char* GB_LEARN_ROOTS_VARIABLE = "CORVANE_LEARN_ROOTS";

// Starts recording when the variable is set and not empty, for the image the
// context runs (its digest goes into the file), and arranges for the file to be
// written at exit; a failed write ends the process with status 1. Returns false
// (after a message) when the file exists but cannot be read.
bool gb_learning_start_from_environment(const GBContext* ctx, const char* name);

// The digest of an image that marks which image a roots file was learned from.
u64 gb_learning_image_digest(const u8* image, u64 size);

// The text of a roots file: the sites of code in ROM as roots, sites in RAM as
// comments, the run's totals as a comment, and the roots of `previous` (the
// file's old text) when it was learned from the same image.
std::string gb_learning_roots_text(const char* name, u64 digest, u64 image_size,
                                   const std::vector<GBCoverageSite>& sites,
                                   const GBCoverageTotals& totals, const std::string& previous);
