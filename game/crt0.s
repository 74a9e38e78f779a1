; Start-up file of the built-in cartridge: restart and interrupt vectors, the
; entry point behind the header, machine set-up before C runs, the interrupt
; entry stubs, the banked-call trampoline and the VBlank copy loop of the VRAM
; queue. Everything here lives in the fixed bank.

        .module crt0

        .globl  _main
        .globl  _vblank_handler
        .globl  _stat_handler
        .globl  _timer_handler
        .globl  _boot_a
        .globl  _oam_ready
        .globl  _cur_rom_bank
        .globl  _vram_queue
        .globl  _vram_queue_length
        .globl  s__INITIALIZED
        .globl  s__INITIALIZER
        .globl  l__INITIALIZER

rSVBK   = 0x70
rLCDC   = 0x40
rLY     = 0x44
MBC_BANK = 0x2000
OAM_DMA = 0xFF80

; ------------------------------------------------------------------ vectors

        .area   _HEADER (ABS)

        ; RST 00-38 are not used; an 0xFF byte (RST 38) means the program ran
        ; into empty memory, so every restart goes to the trap.
        .org    0x00
        jp      crash_trap
        .org    0x08
        jp      crash_trap
        .org    0x10
        jp      crash_trap
        .org    0x18
        jp      crash_trap
        .org    0x20
        jp      crash_trap
        .org    0x28
        jp      crash_trap
        .org    0x30
        jp      crash_trap
        .org    0x38
        jp      crash_trap

        .org    0x40            ; VBlank
        jp      isr_vblank
        .org    0x48            ; LCD STAT
        jp      isr_stat
        .org    0x50            ; timer
        jp      isr_timer
        .org    0x58            ; serial: unused
        reti
        .org    0x60            ; joypad: unused (the game polls)
        reti

        .org    0x100
        nop
        jp      start
        ; 0x104-0x14F: logo and header fields, written by the image's finishing step.

; ------------------------------------------------------------------ start-up

        .area   _HOME

start:
        di
        ld      e, a            ; A tells the console model; keep it through the clears
        ld      sp, #0xD000     ; stack at the top of WRAM bank 0

        ; Clear C000-DFFF (WRAM bank 0 and the power-on bank at D000): 32 x 256.
        ld      hl, #0xC000
        ld      b, #0x20
        xor     a
        ld      c, a
1$:
        ld      (hl+), a
        dec     c
        jr      nz, 1$
        dec     b
        jr      nz, 1$

        ; Clear HRAM above the OAM-DMA routine (FF8A-FFFE).
        ld      hl, #0xFF8A
        ld      b, #0x75
        xor     a
2$:
        ld      (hl+), a
        dec     b
        jr      nz, 2$

        ; The OAM-DMA routine must run from HRAM: while the copy runs the CPU can
        ; reach nothing else.
        ld      hl, #dma_routine
        ld      c, #0x80
        ld      b, #10
3$:
        ld      a, (hl+)
        ldh     (c), a
        inc     c
        dec     b
        jr      nz, 3$

        ; Initialised C globals.
        ld      a, e
        push    af
        ld      de, #s__INITIALIZED
        ld      hl, #s__INITIALIZER
        ld      bc, #l__INITIALIZER
4$:
        ld      a, b
        or      a, c
        jr      z, 5$
        ld      a, (hl+)
        ld      (de), a
        inc     de
        dec     bc
        jr      4$
5$:
        call    gsinit
        pop     af
        ld      (_boot_a), a
        ld      a, #1
        ld      (_cur_rom_bank), a
        call    _main
        ; main never returns

crash_trap:
        di
6$:
        jr      6$

; LD A,0xD0 / LDH (0x46),A / LD A,0x28 / DEC A / JR NZ,-3 / RET:
; starts the copy of page D0 (the shadow OAM) and waits out its 160 cycles.
dma_routine:
        .db     0x3E, 0xD0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9

; ------------------------------------------------------------------ interrupts

; VBlank: copy the shadow OAM when the game has finished a new one and the VRAM
; queue, then run the C handler (frame counter, palettes, start-of-frame
; registers, raster table). Running here, the copies keep to VBlank even when the
; interrupted code is the sound driver.
isr_vblank:
        push    af
        push    bc
        push    de
        push    hl
        ld      a, (_oam_ready)
        or      a, a
        jr      z, 1$
        xor     a
        ld      (_oam_ready), a
        ; The routine copies from D000: map the shadow OAM's WRAM bank for it
        ; and give the interrupted code its own bank back afterwards.
        ldh     a, (rSVBK)
        push    af
        ld      a, #1
        ldh     (rSVBK), a
        call    OAM_DMA
        pop     af
        ldh     (rSVBK), a
1$:
        call    queue_flush
        call    _vblank_handler
        pop     hl
        pop     de
        pop     bc
        pop     af
        reti

; LCD STAT (LY=LYC): the C handler applies the next raster-table entry.
isr_stat:
        push    af
        push    bc
        push    de
        push    hl
        call    _stat_handler
        pop     hl
        pop     de
        pop     bc
        pop     af
        reti

; Timer (64 Hz): music and sound effects. Interrupts are enabled again at once so
; that VBlank and the mid-frame splits are not delayed by the sound driver.
isr_timer:
        push    af
        push    bc
        push    de
        push    hl
        ei
        call    _timer_handler
        pop     hl
        pop     de
        pop     bc
        pop     af
        reti

; ------------------------------------------------------------------ banking

; Banked call made by the compiler: E = bank, HL = function. Keeps the caller's
; bank on the stack, maps the callee's, and maps the caller's again on return
; (the callee's result in A or BC is kept). The variable is written before the
; mapper, so an interrupt that switches banks in between restores the right one.
___sdcc_bcall_ehl::
        ld      a, (_cur_rom_bank)
        push    af
        ld      a, e
        ld      (_cur_rom_bank), a
        ld      (MBC_BANK), a
        call    1$
        ld      h, a
        pop     af
        ld      (_cur_rom_bank), a
        ld      (MBC_BANK), a
        ld      a, h
        ret
1$:
        jp      (hl)

; void switch_rom_bank(u8 bank): A = bank.
_switch_rom_bank::
        ld      (_cur_rom_bank), a
        ld      (MBC_BANK), a
        ret

; ------------------------------------------------------------------ memory

; The compiler passes the first pointer in DE, a second pointer in BC or a byte in
; A, and the 16-bit length on the stack, which the callee removes.
; The loops count BC down with the "inc b / inc c" form: six or eight cycles a byte.

; void mem_fill(u8* dst, u8 value, u16 length)
_mem_fill::
        push    de
        ldhl    sp, #4
        ld      c, (hl)
        inc     hl
        ld      b, (hl)
        pop     hl
        inc     b
        inc     c
        jr      2$
1$:
        ld      (hl+), a
2$:
        dec     c
        jr      nz, 1$
        dec     b
        jr      nz, 1$
        pop     hl
        inc     sp
        inc     sp
        jp      (hl)

; void mem_copy(u8* dst, const u8* src, u16 length)
_mem_copy::
        ld      h, b
        ld      l, c
        push    hl
        ldhl    sp, #4
        ld      c, (hl)
        inc     hl
        ld      b, (hl)
        pop     hl
        inc     b
        inc     c
        jr      2$
1$:
        ld      a, (hl+)
        ld      (de), a
        inc     de
2$:
        dec     c
        jr      nz, 1$
        dec     b
        jr      nz, 1$
        pop     hl
        inc     sp
        inc     sp
        jp      (hl)

; ------------------------------------------------------------------ VRAM queue

; queue_flush: copies the queued runs (address low, address high, length, bytes)
; into VRAM. Called by the VBlank handler; a run starts only while LY is 144-151,
; so that it ends before VBlank does. What is left moves to the front of the
; queue for the next VBlank. Uses AF, BC, DE, HL.
queue_flush:
        ld      a, (_vram_queue_length)
        or      a, a
        ret     z
        ld      b, a            ; bytes left in the queue
        ld      hl, #_vram_queue
1$:
        ldh     a, (rLY)
        sub     a, #144
        cp      a, #8
        jr      nc, 3$
        ld      a, (hl+)
        ld      e, a
        ld      a, (hl+)
        ld      d, a
        ld      a, (hl+)
        ld      c, a            ; run length (at least 1)
        dec     b
        dec     b
        dec     b
2$:
        ld      a, (hl+)
        ld      (de), a
        inc     de
        dec     b
        dec     c
        jr      nz, 2$
        ld      a, b
        or      a, a
        jr      nz, 1$
        ld      (_vram_queue_length), a
        ret
3$:
        ld      a, b
        ld      (_vram_queue_length), a
        ld      de, #_vram_queue
4$:
        ld      a, (hl+)
        ld      (de), a
        inc     de
        dec     b
        jr      nz, 4$
        ret

; ------------------------------------------------------------------ area order

        .area   _HOME
        .area   _CODE
        .area   _INITIALIZER
        .area   _GSINIT
        .area   _GSFINAL
        .area   _DATA
        .area   _INITIALIZED
        .area   _BSEG
        .area   _BSS
        .area   _HEAP

        .area   _GSINIT
gsinit:
        .area   _GSFINAL
        ret
