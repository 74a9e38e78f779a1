; Self-test cartridge, bank 3.
        .include "common.inc"
        .area _SELF (ABS)
        .org 0x4000
        jp b3_main
b3_main:
        ld d,#0x3F
        ld b,#8
1$:     call b3_sub
        dec b
        jr nz,1$
        call ACC
        ret
b3_sub: ld a,d
        rlca
        ld d,a
        ret
        .org 0x4203
        ld d,#0x33              ; reached from bank 2's write to the bank register
        rst 0x38
        call ACC
        ret
