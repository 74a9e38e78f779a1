// How the translated regions are spread over the region source files.
#pragma once

#include <cstddef>
#include <vector>

#include "translator/analysis.h"

namespace tr {

// Instructions a region file holds by default: a file of this size compiles in a
// few seconds.
constexpr std::size_t kUnitInstructions = 1000;

// Sets the unit of every region, in the regions' (bank, entry) order, so that
// the files fill with about `per_unit` instructions each: as many files as the
// amount of code needs, at most `max_units` (more code than that spreads evenly
// over all of them). Returns the number of files that hold regions (at least 1).
int assign_units(std::vector<Region>& regions, int max_units, std::size_t per_unit = kUnitInstructions);

}  // namespace tr
