/*
 * Builds the machine's configuration record and puts a cartridge into the context, either the
 * translated image or one chosen at run time. The record starts as a copy of the static default
 * and takes the CGB flags of header byte 0x143; the model word is judged after that, since the
 * choice reads those flags. Both installs load first, then take the type byte at 0x147, then
 * reset, and they stop at a failed load. A chosen image that differs from the translated one also
 * switches the active translation off, and its header title decides the save id.
 */
#include "driver/builtin.h"

#include <cstring>

#include "core/cartridge.h"
#include "core/context.h"
#include "exec/translation.h"

namespace {

constexpr size_t kCartridgeTypeOffset = 0x147;

GBConfig make_default_config() {
    GBConfig config;
    std::memset(&config, 0, sizeof(config));
    config.model = 1;
    config.cart_cgb_supported = 1;
    config.audio_enabled = 1;
    config.serial_enabled = 1;
    config.reserved0 = 100;
    return config;
}

const GBConfig g_default_config = make_default_config();

}  // namespace

const GBConfig* gb_program_default_config() { return &g_default_config; }

GBConfig gb_program_config_for(const GBTranslation* translation) {
    GBConfig config = g_default_config;
    if (translation != nullptr) {
        gb_program_take_cartridge_flags(&config, translation->image, static_cast<size_t>(translation->image_size));
    }
    return config;
}

void gb_program_take_cartridge_flags(GBConfig* config, const u8* image, size_t size) {
    constexpr size_t kCgbFlagOffset = 0x143;
    if (config == nullptr || image == nullptr || size <= kCgbFlagOffset) return;
    const u8 flag = image[kCgbFlagOffset];
    // Flag 0x80 gives supported 1 and only 0, 0xC0 gives 1 and 1, and 0x00 gives 0 and 0.
    config->cart_cgb_supported = (flag & 0x80) != 0 ? 1 : 0;
    config->cart_cgb_only = flag == 0xC0 ? 1 : 0;
}

GBModelChoice gb_program_choose_model(GBConfig* config, const char* word) {
    if (std::strcmp(word, "auto") == 0) {
        config->model = config->cart_cgb_supported;
        config->cgb_compatibility_mode = 0;
    } else if (std::strcmp(word, "dmg") == 0) {
        // Tested before any write, so a refusal changes nothing. A cartridge with flag 0x80
        // supports CGB without requiring it and passes.
        if (config->cart_cgb_only == 1) return GBModelChoice::CgbOnlyOnDmg;
        config->model = 0;
        config->cgb_compatibility_mode = 0;
    } else if (std::strcmp(word, "cgb") == 0) {
        config->model = 1;
        config->cgb_compatibility_mode = config->cart_cgb_supported == 0 ? 1 : 0;
    } else {
        return GBModelChoice::UnknownWord;
    }
    return GBModelChoice::Chosen;
}

bool gb_program_install_builtin(GBContext* ctx, const GBTranslation* translation) {
    const u8* image = translation != nullptr ? translation->image : nullptr;
    const u64 size = translation != nullptr ? translation->image_size : 0;
    // The context frees its old image before it copies the new one, so a failed
    // load leaves it with no cartridge at all.
    if (!gb_context_load_rom(ctx, image, size)) return false;
    if (image != nullptr && size > kCartridgeTypeOffset) ctx->mbc_type = image[kCartridgeTypeOffset];
    gb_context_reset(ctx, true);
    return true;
}

bool gb_program_install_chosen(GBContext* ctx, const u8* image, size_t size) {
    if (!gb_context_load_rom(ctx, image, size)) return false;
    // An image too short for a header has no type byte; the context keeps the type it had.
    if (size > kCartridgeTypeOffset) ctx->mbc_type = image[kCartridgeTypeOffset];
    gb_context_reset(ctx, true);
    return true;
}

bool gb_image_matches_translation(const GBTranslation* translation, const u8* image, size_t size) {
    if (translation == nullptr || translation->image == nullptr) return false;
    if (translation->image_size != size) return false;
    // Two empty images match without a memcmp, so image may be null when size is 0.
    return size == 0 || std::memcmp(translation->image, image, size) == 0;
}

std::string gb_image_save_title(const u8* image, size_t size) {
    std::string title;
    if (image != nullptr && size >= 0x144) {
        for (size_t i = 0x134; i < 0x144; ++i) {
            const u8 byte = image[i];
            // Byte 0x143 is both the last title byte and the CGB flag; 0x80 and 0xC0 lie above
            // 0x7E, so a flag there ends the title instead of joining it.
            if (byte < 0x20 || byte > 0x7E) break;
            title.push_back(static_cast<char>(byte));
        }
    }
    while (!title.empty() && title.back() == ' ') title.pop_back();
    // Cleaned as the header title the runtime falls back on, so the id is one a
    // state file may carry back (gb_save_id_is_clean).
    gb_sanitize_title_for_file_name(title.data());
    if (title.empty()) title = "UNKNOWN_GAME";
    return title;
}

bool gb_program_install_chosen_image(GBContext* ctx, const GBTranslation* translation, const u8* image,
                                     size_t size) {
    // The active translation and the save id are kept here because both may be changed before the
    // load, and a failed load has to put them back.
    const GBTranslation* active = gbrt_get_translation();
    const std::string save_id = ctx->save_id;
    if (!gb_image_matches_translation(translation, image, size)) gbrt_set_translation(nullptr);
    const std::string chosen_title = gb_image_save_title(image, size);
    const std::string builtin_title = translation != nullptr
                                          ? gb_image_save_title(translation->image, translation->image_size)
                                          : std::string();
    // Titles are compared, not bytes, so an altered image with the same title shares the built-in
    // save id. Without a translation the built-in title is empty, which no chosen title can be, so
    // the id is then set.
    if (chosen_title != builtin_title) gb_context_set_save_id(ctx, chosen_title.c_str());
    if (gb_program_install_chosen(ctx, image, size)) return true;
    gbrt_set_translation(active);
    gb_context_set_save_id(ctx, save_id.c_str());
    return false;
}
