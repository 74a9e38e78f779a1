/*
 * Turns PNG references into packed pixels and checks emulator frames against them pixel by pixel.
 * A test loads a reference first, then passes it with a frame to the comparison for that frame's
 * format. Both comparisons refuse a null frame or a wrong-sized reference before indexing
 * anything, and leave the result marked as not compared. The PNG writer works alone, from a frame
 * to a file.
 */
#include "tests/support/frame_compare.h"

#include <png.h>

#include <cstdio>
#include <cstring>

#include "ppu/ppu.h"

namespace {

constexpr int kWidth = GB_LCD_WIDTH;
constexpr int kHeight = GB_LCD_HEIGHT;

void note_row(FrameDiff& diff, int y) {
    // Callers scan top to bottom, so a repeated row can only be the last entry; this keeps rows
    // ascending and unique, which summary() needs to form ranges.
    if (diff.rows.empty() || diff.rows.back() != y) diff.rows.push_back(y);
}

bool sizes_match(const ReferenceImage& reference) {
    return reference.width == kWidth && reference.height == kHeight &&
           reference.rgb.size() == static_cast<size_t>(kWidth * kHeight);
}

}  // namespace

bool load_reference_png(const std::string& path, ReferenceImage* out, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        if (error != nullptr) *error = "cannot read " + path + ": " + image.message;
        return false;
    }
    // Setting the format between the two read calls makes libpng convert every source type to
    // three bytes per pixel, the stride used below.
    image.format = PNG_FORMAT_RGB;
    std::vector<u8> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        if (error != nullptr) *error = "cannot decode " + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    // The output is touched only after a successful decode, so a failed load leaves the caller's
    // image as it was.
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->rgb.resize(static_cast<size_t>(out->width) * out->height);
    for (size_t i = 0; i < out->rgb.size(); ++i) {
        out->rgb[i] = (u32{pixels[i * 3]} << 16) | (u32{pixels[i * 3 + 1]} << 8) | pixels[i * 3 + 2];
    }
    return true;
}

std::string FrameDiff::summary() const {
    if (!compared) return "frame not compared (size mismatch or no frame)";
    std::string text = std::to_string(differing_pixels) + " differing pixels";
    if (rows.empty()) return text;
    text += " on rows ";
    // Each pass takes one run of consecutive rows: 3, 4, 5, 9 becomes "3-5, 9".
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
        if (i != 0) text += ", ";
        text += std::to_string(rows[i]);
        if (j != i) {
            text += '-';
            text += std::to_string(rows[j]);
        }
        i = j + 1;
    }
    return text;
}

FrameDiff compare_shades(const u8* shades, const ReferenceImage& reference) {
    FrameDiff diff;
    if (shades == nullptr || !sizes_match(reference)) return diff;
    diff.compared = true;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const u32 c = reference.rgb[y * kWidth + x];
            const int grey = static_cast<int>(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3;
            // Adding 127 rounds to the nearest level: grey 128 gives 511 / 255 = 2, so shade 1,
            // while 127 gives 508 / 255 = 1, so shade 2.
            const int expected = 3 - (grey * 3 + 127) / 255;  // nearest of 255, 170, 85, 0
            if (shades[y * kWidth + x] != expected) {
                ++diff.differing_pixels;
                note_row(diff, y);
            }
        }
    }
    return diff;
}

FrameDiff compare_rgb555(const u16* rgb555, const ReferenceImage& reference) {
    FrameDiff diff;
    if (rgb555 == nullptr || !sizes_match(reference)) return diff;
    diff.compared = true;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const u32 c = reference.rgb[y * kWidth + x];
            // Red moves to the low bits and blue to the high ones: 0xFF8000 becomes 31 | 16 << 5 =
            // 0x021F.
            const u32 expected = ((c >> 19) & 31) | (((c >> 11) & 31) << 5) | (((c >> 3) & 31) << 10);
            // Bit 15 carries no colour, so it is masked off.
            if ((rgb555[y * kWidth + x] & 0x7FFF) != expected) {
                ++diff.differing_pixels;
                note_row(diff, y);
            }
        }
    }
    return diff;
}

bool write_rgb555_png(const std::string& path, const u16* rgb555) {
    std::vector<u8> pixels(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int i = 0; i < kWidth * kHeight; ++i) {
        const u16 c = rgb555[i];
        // Scaling maps 31 to 255 and 16 to 131; dropping three bits again returns the original
        // value, so a written frame reloads as an equal reference.
        pixels[i * 3] = static_cast<u8>(((c & 31) * 255) / 31);
        pixels[i * 3 + 1] = static_cast<u8>((((c >> 5) & 31) * 255) / 31);
        pixels[i * 3 + 2] = static_cast<u8>((((c >> 10) & 31) * 255) / 31);
    }
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    const bool ok = png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}
