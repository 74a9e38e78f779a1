// The code of translated regions: every instruction of a region written through
// small helpers, one per piece of timed code (a tick, a timed access, a timed
// jump, the yield test) and one per instruction class of the SM83 table. A change
// to how translated code charges time is made in these helpers alone.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "translator/analysis.h"

namespace tr {

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- pieces of timed code --------------------------------------------------------

// One gb_tick call: "gb_tick(ctx, n); ".
std::string emit_tick(unsigned cycles);
// The same as the function's last act: "return gb_tick(ctx, n);".
std::string emit_tail_tick(unsigned cycles);
// pc = the next instruction's address.
std::string emit_set_pc(std::uint16_t pc);
// Leave translated code when the machine must yield or one step is done.
std::string emit_yield();
// A timed access on the last cycle of its machine cycle: `lead` cycles, the
// access statement(s), the last cycle.
std::string emit_access(unsigned lead, const std::string& access);
// The expression of a timed bus read (the read-modify-write forms and BIT b,(HL)).
std::string emit_bus_read(unsigned lead, const std::string& address);
// gbrt_timed_jump(ctx, target, cycles): cycles - 1, pc = target, 1.
std::string emit_timed_jump(std::uint16_t target, unsigned cycles);

// The code of the regions of one unit (one generated source file).
class UnitEmitter {
public:
    UnitEmitter(const Analysis& analysis, const std::string& name, int unit)
        : an_(analysis), name_(name), unit_(unit) {}

    // The body function of a region: a switch over pc with one commented block
    // per instruction.
    std::string emit_region(int index);
    // Entry stubs of other units that the emitted code calls.
    const std::set<std::string>& externs() const { return externs_; }

private:
    // Where control goes after an instruction or a transfer.
    enum class Continuation { InRegion, Direct, Dispatch };
    struct Target {
        Continuation how;
        int region;
    };

    // A store that may reach the mapper (an address below 0x8000) may switch the
    // bank under this region: the code then returns to the dispatch loop.
    enum class MapperExit { None, Always, WhenRomAddress };

    // A non-transfer instruction: its operations up to the point where pc is set,
    // and what follows.
    struct StraightCode {
        std::string ops;     // everything before `pc = Y`
        unsigned tick = 0;   // register-only: the cycles charged after `pc = Y`
        MapperExit exit = MapperExit::None;
        std::string store_address;  // run-time address tested against 0x8000
        std::string keep_address;   // statement that saves it before `ops` change it,
                                    // written only where the test is
    };

    // Runs: consecutive instructions, each falling into the next, whose accesses
    // (if any) are proved to reach ROM, work RAM or HRAM. The first one charges
    // the whole run's time at once when it stays short of the clock's deadline
    // (`lean`); the others then skip their ticks and yield tests.
    bool run_member(const Insn& insn) const;
    void plan_runs(const Region& region);
    std::string tick_code(unsigned cycles) const;
    std::string access_code(unsigned lead, const std::string& access) const;
    std::string yield_code() const;

    std::string call_of(int region);
    Target classify_fall(std::uint16_t y) const;
    Target classify_target(std::uint16_t t) const;
    std::string continue_at(std::uint16_t y);
    std::string take_transfer(std::uint16_t t, const std::string& timed, bool pushes = false);
    std::string skip_transfer(std::uint16_t y, unsigned cycles);
    std::string finish(const StraightCode& code, std::uint16_t y);
    std::string emit_insn(const Insn& insn);
    // The code of every instruction of the region, with the runs planned so far.
    void emit_region_code(const Region& region, std::vector<std::string>& code);
    std::string emit_transfer(const Insn& insn);

    // The instruction classes, by the timed form of the SM83 table.
    StraightCode straight_code(const Insn& insn) const;
    StraightCode register_code(const Insn& insn) const;  // Plain
    StraightCode read_code(const Insn& insn) const;      // Read
    StraightCode write_code(const Insn& insn) const;     // Write
    StraightCode modify_code(const Insn& insn) const;    // Modify
    StraightCode helper_code(const Insn& insn) const;    // HlStep, Pair16, Push, Pop, SpOffset

    // Plain loads and stores through the unit's fast bus helpers.
    std::string emit_read(unsigned lead, const std::string& target, const std::string& address) const;
    std::string emit_write(unsigned lead, const std::string& address, const std::string& value) const;
    std::string fast_read(const std::string& address) const;

    const Analysis& an_;
    const std::string& name_;
    int unit_;
    std::uint16_t bank_ = 0;
    int region_ = -1;
    std::optional<std::uint16_t> next_emitted_;
    std::set<std::uint16_t> labels_;
    std::vector<unsigned> run_cycles_;  // per instruction: the run's cycles at its head, else 0
    std::vector<bool> in_run_;          // per instruction: member of a run
    bool member_ = false;               // the instruction being emitted is a run member
    std::set<std::string> externs_;
};

}  // namespace tr
