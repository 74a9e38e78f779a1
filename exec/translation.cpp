// The active translation table and the page dispatcher used where it has none.
#include "exec/translation.h"

#include <array>

#include "exec/fallback.h"

namespace {

const GBTranslation* g_translation = nullptr;

using PageTable = std::array<GBPageDispatcher, GB_TRANSLATION_PAGES>;

constexpr PageTable untranslated_pages() {
    PageTable pages{};
    for (auto& page : pages) page = gbrt_untranslated_page_dispatcher;
    return pages;
}

// The page table the dispatch loop calls through: the installed translation's
// dispatchers, with the untranslated dispatcher standing in for missing pages.
PageTable g_pages = untranslated_pages();

void rebuild_pages() {
    for (int i = 0; i < GB_TRANSLATION_PAGES; ++i) {
        GBPageDispatcher page = g_translation != nullptr ? g_translation->pages[i] : nullptr;
        g_pages[i] = page != nullptr ? page : gbrt_untranslated_page_dispatcher;
    }
}

}  // namespace

void gbrt_untranslated_page_dispatcher(GBContext* ctx, u16 pc, u16 bank) {
    gbrt_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void gbrt_set_translation(const GBTranslation* translation) {
    g_translation = translation;
    rebuild_pages();
}

const GBTranslation* gbrt_get_translation() { return g_translation; }

GBPageDispatcher gbrt_page_dispatcher(unsigned page_index) {
    if (page_index >= GB_TRANSLATION_PAGES) return gbrt_untranslated_page_dispatcher;
    return g_pages[page_index];
}
