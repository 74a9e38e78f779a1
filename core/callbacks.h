// The host callback record: eight function slots, any of which may be null.
#pragma once

#include "core/types.h"

struct GBContext;

struct GBPlatformCallbacks {
    void (*reserved_slot0)(void);                                         // never called
    void (*audio_sample)(GBContext* ctx, i16 left, i16 right);           // slot 1
    void (*reserved_slot2)(void);                                         // never called
    void (*serial_byte)(GBContext* ctx, u8 byte);                         // slot 3
    bool (*load_battery_ram)(GBContext* ctx, const char* save_name, u8* buffer, u64 size);
    bool (*save_battery_ram)(GBContext* ctx, const char* save_name, const u8* data, u64 size);
    bool (*load_rtc_data)(GBContext* ctx, const char* save_name, u8* buffer, u64 size);
    bool (*save_rtc_data)(GBContext* ctx, const char* save_name, const u8* record, u64 size);
};
