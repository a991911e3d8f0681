; The PCM player: plays the levels of the stream area by writing each to
; DMC_RAW, one every 1,789,773 / rate CPU cycles, with the DMC's playback,
; the NMI and every other interrupt off while they play. The screen is drawn
; before (pcm_screen.s) and stays as it is, rendering on.
;
; The levels lie one a byte from PRG_FIRST (the parameter block's bank, page
; and index) to the last byte of bank PCM_LAST_BANK, read through DMC_WINDOW
; 8 KiB at a time, switched by the board's one 4-cycle store (board.inc: MMC3's
; R6, MMC5's $5116). Bits 6-0 of a byte are the level; bit 7
; (PCM_LONG_PERIOD_BIT) makes its period one cycle longer than the whole
; cycles the parameter block gives, which is how the tool keeps the fraction
; of the period over the recording.
;
; Every path through the loop costs LOOP_CYCLES before the clockslide: the
; sample, the sample that ends a page, the one that ends a bank and the last
; one. The slide then takes the rest of the period, 3 cycles or more, chosen
; once by where it is entered (slide_entry). Each sample's level is written
; 9 cycles after the loop's start, so the distance between two writes is the
; period exactly.
;
; Before the first sample after a reset the level is raised from 0 (power-on)
; to PCM_REST_LEVEL in steps of 1, one every 0.5 ms; the levels themselves
; begin and end on it, so a replay after A starts from where the last ended.

.include "hardware.inc"
.include "player.inc"
.include "pcm.inc"
.include "start.inc"


LOOP_CYCLES    = 50     ; every path, from `loop` to the slide, its jump included
JUMP_CYCLES    = 5      ; jmp (slide_entry), which ends each path
SLIDE_CMP      = $C9    ; cmp #imm: 2 cycles, 2 bytes, and its operand is one
SLIDE_TAIL     = $C5    ; cmp zp: 3 cycles, the slide's last instruction
SLIDE_NOP      = $EA    ; its operand, a nop when entered one byte earlier
FASTEST_PERIOD = NTSC_CPU_HZ / PCM_HIGHEST_RATE
SLOWEST_PERIOD = NTSC_CPU_HZ / PCM_LOWEST_RATE
SLIDE_LENGTH   = SLOWEST_PERIOD - LOOP_CYCLES - 3 ; entries before the tail

.assert LOOP_CYCLES + 3 <= FASTEST_PERIOD, error, "the loop is too long for the highest rate"
.assert PCM_REST_LEVEL < 128, error, "the DMC level has 7 bits"
.assert PCM_LONG_PERIOD_BIT = $80, error, "the loop tests the long period as the sign bit"
.assert PCM_PARAMETER_BYTES = 9, error, "the parameter block read_parameters reads"
.assert PRG_TITLE >= PCM_FIRST_BANK_OFFSET + PCM_PARAMETER_BYTES, error, "the title overlaps the parameters"

; A branch on a timed path: ca65 gives no cycle for a page crossing, so the
; layout must keep the branch and its target on one page.
.macro timed_branch op, target
        .local after
        op      target
after:
        .assert >after = >target, error, "a timed branch crosses a page"
.endmacro

; N cycles (0 or 2 and more) that change no register: nops, and one bit of a
; zero-page byte for an odd count (it sets only flags).
.macro delay_cycles n
        .assert (n) <> 1 && (n) >= 0, error, "no single-cycle delay"
.if (n) .mod 2
        bit     ptr             ; 3
        .repeat ((n) - 3) / 2
        nop                     ; 2
        .endrepeat
.elseif (n) > 0
        .repeat (n) / 2
        nop                     ; 2
        .endrepeat
.endif
.endmacro

.segment "ZEROPAGE"
ptr:            .res 2  ; the level's page in DMC_WINDOW; low byte always 0
slide_entry:    .res 2  ; where the slide is entered: the rest of the period
end_entry:      .res 2  ; the same place in the end's slide
first_bank:     .res 1  ; from the parameter block (banks as board_rom_bank_a makes them)
first_page:     .res 1
first_index:    .res 1
last_bank:      .res 1
period:         .res 1
level_raised:   .res 1  ; nonzero once the level has been raised since reset


.segment "CODE"

reset:
        reset_console

        board_map_start
@vblank2:
        bit     PPUSTATUS
        bpl     @vblank2

        jsr     read_parameters
        jsr     pcm_screen_init ; title, length, rate; rendering and NMI on
@again:
        jsr     pcm_screen_playing ; "PLAYING", then the NMI off
        jsr     play_levels
        jsr     pcm_screen_again   ; NMI on, "PRESS A TO PLAY AGAIN"
        jsr     wait_for_a_press
        jmp     @again

; Copies the levels' place and the period out of the parameter block, and
; works out the two slide entries: the slide takes period - LOOP_CYCLES.
read_parameters:
        lda     PARAM_WINDOW + PCM_FIRST_BANK_OFFSET
        board_rom_bank_a        ; as the bank register takes it
        sta     first_bank
        lda     PARAM_WINDOW + PCM_FIRST_PAGE_OFFSET
        sta     first_page
        lda     PARAM_WINDOW + PCM_FIRST_INDEX_OFFSET
        sta     first_index
        lda     PARAM_WINDOW + PCM_LAST_BANK_OFFSET
        board_rom_bank_a        ; compared with X, which carries the same bits
        sta     last_bank
        lda     PARAM_WINDOW + PCM_PERIOD_OFFSET
        sta     period
        ; entry = tail + LOOP_CYCLES + 3 - period: 3 cycles at the tail, one
        ; more for each byte before it.
        lda     #<(slide_tail + LOOP_CYCLES + 3)
        sec
        sbc     period
        sta     slide_entry
        lda     #>(slide_tail + LOOP_CYCLES + 3)
        sbc     #0
        sta     slide_entry + 1
        lda     #<(end_tail + LOOP_CYCLES + 3)
        sec
        sbc     period
        sta     end_entry
        lda     #>(end_tail + LOOP_CYCLES + 3)
        sbc     #0
        sta     end_entry + 1
        rts

; Plays every level once, from the first to the last, and returns with the
; level at PCM_REST_LEVEL.
play_levels:
        lda     level_raised
        bne     @raised
        jsr     raise_level     ; first play since reset: from 0 in small steps
@raised:
        lda     #0
        sta     ptr             ; pages start at their byte 0
        lda     first_page
        clc
        adc     #>DMC_WINDOW
        sta     ptr + 1         ; the first level's page at DMC_WINDOW
        ldx     first_bank
        board_map_dmc_x         ; its bank at DMC_WINDOW
        ldy     first_index
        jmp     (slide_entry)   ; a period's wait before the first level, as between two

; The timed loop, in a segment of its own that starts a page (pcm.cfg), so
; that its branches stay within it. Y is the level's byte in its page, X its
; bank.
.segment "TIMED"
slide:
        .res    SLIDE_LENGTH, SLIDE_CMP
slide_tail:
        .byte   SLIDE_TAIL, SLIDE_NOP
                                ; cycles from `loop`
loop:
        lda     (ptr),y         ; 5   ptr's low byte is 0: no page crossing
        sta     DMC_RAW         ; 9   the level (bits 6-0) out at once
        timed_branch bmi, long_period ; 11/12 bit 7: this period is a cycle longer
long_period:
        iny                     ; 13
        timed_branch beq, new_page ; 15  the page's last level was played
        delay_cycles LOOP_CYCLES - JUMP_CYCLES - 15
        jmp     (slide_entry)   ; +5
new_page:                          ; 16
        inc     ptr + 1         ; 21
        lda     ptr + 1         ; 24
        cmp     #>(DMC_WINDOW + BANK_SIZE) ; 26
        timed_branch beq, new_bank ; 28  the bank's last level was played
        delay_cycles LOOP_CYCLES - JUMP_CYCLES - 28
        jmp     (slide_entry)   ; +5
new_bank:                          ; 29
        cpx     last_bank       ; 32
        timed_branch beq, last_level  ; 34  the last level was played
        lda     #>DMC_WINDOW    ; 36
        sta     ptr + 1         ; 39  the next bank's first page
        inx                     ; 41
        board_map_dmc_x         ; 45  the next bank at DMC_WINDOW
        delay_cycles LOOP_CYCLES - JUMP_CYCLES - 45
        jmp     (slide_entry)   ; +5
last_level:                           ; 35
        delay_cycles LOOP_CYCLES - JUMP_CYCLES - 35
        jmp     (end_entry)     ; +5
.assert LOOP_CYCLES - JUMP_CYCLES - 45 >= 0, error, "the bank path is the loop's longest"

        ; The last level's period ends with a write of the rest level, 9
        ; cycles after the end's slide as a level's is after the loop's.
end_slide:
        .res    SLIDE_LENGTH, SLIDE_CMP
end_tail:
        .byte   SLIDE_TAIL, SLIDE_NOP
        bit     ptr             ; 3
        lda     #PCM_REST_LEVEL ; 5
        sta     DMC_RAW         ; 9   the rest level, where the levels ended
        lda     #1
        sta     level_raised
        rts

.assert end_tail - end_slide = slide_tail - slide, error, "the two slides differ"

.segment "CODE"

; Raises the DMC output level from 0 to PCM_REST_LEVEL, one step of 1 every
; 0.5 ms (32 ms in all). The DMC is off and so is the NMI.
raise_level:
        raise_level_before PCM_REST_LEVEL + 1
        rts

; No interrupt source is enabled; an IRQ can only come from a state the player
; did not set up, so it is acknowledged at the DMC and otherwise ignored.
irq:
        pha
        lda     #0
        sta     DMC_FREQ        ; DMC IRQ off: drops the line on every emulator
        pla
        rti

        vector_table
