; Self-test cartridge, bank 0: the harness and the tests that live in the fixed bank.
; Every group folds registers, flags and memory into a 16-bit checksum, prints
; "Gnn XXXX ok" (or "bad") on the serial port, and the cartridge ends with
; "Passed" or "Failed". The expected checksums (expected.inc) were recorded once
; from the interpreter.
        .include "common.inc"
        .area _SELF (ABS)

; ---- restart vectors: each adds its own bit to A ----
        .org 0x0000
        add a,#0x01
        ret
        .org 0x0008
        add a,#0x02
        ret
        .org 0x0010
        add a,#0x04
        ret
        .org 0x0018
        add a,#0x08
        ret
        .org 0x0020
        add a,#0x10
        ret
        .org 0x0028
        add a,#0x20
        ret
        .org 0x0030
        add a,#0x40
        ret
        .org 0x0038
        add a,#0x80
        ret
; ---- interrupt vectors ----
        .org 0x0040
        reti
        .org 0x0048
        reti
        .org 0x0050
        jp timer_isr
        .org 0x0058
        reti
        .org 0x0060
        reti

        .org 0x0100
        nop
        jp start

; ---- services at fixed addresses ----
        .org 0x0150
        jp acc
        jp fold
        jp banksel
        jp far_call_3

start:
        ld (BOOTA),a
        di
        ld sp,#0xDFF0
        ; LCD off (wait for VBlank first), so video memory is always open
1$:     ldh a,(0x44)
        cp #144
        jr c,1$
        xor a
        ldh (0x40),a
        ldh (0xFF),a
        ldh (0x0F),a
        ld (FAILS),a
        ld (QUIET),a
        ld a,#1
        call banksel
        call copy_dma_routine
        call run_groups

        ld a,(FAILS)
        or a
        jr nz,2$
        ld hl,#msg_passed
        call puts
        jr 3$
2$:     ld hl,#msg_failed
        call puts
        ; after the verdict the groups run again and again, silently: a steady
        ; workload of cartridge code for benchmarks
3$:     ld a,#1
        ld (QUIET),a
        call run_groups
        jr 3$

run_groups:
        xor a
        ld (GROUP),a
        call group_opcodes
        call group_cb
        call group_stack
        call group_flow
        call group_memory
        call group_interrupts
        call group_stop
        call group_banks
        call group_timing
        call group_banks_again
        ret

msg_passed: .ascii "Passed"
        .db 10, 0
msg_failed: .ascii "Failed"
        .db 10, 0

; ---- serial output ----
putc:   push af
        ld a,(QUIET)
        or a
        jr z,2$
        pop af
        ret
2$:     pop af
        ldh (0x01),a
        ld a,#0x81
        ldh (0x02),a
1$:     ldh a,(0x02)
        bit 7,a
        jr nz,1$
        ret
puts:   ld a,(hl+)
        or a
        ret z
        call putc
        jr puts
puthex4:                        ; A = low nibble
        and #0x0F
        cp #10
        jr c,1$
        add a,#7
1$:     add a,#0x30
        jp putc
puthex8:
        push af
        swap a
        call puthex4
        pop af
        jp puthex4

; ---- group bookkeeping ----
; Every group starts from the same registers, whatever the previous one left.
begin_group:
        xor a
        ld (CHK),a
        ld (CHK+1),a
        ld b,a
        ld c,a
        ld d,a
        ld e,a
        ld h,a
        ld l,a
        ret
; Prints "Gnn XXXX ok|bad" and compares with the expected table.
end_group:
        ld a,#0x47
        call putc
        ld a,(GROUP)
        call puthex8
        ld a,#0x20
        call putc
        ld a,(CHK+1)
        call puthex8
        ld a,(CHK)
        call puthex8
        ld a,(GROUP)
        add a,a
        ld e,a
        ld d,#0
        ld hl,#expected
        add hl,de
        ld a,(CHK)
        cp (hl)
        jr nz,1$
        inc hl
        ld a,(CHK+1)
        cp (hl)
        jr nz,1$
        ld hl,#msg_ok
        call puts
        jr 2$
1$:     ld a,(FAILS)
        inc a
        ld (FAILS),a
        ld hl,#msg_bad
        call puts
2$:     ld a,(GROUP)
        inc a
        ld (GROUP),a
        ret
msg_ok:  .ascii " ok"
        .db 10, 0
msg_bad: .ascii " bad"
        .db 10, 0

expected:
        .include "expected.inc"

; ---- checksum ----
; fold: CHK = rotl16(CHK) xor A; keeps every register but F.
fold:   push bc
        push hl
        ld c,a
        ld hl,#CHK
        ld a,(hl)
        add a,a
        ld b,a
        inc hl
        ld a,(hl)
        adc a,a
        jr nc,1$
        inc b
1$:     ld (hl-),a
        ld a,b
        xor c
        ld (hl),a
        pop hl
        pop bc
        ret
; acc: folds A F B C D E H L, the (HL) test byte, SCRATCH and FFA0; keeps everything.
acc:    push af
        push hl
        push de
        push bc
        ld hl,#0
        add hl,sp
        ld b,#8
1$:     ld a,(hl+)
        call fold
        dec b
        jr nz,1$
        ld a,(L0)
        ld l,a
        ld h,#0xC1
        ld a,(hl)
        call fold
        ld a,(SCRATCH)
        call fold
        ldh a,(0xA0)
        call fold
        pop bc
        pop de
        pop hl
        pop af
        ret

banksel:
        ld (0x2000),a
        ret

; ---- register patterns: A F B C D E L M ----
patterns:
        .db 0x3A, 0x00, 0xC6, 0x0F, 0x10, 0xFF, 0x20, 0x5A
        .db 0x9A, 0xF0, 0x01, 0x80, 0x7F, 0x00, 0x21, 0xFF
        .db 0x00, 0x50, 0xFF, 0x01, 0x0F, 0xF1, 0x22, 0x00
        .db 0xFF, 0xA0, 0x80, 0x7E, 0x00, 0x10, 0x23, 0x81

; setregs: loads pattern PIDX into A F B C D E H L (H = C1) and writes M to
; (HL), SCRATCH and FFA0.
setregs:
        ld a,(PIDX)
        add a,a
        add a,a
        add a,a
        ld e,a
        ld d,#0
        ld hl,#patterns
        add hl,de
        ld a,(hl+)
        ld (TMPA),a
        ld a,(hl+)
        ld (TMPF),a
        ld a,(hl+)
        ld b,a
        ld a,(hl+)
        ld c,a
        ld a,(hl+)
        ld d,a
        ld a,(hl+)
        ld e,a
        ld a,(hl+)
        ld (L0),a
        ld a,(hl)
        ld (SCRATCH),a
        ldh (0xA0),a
        push af
        ld a,(L0)
        ld l,a
        ld h,#0xC1
        pop af
        ld (hl),a
        push hl
        ld a,(TMPA)
        ld h,a
        ld a,(TMPF)
        ld l,a
        push hl
        pop af
        pop hl
        ret

; Runs an opcode table (address in HL) once for each of the four patterns.
run_patterns:
        xor a
1$:     ld (PIDX),a
        push hl
        call jphl
        pop hl
        ld a,(PIDX)
        inc a
        cp #4
        jr nz,1$
        ret
jphl:   jp (hl)

copy_dma_routine:
        ld hl,#dma_routine
        ld de,#DMARUN
        ld b,#10
1$:     ld a,(hl+)
        ld (de),a
        inc de
        dec b
        jr nz,1$
        ret
dma_routine:
        .db 0x3E, 0xD0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9

; ---- group 00: base opcodes, four register patterns ----
group_opcodes:
        call begin_group
        xor a
1$:     ld (PIDX),a
        call table_opcodes
        ld a,(PIDX)
        inc a
        cp #4
        jr nz,1$
        di
        jp end_group
table_opcodes:
        call setregs
        .db 0x00
        call acc
        call setregs
        .db 0x03
        call acc
        call setregs
        .db 0x04
        call acc
        call setregs
        .db 0x05
        call acc
        call setregs
        .db 0x07
        call acc
        call setregs
        .db 0x09
        call acc
        call setregs
        .db 0x0B
        call acc
        call setregs
        .db 0x0C
        call acc
        call setregs
        .db 0x0D
        call acc
        call setregs
        .db 0x0F
        call acc
        call setregs
        .db 0x13
        call acc
        call setregs
        .db 0x14
        call acc
        call setregs
        .db 0x15
        call acc
        call setregs
        .db 0x17
        call acc
        call setregs
        .db 0x19
        call acc
        call setregs
        .db 0x1B
        call acc
        call setregs
        .db 0x1C
        call acc
        call setregs
        .db 0x1D
        call acc
        call setregs
        .db 0x1F
        call acc
        call setregs
        .db 0x22
        call acc
        call setregs
        .db 0x23
        call acc
        call setregs
        .db 0x24
        call acc
        call setregs
        .db 0x25
        call acc
        call setregs
        .db 0x27
        call acc
        call setregs
        .db 0x29
        call acc
        call setregs
        .db 0x2A
        call acc
        call setregs
        .db 0x2B
        call acc
        call setregs
        .db 0x2C
        call acc
        call setregs
        .db 0x2D
        call acc
        call setregs
        .db 0x2F
        call acc
        call setregs
        .db 0x32
        call acc
        call setregs
        .db 0x34
        call acc
        call setregs
        .db 0x35
        call acc
        call setregs
        .db 0x37
        call acc
        call setregs
        .db 0x39
        call acc
        call setregs
        .db 0x3A
        call acc
        call setregs
        .db 0x3C
        call acc
        call setregs
        .db 0x3D
        call acc
        call setregs
        .db 0x3F
        call acc
        call setregs
        .db 0x40
        call acc
        call setregs
        .db 0x41
        call acc
        call setregs
        .db 0x42
        call acc
        call setregs
        .db 0x43
        call acc
        call setregs
        .db 0x44
        call acc
        call setregs
        .db 0x45
        call acc
        call setregs
        .db 0x46
        call acc
        call setregs
        .db 0x47
        call acc
        call setregs
        .db 0x48
        call acc
        call setregs
        .db 0x49
        call acc
        call setregs
        .db 0x4A
        call acc
        call setregs
        .db 0x4B
        call acc
        call setregs
        .db 0x4C
        call acc
        call setregs
        .db 0x4D
        call acc
        call setregs
        .db 0x4E
        call acc
        call setregs
        .db 0x4F
        call acc
        call setregs
        .db 0x50
        call acc
        call setregs
        .db 0x51
        call acc
        call setregs
        .db 0x52
        call acc
        call setregs
        .db 0x53
        call acc
        call setregs
        .db 0x54
        call acc
        call setregs
        .db 0x55
        call acc
        call setregs
        .db 0x56
        call acc
        call setregs
        .db 0x57
        call acc
        call setregs
        .db 0x58
        call acc
        call setregs
        .db 0x59
        call acc
        call setregs
        .db 0x5A
        call acc
        call setregs
        .db 0x5B
        call acc
        call setregs
        .db 0x5C
        call acc
        call setregs
        .db 0x5D
        call acc
        call setregs
        .db 0x5E
        call acc
        call setregs
        .db 0x5F
        call acc
        call setregs
        .db 0x60
        call acc
        call setregs
        .db 0x61
        call acc
        call setregs
        .db 0x62
        call acc
        call setregs
        .db 0x63
        call acc
        call setregs
        .db 0x64
        call acc
        call setregs
        .db 0x65
        call acc
        call setregs
        .db 0x66
        call acc
        call setregs
        .db 0x67
        call acc
        call setregs
        .db 0x68
        call acc
        call setregs
        .db 0x69
        call acc
        call setregs
        .db 0x6A
        call acc
        call setregs
        .db 0x6B
        call acc
        call setregs
        .db 0x6C
        call acc
        call setregs
        .db 0x6D
        call acc
        call setregs
        .db 0x6E
        call acc
        call setregs
        .db 0x6F
        call acc
        call setregs
        .db 0x70
        call acc
        call setregs
        .db 0x71
        call acc
        call setregs
        .db 0x72
        call acc
        call setregs
        .db 0x73
        call acc
        call setregs
        .db 0x74
        call acc
        call setregs
        .db 0x75
        call acc
        call setregs
        .db 0x77
        call acc
        call setregs
        .db 0x78
        call acc
        call setregs
        .db 0x79
        call acc
        call setregs
        .db 0x7A
        call acc
        call setregs
        .db 0x7B
        call acc
        call setregs
        .db 0x7C
        call acc
        call setregs
        .db 0x7D
        call acc
        call setregs
        .db 0x7E
        call acc
        call setregs
        .db 0x7F
        call acc
        call setregs
        .db 0x80
        call acc
        call setregs
        .db 0x81
        call acc
        call setregs
        .db 0x82
        call acc
        call setregs
        .db 0x83
        call acc
        call setregs
        .db 0x84
        call acc
        call setregs
        .db 0x85
        call acc
        call setregs
        .db 0x86
        call acc
        call setregs
        .db 0x87
        call acc
        call setregs
        .db 0x88
        call acc
        call setregs
        .db 0x89
        call acc
        call setregs
        .db 0x8A
        call acc
        call setregs
        .db 0x8B
        call acc
        call setregs
        .db 0x8C
        call acc
        call setregs
        .db 0x8D
        call acc
        call setregs
        .db 0x8E
        call acc
        call setregs
        .db 0x8F
        call acc
        call setregs
        .db 0x90
        call acc
        call setregs
        .db 0x91
        call acc
        call setregs
        .db 0x92
        call acc
        call setregs
        .db 0x93
        call acc
        call setregs
        .db 0x94
        call acc
        call setregs
        .db 0x95
        call acc
        call setregs
        .db 0x96
        call acc
        call setregs
        .db 0x97
        call acc
        call setregs
        .db 0x98
        call acc
        call setregs
        .db 0x99
        call acc
        call setregs
        .db 0x9A
        call acc
        call setregs
        .db 0x9B
        call acc
        call setregs
        .db 0x9C
        call acc
        call setregs
        .db 0x9D
        call acc
        call setregs
        .db 0x9E
        call acc
        call setregs
        .db 0x9F
        call acc
        call setregs
        .db 0xA0
        call acc
        call setregs
        .db 0xA1
        call acc
        call setregs
        .db 0xA2
        call acc
        call setregs
        .db 0xA3
        call acc
        call setregs
        .db 0xA4
        call acc
        call setregs
        .db 0xA5
        call acc
        call setregs
        .db 0xA6
        call acc
        call setregs
        .db 0xA7
        call acc
        call setregs
        .db 0xA8
        call acc
        call setregs
        .db 0xA9
        call acc
        call setregs
        .db 0xAA
        call acc
        call setregs
        .db 0xAB
        call acc
        call setregs
        .db 0xAC
        call acc
        call setregs
        .db 0xAD
        call acc
        call setregs
        .db 0xAE
        call acc
        call setregs
        .db 0xAF
        call acc
        call setregs
        .db 0xB0
        call acc
        call setregs
        .db 0xB1
        call acc
        call setregs
        .db 0xB2
        call acc
        call setregs
        .db 0xB3
        call acc
        call setregs
        .db 0xB4
        call acc
        call setregs
        .db 0xB5
        call acc
        call setregs
        .db 0xB6
        call acc
        call setregs
        .db 0xB7
        call acc
        call setregs
        .db 0xB8
        call acc
        call setregs
        .db 0xB9
        call acc
        call setregs
        .db 0xBA
        call acc
        call setregs
        .db 0xBB
        call acc
        call setregs
        .db 0xBC
        call acc
        call setregs
        .db 0xBD
        call acc
        call setregs
        .db 0xBE
        call acc
        call setregs
        .db 0xBF
        call acc
        call setregs
        .db 0xF3
        call acc
        call setregs
        .db 0xFB
        call acc
        call setregs
        ld bc,#SCRATCH
        ld de,#SCRATCH
        .db 0x02
        call acc
        call setregs
        ld bc,#SCRATCH
        ld de,#SCRATCH
        .db 0x0A
        call acc
        call setregs
        ld bc,#SCRATCH
        ld de,#SCRATCH
        .db 0x12
        call acc
        call setregs
        ld bc,#SCRATCH
        ld de,#SCRATCH
        .db 0x1A
        call acc
        call setregs
        ld c,#0xA0
        .db 0xE2
        call acc
        call setregs
        ld c,#0xA0
        .db 0xF2
        call acc
        call setregs
        .db 0x06, 0x11
        call acc
        call setregs
        .db 0x0E, 0x22
        call acc
        call setregs
        .db 0x16, 0x33
        call acc
        call setregs
        .db 0x1E, 0x44
        call acc
        call setregs
        .db 0x26, 0xC1
        call acc
        call setregs
        .db 0x2E, 0x55
        call acc
        call setregs
        .db 0x36, 0x66
        call acc
        call setregs
        .db 0x3E, 0x77
        call acc
        call setregs
        .db 0xC6, 0xC5
        call acc
        call setregs
        .db 0xCE, 0x3B
        call acc
        call setregs
        .db 0xD6, 0x0F
        call acc
        call setregs
        .db 0xDE, 0xF1
        call acc
        call setregs
        .db 0xE6, 0x3C
        call acc
        call setregs
        .db 0xEE, 0xA5
        call acc
        call setregs
        .db 0xF6, 0x18
        call acc
        call setregs
        .db 0xFE, 0x9A
        call acc
        call setregs
        .db 0xE0, 0xA0
        call acc
        call setregs
        .db 0xF0, 0xA0
        call acc
        call setregs
        .db 0x01, 0x34, 0x12
        call acc
        call setregs
        .db 0x11, 0xDC, 0xFE
        call acc
        call setregs
        .db 0x21, 0xA5, 0xC1
        call acc
        call setregs
        .db 0xEA, 0x80, 0xC1
        call acc
        call setregs
        .db 0xFA, 0x80, 0xC1
        call acc
        ret
; ---- group 01: every CB opcode, four register patterns ----
group_cb:
        call begin_group
        ld hl,#table_cb
        call run_patterns       ; the table is reached through JP HL (a translation root)
        jp end_group
        .org 0x2800             ; fixed, so the roots file can name it
table_cb:
        call setregs
        .db 0xCB, 0x00
        call acc
        call setregs
        .db 0xCB, 0x01
        call acc
        call setregs
        .db 0xCB, 0x02
        call acc
        call setregs
        .db 0xCB, 0x03
        call acc
        call setregs
        .db 0xCB, 0x04
        call acc
        call setregs
        .db 0xCB, 0x05
        call acc
        call setregs
        .db 0xCB, 0x06
        call acc
        call setregs
        .db 0xCB, 0x07
        call acc
        call setregs
        .db 0xCB, 0x08
        call acc
        call setregs
        .db 0xCB, 0x09
        call acc
        call setregs
        .db 0xCB, 0x0A
        call acc
        call setregs
        .db 0xCB, 0x0B
        call acc
        call setregs
        .db 0xCB, 0x0C
        call acc
        call setregs
        .db 0xCB, 0x0D
        call acc
        call setregs
        .db 0xCB, 0x0E
        call acc
        call setregs
        .db 0xCB, 0x0F
        call acc
        call setregs
        .db 0xCB, 0x10
        call acc
        call setregs
        .db 0xCB, 0x11
        call acc
        call setregs
        .db 0xCB, 0x12
        call acc
        call setregs
        .db 0xCB, 0x13
        call acc
        call setregs
        .db 0xCB, 0x14
        call acc
        call setregs
        .db 0xCB, 0x15
        call acc
        call setregs
        .db 0xCB, 0x16
        call acc
        call setregs
        .db 0xCB, 0x17
        call acc
        call setregs
        .db 0xCB, 0x18
        call acc
        call setregs
        .db 0xCB, 0x19
        call acc
        call setregs
        .db 0xCB, 0x1A
        call acc
        call setregs
        .db 0xCB, 0x1B
        call acc
        call setregs
        .db 0xCB, 0x1C
        call acc
        call setregs
        .db 0xCB, 0x1D
        call acc
        call setregs
        .db 0xCB, 0x1E
        call acc
        call setregs
        .db 0xCB, 0x1F
        call acc
        call setregs
        .db 0xCB, 0x20
        call acc
        call setregs
        .db 0xCB, 0x21
        call acc
        call setregs
        .db 0xCB, 0x22
        call acc
        call setregs
        .db 0xCB, 0x23
        call acc
        call setregs
        .db 0xCB, 0x24
        call acc
        call setregs
        .db 0xCB, 0x25
        call acc
        call setregs
        .db 0xCB, 0x26
        call acc
        call setregs
        .db 0xCB, 0x27
        call acc
        call setregs
        .db 0xCB, 0x28
        call acc
        call setregs
        .db 0xCB, 0x29
        call acc
        call setregs
        .db 0xCB, 0x2A
        call acc
        call setregs
        .db 0xCB, 0x2B
        call acc
        call setregs
        .db 0xCB, 0x2C
        call acc
        call setregs
        .db 0xCB, 0x2D
        call acc
        call setregs
        .db 0xCB, 0x2E
        call acc
        call setregs
        .db 0xCB, 0x2F
        call acc
        call setregs
        .db 0xCB, 0x30
        call acc
        call setregs
        .db 0xCB, 0x31
        call acc
        call setregs
        .db 0xCB, 0x32
        call acc
        call setregs
        .db 0xCB, 0x33
        call acc
        call setregs
        .db 0xCB, 0x34
        call acc
        call setregs
        .db 0xCB, 0x35
        call acc
        call setregs
        .db 0xCB, 0x36
        call acc
        call setregs
        .db 0xCB, 0x37
        call acc
        call setregs
        .db 0xCB, 0x38
        call acc
        call setregs
        .db 0xCB, 0x39
        call acc
        call setregs
        .db 0xCB, 0x3A
        call acc
        call setregs
        .db 0xCB, 0x3B
        call acc
        call setregs
        .db 0xCB, 0x3C
        call acc
        call setregs
        .db 0xCB, 0x3D
        call acc
        call setregs
        .db 0xCB, 0x3E
        call acc
        call setregs
        .db 0xCB, 0x3F
        call acc
        call setregs
        .db 0xCB, 0x40
        call acc
        call setregs
        .db 0xCB, 0x41
        call acc
        call setregs
        .db 0xCB, 0x42
        call acc
        call setregs
        .db 0xCB, 0x43
        call acc
        call setregs
        .db 0xCB, 0x44
        call acc
        call setregs
        .db 0xCB, 0x45
        call acc
        call setregs
        .db 0xCB, 0x46
        call acc
        call setregs
        .db 0xCB, 0x47
        call acc
        call setregs
        .db 0xCB, 0x48
        call acc
        call setregs
        .db 0xCB, 0x49
        call acc
        call setregs
        .db 0xCB, 0x4A
        call acc
        call setregs
        .db 0xCB, 0x4B
        call acc
        call setregs
        .db 0xCB, 0x4C
        call acc
        call setregs
        .db 0xCB, 0x4D
        call acc
        call setregs
        .db 0xCB, 0x4E
        call acc
        call setregs
        .db 0xCB, 0x4F
        call acc
        call setregs
        .db 0xCB, 0x50
        call acc
        call setregs
        .db 0xCB, 0x51
        call acc
        call setregs
        .db 0xCB, 0x52
        call acc
        call setregs
        .db 0xCB, 0x53
        call acc
        call setregs
        .db 0xCB, 0x54
        call acc
        call setregs
        .db 0xCB, 0x55
        call acc
        call setregs
        .db 0xCB, 0x56
        call acc
        call setregs
        .db 0xCB, 0x57
        call acc
        call setregs
        .db 0xCB, 0x58
        call acc
        call setregs
        .db 0xCB, 0x59
        call acc
        call setregs
        .db 0xCB, 0x5A
        call acc
        call setregs
        .db 0xCB, 0x5B
        call acc
        call setregs
        .db 0xCB, 0x5C
        call acc
        call setregs
        .db 0xCB, 0x5D
        call acc
        call setregs
        .db 0xCB, 0x5E
        call acc
        call setregs
        .db 0xCB, 0x5F
        call acc
        call setregs
        .db 0xCB, 0x60
        call acc
        call setregs
        .db 0xCB, 0x61
        call acc
        call setregs
        .db 0xCB, 0x62
        call acc
        call setregs
        .db 0xCB, 0x63
        call acc
        call setregs
        .db 0xCB, 0x64
        call acc
        call setregs
        .db 0xCB, 0x65
        call acc
        call setregs
        .db 0xCB, 0x66
        call acc
        call setregs
        .db 0xCB, 0x67
        call acc
        call setregs
        .db 0xCB, 0x68
        call acc
        call setregs
        .db 0xCB, 0x69
        call acc
        call setregs
        .db 0xCB, 0x6A
        call acc
        call setregs
        .db 0xCB, 0x6B
        call acc
        call setregs
        .db 0xCB, 0x6C
        call acc
        call setregs
        .db 0xCB, 0x6D
        call acc
        call setregs
        .db 0xCB, 0x6E
        call acc
        call setregs
        .db 0xCB, 0x6F
        call acc
        call setregs
        .db 0xCB, 0x70
        call acc
        call setregs
        .db 0xCB, 0x71
        call acc
        call setregs
        .db 0xCB, 0x72
        call acc
        call setregs
        .db 0xCB, 0x73
        call acc
        call setregs
        .db 0xCB, 0x74
        call acc
        call setregs
        .db 0xCB, 0x75
        call acc
        call setregs
        .db 0xCB, 0x76
        call acc
        call setregs
        .db 0xCB, 0x77
        call acc
        call setregs
        .db 0xCB, 0x78
        call acc
        call setregs
        .db 0xCB, 0x79
        call acc
        call setregs
        .db 0xCB, 0x7A
        call acc
        call setregs
        .db 0xCB, 0x7B
        call acc
        call setregs
        .db 0xCB, 0x7C
        call acc
        call setregs
        .db 0xCB, 0x7D
        call acc
        call setregs
        .db 0xCB, 0x7E
        call acc
        call setregs
        .db 0xCB, 0x7F
        call acc
        call setregs
        .db 0xCB, 0x80
        call acc
        call setregs
        .db 0xCB, 0x81
        call acc
        call setregs
        .db 0xCB, 0x82
        call acc
        call setregs
        .db 0xCB, 0x83
        call acc
        call setregs
        .db 0xCB, 0x84
        call acc
        call setregs
        .db 0xCB, 0x85
        call acc
        call setregs
        .db 0xCB, 0x86
        call acc
        call setregs
        .db 0xCB, 0x87
        call acc
        call setregs
        .db 0xCB, 0x88
        call acc
        call setregs
        .db 0xCB, 0x89
        call acc
        call setregs
        .db 0xCB, 0x8A
        call acc
        call setregs
        .db 0xCB, 0x8B
        call acc
        call setregs
        .db 0xCB, 0x8C
        call acc
        call setregs
        .db 0xCB, 0x8D
        call acc
        call setregs
        .db 0xCB, 0x8E
        call acc
        call setregs
        .db 0xCB, 0x8F
        call acc
        call setregs
        .db 0xCB, 0x90
        call acc
        call setregs
        .db 0xCB, 0x91
        call acc
        call setregs
        .db 0xCB, 0x92
        call acc
        call setregs
        .db 0xCB, 0x93
        call acc
        call setregs
        .db 0xCB, 0x94
        call acc
        call setregs
        .db 0xCB, 0x95
        call acc
        call setregs
        .db 0xCB, 0x96
        call acc
        call setregs
        .db 0xCB, 0x97
        call acc
        call setregs
        .db 0xCB, 0x98
        call acc
        call setregs
        .db 0xCB, 0x99
        call acc
        call setregs
        .db 0xCB, 0x9A
        call acc
        call setregs
        .db 0xCB, 0x9B
        call acc
        call setregs
        .db 0xCB, 0x9C
        call acc
        call setregs
        .db 0xCB, 0x9D
        call acc
        call setregs
        .db 0xCB, 0x9E
        call acc
        call setregs
        .db 0xCB, 0x9F
        call acc
        call setregs
        .db 0xCB, 0xA0
        call acc
        call setregs
        .db 0xCB, 0xA1
        call acc
        call setregs
        .db 0xCB, 0xA2
        call acc
        call setregs
        .db 0xCB, 0xA3
        call acc
        call setregs
        .db 0xCB, 0xA4
        call acc
        call setregs
        .db 0xCB, 0xA5
        call acc
        call setregs
        .db 0xCB, 0xA6
        call acc
        call setregs
        .db 0xCB, 0xA7
        call acc
        call setregs
        .db 0xCB, 0xA8
        call acc
        call setregs
        .db 0xCB, 0xA9
        call acc
        call setregs
        .db 0xCB, 0xAA
        call acc
        call setregs
        .db 0xCB, 0xAB
        call acc
        call setregs
        .db 0xCB, 0xAC
        call acc
        call setregs
        .db 0xCB, 0xAD
        call acc
        call setregs
        .db 0xCB, 0xAE
        call acc
        call setregs
        .db 0xCB, 0xAF
        call acc
        call setregs
        .db 0xCB, 0xB0
        call acc
        call setregs
        .db 0xCB, 0xB1
        call acc
        call setregs
        .db 0xCB, 0xB2
        call acc
        call setregs
        .db 0xCB, 0xB3
        call acc
        call setregs
        .db 0xCB, 0xB4
        call acc
        call setregs
        .db 0xCB, 0xB5
        call acc
        call setregs
        .db 0xCB, 0xB6
        call acc
        call setregs
        .db 0xCB, 0xB7
        call acc
        call setregs
        .db 0xCB, 0xB8
        call acc
        call setregs
        .db 0xCB, 0xB9
        call acc
        call setregs
        .db 0xCB, 0xBA
        call acc
        call setregs
        .db 0xCB, 0xBB
        call acc
        call setregs
        .db 0xCB, 0xBC
        call acc
        call setregs
        .db 0xCB, 0xBD
        call acc
        call setregs
        .db 0xCB, 0xBE
        call acc
        call setregs
        .db 0xCB, 0xBF
        call acc
        call setregs
        .db 0xCB, 0xC0
        call acc
        call setregs
        .db 0xCB, 0xC1
        call acc
        call setregs
        .db 0xCB, 0xC2
        call acc
        call setregs
        .db 0xCB, 0xC3
        call acc
        call setregs
        .db 0xCB, 0xC4
        call acc
        call setregs
        .db 0xCB, 0xC5
        call acc
        call setregs
        .db 0xCB, 0xC6
        call acc
        call setregs
        .db 0xCB, 0xC7
        call acc
        call setregs
        .db 0xCB, 0xC8
        call acc
        call setregs
        .db 0xCB, 0xC9
        call acc
        call setregs
        .db 0xCB, 0xCA
        call acc
        call setregs
        .db 0xCB, 0xCB
        call acc
        call setregs
        .db 0xCB, 0xCC
        call acc
        call setregs
        .db 0xCB, 0xCD
        call acc
        call setregs
        .db 0xCB, 0xCE
        call acc
        call setregs
        .db 0xCB, 0xCF
        call acc
        call setregs
        .db 0xCB, 0xD0
        call acc
        call setregs
        .db 0xCB, 0xD1
        call acc
        call setregs
        .db 0xCB, 0xD2
        call acc
        call setregs
        .db 0xCB, 0xD3
        call acc
        call setregs
        .db 0xCB, 0xD4
        call acc
        call setregs
        .db 0xCB, 0xD5
        call acc
        call setregs
        .db 0xCB, 0xD6
        call acc
        call setregs
        .db 0xCB, 0xD7
        call acc
        call setregs
        .db 0xCB, 0xD8
        call acc
        call setregs
        .db 0xCB, 0xD9
        call acc
        call setregs
        .db 0xCB, 0xDA
        call acc
        call setregs
        .db 0xCB, 0xDB
        call acc
        call setregs
        .db 0xCB, 0xDC
        call acc
        call setregs
        .db 0xCB, 0xDD
        call acc
        call setregs
        .db 0xCB, 0xDE
        call acc
        call setregs
        .db 0xCB, 0xDF
        call acc
        call setregs
        .db 0xCB, 0xE0
        call acc
        call setregs
        .db 0xCB, 0xE1
        call acc
        call setregs
        .db 0xCB, 0xE2
        call acc
        call setregs
        .db 0xCB, 0xE3
        call acc
        call setregs
        .db 0xCB, 0xE4
        call acc
        call setregs
        .db 0xCB, 0xE5
        call acc
        call setregs
        .db 0xCB, 0xE6
        call acc
        call setregs
        .db 0xCB, 0xE7
        call acc
        call setregs
        .db 0xCB, 0xE8
        call acc
        call setregs
        .db 0xCB, 0xE9
        call acc
        call setregs
        .db 0xCB, 0xEA
        call acc
        call setregs
        .db 0xCB, 0xEB
        call acc
        call setregs
        .db 0xCB, 0xEC
        call acc
        call setregs
        .db 0xCB, 0xED
        call acc
        call setregs
        .db 0xCB, 0xEE
        call acc
        call setregs
        .db 0xCB, 0xEF
        call acc
        call setregs
        .db 0xCB, 0xF0
        call acc
        call setregs
        .db 0xCB, 0xF1
        call acc
        call setregs
        .db 0xCB, 0xF2
        call acc
        call setregs
        .db 0xCB, 0xF3
        call acc
        call setregs
        .db 0xCB, 0xF4
        call acc
        call setregs
        .db 0xCB, 0xF5
        call acc
        call setregs
        .db 0xCB, 0xF6
        call acc
        call setregs
        .db 0xCB, 0xF7
        call acc
        call setregs
        .db 0xCB, 0xF8
        call acc
        call setregs
        .db 0xCB, 0xF9
        call acc
        call setregs
        .db 0xCB, 0xFA
        call acc
        call setregs
        .db 0xCB, 0xFB
        call acc
        call setregs
        .db 0xCB, 0xFC
        call acc
        call setregs
        .db 0xCB, 0xFD
        call acc
        call setregs
        .db 0xCB, 0xFE
        call acc
        call setregs
        .db 0xCB, 0xFF
        call acc
        ret

; ---- group 02: stack pointer and stack operations ----
group_stack:
        call begin_group
        ld (SAVESP),sp
        ld sp,#0xC1F0
        ld bc,#0x12FF
        push bc
        pop af
        call acc
        push af
        pop de
        call acc
        ld hl,#0x8001
        push hl
        pop bc
        push de
        pop hl
        call acc
        add sp,#5
        ld hl,#0
        add hl,sp
        call acc
        add sp,#-5
        ldhl sp,#127
        call acc
        ldhl sp,#-128
        call acc
        inc sp
        inc sp
        dec sp
        ld hl,#0
        add hl,sp
        call acc
        ld (SCRATCH),sp
        call acc
        ld hl,#0xC1E0
        ld sp,hl
        ld hl,#0
        add hl,sp
        call acc
        ld sp,#0xC0FF
        add sp,#1
        call acc
        ld sp,#0xC0F0
        ldhl sp,#-1
        call acc
        ld sp,#0xC08F
        add sp,#-16
        call acc
        ld a,(SAVESP)
        ld l,a
        ld a,(SAVESP+1)
        ld h,a
        ld sp,hl
        jp end_group

; ---- group 03: control transfers ----
group_flow:
        call begin_group
        ld de,#0
        .include "flow_tables.inc"
        ; every restart vector
        xor a
        rst 0x00
        rst 0x08
        rst 0x10
        rst 0x18
        rst 0x20
        rst 0x28
        rst 0x30
        rst 0x38
        call acc
        ld a,#0x5A
        rst 0x28
        call acc
        ; JP HL into work RAM, and a call of code there
        ld hl,#ramcode
        ld de,#RAMCODE
        ld b,#ramcode_end-ramcode
1$:     ld a,(hl+)
        ld (de),a
        inc de
        dec b
        jr nz,1$
        ld b,#0
        ld hl,#RAMCODE
        call jphl
        call acc
        ld b,#0
        call RAMCODE
        call acc
        jp RAMCODE+3            ; jumps back to flow_back from work RAM
flow_back:
        call acc
        ; JP HL within the ROM
        ld hl,#flow_rom
        jp (hl)
        inc b                   ; skipped
flow_rom:
        call acc
        ; into the middle of an instruction: LD A,0x3C whose operand is INC A
        call mid_insn
        call acc
        call mid_insn+1
        call acc
        xor a
        jp mid_jump+1
mid_jump:
        ld a,#0x3C
        call acc
        ; RETI with nothing enabled
        call do_reti
        di
        call acc
        ; a loop back to itself
        ld b,#10
        xor a
2$:     add a,b
        dec b
        jr nz,2$
        call acc
        ; CALL/RET chains
        call chain1
        call acc
        jp end_group

inc_d:  inc d
        ret
ret_nz: ret nz
        inc e
        ret
ret_z:  ret z
        inc e
        ret
ret_nc: ret nc
        inc e
        ret
ret_c:  ret c
        inc e
        ret
do_reti:
        reti
mid_insn:
        .db 0x3E, 0x3C          ; LD A,0x3C (or, entered one byte on, INC A)
        ret
chain1: ld c,#1
        call chain2
        inc c
        ret
chain2: inc c
        call chain3
        inc c
        ret
chain3: inc c
        ret
ramcode:
        ld b,#0x55              ; RAMCODE+0
        ret
        jp flow_back            ; RAMCODE+3
ramcode_end:

; ---- group 04: memories and registers ----
group_memory:
        call begin_group
        ; work RAM banks 1-7 at D000 (CGB), and bank 0 at C000
        ld b,#1
1$:     ld a,b
        ldh (0x70),a
        add a,#0x40
        ld (0xD123),a
        inc b
        ld a,b
        cp #8
        jr nz,1$
        ld b,#1
2$:     ld a,b
        ldh (0x70),a
        ld a,(0xD123)
        call fold
        ld hl,#0xD124
        ld (hl),b
        ld a,(0xF124)           ; echo of D124
        call fold
        inc b
        ld a,b
        cp #8
        jr nz,2$
        ld a,#1
        ldh (0x70),a
        ; echo RAM both ways
        ld hl,#0xC123
        ld (hl),#0x5A
        ld a,(0xE123)
        call fold
        ld a,#0x77
        ld (0xE124),a
        ld a,(0xC124)
        call fold
        ; HRAM
        ld a,#0x3C
        ldh (0xB0),a
        ld hl,#0xFFB1
        ld (hl),#0xC3
        inc (hl)
        ldh a,(0xB1)
        call fold
        ld a,(0xFFB0)
        call fold
        ; video RAM, both banks
        xor a
        ldh (0x4F),a
        ld hl,#0x8000
        ld (hl),#0x12
        ld a,#1
        ldh (0x4F),a
        ld (hl),#0x34
        ld a,(hl)
        call fold
        xor a
        ldh (0x4F),a
        ld a,(hl)
        call fold
        ld hl,#0x9FFF
        ld (hl),#0x99
        dec (hl)
        ld a,(hl)
        call fold
        ld bc,#0x8100
        ld a,#0x81
        ld (bc),a
        ld de,#0x8100
        ld a,(de)
        call fold
        ld hl,#0x8200
        ld a,#0xA1
        ld (hl+),a
        ld (hl-),a
        ld a,(hl+)
        call fold
        ; OAM
        ld hl,#0xFE10
        ld (hl),#0x42
        ld a,(hl)
        call fold
        ; I/O registers
        ld a,#0x5C
        ldh (0x43),a
        ldh a,(0x43)
        call fold
        ld a,#0x27
        ldh (0x42),a
        ldh a,(0x42)
        call fold
        ld a,#0xE4
        ldh (0x47),a
        ld a,(0xFF47)
        call fold
        ldh a,(0x44)
        call fold
        ld c,#0x4A
        ld a,#0x10
        ldh (c),a
        ldh a,(c)
        call fold
        ld hl,#0xFF43
        inc (hl)
        set 7,(hl)
        ld a,(hl)
        call fold
        call acc
        jp end_group

; ---- group 05: interrupts, HALT, EI and DI ----
timer_isr:
        push af
        ld a,b
        ld (ISRB),a
        ld a,(ICOUNT)
        inc a
        ld (ICOUNT),a
        pop af
        reti

group_interrupts:
        call begin_group
        xor a
        ld (ICOUNT),a
        ld (ISRB),a
        ; HALT with IME: the timer interrupt is serviced
        ldh (0x0F),a
        ld a,#0x04
        ldh (0xFF),a
        ld a,#0xF0
        ldh (0x06),a
        ldh (0x05),a
        ld a,#0x05
        ldh (0x07),a
        ei
        halt
        nop
        di
        ld a,(ICOUNT)
        call fold
        ; HALT without IME and nothing pending: wakes when the flag rises, no service
        xor a
        ldh (0x0F),a
        ld a,#0xF8
        ldh (0x05),a
        halt
        nop
        ldh a,(0x0F)
        and #0x1F
        call fold
        ld a,(ICOUNT)
        call fold
        xor a
        ldh (0x07),a
        ; HALT with IME off and an interrupt pending: the byte after HALT runs twice
        ld a,#0x04
        ldh (0x0F),a
        ld b,#0
        halt
        inc b
        ld a,b
        call fold
        ; EI directly followed by DI: nothing is serviced
        ld b,#0
        ei
        di
        inc b
        ld a,(ICOUNT)
        call fold
        ; EI: the next instruction runs before the service
        ld b,#0x10
        ei
        inc b
        inc b
        di
        ld a,(ISRB)
        call fold
        ld a,(ICOUNT)
        call fold
        xor a
        ldh (0x0F),a
        ldh (0xFF),a
        jp end_group

; ---- group 06: STOP, the speed switch and STOP mode ----
group_stop:
        call begin_group
        ld a,(BOOTA)
        cp #0x11
        jr nz,1$
        ldh a,(0x4D)
        call fold
        ld a,#0x01
        ldh (0x4D),a
        stop
        ldh a,(0x4D)
        call fold
        ld b,#20
2$:     dec b
        jr nz,2$
        ld a,#0x01
        ldh (0x4D),a
        stop
        ldh a,(0x4D)
        call fold
1$:     ; STOP mode, left by a pending enabled interrupt
        xor a
        ldh (0x0F),a
        ld a,#0x04
        ldh (0xFF),a
        ld a,#0xFC
        ldh (0x05),a
        ld a,#0x05
        ldh (0x07),a
        stop
        ldh a,(0x0F)
        and #0x1F
        call fold
        xor a
        ldh (0x07),a
        ldh (0x0F),a
        ldh (0xFF),a
        jp end_group

; ---- group 07: switchable banks and the HRAM DMA routine ----
group_banks:
        call begin_group
        ld hl,#OAMSRC
        ld b,#160
        ld a,#7
1$:     ld (hl+),a
        add a,#3
        dec b
        jr nz,1$
        call DMARUN             ; from the fixed bank
        call fold_oam
        ld a,#1
        call banksel
        call 0x4000             ; bank 1 switches to 2, which switches to 3 and returns
        ld a,#1
        call banksel
        call fold_oam
        call acc
        ld a,#2
        call banksel
        call 0x4000
        call acc
        ld a,#3
        call banksel
        call 0x4000
        call acc
        ld a,#1
        call banksel
        jp end_group
fold_oam:
        ld hl,#0xFE00
        ld b,#160
2$:     ld a,(hl+)
        call fold
        dec b
        jr nz,2$
        ret

; ---- group 08: timing seen through the timer ----
group_timing:
        call begin_group
        ldh (0x04),a            ; divider reset first: the timer's phase is then known
        xor a
        ldh (0x05),a
        ldh (0x06),a
        ld a,#0x05
        ldh (0x07),a
        ldh (0x04),a
        ld hl,#0xC1F0
        ld b,#50
1$:     ld a,(hl)
        push bc
        pop bc
        inc (hl)
        dec b
        jr nz,1$
        ldh a,(0x05)
        call fold
        ldh a,(0x04)
        call fold
        xor a
        ldh (0x05),a
        ld b,#16
2$:     ld a,b
        and #1
        jr z,3$
        call z,inc_d
        jp nz,3$
        nop
3$:     call nz,inc_d
        dec b
        jr nz,2$
        ldh a,(0x05)
        call fold
        ldh a,(0xFF)
        ld a,(0xC1F0)
        call fold
        xor a
        ldh (0x07),a
        jp end_group

; ---- group 09: the bank walk again, entered from the top of a switchable bank ----
group_banks_again:
        call begin_group
        ld a,#2
        ld (0x2000),a
        call 0x4003             ; bank 2: calls bank 3 through the fixed bank and returns
        ld a,#1
        call banksel
        call acc
        jp end_group

; Calls 0x4000 of bank A from switchable code and comes back to bank 2.
far_call_3:
        ld a,#3
        call banksel
        call 0x4000
        ld a,#2
        jp banksel
