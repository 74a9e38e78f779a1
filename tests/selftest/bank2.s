; Self-test cartridge, bank 2.
        .include "common.inc"
        .area _SELF (ABS)
        .org 0x4000
        jp b2_main
        jp b2_far               ; 4003
b2_main:
        ld e,#0x22
        call ACC
        ret
b2_far:
        ld e,#0x2F
        call FARCALL3           ; bank 3 and back, through the fixed bank
        call ACC
        ret
        .org 0x4103
        ld c,#0x22              ; reached from bank 1's write to the bank register
        call ACC
        ld b,#20
        xor a
1$:     add a,b
        dec b
        jr nz,1$
        call FOLD
        call DMARUN
        ld a,#3
        jp switch_again
        .org 0x4200
switch_again:
        ld (0x2000),a           ; on into bank 3 at 4203
        ret
