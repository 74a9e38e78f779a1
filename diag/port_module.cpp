// The plug-in port: forwarding input events, copying the state block, and
// switching a module and its extensions off when the context ends.
#include "diag/port_module.h"

#include "core/context.h"

// Input, snapshot and detach all reach the module through the context's port_module and answer
// early when it is null. Input goes to the module first and then up the extension list. Detaching
// walks that list down before the module's own callback, so extensions are switched off while the
// module is still active.
u32 gbrt_port_input(GBContext* ctx, const GBPortInputEvent* event) {
    if (ctx == nullptr || ctx->port_module == nullptr) return GB_PORT_NO_MODULE;
    if (event == nullptr || event->code > GB_PORT_MAX_INPUT_CODE) return GB_PORT_BAD_EVENT;
    GBPortModule* module = ctx->port_module;
    // Counted before the callbacks, so a snapshot taken inside one already includes this event.
    module->state_block.input_count += 1;
    const GBPortModuleDescriptor* self = module->module_descriptor;
    if (self != nullptr && self->input != nullptr) self->input(self->user, module->module_context, event);
    // The count is read anew after every callback: a callback may add or drop extensions.
    for (u64 i = 0; i < module->extension_count && i < GB_PORT_MAX_EXTENSIONS; ++i) {
        const GBPortModuleDescriptor* extension = module->extensions[i];
        if (extension != nullptr && extension->input != nullptr) {
            extension->input(extension->user, module->extension_context, event);
        }
    }
    return GB_PORT_OK;
}

GBPortSnapshot gbrt_port_snapshot(GBContext* ctx) {
    if (ctx == nullptr || ctx->port_module == nullptr) return GBPortSnapshot{};
    return ctx->port_module->state_block;
}

void deactivate_extensions(GBPortModule* module) {
    if (module == nullptr) return;
    // Keeps the walk inside the array: a count of 20 becomes 16, and the indices run from 15 down
    // to 0.
    if (module->extension_count > GB_PORT_MAX_EXTENSIONS) module->extension_count = GB_PORT_MAX_EXTENSIONS;
    while (module->extension_count > 0) {
        // Lowered before the callback, so input forwarded from within it no longer reaches this
        // extension; a null entry is used up too.
        module->extension_count -= 1;
        const GBPortModuleDescriptor* extension = module->extensions[module->extension_count];
        if (extension == nullptr) continue;
        if (extension->deactivate != nullptr) extension->deactivate(extension->user, module->extension_context);
        if (module->log_callback != nullptr) {
            module->log_callback(module->log_user, 0, extension->name, "extension deactivated");
        }
    }
}

void gbrt_port_detach(GBContext* ctx) {
    if (ctx == nullptr || ctx->port_module == nullptr) return;
    GBPortModule* module = ctx->port_module;
    deactivate_extensions(module);
    const GBPortModuleDescriptor* self = module->module_descriptor;
    if (self != nullptr && self->deactivate != nullptr) self->deactivate(self->user, module->module_context);
    if (module->log_callback != nullptr) {
        module->log_callback(module->log_user, 0, self != nullptr ? self->name : nullptr, "module deactivated");
    }
    // Cleared before the delete so the context never holds a freed pointer; a repeated detach then
    // returns early.
    ctx->port_module = nullptr;
    delete module;
}
