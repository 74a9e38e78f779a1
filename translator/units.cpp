#include "translator/units.h"

#include <algorithm>

namespace tr {

int assign_units(std::vector<Region>& regions, int max_units, std::size_t per_unit) {
    std::size_t total = 0;
    for (const Region& r : regions) total += r.addresses.size();
    per_unit = std::max<std::size_t>(1, per_unit);
    const std::size_t wanted = (total + per_unit - 1) / per_unit;
    const int used = static_cast<int>(std::clamp<std::size_t>(wanted, 1, static_cast<std::size_t>(std::max(1, max_units))));
    // A region goes to the file its first instruction falls into when the
    // instructions are laid out evenly over the files in use.
    std::size_t before = 0;
    for (Region& r : regions) {
        const int u = total ? static_cast<int>(before * static_cast<std::size_t>(used) / total) : 0;
        r.unit = std::min(u, used - 1);
        before += r.addresses.size();
    }
    return used;
}

}  // namespace tr
