// Stand-in, overridden by the picture unit's definition once that is linked.
#include "driver/runtime_pending.h"

__attribute__((weak)) u8 gbrt_log_lcd_transitions = 0;
