// The LCD-transition log switch that the driver sets, declared here until the
// picture unit that owns it is part of this checkout.
#pragma once

#include "core/types.h"

extern u8 gbrt_log_lcd_transitions;
