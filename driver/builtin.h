// The built-in cartridge: the generated default configuration, installing the
// translated image, and how a chosen image is told apart from it.
#pragma once

#include <cstddef>
#include <string>

#include "core/config.h"
#include "core/types.h"

struct GBContext;
struct GBTranslation;

// The static default record: CGB model, CGB supported, audio and serial on.
const GBConfig* gb_program_default_config();
// The default record for the program of a translation: the static default, with
// CGB support and CGB-only taken from the translated image's header (0x143: bit 7
// set supports CGB, 0xC0 is CGB only), so that a program built for a monochrome
// cartridge runs it as a monochrome cartridge. The built-in image's header gives
// the static default itself.
GBConfig gb_program_config_for(const GBTranslation* translation);
// Takes CGB support and CGB-only from an image's header byte 0x143 (bit 7 set
// supports CGB, 0xC0 is CGB only) into the record; an image too short to hold
// that byte leaves the record as it is.
void gb_program_take_cartridge_flags(GBConfig* config, const u8* image, size_t size);
// What a model word makes of the record's cartridge flags.
enum class GBModelChoice {
    Chosen,        // model and compatibility mode set
    CgbOnlyOnDmg,  // "dmg" with a CGB-only cartridge: the record is left as it was
    UnknownWord,   // not auto, dmg or cgb: the record is left as it was
};
// Sets the model and compatibility mode for the word: "auto" runs a cartridge
// that supports CGB in CGB mode and any other on the monochrome console, "dmg"
// the monochrome console, "cgb" CGB mode, or compatibility mode for a cartridge
// without CGB support.
GBModelChoice gb_program_choose_model(GBConfig* config, const char* word);
// Loads the translation's image, takes its cartridge type and resets to post-boot.
// False when the image could not be loaded: the context then holds no cartridge.
bool gb_program_install_builtin(GBContext* ctx, const GBTranslation* translation);
// Installs a chosen image in place of the built-in one: load, cartridge type when
// the image holds a header byte for it, reset to post-boot. False when the image
// could not be loaded (the context then holds no cartridge).
bool gb_program_install_chosen(GBContext* ctx, const u8* image, size_t size);
// Installs a chosen image instead of the built-in one (the driver installs only one
// of them, so a fresh context holds nothing of the built-in cartridge, nor of its
// battery or clock files, when a chosen image goes in). Another image runs on the
// interpreter alone (the translation holds the built-in image's instructions) and,
// when its title differs from the built-in image's, keeps its persistent files
// under its own save id (its title). False when the load failed: the translation
// and save id are as before, and the context holds no cartridge.
bool gb_program_install_chosen_image(GBContext* ctx, const GBTranslation* translation, const u8* image,
                                     size_t size);
// True when the image is byte for byte the one the translation was made from.
bool gb_image_matches_translation(const GBTranslation* translation, const u8* image, size_t size);
// The header title as a file-name stem: printable bytes up to the first other
// one, trailing blanks dropped, folder separators and ".." replaced by
// underscores; "UNKNOWN_GAME" when nothing is left or the image has no title.
std::string gb_image_save_title(const u8* image, size_t size);
