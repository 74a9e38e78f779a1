// The plug-in port: without a module every call answers as without one; with a
// module built here (three extensions), events are checked, counted and delivered
// in order, and destroying the context switches everything off, last extension
// first, with its log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/context.h"
#include "diag/port_module.h"

namespace {

// Everything the module's callbacks see, in the order they see it.
struct CallLog {
    std::vector<std::string> calls;
};

// The user pointer of a descriptor. Its name prefixes each entry, so one shared log shows which
// descriptor was called and in what order.
struct Owner {
    CallLog* log;
    std::string name;
};

// The block is read as a C string, which works because the fixture's blocks hold terminated text.
// The entry therefore also proves which block the port passed.
void on_input(void* user, void* block, const GBPortInputEvent* event) {
    Owner* owner = static_cast<Owner*>(user);
    owner->log->calls.push_back(owner->name + " input " + std::to_string(event->code) + "/" +
                                std::to_string(event->pressed) + " block " + static_cast<const char*>(block));
}

void on_deactivate(void* user, void* block) {
    Owner* owner = static_cast<Owner*>(user);
    owner->log->calls.push_back(owner->name + " deactivate block " + static_cast<const char*>(block));
}

// Unlike the other callbacks, this one receives log_user, which is the CallLog itself and not an
// Owner.
void on_log(void* user, int level, const char* name, const char* message) {
    static_cast<CallLog*>(user)->calls.push_back("log " + std::to_string(level) + " " + name + ": " + message);
}

// Builds a context with a module and three extensions wired to one log. The descriptors, owners
// and blocks are fixture members that the module only points to, so they must outlive every call
// into the port, the one in TearDown included.
class PortWithModule : public testing::Test {
protected:
    CallLog log;
    char module_block[8] = "module";
    char extension_block[8] = "ext";
    Owner module_owner{&log, "module"};
    Owner extension_owners[3] = {{&log, "ext0"}, {&log, "ext1"}, {&log, "ext2"}};
    GBPortModuleDescriptor module_descriptor{"Test Module", &module_owner, on_deactivate, on_input};
    GBPortModuleDescriptor extension_descriptors[3] = {
        {"Ext Zero", &extension_owners[0], on_deactivate, on_input},
        {"Ext One", &extension_owners[1], nullptr, nullptr},  // no callbacks: skipped, still logged
        {"Ext Two", &extension_owners[2], on_deactivate, on_input},
    };
    GBContext* ctx = nullptr;
    GBPortModule* module = nullptr;

    void SetUp() override {
        ctx = gb_context_create(nullptr);
        ASSERT_NE(ctx, nullptr);
        // The braces zero the whole module, so the event count starts at 0 and only the fields set
        // below differ.
        module = new GBPortModule{};
        module->module_descriptor = &module_descriptor;
        module->log_user = &log;
        module->log_callback = on_log;
        module->module_context = module_block;
        module->extension_context = extension_block;
        for (int i = 0; i < 3; ++i) module->extensions[i] = &extension_descriptors[i];
        module->extension_count = 3;
        // From here on port calls on this context find the module. The fixture keeps its own
        // pointer so that tests can change the module in place.
        ctx->port_module = module;
    }
    void TearDown() override {
        // A test that destroys the context itself must set ctx to null, or it would be destroyed
        // twice. The deactivation callbacks still run here and write to the log, which is alive
        // until the fixture goes.
        if (ctx != nullptr) gb_context_destroy(ctx);
    }
};

}  // namespace

TEST(PortWithoutModule, EveryCallAnswersAsWithoutOne) {
    GBContext* ctx = gb_context_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(ctx->port_module, nullptr);
    // Codes 0 and 10 are accepted when a module is present and 11 is the first one refused.
    // Without a module all of them answer 6, so the missing module is decided before the event is
    // looked at, a null event included.
    const GBPortInputEvent events[] = {{0, 1}, {10, 1}, {11, 1}, {0xFFFFFFFFu, 0}};
    for (const GBPortInputEvent& event : events) {
        EXPECT_EQ(gbrt_port_input(ctx, &event), 6u) << event.code;
        EXPECT_EQ(gbrt_port_input(nullptr, &event), 6u) << event.code;
    }
    EXPECT_EQ(gbrt_port_input(ctx, nullptr), 6u);
    EXPECT_EQ(gbrt_port_input(nullptr, nullptr), 6u);

    const u8 zero[56] = {};
    for (GBContext* c : {ctx, static_cast<GBContext*>(nullptr)}) {
        const GBPortSnapshot snapshot = gbrt_port_snapshot(c);
        // Ties the size of the zero array to the snapshot, so the memcmp covers every byte of it.
        static_assert(sizeof(snapshot) == 56);
        EXPECT_EQ(std::memcmp(&snapshot, zero, sizeof(zero)), 0);
    }

    gbrt_port_detach(nullptr);
    // Both captures must start before the destruction, since the point is that a context without a
    // module goes away silently.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    gb_context_destroy(ctx);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PortWithModule, EventsAreCheckedCountedAndDeliveredInOrder) {
    const GBPortInputEvent last{10, 1};
    EXPECT_EQ(gbrt_port_input(ctx, &last), 0u);
    // One accepted event counts once, although two extensions and the module received it.
    EXPECT_EQ(gbrt_port_snapshot(ctx).input_count, 1u);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"module input 10/1 block module", "ext0 input 10/1 block ext",
                                                   "ext2 input 10/1 block ext"}));

    // With the log emptied, any entry found below could only come from a refused event.
    log.calls.clear();
    const GBPortInputEvent beyond{11, 1};
    EXPECT_EQ(gbrt_port_input(ctx, &beyond), 1u);
    // A null event answers 1 here, as an out-of-range code does, while without a module it answers
    // 6. Neither refusal raises the count.
    EXPECT_EQ(gbrt_port_input(ctx, nullptr), 1u);
    EXPECT_EQ(gbrt_port_snapshot(ctx).input_count, 1u);
    EXPECT_TRUE(log.calls.empty());

    // The snapshot is the module's own block, the bytes the port does not read included.
    module->state_block.reserved0 = 0x1122334455667788ull;
    module->state_block.reserved1[31] = 0xAB;
    module->state_block.capture_input = 1;
    module->state_block.reserved2[6] = 0xCD;
    const GBPortSnapshot snapshot = gbrt_port_snapshot(ctx);
    EXPECT_EQ(std::memcmp(&snapshot, &module->state_block, sizeof(snapshot)), 0);
}

// The extension list is read anew after every callback: the module's callback may
// drop extensions before they are reached, an extension's may add one.
TEST_F(PortWithModule, CallbacksMayChangeTheExtensionList) {
    struct Growth {
        GBPortModule* module;
        const GBPortModuleDescriptor* added;
        CallLog* log;
    };
    // Both callbacks share this state. The count goes from 3 to 1 in the module's callback, then
    // extension 0 appends at index 1 and makes it 2. Delivery goes on to the added descriptor and
    // stops, so a count read once at the start would give a different log.
    Growth growth{module, &extension_descriptors[2], &log};
    GBPortModuleDescriptor shrinking{"Shrink", &growth, nullptr,
                                     [](void* user, void*, const GBPortInputEvent*) {
                                         auto* g = static_cast<Growth*>(user);
                                         g->log->calls.push_back("shrink");
                                         g->module->extension_count = 1;
                                     }};
    GBPortModuleDescriptor growing{"Grow", &growth, nullptr,
                                   [](void* user, void*, const GBPortInputEvent*) {
                                       auto* g = static_cast<Growth*>(user);
                                       g->log->calls.push_back("grow");
                                       // The old count is the free slot and the increment
                                       // publishes it. Here that overwrites index 1, where Ext One
                                       // stood.
                                       g->module->extensions[g->module->extension_count++] = g->added;
                                   }};
    module->module_descriptor = &shrinking;
    module->extensions[0] = &growing;
    const GBPortInputEvent event{3, 0};
    EXPECT_EQ(gbrt_port_input(ctx, &event), 0u);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"shrink", "grow", "ext2 input 3/0 block ext"}));
    EXPECT_EQ(module->extension_count, 2u);
    // The two descriptors and growth live on this test's stack, but TearDown still deactivates
    // through the module. Putting the fixture's descriptor back and emptying the list keeps it
    // from reaching them after they are gone.
    module->module_descriptor = &module_descriptor;
    module->extension_count = 0;
}

TEST_F(PortWithModule, DestroyingTheContextSwitchesOffLastExtensionFirst) {
    gb_context_destroy(ctx);
    // Tells TearDown that the context is already gone.
    ctx = nullptr;
    // Each log line follows its own deactivate callback. Ext One has no callback and leaves only
    // its line, and the module comes after all extensions.
    EXPECT_EQ(log.calls, (std::vector<std::string>{
                             "ext2 deactivate block ext",
                             "log 0 Ext Two: extension deactivated",
                             "log 0 Ext One: extension deactivated",
                             "ext0 deactivate block ext",
                             "log 0 Ext Zero: extension deactivated",
                             "module deactivate block module",
                             "log 0 Test Module: module deactivated",
                         }));
}

TEST_F(PortWithModule, DetachClearsThePortAndLaterCallsAnswerAsWithoutOne) {
    gbrt_port_detach(ctx);
    EXPECT_EQ(ctx->port_module, nullptr);
    // Taken after the first detach, so its deactivation entries are already included. The second
    // detach must then add nothing.
    const size_t calls = log.calls.size();
    const GBPortInputEvent event{0, 1};
    EXPECT_EQ(gbrt_port_input(ctx, &event), 6u);
    EXPECT_EQ(gbrt_port_snapshot(ctx).input_count, 0u);
    gbrt_port_detach(ctx);
    EXPECT_EQ(log.calls.size(), calls);
}
