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
// The page dispatcher for a page index (0x00-0x7F, or 128 for FF).
GBPageDispatcher gbrt_page_dispatcher(unsigned page_index);

// The program driver's entry: the generated `<name>_main` installs its translation
// and calls this with the process arguments. Defined by the driver.
int gb_program_main(int argc, char** argv, const GBTranslation* translation);
