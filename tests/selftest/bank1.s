; Self-test cartridge, bank 1.
        .include "common.inc"
        .area _SELF (ABS)
        .org 0x4000
        jp b1_main
b1_main:
        ld c,#0x11
        ld hl,#OAMSRC
        ld b,#160
        ld a,#0x50
1$:     ld (hl+),a
        inc a
        dec b
        jr nz,1$
        call DMARUN             ; the HRAM routine from a switchable bank
        rst 0x10                ; a restart from a switchable bank
        call ACC
        ld a,#2
        jp switch_here
        .org 0x4100
switch_here:
        ld (0x2000),a           ; bank 2 is mapped now: execution goes on at 4103 of bank 2
        ld c,#0x99              ; bank 1's bytes here are never run
        ret
