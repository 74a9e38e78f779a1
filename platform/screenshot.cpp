// Frame dumps as Netpbm P6 files, chosen by guest frame number or by the guest
// frame during which presentations happen.
#include "platform/screenshot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/output_status.h"
#include "platform/persistence.h"
#include "platform/platform_sdl.h"
#include "platform/video.h"

namespace {

// Writes chosen frames to image files while the program runs. The setters parse comma-separated
// frame numbers into two fixed tables, and the two take_ functions look up the number of each
// frame handed to them, build a file name from the shared prefix and pass the pixels to save_ppm.
// A frame that isn't listed when it arrives is not kept, so lists and prefix have to be set
// beforehand.
u64 g_dump_frames[GB_DUMP_LIST_MAX];
i32 g_dump_count = 0;
u64 g_dump_present_frames[GB_DUMP_LIST_MAX];
i32 g_dump_present_count = 0;
std::string g_screenshot_prefix = "screenshot";

// Null keeps the earlier list, while an empty text clears it. Empty fields are skipped, so
// "12,,40" stores 12 and 40. Numbers after the 100th are ignored.
void set_list(const char* list, u64* table, i32* count) {
    if (list == nullptr) return;
    *count = 0;
    const char* p = list;
    while (*p != '\0' && *count < GB_DUMP_LIST_MAX) {
        const char* comma = std::strchr(p, ',');
        const size_t length = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
        if (length > 0) {
            const std::string token(p, length);
            table[(*count)++] = std::strtoull(token.c_str(), nullptr, 10);
        }
        if (comma == nullptr) break;
        p = comma + 1;
    }
}

bool listed(const u64* table, i32 count, u64 value) {
    for (i32 i = 0; i < count; ++i) {
        if (table[i] == value) return true;
    }
    return false;
}

}  // namespace

void gb_platform_set_dump_frames(const char* list) { set_list(list, g_dump_frames, &g_dump_count); }

void gb_platform_set_dump_present_frames(const char* list) {
    set_list(list, g_dump_present_frames, &g_dump_present_count);
}

void gb_platform_set_screenshot_prefix(const char* prefix) {
    if (prefix != nullptr) g_screenshot_prefix = prefix;
}

// The unsigned arithmetic wraps at 32 bits, and a pixel's position matters: starting with pixels
// 1, 2 gives 35, with 2, 1 gives 67. Alpha counts here although the image file omits it.
u32 frame_hash(const u32* frame) {
    u32 h = 0;
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i) h = (h * 33u) ^ frame[i];
    return h;
}

void save_ppm(const char* path, const u32* frame, u64 frame_number) {
    const std::string resolved = resolve_writable_path(path);
    // The hash comes out before the write, so it is reported even when the file can't be saved.
    std::printf("[AUTO] Frame %llu hash: %08X\n", static_cast<unsigned long long>(frame_number),
                frame_hash(frame));
    char header[32];
    const int header_size = std::snprintf(header, sizeof(header), "P6\n%d %d\n255\n", GB_SCREEN_WIDTH,
                                          GB_SCREEN_HEIGHT);
    // header_size excludes the terminating zero, which must stay out of the file: 15 header bytes,
    // then 69,120 pixel bytes.
    std::vector<u8> bytes(header, header + header_size);
    bytes.reserve(bytes.size() + GB_SCREEN_PIXELS * 3);
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i) {
        const u32 pixel = frame[i];
        bytes.push_back(static_cast<u8>(pixel >> 16));
        bytes.push_back(static_cast<u8>(pixel >> 8));
        bytes.push_back(static_cast<u8>(pixel));
    }
    // Staged and renamed: a failed write leaves no partial image and keeps an older one.
    std::string reason;
    if (!write_file_atomically(resolved.c_str(), bytes.data(), bytes.size(), &reason)) {
        std::fprintf(stderr, "[AUTO] Failed to save screenshot '%s': %s\n", resolved.c_str(), reason.c_str());
        gbrt_note_output_failure();
        return;
    }
    std::printf("[AUTO] Saved screenshot: %s\n", resolved.c_str());
}

void take_guest_frame_dump(const u32* frame, u64 frame_number) {
    if (!listed(g_dump_frames, g_dump_count, frame_number)) return;
    // Room for a full 20-digit number; shorter ones are padded to five, so frame 42 becomes
    // "screenshot_00042.ppm" with the default prefix.
    char suffix[40];
    std::snprintf(suffix, sizeof(suffix), "_%05llu.ppm", static_cast<unsigned long long>(frame_number));
    save_ppm((g_screenshot_prefix + suffix).c_str(), frame, frame_number);
}

void take_present_dump(const u32* frame, u64 frame_number, u64 present_number) {
    if (!listed(g_dump_present_frames, g_dump_present_count, frame_number)) return;
    // One guest frame can be presented several times; the presentation number keeps those files
    // apart.
    char suffix[80];
    std::snprintf(suffix, sizeof(suffix), "_guest_%05llu_present_%06llu.ppm",
                  static_cast<unsigned long long>(frame_number), static_cast<unsigned long long>(present_number));
    save_ppm((g_screenshot_prefix + suffix).c_str(), frame, frame_number);
}
