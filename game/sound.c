// Bank 3: the sound driver, run by the timer interrupt 64 times a second. It plays
// the tunes on all four channels and the sound effects, which borrow one channel
// from the music for as long as they last.
#pragma bank 3

#include "vorlix.h"

// ---------------------------------------------------------------- notes

// Note numbers: 1 = C2 ... 84 = B8; 0 is a rest.
enum {
    REST,
    C2, Cs2, D2, Ds2, E2, F2, Fs2, G2, Gs2, A2, As2, B2,
    C3, Cs3, D3, Ds3, E3, F3, Fs3, G3, Gs3, A3, As3, B3,
    C4, Cs4, D4, Ds4, E4, F4, Fs4, G4, Gs4, A4, As4, B4,
    C5, Cs5, D5, Ds5, E5, F5, Fs5, G5, Gs5, A5, As5, B5,
    C6, Cs6, D6, Ds6, E6, F6, Fs6, G6, Gs6, A6, As6, B6,
    C7
};

// Frequency register values of the pulse channels, 2048 - 131072 / f, from C2.
// The wave channel sounds an octave lower for the same value, so it reads the
// entry twelve notes up.
static const u16 note_freq[84] = {
    44, 157, 263, 363, 457, 547, 631, 711, 786, 856, 923, 986,
    1046, 1102, 1155, 1205, 1253, 1297, 1339, 1379, 1417, 1452, 1486, 1517,
    1547, 1575, 1602, 1627, 1650, 1673, 1694, 1714, 1732, 1750, 1767, 1783,
    1798, 1812, 1825, 1837, 1849, 1860, 1871, 1881, 1890, 1899, 1907, 1915,
    1923, 1930, 1936, 1943, 1949, 1954, 1959, 1964, 1969, 1974, 1978, 1982,
    1985, 1989, 1992, 1995, 1998, 2001, 2004, 2006, 2009, 2011, 2013, 2015,
    2017, 2018, 2020, 2022, 2023, 2025, 2026, 2027, 2028, 2029, 2030, 2031,
};

// Channel streams: pairs of (note, length in ticks); the commands below.
#define CMD_INSTRUMENT 0xFD  // next byte: instrument
#define CMD_END 0xFE         // the channel falls silent
#define CMD_LOOP 0xFF        // back to the start of the stream

// Drum numbers on the noise channel.
#define KICK 1
#define SNARE 2
#define HAT 3
#define OPEN 4

// Instruments of the pulse channels: duty (NRx1) and envelope (NRx2).
static const u8 instruments[][2] = {
    {0x80, 0xB4},  // 0 lead: half duty, slow decay
    {0x40, 0x62},  // 1 arpeggio: quarter duty, quiet, quick decay
    {0x80, 0xD2},  // 2 bright lead
    {0xC0, 0x97},  // 3 long soft pad
};

// Noise channel drums: envelope (NR42) and polynomial counter (NR43).
static const u8 drums[][2] = {
    {0x00, 0x00},
    {0xC1, 0x62},  // kick
    {0xA2, 0x41},  // snare
    {0x51, 0x10},  // closed hat
    {0x63, 0x11},  // open hat
};

// A soft triangle for the bass.
static const u8 wave_bass[16] = {
    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
    0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10,
};

// ---------------------------------------------------------------- tunes

// Title: "Crystal Hollow", A minor, eight bars of 128 ticks.
#define Q 32
#define E 16
#define S 8
#define H 64
static const u8 title_lead[] = {
    CMD_INSTRUMENT, 0,
    A4, Q, C5, E, E5, E, D5, Q, C5, E, B4, E,
    C5, Q, A4, E, F4, E, A4, H,
    G4, E, C5, E, E5, E, G5, E, F5, Q, E5, Q,
    D5, Q + E, B4, E, G4, H,
    A4, E, B4, E, C5, E, E5, E, A5, Q, G5, E, E5, E,
    F5, Q, E5, E, D5, E, C5, Q, A4, Q,
    B4, E, D5, E, G5, E, F5, E, E5, Q, D5, Q,
    E5, E, D5, E, C5, E, B4, E, Gs4, H,
    CMD_LOOP,
};
#define ARP4(a, b, c) a, S, b, S, c, S, b, S, a, S, b, S, c, S, b, S, \
                      a, S, b, S, c, S, b, S, a, S, b, S, c, S, b, S
static const u8 title_arp[] = {
    CMD_INSTRUMENT, 1,
    ARP4(A3, C4, E4), ARP4(F3, A3, C4), ARP4(G3, C4, E4), ARP4(G3, B3, D4),
    ARP4(A3, C4, E4), ARP4(F3, A3, C4), ARP4(G3, B3, D4), ARP4(E3, Gs3, B3),
    CMD_LOOP,
};
#define BASS_BAR(r, o) r, Q, o, E, r, E, r, Q, o, E, r, E
static const u8 title_bass[] = {
    BASS_BAR(A2, A3), BASS_BAR(F2, F3), BASS_BAR(C3, C4), BASS_BAR(G2, G3),
    BASS_BAR(A2, A3), BASS_BAR(F2, F3), BASS_BAR(G2, G3), BASS_BAR(E2, E3),
    CMD_LOOP,
};
#define BEAT_8(len) KICK, len, HAT, len, SNARE, len, HAT, len, KICK, len, KICK, len, SNARE, len, HAT, len
#define FILL_8(len) KICK, len, SNARE, len, SNARE, len, SNARE, len, KICK, len, SNARE, len, SNARE, len, OPEN, len
static const u8 title_drums[] = {
    BEAT_8(E), BEAT_8(E), BEAT_8(E), BEAT_8(E),
    BEAT_8(E), BEAT_8(E), BEAT_8(E), FILL_8(E),
    CMD_LOOP,
};
#undef Q
#undef E
#undef S
#undef H

// In the cave: "Brackle Swarm", D minor, eight bars of 96 ticks.
#define Q 24
#define E 12
#define S 6
static const u8 play_lead[] = {
    CMD_INSTRUMENT, 2,
    D5, E, F5, E, A5, E, F5, E, D5, E, F5, E, A5, Q,
    D5, E, F5, E, As5, E, A5, E, G5, Q, F5, Q,
    E5, E, G5, E, C6, E, As5, E, A5, Q, G5, Q,
    A5, Q + E, G5, E, F5, E, E5, E, Cs5, Q,
    D5, E, D5, E, A5, E, D5, E, F5, E, E5, E, D5, Q,
    As4, E, D5, E, F5, E, As5, E, A5, Q, F5, Q,
    G5, E, F5, E, E5, E, D5, E, E5, Q, F5, Q,
    E5, E, Cs5, E, A4, E, Cs5, E, E5, Q, A5, Q,
    CMD_LOOP,
};
static const u8 play_arp[] = {
    CMD_INSTRUMENT, 1,
    ARP4(D4, F4, A4), ARP4(As3, D4, F4), ARP4(C4, E4, G4), ARP4(A3, Cs4, E4),
    ARP4(D4, F4, A4), ARP4(As3, D4, F4), ARP4(G3, As3, D4), ARP4(A3, Cs4, E4),
    CMD_LOOP,
};
#define DRIVE_BAR(r, o) r, E, r, E, o, E, r, E, r, E, r, E, o, E, r, E
static const u8 play_bass[] = {
    DRIVE_BAR(D3, D4), DRIVE_BAR(As2, As3), DRIVE_BAR(C3, C4), DRIVE_BAR(A2, A3),
    DRIVE_BAR(D3, D4), DRIVE_BAR(As2, As3), DRIVE_BAR(G2, G3), DRIVE_BAR(A2, A3),
    CMD_LOOP,
};
// A busier beat with sixteenth hats and a double kick.
#define DRIVE_BEAT KICK, E, HAT, S, HAT, S, SNARE, E, HAT, E, KICK, S, KICK, S, HAT, E, SNARE, E, OPEN, E
static const u8 play_drums[] = {
    DRIVE_BEAT, DRIVE_BEAT, DRIVE_BEAT, DRIVE_BEAT,
    DRIVE_BEAT, DRIVE_BEAT, DRIVE_BEAT, FILL_8(E),
    CMD_LOOP,
};
#undef Q
#undef E
#undef S

// Game over: a falling phrase that ends on the tonic.
static const u8 over_lead[] = {
    CMD_INSTRUMENT, 3,
    E5, 16, D5, 16, C5, 16, B4, 16, A4, 96,
    CMD_END,
};
static const u8 over_arp[] = {
    CMD_INSTRUMENT, 3,
    C5, 16, B4, 16, A4, 16, Gs4, 16, E4, 96,
    CMD_END,
};
static const u8 over_bass[] = {
    A3, 32, E3, 32, A2, 96,
    CMD_END,
};
static const u8 over_drums[] = {
    OPEN, 64, KICK, 96,
    CMD_END,
};

static const u8* const songs[][4] = {
    {0, 0, 0, 0},
    {title_lead, title_arp, title_bass, title_drums},
    {play_lead, play_arp, play_bass, play_drums},
    {over_lead, over_arp, over_bass, over_drums},
};

// ---------------------------------------------------------------- sound effects

// Steps of (ticks, sweep, duty/length, envelope, frequency low, frequency high |
// trigger) for the pulse channels, (ticks, -, length, envelope, polynomial,
// trigger) for noise; a step of 0 ticks ends the effect.
static const u8 sfx_shoot[] = {3, 0x2A, 0x80, 0x81, 0x00, 0x87, 0};
static const u8 sfx_hurt[] = {24, 0x7F, 0x40, 0xF3, 0x00, 0x85, 0};
static const u8 sfx_flare[] = {20, 0x35, 0x80, 0xF4, 0x00, 0x83, 0};
static const u8 sfx_hit[] = {4, 0, 0x00, 0xA1, 0x33, 0x80, 0};
static const u8 sfx_burst[] = {14, 0, 0x00, 0xC3, 0x54, 0x80, 0};
static const u8 sfx_dash[] = {6, 0, 0x00, 0x71, 0x1A, 0x80, 0};
static const u8 sfx_pickup[] = {
    3, 0, 0x80, 0xC1, (u8)1949, 0x80 | (1949 >> 8),
    6, 0, 0x80, 0xC2, (u8)1974, 0x80 | (1974 >> 8), 0};
static const u8 sfx_menu[] = {3, 0, 0x40, 0x91, (u8)1923, 0x80 | (1923 >> 8), 0};
static const u8 sfx_confirm[] = {
    3, 0, 0x80, 0xA1, (u8)1881, 0x80 | (1881 >> 8),
    3, 0, 0x80, 0xA1, (u8)1923, 0x80 | (1923 >> 8),
    8, 0, 0x80, 0xA3, (u8)1949, 0x80 | (1949 >> 8), 0};
static const u8 sfx_wave[] = {
    5, 0, 0x80, 0xB1, (u8)1798, 0x80 | (1798 >> 8),
    5, 0, 0x80, 0xB1, (u8)1849, 0x80 | (1849 >> 8),
    5, 0, 0x80, 0xB1, (u8)1881, 0x80 | (1881 >> 8),
    12, 0, 0x80, 0xB4, (u8)1923, 0x80 | (1923 >> 8), 0};

typedef struct {
    u8 channel;  // 0 pulse 1, 1 pulse 2, 3 noise
    const u8* steps;
} SfxDef;

static const SfxDef sfx_defs[] = {
    {0, 0},
    {0, sfx_shoot},
    {3, sfx_hit},
    {3, sfx_burst},
    {1, sfx_pickup},
    {0, sfx_hurt},
    {3, sfx_dash},
    {0, sfx_flare},
    {1, sfx_menu},
    {1, sfx_confirm},
    {1, sfx_wave},
};

// ---------------------------------------------------------------- driver state

typedef struct {
    const u8* start;
    const u8* pos;
    u8 ticks;       // ticks left of the current note
    u8 instrument;
    u8 active;
} Voice;

static Voice voices[4];
static const u8* sfx_pos;   // next step of the running effect
static u8 sfx_channel;
static u8 sfx_ticks;        // 0: no effect running
static u8 was_paused;

// Register blocks of the channels: NRx0 .. NRx4 at FF10, FF15, FF1A, FF1F.
#define CH_REG(ch, n) (*(volatile u8*)(0xFF10u + (ch) * 5u + (n)))

static void silence(u8 ch) {
    if (ch == 2)
        NR30_REG = 0x00;
    else
        CH_REG(ch, 2) = 0x00;  // envelope volume 0 and DAC off
}

static void play_note(u8 ch, u8 note, u8 length) {
    u16 f;
    if (note == REST) {
        silence(ch);
        return;
    }
    if (ch == 3) {
        NR41_REG = 0x00;
        NR42_REG = drums[note][0];
        NR43_REG = drums[note][1];
        NR44_REG = 0x80;
        return;
    }
    if (ch == 2) {
        // The length counter (4 steps per tick) stops the note a tick early so
        // that repeated notes stay apart; notes too long for it just ring.
        const u16 steps = (u16)(length - 1) << 2;
        f = note_freq[note - 1 + 12];
        NR30_REG = 0x80;
        NR32_REG = 0x20;
        NR33_REG = (u8)f;
        if (steps == 0 || steps > 255) {
            NR34_REG = 0x80 | (u8)(f >> 8);
        } else {
            NR31_REG = (u8)(256 - steps);
            NR34_REG = 0xC0 | (u8)(f >> 8);
        }
        return;
    }
    f = note_freq[note - 1];
    if (ch == 0) NR10_REG = 0x08;  // no sweep
    CH_REG(ch, 1) = instruments[voices[ch].instrument][0];
    CH_REG(ch, 2) = instruments[voices[ch].instrument][1];
    CH_REG(ch, 3) = (u8)f;
    CH_REG(ch, 4) = 0x80 | (u8)(f >> 8);
}

static void start_song(u8 id) {
    u8 ch;
    for (ch = 0; ch < 4; ++ch) {
        const u8* stream = songs[id][ch];
        voices[ch].start = stream;
        voices[ch].pos = stream;
        voices[ch].ticks = 1;
        voices[ch].instrument = 0;
        voices[ch].active = stream != 0;
        if (!(sfx_ticks && sfx_channel == ch)) silence(ch);
    }
}

static void voice_tick(u8 ch) {
    Voice* v = &voices[ch];
    u8 b, note;
    if (!v->active || --v->ticks) return;
    for (;;) {
        b = *v->pos++;
        if (b == CMD_INSTRUMENT) {
            v->instrument = *v->pos++;
        } else if (b == CMD_LOOP) {
            v->pos = v->start;
        } else if (b == CMD_END) {
            v->active = 0;
            if (!(sfx_ticks && sfx_channel == ch)) silence(ch);
            return;
        } else {
            break;
        }
    }
    note = b;
    v->ticks = *v->pos++;
    if (music_enabled && !music_paused && !(sfx_ticks && sfx_channel == ch)) play_note(ch, note, v->ticks);
}

static void sfx_step(void) {
    const u8* s = sfx_pos;
    const u8 ch = sfx_channel;
    sfx_ticks = s[0];
    if (!sfx_ticks) {  // finished: give the channel back to the music
        silence(ch);
        return;
    }
    if (ch == 0) NR10_REG = s[1];
    CH_REG(ch, 1) = s[2];
    CH_REG(ch, 2) = s[3];
    CH_REG(ch, 3) = s[4];
    CH_REG(ch, 4) = s[5];
    sfx_pos = s + 6;
}

void sound_init(void) __banked {
    u8 i;
    NR52_REG = 0x80;  // power on
    NR50_REG = 0x77;
    NR51_REG = 0xFF;
    NR30_REG = 0x00;  // wave RAM is written with the wave channel off
    for (i = 0; i < 16; ++i) ((volatile u8*)0xFF30)[i] = wave_bass[i];
    for (i = 0; i < 4; ++i) {
        voices[i].active = 0;
        silence(i);
    }
    sfx_ticks = 0;
}

void sound_tick(void) __banked {
    u8 ch;
    if (music_request & 0x80) {
        start_song(music_request & 0x7F);
        music_request = 0;
    }
    if (sfx_request) {
        const SfxDef* d = &sfx_defs[sfx_request];
        sfx_request = 0;
        if (sfx_ticks && sfx_channel != d->channel) silence(sfx_channel);
        sfx_channel = d->channel;
        sfx_pos = d->steps;
        sfx_step();
    } else if (sfx_ticks && --sfx_ticks == 0) {
        sfx_step();
    }
    if ((music_paused || !music_enabled) && !was_paused) {
        for (ch = 0; ch < 4; ++ch) {
            if (!(sfx_ticks && sfx_channel == ch)) silence(ch);
        }
    }
    was_paused = music_paused || !music_enabled;
    for (ch = 0; ch < 4; ++ch) voice_tick(ch);
}
