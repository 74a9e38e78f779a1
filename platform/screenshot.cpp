// Frame dumps as Netpbm P6 files, chosen by guest frame number or by the guest
// frame during which presentations happen.
#include "platform/screenshot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/persistence.h"
#include "platform/platform_sdl.h"
#include "platform/video.h"

namespace {

i32 g_dump_frames[GB_DUMP_LIST_MAX];
i32 g_dump_count = 0;
i32 g_dump_present_frames[GB_DUMP_LIST_MAX];
i32 g_dump_present_count = 0;
std::string g_screenshot_prefix = "screenshot";

void set_list(const char* list, i32* table, i32* count) {
    if (list == nullptr) return;
    *count = 0;
    const char* p = list;
    while (*p != '\0' && *count < GB_DUMP_LIST_MAX) {
        const char* comma = std::strchr(p, ',');
        const size_t length = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
        if (length > 0) {
            const std::string token(p, length);
            table[(*count)++] = static_cast<i32>(std::strtoul(token.c_str(), nullptr, 10));
        }
        if (comma == nullptr) break;
        p = comma + 1;
    }
}

bool listed(const i32* table, i32 count, int value) {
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

u32 frame_hash(const u32* frame) {
    u32 h = 0;
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i) h = (h * 33u) ^ frame[i];
    return h;
}

void save_ppm(const char* path, const u32* frame, int frame_number) {
    const std::string resolved = resolve_writable_path(path);
    std::printf("[AUTO] Frame %d hash: %08X\n", frame_number, frame_hash(frame));
    FILE* file = std::fopen(resolved.c_str(), "wb");
    if (file == nullptr) return;
    std::fprintf(file, "P6\n%d %d\n255\n", GB_SCREEN_WIDTH, GB_SCREEN_HEIGHT);
    u8 row[GB_SCREEN_WIDTH * 3];
    for (int y = 0; y < GB_SCREEN_HEIGHT; ++y) {
        for (int x = 0; x < GB_SCREEN_WIDTH; ++x) {
            const u32 pixel = frame[y * GB_SCREEN_WIDTH + x];
            row[x * 3 + 0] = static_cast<u8>(pixel >> 16);
            row[x * 3 + 1] = static_cast<u8>(pixel >> 8);
            row[x * 3 + 2] = static_cast<u8>(pixel);
        }
        std::fwrite(row, 1, sizeof(row), file);
    }
    std::fclose(file);
    std::printf("[AUTO] Saved screenshot: %s\n", resolved.c_str());
}

void take_guest_frame_dump(const u32* frame, int frame_number) {
    if (!listed(g_dump_frames, g_dump_count, frame_number)) return;
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), "_%05d.ppm", frame_number);
    save_ppm((g_screenshot_prefix + suffix).c_str(), frame, frame_number);
}

void take_present_dump(const u32* frame, int frame_number, u64 present_number) {
    if (!listed(g_dump_present_frames, g_dump_present_count, frame_number)) return;
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), "_guest_%05d_present_%06llu.ppm", frame_number,
                  static_cast<unsigned long long>(present_number));
    save_ppm((g_screenshot_prefix + suffix).c_str(), frame, frame_number);
}
