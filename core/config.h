// The 256-byte configuration record. It is copied whole into every context and
// stored whole in save states, so its layout is fixed byte for byte.
#pragma once

#include <cstddef>

#include "core/types.h"

// Host-configuration block: nothing fills it; the JSON dump prints it.
struct GBHostConfiguration {
    u8 present;
    u8 applied;
    u8 enabled;
    u8 reserved_2b[69];
    char policy_id[76];
    char sha256[68];
};

struct GBConfig {
    u32 model;                    // 0 DMG, 1 CGB
    u8 cgb_compatibility_mode;    // CGB hardware running a DMG cartridge
    u8 cart_cgb_supported;
    u8 cart_cgb_only;
    u8 reserved_07;
    u8 audio_enabled;             // sound unit created only when exactly 1
    u8 serial_enabled;            // internal-clock transfers only when exactly 1
    u8 reserved_0a[2];
    u32 reserved0;                // 100 in the default record; nothing reads it
    u8 rtc_time_override;         // 1: clock persistence uses rtc_unix_time
    u8 reserved_11[7];
    u64 rtc_unix_time;
    u8 ignore_rtc_persistence;    // 1: the stored clock record is not loaded
    u8 native_presentation;       // set by the driver; nothing reads it
    u8 reserved_22[6];
    GBHostConfiguration host_configuration;
};

static_assert(sizeof(GBConfig) == 256, "GBConfig is a 256-byte file record");
static_assert(offsetof(GBConfig, model) == 0x00);
static_assert(offsetof(GBConfig, cgb_compatibility_mode) == 0x04);
static_assert(offsetof(GBConfig, cart_cgb_supported) == 0x05);
static_assert(offsetof(GBConfig, cart_cgb_only) == 0x06);
static_assert(offsetof(GBConfig, audio_enabled) == 0x08);
static_assert(offsetof(GBConfig, serial_enabled) == 0x09);
static_assert(offsetof(GBConfig, reserved0) == 0x0C);
static_assert(offsetof(GBConfig, rtc_time_override) == 0x10);
static_assert(offsetof(GBConfig, rtc_unix_time) == 0x18);
static_assert(offsetof(GBConfig, ignore_rtc_persistence) == 0x20);
static_assert(offsetof(GBConfig, native_presentation) == 0x21);
static_assert(offsetof(GBConfig, host_configuration) == 0x28);
static_assert(offsetof(GBConfig, host_configuration.present) == 0x28);
static_assert(offsetof(GBConfig, host_configuration.applied) == 0x29);
static_assert(offsetof(GBConfig, host_configuration.enabled) == 0x2A);
static_assert(offsetof(GBConfig, host_configuration.policy_id) == 0x70);
static_assert(offsetof(GBConfig, host_configuration.sha256) == 0xBC);
