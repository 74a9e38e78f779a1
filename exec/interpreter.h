// The SM83 interpreter.
#pragma once

#include "core/types.h"

struct GBContext;

void gb_interpret(GBContext* ctx, u16 pc);
