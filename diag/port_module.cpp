// The port module: nothing attaches one, so detaching has nothing to do.
#include "diag/port_module.h"

void gbrt_port_detach(GBContext*) {}
