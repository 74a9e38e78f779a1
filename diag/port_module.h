// The plug-in port: nothing attaches a module, so the calls answer as without one.
#pragma once

#include "core/types.h"

struct GBContext;
struct GBPortModule;

void gbrt_port_detach(GBContext* ctx);
