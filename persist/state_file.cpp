// The binary save-state file: capture and restore of the core block, the checks a
// file must pass before anything in the machine changes, and the staged write.
#include "persist/state_file.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "audio/apu.h"
#include "core/clock.h"
#include "core/context.h"
#include "persist/file_read.h"
#include "persist/staged_write.h"
#include "ppu/ppu.h"

// Turns a running machine into one flat byte image and back again. Saving fills a header and a
// core block from the context, appends the memory blocks and the picture and sound records, and
// hands the image to the staged writer. Loading reads the same sequence into buffers of its own,
// compares the header with the live machine, checks the values, and only then copies into the
// context, so a file that fails a check changes nothing. Capture and restore expand one shared
// field list. The fault number below is handed to a single write and reset to 0 before it.
int gbrt_state_write_test_fault = 0;

namespace {

// The picture record is the raw bytes of the struct, so a build whose struct has another size
// refuses the file. Two swapped fields of equal size would not show here; only the version number
// can tell those apart.
constexpr u32 kPpuStateSize = sizeof(GBPpu);
// 16 KiB, the unit in which check_core counts the banks of the ROM: a 1 MiB image has 64.
constexpr u64 kRomBankSize = 0x4000;

// The configuration is stored as a plain struct copy inside the core block, so a change of its
// size would change the file layout. The build stops here instead.
static_assert(sizeof(GBConfig) == 256);
// Hotspots are copied field by field between these two types. A field added to just one of them
// usually changes its size and stops the build, a sign that GB_HOTSPOT_FIELDS has to follow.
static_assert(sizeof(GBInterpreterHotspot) == sizeof(GBCoreHotspot));

// Zero stands for a context without a sound unit. The value goes into the header when saving and
// is compared when loading, so a state with a sound record does not load into a context without
// the unit.
u32 apu_state_size(const GBContext* ctx) {
    return ctx->apu != nullptr ? static_cast<u32>(gb_audio_state_size()) : 0;
}

// Zero without a picture unit: the image then has no such block, and on loading its buffer stays
// empty, which is the sign check_state goes by.
u32 ppu_state_size(const GBContext* ctx) { return ctx->ppu != nullptr ? kPpuStateSize : 0; }

// Entry guard shared by saving, loading and image building. External RAM, picture unit and sound
// unit are not required here, since a cartridge or context may lack them. The path is only tested
// for being present and not empty, so callers without a file pass any short name.
bool saveable(const GBContext* ctx, const char* path) {
    return ctx != nullptr && path != nullptr && path[0] != '\0' && ctx->rom != nullptr && ctx->rom_size != 0 &&
           ctx->wram != nullptr && ctx->vram != nullptr && ctx->oam != nullptr && ctx->hram != nullptr &&
           ctx->io != nullptr;
}

// Starts from a zeroed header and records the size of each block that follows, so the loader can
// compare the layout with its own before it reads a single block.
GBSaveStateHeader make_header(const GBContext* ctx) {
    GBSaveStateHeader header{};
    header.magic = GB_STATE_MAGIC;
    header.version = GB_STATE_VERSION;
    // Hashes the whole image on each save, and load_from does so again, so a state is tied to the
    // ROM's contents and not just its size.
    header.rom_hash = gbrt_state_rom_hash(ctx->rom, ctx->rom_size);
    header.rom_size = static_cast<u32>(ctx->rom_size);
    header.eram_size = static_cast<u32>(ctx->eram_size);
    header.wram_size = GB_WRAM_SIZE;
    header.vram_size = GB_VRAM_SIZE;
    header.oam_size = GB_OAM_SIZE;
    header.hram_size = GB_HRAM_SIZE;
    header.io_size = GB_IO_SIZE;
    header.ppu_state_size = ppu_state_size(ctx);
    header.apu_state_size = apu_state_size(ctx);
    return header;
}

// ---- reading -------------------------------------------------------------

// A state file's bytes, read in order.
class MemorySource {
public:
    // A null pointer counts as zero bytes whatever size is given, so reads from it return 0.
    MemorySource(const u8* data, size_t size) : data_(data), left_(data != nullptr ? size : 0) {}
    // Bytes read, fewer at the end of the data.
    size_t read(void* out, size_t n) {
        // Clamped to what is left, so a short source gives a short count and never an overrun:
        // with 10 bytes left, a request for 16 copies 10 and returns 10.
        const size_t take = n < left_ ? n : left_;
        // memcpy must not be given a null pointer even for zero bytes, which an empty block or an
        // empty source could pass.
        if (take != 0) std::memcpy(out, data_, take);
        data_ += take;
        left_ -= take;
        return take;
    }

private:
    // Borrowed, not owned: the caller's buffer has to outlive the reader. The pointer moves
    // forward by the same amount as the remaining count falls.
    const u8* data_;
    size_t left_;
};

// Every block after the core block, read into buffers of their own.
struct StateBlocks {
    // An empty ppu or apu vector means the machine has no such unit; the checks rely on that and
    // not on a separate flag.
    std::vector<u8> eram, wram, vram, oam, hram, io, ppu, apu;
};

// Sizes the buffer first and returns false if the source ends before filling it. A size of 0
// succeeds and leaves the block empty. The resize can throw bad_alloc, which load_from catches.
bool read_block(MemorySource& source, std::vector<u8>& block, size_t size) {
    block.resize(size);
    return source.read(block.data(), size) == size;
}

// ---- checks ----------------------------------------------------------------

// Appends the first broken rule's text; later rules are not looked at.
class Checker {
public:
    // Both ends are inclusive. The test for an earlier reason comes first, so the first failure is
    // the one reported and later calls do nothing.
    void range(const char* what, u64 value, u64 low, u64 high) {
        if (!reason_.empty() || (value >= low && value <= high)) return;
        reason_ = std::string(what) + " " + std::to_string(value) + " outside " + std::to_string(low) + ".." +
                  std::to_string(high);
    }
    // Exactly 0 or 1 is demanded because a byte of 2 would count as set in a plain truth test yet
    // differ from 1 in a comparison.
    void flag(const char* what, u64 value) { range(what, value, 0, 1); }
    // A range holding a single value, so the message for a type 3 where 1 is expected ends in "3
    // outside 1..1".
    void same(const char* what, u64 value, u64 expected) { range(what, value, expected, expected); }
    // Two records of one value, or a mode and its counter, that must agree.
    void pair(const char* what, u64 value, const char* other, u64 other_value) {
        if (!reason_.empty() || value == other_value) return;
        reason_ = std::string(what) + " " + std::to_string(value) + " disagrees with " + other + " " +
                  std::to_string(other_value);
    }
    void copy(const char* what, u64 value, u64 io_copy) { pair(what, value, "its I/O copy", io_copy); }
    // The text is the whole message, as there is no single value to print. The condition is
    // computed by the caller even when an earlier rule has failed, so it has to be written to
    // stand on its own against bad values.
    void rule(const char* what, bool holds) {
        if (reason_.empty() && !holds) reason_ = what;
    }
    // Empty means that no rule has been broken; check_state passes that meaning on to its caller.
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// Judges the core block by itself, using the context only for what the inserted cartridge fixes:
// its mapper type, its wiring and its ROM size. No line returns early, so each one must cope with
// values that an earlier line has refused.
void check_core(Checker& c, const GBContext* ctx, const GBCoreState& s) {
    c.flag("model", s.config.model);
    c.flag("compatibility mode", s.config.cgb_compatibility_mode);
    c.rule("compatibility mode set on the monochrome model", s.config.model == 1 || s.config.cgb_compatibility_mode == 0);
    // The search stays within the array. The next rule repeats it so that the id reaches
    // gb_save_id_is_clean, which gets no length, only when a terminator exists; without one, this
    // rule has already supplied the reason.
    c.rule("save id without its terminating zero", std::memchr(s.save_id, 0, sizeof(s.save_id)) != nullptr);
    // The id names the files the run writes: only one the program makes itself.
    c.rule("save id with a folder separator, \"..\" or an unprintable byte",
           std::memchr(s.save_id, 0, sizeof(s.save_id)) == nullptr || gb_save_id_is_clean(s.save_id));
    const u8 flags[] = {s.f_z, s.f_n, s.f_h, s.f_c};
    for (u8 v : flags) c.flag("flag byte", v);
    const u8 execution[] = {s.ime, s.ime_pending, s.halted, s.stopped, s.stop_mode_active,
                            s.halt_bug, s.single_step, s.cgb_double_speed, s.cgb_system_cycle_remainder};
    for (u8 v : execution) c.flag("execution byte", v);
    c.flag("interrupts just enabled", s.ei_just_enabled);
    // EI works by setting IME, so the two cannot disagree. Restoring turns this byte into a
    // remembered enable at the current cycle.
    c.rule("interrupts just enabled while IME is clear", s.ei_just_enabled == 0 || s.ime == 1);

    // Starts at 1 because a select of 0 means bank 1 on the hardware; check_copies applies the
    // same mapping to SVBK.
    c.range("WRAM bank", s.wram_bank, 1, 7);
    c.range("VRAM bank", s.vram_bank, 0, 1);
    // Restoring writes this value over the context's own, so it has to equal what the loaded
    // cartridge already set up.
    c.same("cartridge type", s.mbc_type, ctx->mbc_type);
    c.same("multicart wiring", s.mbc1_multicart, ctx->mbc1_multicart);
    // What the mappers can select: RAM banks 0-15, upper ROM bits 0-3, a ROM bank
    // within the image (or the small values the simple mappers keep).
    c.range("external RAM bank", s.ram_bank, 0, 15);
    c.range("upper ROM bank bits", s.rom_bank_upper, 0, 3);
    const u64 banks = ctx->rom_size / kRomBankSize;
    // An image of up to 32 banks allows 0..31, a larger one goes up to its last bank. A 64 KiB
    // image has 4 banks and still allows 31; a 2 MiB image has 128 and allows 127.
    c.range("ROM bank", s.rom_bank, 0, banks > 0x20 ? banks - 1 : 0x1F);
    c.flag("RAM enable", s.ram_enabled);
    c.flag("mapper mode", s.mbc_mode);
    c.flag("clock register mode", s.rtc_mode);
    // MBC3 cartridges number their clock registers 08 to 0C, for seconds, minutes, hours and the
    // two day bytes. Zero passes as well.
    c.rule("clock register outside 08..0C", s.rtc_reg == 0 || (s.rtc_reg >= 0x08 && s.rtc_reg <= 0x0C));

    c.flag("OAM DMA active", s.dma_active);
    c.flag("OAM DMA pending", s.dma_pending);
    // 160 itself is allowed, as the count of bytes once the last one is copied. At four cycles a
    // byte, the whole transfer takes the 640 cycles that bound the next line.
    c.range("OAM DMA progress", s.dma_progress, 0, 160);
    c.range("OAM DMA cycles left", s.dma_cycles_remaining, 0, 640);
    c.range("OAM DMA start delay", s.dma_start_delay, 0, 8);
    c.flag("HDMA active", s.hdma_active);
    c.flag("HDMA HBlank mode", s.hdma_hblank_mode);
    // 128 blocks of 16 bytes are the 2048 bytes that the seven-bit length field of the hardware
    // can ask for at most.
    c.range("HDMA blocks left", s.hdma_blocks_remaining, 0, 128);
    c.rule("HDMA source not on a 16-byte boundary", (s.hdma_source & 0x0F) == 0);
    // Accepts 0xA000, the address just past VRAM, because a destination that has moved on after
    // the last block of VRAM ends up there. Zero is accepted too.
    c.rule("HDMA destination outside VRAM",
           s.hdma_dest == 0 || (s.hdma_dest >= 0x8000 && s.hdma_dest <= 0xA000 && (s.hdma_dest & 0x0F) == 0));
    c.flag("queued stall guard", s.deferred_ticks_running);
    c.flag("serial transfer", s.serial_active);
    c.flag("serial clock speed", s.serial_fast_clock);
    // Eight bits at 512 cycles each, the normal serial rate of 8192 Hz against a clock of 4194304
    // Hz, make 4096.
    c.range("serial cycles left", s.serial_cycles_remaining, 0, 4096);
    c.flag("clock latch state", s.rtc_latch_state);
    c.flag("clock running", s.rtc_active);
    // Whatever its name suggests, the field is bounded as a count of cycles within one second, so
    // a full second can never be waiting in it.
    c.range("clock cycle remainder", s.rtc_last_time, 0, GB_RTC_CYCLES_PER_SECOND - 1);
    // A good record is captured with the picture unit caught up; one far behind
    // (or "ahead", which wraps) would make it catch up for billions of dots.
    c.range("picture unit lag", static_cast<u32>(s.cycles - s.last_sync_cycles), 0, GB_FRAME_CYCLES);
    c.flag("frame done", s.frame_done);
    c.flag("LCD off", s.lcd_off);
}

// Bounds the fields of the picture record mostly one at a time. How they fit together is left to
// check_picture_modes, which check_copies calls later.
void check_picture(Checker& c, const GBPpu& p) {
    c.range("picture mode", p.mode, 0, 3);
    c.range("picture STAT mode", p.stat_mode, 0, 3);
    c.range("picture interrupt mode", p.irq_mode, 0, 3);
    c.range("picture LY", p.ly, 0, 153);
    c.range("picture line", p.line, 0, 153);
    c.rule("picture drawing outside the visible lines", p.mode != 3 || (p.ly < 144 && p.line < 144));
    c.range("picture dot count", p.mode_cycles, 0, 456);
    c.range("picture drawing dots", p.draw_dots, 0, 456);
    c.range("picture HBlank dots", p.hblank_dots, 0, 456);
    // The upper end is the width itself and not the last column, since the position stands one
    // past the final pixel when a line is complete.
    c.range("picture pixel", p.pixel_x, 0, GB_LCD_WIDTH);
    c.range("picture start-up phase", p.lcd_startup_phase, 0, 3);
    c.range("picture object count", p.sprite_count, 0, 10);
    // The second loop condition keeps the index inside the ten entries when sprite_count is itself
    // out of range, because a failed range call only records its reason and execution goes on.
    // 0..39 covers the 40 objects in OAM.
    for (u32 i = 0; i < p.sprite_count && i < 10; ++i) c.range("picture object index", p.sprite_index[i], 0, 39);
    c.flag("picture frame ready", p.frame_ready);
    c.flag("picture object priority mode", p.opri);
    c.flag("picture STAT line", p.stat_irq_state);
}

// Signed fields are cast to u32 so that one upper bound covers both ends: a volume of -1 becomes
// 4294967295 and fails 0..15. Several channels share a label, so the message gives the kind of
// value but not the channel.
void check_sound(Checker& c, const GBAudio& a) {
    // Positions, steps and volumes index tables or are four-bit values; the timers
    // stay below their channel's longest period and the sample clock below a second.
    c.range("sound wave position", static_cast<u32>(a.ch3_position), 0, 31);
    c.range("sound duty step", a.ch1_duty_step, 0, 7);
    c.range("sound duty step", a.ch2_duty_step, 0, 7);
    c.range("sound frame sequencer step", a.frame_sequencer_step, 0, 7);
    c.range("sound volume", static_cast<u32>(a.ch1_volume), 0, 15);
    c.range("sound volume", static_cast<u32>(a.ch2_volume), 0, 15);
    c.range("sound volume", static_cast<u32>(a.ch4_volume), 0, 15);
    // Reaches 8 although the register field has three bits, because the hardware treats a period
    // of 0 as 8 when it reloads the timer.
    c.range("sound envelope timer", static_cast<u32>(a.ch1_envelope_timer), 0, 8);
    c.range("sound envelope timer", static_cast<u32>(a.ch2_envelope_timer), 0, 8);
    c.range("sound envelope timer", static_cast<u32>(a.ch4_envelope_timer), 0, 8);
    c.range("sound sweep timer", static_cast<u32>(a.ch1_sweep_timer), 0, 8);
    c.range("sound length", static_cast<u32>(a.ch1_length), 0, 64);
    c.range("sound length", static_cast<u32>(a.ch2_length), 0, 64);
    // The wave channel has an eight-bit length and so counts from 256, while the other three have
    // six bits and count from 64.
    c.range("sound length", static_cast<u32>(a.ch3_length), 0, 256);
    c.range("sound length", static_cast<u32>(a.ch4_length), 0, 64);
    // The noise shift register is 15 bits wide.
    c.range("sound noise register", a.ch4_lfsr, 0, 0x7FFF);
    // The longest pulse period is 2048 steps of 4 cycles, 8192 in all, so the most a timer may
    // hold is 8191. The wave channel steps twice as fast, which gives 4095 below.
    c.range("sound pulse timer", a.ch1_period_timer, 0, 2048 * 4 - 1);
    c.range("sound pulse timer", a.ch2_period_timer, 0, 2048 * 4 - 1);
    c.range("sound wave timer", a.ch3_period_timer, 0, 2048 * 2 - 1);
    // The largest divisor, 112, shifted by the largest four-bit amount, 15, gives 3670016 cycles;
    // the bound is one less.
    c.range("sound noise timer", a.ch4_timer, 0, (112u << 15) - 1);
    // One less than 4194304, the number of clock cycles in a second.
    c.range("sound sample clock", a.sample_accumulator, 0, 0x3FFFFF);
}

// The picture unit's modes against its dot counter, its line and STAT.
void check_picture_modes(Checker& c, const GBPpu& p) {
    // The low two bits of STAT are where a program reads the mode, so they must repeat stat_mode.
    // This holds with the LCD on or off and is therefore tested before the branch.
    c.rule("picture STAT mode bits disagree with the mode it shows", (p.stat & 3) == (p.stat_mode & 3));
    if ((p.lcdc & 0x80) == 0) {
        // Switching the LCD off puts the unit at the start of line 0, and there it stays.
        c.rule("picture unit not at rest with the LCD off",
               p.mode == GB_PPU_HBLANK && p.stat_mode == GB_PPU_HBLANK && p.ly == 0 && p.line == 0 &&
                   p.mode_cycles == 0 && p.lcd_startup_phase == 0);
        // The remaining rules describe a unit that is running, and a resting one has been fully
        // pinned down already.
        return;
    }
    c.rule("picture VBlank mode outside lines 144..153", (p.mode == GB_PPU_VBLANK) == (p.line >= GB_VBLANK_FIRST_LINE));
    // LY runs one dot ahead of the line at the end of an HBlank and reads 0 late in line 153.
    c.rule("picture LY away from its line",
           p.ly == p.line || (p.mode == GB_PPU_HBLANK && p.ly == p.line + 1) ||
               (p.line == GB_LAST_LINE && p.ly == 0));
    if (p.mode == GB_PPU_OAM_SCAN) c.range("picture OAM scan dots", p.mode_cycles, 0, GB_OAM_SCAN_DOTS);
    if (p.mode == GB_PPU_VBLANK) c.range("picture VBlank dots", p.mode_cycles, 0, GB_LINE_DOTS);
    // The bound is the record's own HBlank length, as that varies with the time drawing took.
    // check_picture has already limited it to 456.
    if (p.mode == GB_PPU_HBLANK) c.range("picture HBlank dots", p.mode_cycles, 0, p.hblank_dots);
}

// The copies a state carries of one value must agree: the I/O array mirrors the
// picture unit's registers, the bank selects, the divider and the serial control;
// flags repeat a register bit; modes go with their counters. A file whose copies
// disagree describes no machine, and a unit that reads one copy would wait for
// what the other never brings (a frame that never ends among them).
void check_copies(Checker& c, const GBCoreState& s, const u8* io, const GBPpu* p) {
    // True only for a colour model running in full colour mode. A colour model in compatibility
    // mode is held to the monochrome rules for banks, speed and serial clock further down.
    const bool cgb_mode = s.config.model == 1 && s.config.cgb_compatibility_mode == 0;
    if (p != nullptr) {
        // Registers whose I/O byte must equal the unit's field exactly. Pointers to members let
        // one loop compare them all; registers with bits that read as 1 are compared separately
        // below.
        static constexpr struct {
            const char* name;
            u8 index;
            u8 GBPpu::*field;
        } kMirrored[] = {
            {"picture LCDC", GB_IO_LCDC, &GBPpu::lcdc}, {"picture SCY", GB_IO_SCY, &GBPpu::scy},
            {"picture SCX", GB_IO_SCX, &GBPpu::scx},    {"picture LY", GB_IO_LY, &GBPpu::ly},
            {"picture LYC", GB_IO_LYC, &GBPpu::lyc},    {"picture DMA", GB_IO_DMA, &GBPpu::dma},
            {"picture BGP", GB_IO_BGP, &GBPpu::bgp},    {"picture OBP0", GB_IO_OBP0, &GBPpu::obp0},
            {"picture OBP1", GB_IO_OBP1, &GBPpu::obp1}, {"picture WY", GB_IO_WY, &GBPpu::wy},
            {"picture WX", GB_IO_WX, &GBPpu::wx},
        };
        for (const auto& m : kMirrored) c.copy(m.name, p->*m.field, io[m.index]);
        c.copy("picture STAT", p->stat & 0x7F, io[GB_IO_STAT] & 0x7F);  // bit 7 always reads 1
        // Only the unit's side has the unused bit forced to 1, so the I/O byte must already hold
        // it: a field of 0x85 demands 0xC5. OPRI works alike with its upper seven bits, giving
        // 0xFE or 0xFF.
        c.copy("picture BCPS", p->bgpi | 0x40, io[GB_IO_BCPS]);
        c.copy("picture OCPS", p->obpi | 0x40, io[GB_IO_OCPS]);
        c.copy("picture OPRI", p->opri | 0xFE, io[GB_IO_OPRI]);
    }
    // Without a picture unit the I/O array holds the only copy of LCDC.
    const u8 lcdc = p != nullptr ? p->lcdc : io[GB_IO_LCDC];
    c.rule("LCD-off flag disagrees with LCDC", (s.lcd_off != 0) == ((lcdc & 0x80) == 0));
    if (p != nullptr) {
        // The unit hands each frame over once; gb_reset_frame takes it back.
        c.rule("picture frame delivered but the frame not done", p->frame_ready == 0 || s.frame_done != 0);
        // Runs after the register comparison, so a mismatch with the I/O array is reported ahead
        // of a mode that does not fit.
        check_picture_modes(c, *p);
    }
    if (cgb_mode) {
        // Only bit 0 selects the bank and the rest read as 1, so bank 1 must appear as 0xFF.
        c.copy("VRAM bank register", s.vram_bank | 0xFE, io[GB_IO_VBK]);
        // The low three bits select the bank, with 0 standing for 1: 0xFB gives bank 3, while 0xF8
        // and 0xF9 both give bank 1.
        const u8 svbk = io[GB_IO_SVBK] & 7;
        c.copy("WRAM bank", s.wram_bank, svbk <= 1 ? 1 : svbk);
    } else {
        // Outside colour mode nothing switches these.
        c.rule("WRAM bank switched outside colour mode", s.wram_bank == 1);
        c.rule("VRAM bank switched outside colour mode", s.vram_bank == 0);
        c.rule("double speed outside colour mode", s.cgb_double_speed == 0);
        c.rule("fast serial clock outside colour mode", s.serial_fast_clock == 0);
    }
    // DIV shows the upper byte of the running counter: 0xAB12 has to appear as 0xAB.
    c.copy("divider", s.div_counter >> 8, io[GB_IO_DIV]);
    // Bit 7 of SC starts a transfer and bit 0 selects the internal clock. With 0x80 the machine
    // waits for the other side's clock, so that does not count as active here, nor does any value
    // while serial is disabled.
    c.rule("serial transfer disagrees with SC",
           s.serial_active == (s.config.serial_enabled == 1 && (io[GB_IO_SC] & 0x81) == 0x81 ? 1 : 0));
    c.rule("serial cycles left without a transfer", s.serial_active != 0 || s.serial_cycles_remaining == 0);
    // Bit 6 of the upper day byte stops the cartridge clock, so the running flag must be its
    // opposite.
    c.rule("clock running disagrees with its halt bit", s.rtc_active == ((s.rtc_dh & 0x40) == 0 ? 1 : 0));

    // check_core allows a delay of 0 in general; a transfer still waiting to start needs at least
    // one cycle of delay to count down.
    if (s.dma_pending != 0) c.range("pending OAM DMA start delay", s.dma_start_delay, 1, 8);
    if (s.dma_active != 0) {
        c.range("active OAM DMA cycles left", s.dma_cycles_remaining, 1, 640);
        // A byte is copied at the end of each machine cycle of the 640.
        if (s.dma_cycles_remaining <= 640) {
            // With 637 cycles left, 3 have passed and no byte is copied; with 636 left it is one
            // byte, and with 1 left it is 159. The subtraction is unsigned, and the enclosing
            // condition keeps a count above 640 from wrapping.
            c.pair("OAM DMA progress", s.dma_progress, "the bytes its cycles copy", (640u - s.dma_cycles_remaining) / 4);
        }
    }
    if (s.hdma_hblank_mode != 0) c.range("HBlank DMA blocks left", s.hdma_blocks_remaining, 1, 128);
    // The carry is what remains from splitting cycles in double speed, so at normal speed it must
    // be 0.
    c.rule("double-speed carry at normal speed", s.cgb_double_speed != 0 || s.cgb_system_cycle_remainder == 0);
}

// The sound unit's channel flags, which NR52 reads back: a channel plays only
// with its DAC on and the unit powered.
void check_sound_copies(Checker& c, const GBAudio& a) {
    // Bit 7 of NR52 is the power switch of the whole sound unit.
    const bool powered = (a.nr52 & 0x80) != 0;
    const struct {
        u8 enabled;
        bool dac_on;
    } channels[] = {
        {a.ch1_enabled, (a.nr12 & 0xF8) != 0},
        {a.ch2_enabled, (a.nr22 & 0xF8) != 0},
        {a.ch3_enabled, (a.nr30 & 0x80) != 0},
        {a.ch4_enabled, (a.nr42 & 0xF8) != 0},
    };
    // A channel that is off passes both rules whatever its registers hold. For channels 1, 2 and 4
    // the DAC counts as on when any of the upper five bits of the volume register is set; the wave
    // channel has a bit of its own.
    for (const auto& ch : channels) {
        c.rule("sound channel on with its DAC off", ch.enabled == 0 || ch.dac_on);
        c.rule("sound channel on with the unit off", ch.enabled == 0 || powered);
    }
}

// Runs all checks over copies of the records and returns the first broken rule, or an empty string
// when the state passes. The order of the calls decides which reason is reported: single values
// come before comparisons between blocks.
std::string check_state(const GBContext* ctx, const GBCoreState& core, const StateBlocks& blocks) {
    Checker c;
    check_core(c, ctx, core);
    GBPpu* picture = nullptr;
    if (!blocks.ppu.empty()) {
        // The nothrow form turns a failed allocation into a refusal with a text of its own.
        picture = new (std::nothrow) GBPpu;
        if (picture == nullptr) return "no memory to check the picture record";
        // The block is exactly this long, because load_from has already compared the header's size
        // with that of the struct.
        std::memcpy(picture, blocks.ppu.data(), sizeof(GBPpu));
        check_picture(c, *picture);
    }
    GBAudio sound;
    if (!blocks.apu.empty()) {
        std::memcpy(&sound, blocks.apu.data(), sizeof(GBAudio));
        check_sound(c, sound);
    }
    // Gets a null picture when there is no such record, and then compares the I/O array with the
    // core block alone.
    check_copies(c, core, blocks.io.data(), picture);
    // The local sound record is filled only when its block exists, hence the repeated test.
    if (!blocks.apu.empty()) check_sound_copies(c, sound);
    delete picture;
    return c.reason();
}

// Shared by the file and memory entry points; the name serves only for messages. Until check_state
// has passed, everything read stays in local buffers and the context is not written.
bool load_from(GBContext* ctx, MemorySource& source, const char* name) {
    GBSaveStateHeader header{};
    if (source.read(&header, sizeof(header)) != sizeof(header)) {
        std::fprintf(stderr, "[GBRT] Failed to read savestate header: %s\n", name);
        return false;
    }
    if (header.magic != GB_STATE_MAGIC) {
        std::fprintf(stderr, "[GBRT] Savestate has invalid magic: %s\n", name);
        return false;
    }
    // Tested before the remaining header fields, since their meaning depends on the version.
    if (header.version != GB_STATE_VERSION) {
        std::fprintf(stderr, "[GBRT] Savestate version mismatch for %s (got %u, expected %u)\n", name,
                     header.version, GB_STATE_VERSION);
        return false;
    }
    // The size is compared first, so an image of another length is refused without hashing the
    // ROM.
    if (static_cast<u64>(header.rom_size) != ctx->rom_size || header.rom_hash != gbrt_state_rom_hash(ctx->rom, ctx->rom_size)) {
        std::fprintf(stderr, "[GBRT] Savestate ROM mismatch for %s\n", name);
        return false;
    }
    // Sizes must match exactly, not merely fit. From here on the header's external RAM size equals
    // the context's, which the copy further down depends on.
    if (header.eram_size != ctx->eram_size || header.wram_size != GB_WRAM_SIZE || header.vram_size != GB_VRAM_SIZE ||
        header.oam_size != GB_OAM_SIZE || header.hram_size != GB_HRAM_SIZE || header.io_size != GB_IO_SIZE) {
        std::fprintf(stderr, "[GBRT] Savestate memory layout mismatch for %s\n", name);
        return false;
    }
    // Equal sizes also mean that the file has a picture record exactly when the context has a
    // picture unit, so testing the pointer is enough when copying.
    if (header.ppu_state_size != ppu_state_size(ctx)) {
        std::fprintf(stderr, "[GBRT] Savestate PPU layout mismatch for %s\n", name);
        return false;
    }
    if (header.apu_state_size != apu_state_size(ctx)) {
        std::fprintf(stderr, "[GBRT] Savestate APU layout mismatch for %s\n", name);
        return false;
    }

    GBCoreState core;
    if (source.read(&core, sizeof(core)) != sizeof(core)) {
        return false;
    }

    StateBlocks blocks;
    bool complete = false;
    try {
        // The chain reads in the order in which gbrt_build_state_image appends and stops at the
        // first short block. There are no markers between blocks, so swapping two of them would
        // put bytes in the wrong memory.
        complete = read_block(source, blocks.eram, header.eram_size) && read_block(source, blocks.wram, GB_WRAM_SIZE) &&
                   read_block(source, blocks.vram, GB_VRAM_SIZE) && read_block(source, blocks.oam, GB_OAM_SIZE) &&
                   read_block(source, blocks.hram, GB_HRAM_SIZE) && read_block(source, blocks.io, GB_IO_SIZE) &&
                   read_block(source, blocks.ppu, header.ppu_state_size) &&
                   read_block(source, blocks.apu, header.apu_state_size);
    } catch (const std::bad_alloc&) {
        complete = false;
    }
    if (!complete) {
        std::fprintf(stderr, "[GBRT] Failed to load savestate data: %s\n", name);
        return false;
    }

    // Last gate before the machine changes: every line above only reads the context.
    const std::string reason = check_state(ctx, core, blocks);
    if (!reason.empty()) {
        std::fprintf(stderr, "[GBRT] Savestate rejected for %s: %s\n", name, reason.c_str());
        return false;
    }

    // Without external RAM the pointer may be null, so the copy is skipped for a size of 0.
    if (header.eram_size != 0) std::memcpy(ctx->eram, blocks.eram.data(), header.eram_size);
    std::memcpy(ctx->wram, blocks.wram.data(), GB_WRAM_SIZE);
    std::memcpy(ctx->vram, blocks.vram.data(), GB_VRAM_SIZE);
    std::memcpy(ctx->oam, blocks.oam.data(), GB_OAM_SIZE);
    std::memcpy(ctx->hram, blocks.hram.data(), GB_HRAM_SIZE);
    std::memcpy(ctx->io, blocks.io.data(), GB_IO_SIZE);
    if (ctx->ppu != nullptr) std::memcpy(ctx->ppu, blocks.ppu.data(), sizeof(GBPpu));
    // The sound record goes back through the sound unit's own loader and not by a plain copy,
    // matching how it was saved.
    if (ctx->apu != nullptr && !gb_audio_load_state(ctx->apu, blocks.apu.data(), blocks.apu.size())) {
        std::fprintf(stderr, "[GBRT] Failed to restore APU state from savestate: %s\n", name);
        return false;
    }
    // The clock step follows the core block because it works on the context, which must hold the
    // restored values by then.
    gbrt_restore_core_state(ctx, &core);
    gbrt_clock_after_restore(ctx);
    // The restored contents replace what the RAM held, so it is marked as changed.
    if (ctx->eram != nullptr) ctx->eram_dirty = 1;
    std::printf("[GBRT] Loaded state from %s\n", name);
    return true;
}

// Skips empty blocks, whose pointer may be null.
void append(std::string& out, const void* data, size_t size) {
    if (size != 0) out.append(static_cast<const char*>(data), size);
}

}  // namespace

// Hashes in the order of FNV-1a: each byte is mixed in by XOR before the multiplication, and
// overflow wraps modulo 2^64. The result is stored in state files, so changing the order or a
// constant would make existing files fail the ROM comparison. Empty data returns the basis.
u64 gbrt_state_rom_hash(const u8* data, u64 size) {
    u64 h = GB_STATE_HASH_BASIS;
    for (u64 i = 0; i < size; ++i) {
        h ^= data[i];
        h *= GB_STATE_HASH_PRIME;
    }
    return h;
}

// Every plain field of the core block beside the context field it holds; the
// configuration, the save id and the hotspot table are copied on their own.
#define GB_CORE_FIELDS(X)                                                                            \
    X(f, f) X(a, a) X(c, c) X(b, b) X(e, e) X(d, d) X(l, l) X(h, h) X(sp, sp) X(pc, pc)              \
    X(f_z, f_z) X(f_n, f_n) X(f_h, f_h) X(f_c, f_c)                                                  \
    X(ime, ime) X(ime_pending, ime_pending) X(halted, halted) X(stopped, stopped)                    \
    X(stop_mode_active, stop_mode_active) X(halt_bug, halt_bug) X(single_step, single_step)          \
    X(cgb_double_speed, cgb_double_speed) X(cgb_system_cycle_remainder, cgb_system_cycle_remainder)  \
    X(rom_bank, rom_bank) X(ram_bank, ram_bank) X(wram_bank, wram_bank) X(vram_bank, vram_bank)      \
    X(mbc_type, mbc_type) X(ram_enabled, ram_enabled) X(mbc_mode, mbc_mode)                          \
    X(rom_bank_lower, rom_bank_lower) X(rom_bank_upper, rom_bank_upper)                              \
    X(mbc1_multicart, mbc1_multicart) X(rtc_mode, rtc_mode) X(rtc_reg, rtc_reg)                      \
    X(last_joypad, last_joypad) X(fallback_taken, fallback_taken) X(fallback_bank, fallback_bank)    \
    X(coverage_gap_recorded, coverage_gap.recorded) X(coverage_gap_opcode, coverage_gap.opcode)      \
    X(coverage_gap_bank, coverage_gap.bank) X(coverage_gap_address, coverage_gap.address)            \
    X(first_fallback_bank, first_fallback_bank) X(last_fallback_bank, last_fallback_bank)            \
    X(fallback_address, fallback_address) X(first_fallback_address, first_fallback_address)          \
    X(last_fallback_address, last_fallback_address)                                                  \
    X(div_counter, div_counter) X(tima_overflow_state, tima_overflow_state)                          \
    X(dma_active, dma.active) X(dma_pending, dma.pending) X(dma_source_high, dma.source_high)        \
    X(dma_active_source_high, dma.active_source_high) X(dma_progress, dma.progress)                  \
    X(dma_cycles_remaining, dma.cycles_remaining) X(dma_start_delay, dma.start_delay)                \
    X(hdma_source, hdma.source) X(hdma_dest, hdma.dest) X(hdma_blocks_remaining, hdma.blocks_remaining) \
    X(hdma_active, hdma.active) X(hdma_hblank_mode, hdma.hblank_mode)                                \
    X(deferred_ticks, deferred_ticks) X(deferred_ticks_running, deferred_ticks_running)              \
    X(serial_active, serial_active) X(serial_fast_clock, serial_fast_clock)                          \
    X(serial_cycles_remaining, serial_cycles_remaining)                                              \
    X(rtc_s, rtc.s) X(rtc_m, rtc.m) X(rtc_h, rtc.h) X(rtc_dl, rtc.dl) X(rtc_dh, rtc.dh)              \
    X(rtc_latched_s, rtc.latched_s) X(rtc_latched_m, rtc.latched_m) X(rtc_latched_h, rtc.latched_h)  \
    X(rtc_latched_dl, rtc.latched_dl) X(rtc_latched_dh, rtc.latched_dh)                              \
    X(rtc_latch_state, rtc.latch_state) X(rtc_last_time, rtc.last_time) X(rtc_active, rtc.active)    \
    X(cycles, cycles) X(total_cycles, total_cycles) X(frame_cycles, frame_cycles)                    \
    X(last_sync_cycles, last_sync_cycles) X(run_budget, run_budget) X(run_budget_start, run_budget_start) \
    X(frame_done, frame_done) X(lcd_off, lcd_off) X(lcd_off_start_cycles, lcd_off_start_cycles)      \
    X(lcd_off_start_frame_cycles, lcd_off_start_frame_cycles) X(frame_lcd_off_cycles, frame_lcd_off_cycles) \
    X(frame_lcd_transitions, frame_lcd_transitions) X(frame_lcd_spans, frame_lcd_spans)              \
    X(last_lcd_off_span, last_lcd_off_span) X(total_lcd_off_cycles, total_lcd_off_cycles)            \
    X(total_lcd_transitions, total_lcd_transitions) X(total_lcd_spans, total_lcd_spans)              \
    X(frame_fallbacks, frame_fallbacks) X(dispatch_fallbacks, dispatch_fallbacks)                    \
    X(interpreter_entries, interpreter_entries) X(interpreter_instructions, interpreter_instructions) \
    X(interpreter_cycles, interpreter_cycles)                                                        \
    X(frame_interpreter_instructions, frame_interpreter_instructions)                                \
    X(frame_interpreter_cycles, frame_interpreter_cycles) X(completed_frames, completed_frames)

// One name serves both sides, as the two hotspot types name these fields alike. A field left out
// would be 0 in the file and keep its live value on restore.
#define GB_HOTSPOT_FIELDS(X) X(used) X(bank) X(address) X(entries) X(instructions) X(cycles) X(last_frame)

// Fills the block from the context without changing the context. Fields with no direct
// counterpart, such as the one for a just-enabled interrupt, are worked out after the list.
void gbrt_capture_core_state(const GBContext* ctx, GBCoreState* out) {
    // The block is written out as raw bytes, so it is cleared first to keep leftover memory in
    // gaps or unlisted fields from reaching the file.
    std::memset(out, 0, sizeof(*out));
    GBCoreState& s = *out;
// Each list entry becomes one assignment: X(dma_active, dma.active) expands to s.dma_active =
// ctx->dma.active. The first name belongs to the file, the second to the context.
#define GB_CAPTURE(file, live) s.file = ctx->live;
    GB_CORE_FIELDS(GB_CAPTURE)
#undef GB_CAPTURE
    s.ei_just_enabled = gb_ei_just_enabled(ctx) ? 1 : 0;
    // Includes the run's time override, which restoring then ignores.
    s.config = ctx->config;
    std::memcpy(s.save_id, ctx->save_id, sizeof(s.save_id));
    for (int i = 0; i < GB_HOTSPOT_SLOTS; ++i) {
#define GB_CAPTURE_HOTSPOT(field) s.hotspots[i].field = ctx->hotspots[i].field;
        GB_HOTSPOT_FIELDS(GB_CAPTURE_HOTSPOT)
#undef GB_CAPTURE_HOTSPOT
    }
}

// Makes no checks of its own; load_from calls it only after check_state has passed. Pointers,
// memory blocks and unit records are not its concern and are copied by the caller.
void gbrt_restore_core_state(GBContext* ctx, const GBCoreState* in) {
    const GBCoreState& s = *in;
// The same list with the assignment turned round, so a field added there is both saved and
// restored.
#define GB_RESTORE(file, live) ctx->live = s.file;
    GB_CORE_FIELDS(GB_RESTORE)
#undef GB_RESTORE
    // EI's enable, remembered at the restored cycle: the instruction after it runs
    // before any service, and a HALT there still sees interrupts disabled.
    ctx->ei_enabled_valid = s.ei_just_enabled;
    // Needs the cycle count that the list has just restored, so it cannot move above the
    // expansion.
    ctx->ei_enabled_cycles = ctx->cycles;
    // The clock's time override belongs to the run (--rtc-unix-time), not to the
    // machine: a state neither brings one in nor takes the run's away, or a later
    // run would write the state's time into the clock file.
    const u8 time_override = ctx->config.rtc_time_override;
    const u64 unix_time = ctx->config.rtc_unix_time;
    // Copies the whole configuration, overrides included, which is why the two values were set
    // aside before and are put back after.
    ctx->config = s.config;
    ctx->config.rtc_time_override = time_override;
    ctx->config.rtc_unix_time = unix_time;
    std::memcpy(ctx->save_id, s.save_id, sizeof(ctx->save_id));
    // Ends the id within its array whatever the block held, since this function can also be called
    // without the checks.
    ctx->save_id[sizeof(ctx->save_id) - 1] = '\0';
    for (int i = 0; i < GB_HOTSPOT_SLOTS; ++i) {
#define GB_RESTORE_HOTSPOT(field) ctx->hotspots[i].field = s.hotspots[i].field;
        GB_HOTSPOT_FIELDS(GB_RESTORE_HOTSPOT)
#undef GB_RESTORE_HOTSPOT
    }
    ctx->hotspots_in_order = 0;  // the file's order: sorted whole at the next session
}

// Builds the image in a local string and moves it to the output at the very end, so a false return
// leaves the caller's string as it was. Allocation failures are not caught here; the file-saving
// caller handles them.
bool gbrt_build_state_image(GBContext* ctx, std::string* out) {
    // The dash only satisfies the guard's demand for a path; no file is involved.
    if (out == nullptr || !saveable(ctx, "-")) return false;
    // Comes before the header and the core block are made, so that whatever it updates in the
    // context is part of the capture.
    gbrt_clock_before_capture(ctx);
    const GBSaveStateHeader header = make_header(ctx);
    GBCoreState core;
    gbrt_capture_core_state(ctx, &core);
    std::string image;
    // Reserves the exact total up front, so the appends below do not regrow the string.
    image.reserve(sizeof(header) + sizeof(core) + header.eram_size + GB_WRAM_SIZE + GB_VRAM_SIZE + GB_OAM_SIZE +
                  GB_HRAM_SIZE + GB_IO_SIZE + header.ppu_state_size + header.apu_state_size);
    append(image, &header, sizeof(header));
    append(image, &core, sizeof(core));
    // From here the blocks follow the order in which load_from reads them; a change to one side
    // needs the same change to the other and a new version number.
    if (header.eram_size != 0) append(image, ctx->eram, header.eram_size);
    append(image, ctx->wram, GB_WRAM_SIZE);
    append(image, ctx->vram, GB_VRAM_SIZE);
    append(image, ctx->oam, GB_OAM_SIZE);
    append(image, ctx->hram, GB_HRAM_SIZE);
    append(image, ctx->io, GB_IO_SIZE);
    if (ctx->ppu != nullptr) append(image, ctx->ppu, sizeof(GBPpu));
    if (ctx->apu != nullptr) {
        // The sound unit writes its own record into a buffer of the size the header has announced.
        std::vector<u8> sound(gb_audio_state_size());
        if (!gb_audio_save_state(ctx->apu, sound.data(), sound.size())) return false;
        append(image, sound.data(), sound.size());
    }
    *out = std::move(image);
    return true;
}

bool gb_context_save_state_file(GBContext* ctx, const char* path) {
    if (!saveable(ctx, path)) return false;
    // External RAM with a size but no memory would make the image builder append from a null
    // pointer.
    if (ctx->eram_size != 0 && ctx->eram == nullptr) {
        std::fprintf(stderr, "[GBRT] Failed to write savestate: %s\n", path);
        return false;
    }
    std::string image;
    bool built = false;
    try {
        // Running out of memory while building is treated like any other failed build, so no
        // exception leaves this function for it.
        built = gbrt_build_state_image(ctx, &image);
    } catch (const std::bad_alloc&) {
        built = false;
    }
    if (!built) {
        std::fprintf(stderr, "[GBRT] Failed to serialize APU state for savestate: %s\n", path);
        std::fprintf(stderr, "[GBRT] Failed to write savestate: %s\n", path);
        return false;
    }
    // Taken and cleared before the write, so the next save runs normally whether or not this one
    // succeeds. A save that fails while building never gets here and leaves the number set.
    const int fault = gbrt_state_write_test_fault;
    gbrt_state_write_test_fault = 0;
    // The new file is staged beside the old one and renamed over it, so a failed
    // or interrupted save leaves the previous state file whole.
    const GBStagedWriteOutcome written = gbrt_write_staged(path, image.data(), image.size(), fault);
    switch (written.result) {
        case GBStagedWriteResult::ok:
            std::printf("[GBRT] Saved state to %s\n", path);
            return true;
        case GBStagedWriteResult::open_failed:
            std::fprintf(stderr, "[GBRT] Failed to open savestate for writing: %s\n", path);
            return false;
        case GBStagedWriteResult::refused:
            std::fprintf(stderr, "[GBRT] Failed to open savestate for writing: %s: %s\n", path,
                         written.refusal.c_str());
            return false;
        case GBStagedWriteResult::write_failed:
        // These three outcomes leave the switch together and share the general message below it.
        case GBStagedWriteResult::interrupted:
        case GBStagedWriteResult::rename_failed:
            break;
    }
    std::fprintf(stderr, "[GBRT] Failed to write savestate: %s\n", path);
    return false;
}

bool gb_context_load_state_file(GBContext* ctx, const char* path) {
    if (!saveable(ctx, path)) return false;
    // Only a regular file is read, and no more of it than a state of this machine
    // holds: bytes after that are never looked at.
    const u64 size = sizeof(GBSaveStateHeader) + sizeof(GBCoreState) + ctx->eram_size + GB_WRAM_SIZE + GB_VRAM_SIZE +
                     GB_OAM_SIZE + GB_HRAM_SIZE + GB_IO_SIZE + ppu_state_size(ctx) + apu_state_size(ctx);
    const GBFileRead file = gbrt_read_regular_file(path, size);
    // A missing file gets a message without a reason; the other failures below add the text that
    // the reader supplies.
    if (file.status == GBFileReadStatus::missing) {
        std::fprintf(stderr, "[GBRT] Failed to open savestate for reading: %s\n", path);
        return false;
    }
    if (file.status != GBFileReadStatus::ok) {
        std::fprintf(stderr, "[GBRT] Failed to open savestate for reading: %s: %s\n", path, file.reason.c_str());
        return false;
    }
    // The source points into the bytes of the file read above, which stay alive until load_from
    // returns. A file that is too short is not refused here but at the first block it cannot fill.
    MemorySource source(file.bytes.data(), file.bytes.size());
    return load_from(ctx, source, path);
}

// Loads from a buffer under the same checks as a file. The name must not be empty, because it
// passes through the same guard as a path, and bytes beyond the last block are left unread.
bool gbrt_load_state_from_memory(GBContext* ctx, const u8* data, size_t size, const char* name) {
    if (!saveable(ctx, name)) return false;
    MemorySource source(data, size);
    return load_from(ctx, source, name);
}
