// The plug-in port: a context may carry one module with up to sixteen extensions.
// The module receives the input events the host forwards, publishes a small state
// block the host reads, and is told when it and its extensions are switched off.
// The program itself attaches no module, so a context's `port_module` stays null
// and the calls below answer as without one.
#pragma once

#include "core/types.h"

struct GBContext;

struct GBPortInputEvent {
    u32 code;     // 0..10
    u32 pressed;
};

// Supplied by a module for itself and for each of its extensions.
struct GBPortModuleDescriptor {
    const char* name;
    void* user;  // handed back to the callbacks
    void (*deactivate)(void* user, void* context_block);                             // may be null
    void (*input)(void* user, void* context_block, const GBPortInputEvent* event);  // may be null
};

// The module's 56-byte state block as the host reads it.
struct GBPortSnapshot {
    u64 reserved0;
    u64 input_count;  // events accepted by gbrt_port_input
    u8 reserved1[32];
    u8 capture_input;  // 1 while the module takes the d-pad and A/B input
    u8 reserved2[7];
};
static_assert(sizeof(GBPortSnapshot) == 56, "the state block is 56 bytes");

using GBPortLogCallback = void (*)(void* user, int level, const char* name, const char* message);

constexpr u64 GB_PORT_MAX_EXTENSIONS = 16;
constexpr u32 GB_PORT_MAX_INPUT_CODE = 10;

// Result codes of gbrt_port_input.
enum : u32 {
    GB_PORT_OK = 0,
    GB_PORT_BAD_EVENT = 1,
    GB_PORT_NO_MODULE = 6,
};

// The record a context's `port_module` points at. Whoever attaches one allocates
// it with `new`; detaching deletes it. An attached module always carries a log
// callback.
struct GBPortModule {
    const GBPortModuleDescriptor* module_descriptor;
    void* log_user;
    GBPortLogCallback log_callback;
    void* module_context;     // handed to the module's own callbacks
    void* extension_context;  // handed to every extension's callbacks
    GBPortSnapshot state_block;
    const GBPortModuleDescriptor* extensions[GB_PORT_MAX_EXTENSIONS];
    u64 extension_count;  // the first extension_count entries are in use
};

// Delivers an event to the module and then to each extension: GB_PORT_NO_MODULE
// without a context or module, GB_PORT_BAD_EVENT for a null event or a code above
// 10, else GB_PORT_OK.
u32 gbrt_port_input(GBContext* ctx, const GBPortInputEvent* event);
// A copy of the module's state block; all zero without a context or module.
GBPortSnapshot gbrt_port_snapshot(GBContext* ctx);
// Switches the extensions off (last first), then the module, logs each, and frees
// the record. Nothing happens without a module.
void gbrt_port_detach(GBContext* ctx);
void deactivate_extensions(GBPortModule* module);
