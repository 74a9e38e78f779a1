// The SM83 interpreter.
#pragma once

#include "core/types.h"

struct GBContext;

// Runs one interpreter session from pc: instruction after instruction until a
// taken control transfer, a HALT, the end of a single step or a yield.
void gb_interpret(GBContext* ctx, u16 pc);

// T-cycle time of each base opcode (conditional transfers: the time when the
// condition fails; 4 for the CB prefix and for the undefined opcodes) and of
// each CB-prefixed opcode: the cycles of the SM83 table (core/sm83.h).
extern const u8 (&OPCODE_CYCLES)[256];
extern const u8 (&CB_OPCODE_CYCLES)[256];
