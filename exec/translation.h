// The link between the runtime and one translation of a cartridge image.
//
// A translation provides one page dispatcher per 256-byte page of 0000-7FFF and
// one for the HRAM page; the dispatch loop calls them through the active table.
// With no table installed (the null translation) every page sends its addresses
// to the dispatch fallback with reason 1, so the interpreter runs everything.
#pragma once

#include "core/types.h"

struct GBContext;

using GBPageDispatcher = void (*)(GBContext* ctx, u16 pc, u16 bank);

constexpr int GB_TRANSLATION_PAGES = 129;  // 0x00-0x7F, then the HRAM page at index 128

struct GBTranslation {
    const char* name;                                // e.g. "Vorlix_Brackle__U__"
    GBPageDispatcher pages[GB_TRANSLATION_PAGES];
    const u8* image;                                 // the image it was translated from
    u64 image_size;
};

// Installs a translation (null restores the null translation).
void gbrt_set_translation(const GBTranslation* translation);
const GBTranslation* gbrt_get_translation();
// The page dispatcher for a page index (0x00-0x7F, or 128 for FF). Never null:
// a page the translation lacks (or any page of the null translation) is served
// by gbrt_untranslated_page_dispatcher.
GBPageDispatcher gbrt_page_dispatcher(unsigned page_index);
// A page dispatcher without entries: every address goes to the dispatch fallback
// with reason 1 ("address_not_compiled") and 0 compiled bank variants.
void gbrt_untranslated_page_dispatcher(GBContext* ctx, u16 pc, u16 bank);

// The program driver's entry: the generated `<name>_main` installs its translation
// and calls this with the process arguments. Defined by the driver.
int gb_program_main(int argc, char** argv, const GBTranslation* translation);
