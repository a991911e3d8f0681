; The screen: the image's title (the tool's name when it has none), the
; recording's length and playback rate, a progress bar, and a status line.
; Everything is drawn while rendering is off or from the NMI handler; the NMI
; handler stays short while a recording plays, because the playback poll must
; see each chunk end in time.
;
; The progress bar runs on time, not on bytes: one step per
; (playing time / BAR_STEPS), counted in 1/256 frames, so it moves smoothly
; whatever the chunk sizes.
;
; The menu player loads the tiles once (screen_load_tiles) and draws this
; screen for each recording it plays (screen_draw_playing), its title read
; through title_ptr.

.include "hardware.inc"
.include "player.inc"
.include "tiles.inc"
.include "drawing.inc"

.import font_codes, font_glyphs
.importzp mul0, mul1
.import multiply_24_by_16, decimal_16, digits

.exportzp frame_count, seen_frame

BAR_VRAM     = VRAM_NAMETABLE0 + 16 * 32 + 4
STATUS_WIDTH = 32
; CPU cycles per BAR_STEPS-th of a frame x 256: 29780.5 x BAR_STEPS / 256
CYCLES_PER_STEP_UNIT = 22335
TENTH_CYCLES = NTSC_CPU_HZ / 10   ; CPU cycles in 0.1 s

.assert >BAR_VRAM = >(BAR_VRAM + BAR_TILES - 1), error, "bar row within one VRAM page"

.segment "ZEROPAGE"
frame_count:    .res 1  ; +1 per NMI
seen_frame:     .res 1
bar_pos:        .res 1  ; 0 to BAR_STEPS
bar_acc:        .res 3  ; elapsed time since the last step, 1/256 frames
bar_step:       .res 3  ; time per step, 1/256 frames
bar_dirty:      .res 1  ; nonzero: NMI writes bar_pair at bar_pair_col
bar_pair_col:   .res 1
bar_pair:       .res 2
bulk_dirty:     .res 1  ; nonzero: NMI copies status_buf and bar_buf
text_ptr:       .res 2
total_cycles:   .res 4  ; playing time in CPU cycles
scratch:        .res 1
.ifdef MENU_PLAYER
title_ptr:      .res 2  ; the title of the recording to play, in the table
.endif

.segment "BSS"
status_buf:     .res STATUS_WIDTH
bar_buf:        .res BAR_TILES

.segment "CODE"

; Builds the whole screen while rendering is off, then turns rendering and the
; vblank NMI on.
screen_init:
        jsr     clear_chr
        jsr     upload_font
        jsr     upload_bar_tiles
        jsr     clear_nametable
        jsr     upload_palette
        jsr     compute_total_cycles
        jsr     draw_static_text
        jsr     draw_length
        jsr     draw_rate
; Turns rendering and the vblank NMI on at the next vblank, scroll 0.
screen_show:
@vblank:
        bit     PPUSTATUS       ; DMC idle: a $2002 poll is safe now
        bpl     @vblank
        lda     #0
        sta     PPUSCROLL       ; X scroll 0
        sta     PPUSCROLL       ; Y scroll 0
        lda     #PPUCTRL_NMI
        sta     PPUCTRL         ; NMI at each vblank, nametable $2000
        lda     #PPUMASK_SHOW_BG
        sta     PPUMASK         ; background on
        rts

.ifdef MENU_PLAYER
; The tiles and the palette, while rendering is off.
screen_load_tiles:
        jsr     clear_chr
        jsr     upload_font
        jsr     upload_bar_tiles
        jmp     upload_palette

; The playing screen of the recording in q_hi, q_lo, rate_index and title_ptr,
; while rendering and the NMI are off; then both on.
screen_draw_playing:
        jsr     clear_nametable
        jsr     compute_total_cycles
        jsr     draw_static_text
        jsr     draw_length
        jsr     draw_rate
        jmp     screen_show
.endif

; Empty bar, status "PLAYING", bar timing from the playing time. The DMC
; must be idle: the NMI copy that follows is long.
screen_start_bar:
        lda     #0
        sta     bar_dirty
        sta     bar_pos
        sta     bar_acc
        sta     bar_acc + 1
        sta     bar_acc + 2
        lda     frame_count
        sta     seen_frame
        lda     #TILE_BAR_EMPTY
        jsr     fill_bar_buf
        lda     #<text_playing
        ldx     #>text_playing
        jsr     set_status
        ; bar_step = total cycles / CYCLES_PER_STEP_UNIT, at least 1
        ldx     #3
@copy:
        lda     total_cycles,x
        sta     num0,x
        dex
        bpl     @copy
        lda     #<CYCLES_PER_STEP_UNIT
        sta     den0
        lda     #>CYCLES_PER_STEP_UNIT
        sta     den1
        lda     #^CYCLES_PER_STEP_UNIT
        sta     den2
        jsr     divide_32_by_24
        lda     num0
        ora     num1
        ora     num2
        bne     @nonzero
        inc     num0
@nonzero:
        ldx     #2
@store:
        lda     num0,x
        sta     bar_step,x
        dex
        bpl     @store
        jmp     copy_bulk

; Full bar and "PRESS A TO PLAY AGAIN". The DMC must be idle.
screen_show_end:
        lda     #0
        sta     bar_dirty
        lda     #TILE_BAR_EMPTY + 8
        jsr     fill_bar_buf
        lda     #<text_again
        ldx     #>text_again
        jsr     set_status
        ; fall through

; Has the NMI copy status_buf and bar_buf, and waits until it has.
copy_bulk:
        lda     #1
        sta     bulk_dirty
@wait:
        lda     bulk_dirty
        bne     @wait
        rts

; Called from the playback poll loop once frame_count has moved on: one more
; frame of playing time, and up to MAX_STEPS_PER_FRAME bar steps for it, so a
; call stays short (about 250 cycles at most).
MAX_STEPS_PER_FRAME = 4
                                ; cycles
screen_progress:
        lda     frame_count     ; 3
        sta     seen_frame      ; 3
        inc     bar_acc + 1     ; 5   + 256/256 frame
        bne     @steps          ; 2/3
        inc     bar_acc + 2     ; 5
@steps:
        ldy     #MAX_STEPS_PER_FRAME ; 2
@step:
        lda     bar_pos         ; 3
        cmp     #BAR_STEPS      ; 2
        bcs     @done           ; 2/3 bar full
        lda     bar_acc         ; 3   bar_acc >= bar_step ?
        cmp     bar_step        ; 3
        lda     bar_acc + 1     ; 3
        sbc     bar_step + 1    ; 3
        lda     bar_acc + 2     ; 3
        sbc     bar_step + 2    ; 3
        bcc     @done           ; 2/3
        lda     bar_acc         ; 3   bar_acc -= bar_step
        sbc     bar_step        ; 3   (carry set)
        sta     bar_acc         ; 3
        lda     bar_acc + 1     ; 3
        sbc     bar_step + 1    ; 3
        sta     bar_acc + 1     ; 3
        lda     bar_acc + 2     ; 3
        sbc     bar_step + 2    ; 3
        sta     bar_acc + 2     ; 3
        inc     bar_pos         ; 5
        dey                     ; 2
        bne     @step           ; 2/3
@done:
        lda     #0              ; 2
        sta     bar_dirty       ; 3   NMI keeps off the pair while it changes
        lda     bar_pos         ; 3   tile k = pos / 8 holds pos mod 8 columns
        lsr     a               ; 2
        lsr     a               ; 2
        lsr     a               ; 2
        cmp     #BAR_TILES      ; 2
        bcc     @inside         ; 2/3
        lda     #BAR_TILES - 1  ; 2   full bar: the last tile is full
@inside:
        tax                     ; 2
        asl     a               ; 2
        asl     a               ; 2
        asl     a               ; 2
        eor     #$FF            ; 2
        sec                     ; 2
        adc     bar_pos         ; 3   pos - 8k lit columns in tile k
        clc                     ; 2
        adc     #TILE_BAR_EMPTY ; 2
        dex                     ; 2
        bmi     @first          ; 2/3
        sta     bar_pair + 1    ; 3   tiles k - 1 (full) and k
        stx     bar_pair_col    ; 3
        lda     #TILE_BAR_EMPTY + 8 ; 2
        sta     bar_pair        ; 3
        bne     @mark           ; 3
@first:
        sta     bar_pair        ; 3   tiles 0 and 1 (empty)
        lda     #0              ; 2
        sta     bar_pair_col    ; 3
        lda     #TILE_BAR_EMPTY ; 2
        sta     bar_pair + 1    ; 3
@mark:
        inc     bar_dirty       ; 5
        rts                     ; 6

; Vblank: the bulk copy (only requested while the DMC is idle), else the two
; bar tiles that changed; then the scroll. Short while a recording plays.
                                ; cycles
nmi:
        pha                     ; 3
        txa                     ; 2
        pha                     ; 3
        lda     bulk_dirty      ; 3
        beq     @bar            ; 2/3
        jsr     nmi_bulk
@bar:
        lda     bar_dirty       ; 3
        beq     @scroll         ; 2/3
        bit     PPUSTATUS       ; 4   resets the PPUADDR latch
        lda     #>BAR_VRAM      ; 2
        sta     PPUADDR         ; 4   VRAM address high
        lda     bar_pair_col    ; 3
        clc                     ; 2
        adc     #<BAR_VRAM      ; 2
        sta     PPUADDR         ; 4   VRAM address low: bar tile k - 1
        lda     bar_pair        ; 3
        sta     PPUDATA         ; 4   bar tile, address + 1
        lda     bar_pair + 1    ; 3
        sta     PPUDATA         ; 4   next bar tile
        lda     #0              ; 2
        sta     bar_dirty       ; 3
@scroll:
        lda     #0              ; 2
        sta     PPUSCROLL       ; 4   X scroll 0
        sta     PPUSCROLL       ; 4   Y scroll 0
        lda     #PPUCTRL_NMI    ; 2
        sta     PPUCTRL         ; 4   nametable $2000, NMI stays on
        inc     frame_count     ; 5
        pla                     ; 4
        tax                     ; 2
        pla                     ; 4
        rti                     ; 6

nmi_bulk:
        bit     PPUSTATUS       ; resets the PPUADDR latch
        lda     #>STATUS_VRAM
        sta     PPUADDR         ; VRAM address high: status row
        lda     #<STATUS_VRAM
        sta     PPUADDR         ; VRAM address low
        ldx     #0
@status:
        lda     status_buf,x
        sta     PPUDATA         ; status tile, address + 1
        inx
        cpx     #STATUS_WIDTH
        bne     @status
        lda     #>BAR_VRAM
        sta     PPUADDR         ; VRAM address high: bar row
        lda     #<BAR_VRAM
        sta     PPUADDR         ; VRAM address low
        ldx     #0
@bar:
        lda     bar_buf,x
        sta     PPUDATA         ; bar tile, address + 1
        inx
        cpx     #BAR_TILES
        bne     @bar
        lda     #0
        sta     bulk_dirty
        rts

fill_bar_buf:
        ldx     #BAR_TILES - 1
@fill:
        sta     bar_buf,x
        dex
        bpl     @fill
        rts

; status_buf := the text at A (low), X (high), centred.
set_status:
        sta     text_ptr
        stx     text_ptr + 1
        lda     #' '
        ldx     #STATUS_WIDTH - 1
@blank:
        sta     status_buf,x
        dex
        bpl     @blank
        ldy     #0
@length:
        lda     (text_ptr),y
        cmp     #TEXT_END
        beq     @centre
        iny
        bne     @length
@centre:
        sty     scratch
        lda     #STATUS_WIDTH
        sec
        sbc     scratch
        lsr     a
        tax                     ; first column
        ldy     #0
@copy:
        lda     (text_ptr),y
        cmp     #TEXT_END
        beq     @done
        sta     status_buf,x
        inx
        iny
        bne     @copy
@done:
        rts

; ---- drawing while rendering is off ----------------------------------------

        set_vram_address_routine
        put_text_routine
        clear_chr_routine
        upload_font_routine

upload_bar_tiles:
        ldx     #>(VRAM_PATTERN0 + TILE_BAR_EMPTY * 16)
        lda     #<(VRAM_PATTERN0 + TILE_BAR_EMPTY * 16)
        jsr     set_vram_address
        ldx     #0
@byte:
        lda     bar_tiles,x
        sta     PPUDATA         ; pattern byte, address + 1
        inx
        cpx     #BAR_TILE_KINDS * 16
        bne     @byte
        rts

        clear_nametable_routine
        upload_palette_routine

draw_static_text:
        jsr     draw_title
        ldx     #>BAR_VRAM
        lda     #<BAR_VRAM
        jsr     set_vram_address
        lda     #TILE_BAR_EMPTY
        ldx     #BAR_TILES
@bar:
        sta     PPUDATA         ; empty bar tile, address + 1
        dex
        bne     @bar
        rts

        draw_title_routine

; total_cycles := (16Q + 1) x 8 output periods x CPU cycles per period.
compute_total_cycles:
        lda     q_lo            ; num = 128 Q + 8 (bits of the stream)
        lsr     a
        lda     #0
        ror     a
        ora     #8
        sta     num0
        lda     q_hi
        lsr     a
        sta     num2
        lda     q_lo
        ror     a
        sta     num1            ; bit 0 of q_hi came in as bit 7
        ldx     rate_index
        lda     dmc_period_lo,x
        sta     mul0
        lda     dmc_period_hi,x
        sta     mul1
        jsr     multiply_24_by_16
        ldx     #3
@copy:
        lda     num0,x
        sta     total_cycles,x
        dex
        bpl     @copy
        rts

; "LENGTH  nnnn.n SECONDS": the playing time rounded to 0.1 s.
draw_length:
        put_label LENGTH_VRAM, text_length
        clc                     ; num = total + half a tenth, / one tenth
        lda     total_cycles
        adc     #<(TENTH_CYCLES / 2)
        sta     num0
        lda     total_cycles + 1
        adc     #>(TENTH_CYCLES / 2)
        sta     num1
        lda     total_cycles + 2
        adc     #^(TENTH_CYCLES / 2)
        sta     num2
        lda     total_cycles + 3
        adc     #0
        sta     num3
        lda     #<TENTH_CYCLES
        sta     den0
        lda     #>TENTH_CYCLES
        sta     den1
        lda     #^TENTH_CYCLES
        sta     den2
        jsr     divide_32_by_24
        put_tenths_and_return

; "RATE   nnnnn HZ": the DMC output rate of the recording's index.
draw_rate:
        put_label RATE_VRAM, text_rate
        ldx     rate_index
        lda     dmc_hz_lo,x
        sta     num0
        lda     dmc_hz_hi,x
        sta     num1
        put_hertz_and_return

        put_digits_routine

.segment "RODATA"
; Texts end in TEXT_END: the blank's tile is 0.
text_title:     .byte   "TONEROM", TEXT_END
TONEROM_LENGTH = * - text_title - 1
text_length:    .byte   "LENGTH  ", TEXT_END
text_seconds:   .byte   " SECONDS", TEXT_END
text_rate:      .byte   "RATE   ", TEXT_END
text_hz:        .byte   " HZ", TEXT_END
text_playing:   .byte   "PLAYING", TEXT_END
text_again:     .byte   "PRESS A TO PLAY AGAIN", TEXT_END

; black, white text, grey bar outline, green bar
palette:        .byte   $0F, $30, $00, $2A

; CPU cycles per DMC output period for each rate index (NTSC)
dmc_period_lo:  .lobytes DMC_PERIOD_CYCLES
dmc_period_hi:  .hibytes DMC_PERIOD_CYCLES
; the same as output rates, rounded to Hz
.define HZ(period) ((NTSC_CPU_HZ + (period) / 2) / (period))
; (entry I of the list is its token 2 x I, past the commas)
dmc_hz_lo:
.repeat 16, I
    period_cycles .set .mid(2 * I, 1, {DMC_PERIOD_CYCLES})
                .lobytes HZ(period_cycles)
.endrepeat
dmc_hz_hi:
.repeat 16, I
    period_cycles .set .mid(2 * I, 1, {DMC_PERIOD_CYCLES})
                .hibytes HZ(period_cycles)
.endrepeat

; Progress bar tiles TILE_BAR_EMPTY + n, n = 0 to 8 lit columns (tiles.inc).
bar_tiles:
.repeat BAR_TILE_KINDS, N
        bar_tile_bytes N
.endrepeat
