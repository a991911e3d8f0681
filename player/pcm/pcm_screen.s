; The PCM player's screen: the image's title (the tool's name when it has
; none), the recording's length, "PCM" and its rate, and a status line. It is
; drawn while rendering is off, and the status line changes only between
; recordings, from the vblank after an NMI: while the levels play, the NMI is
; off and nothing touches the PPU, so the screen stays as it was drawn.

.include "hardware.inc"
.include "player.inc"
.include "pcm.inc"
.include "tiles.inc"
.include "drawing.inc"

.import font_codes, font_glyphs
.importzp num0, num1
.import decimal_16, digits

; RODATA is the body's last segment: the body must end before PRG offset $1000,
; where the tool writes the parameter block over the copy at PRG offset 0.
.import __RODATA_RUN__, __RODATA_SIZE__
.assert __RODATA_RUN__ + __RODATA_SIZE__ - PLAYER_BASE <= PRG_PARAMS, error, "player body reaches the parameter block"

.segment "ZEROPAGE"
frame_count:    .res 1  ; +1 per NMI
text_ptr:       .res 2
scratch:        .res 1

.segment "CODE"

; Builds the whole screen while rendering is off, then turns rendering and the
; vblank NMI on.
pcm_screen_init:
        jsr     clear_chr
        jsr     upload_font
        jsr     clear_nametable
        jsr     upload_palette
        jsr     draw_title
        jsr     draw_length
        jsr     draw_rate
@vblank:
        bit     PPUSTATUS       ; the DMC is off: a $2002 poll is safe
        bpl     @vblank
        lda     #PPUMASK_SHOW_BG
        sta     PPUMASK         ; background on
        jmp     end_vram_writes

; "PLAYING" on the status line, then the NMI off: nothing interrupts the
; levels, and the screen stays on.
pcm_screen_playing:
        lda     #<text_playing
        ldx     #>text_playing
        jsr     set_status
        lda     #0
        sta     PPUCTRL         ; NMI off, nametable $2000
        rts

; The NMI on again, and "PRESS A TO PLAY AGAIN" on the status line.
pcm_screen_again:
        lda     #PPUCTRL_NMI
        sta     PPUCTRL         ; NMI at each vblank, nametable $2000
        lda     #<text_again
        ldx     #>text_again
        ; fall through

; Writes the text at A (low), X (high) centred on the status line, in the
; vblank after the next NMI (the NMI must be on), and the scroll after it.
set_status:
        sta     text_ptr
        stx     text_ptr + 1
        ldy     #0
@measure:
        lda     (text_ptr),y
        cmp     #TEXT_END
        beq     @measured
        iny
        bne     @measure
@measured:
        sty     scratch
        lda     frame_count
@frame:
        cmp     frame_count
        beq     @frame          ; the NMI has just run: vblank
        ldx     #>STATUS_VRAM
        lda     #<STATUS_VRAM
        jsr     set_vram_address
        lda     #SCREEN_WIDTH   ; blanks before the text: (width - length) / 2
        sec
        sbc     scratch
        lsr     a
        tax
        jsr     put_blanks
        lda     text_ptr
        ldx     text_ptr + 1
        jsr     put_text
        lda     #SCREEN_WIDTH   ; and after it, to the row's end
        sec
        sbc     scratch
        lsr     a
        adc     #0              ; the odd blank goes after
        tax
        jsr     put_blanks
        ; fall through

; Scroll 0, nametable $2000 and the NMI on, for the frames after VRAM writes.
end_vram_writes:
        lda     #0
        sta     PPUSCROLL       ; X scroll 0
        sta     PPUSCROLL       ; Y scroll 0
        lda     #PPUCTRL_NMI
        sta     PPUCTRL         ; NMI at each vblank, nametable $2000
        rts

; Vblank: the frame count, for the controller's reads between recordings.
nmi:
        inc     frame_count
        rti

; ---- drawing while rendering is off ----------------------------------------

        set_vram_address_routine

; Writes X blanks at the VRAM address (none for X = 0).
put_blanks:
        lda     #' '
        cpx     #0
        beq     @done
@blank:
        sta     PPUDATA         ; blank tile, address + 1
        dex
        bne     @blank
@done:
        rts

        put_text_routine
        clear_chr_routine
        upload_font_routine

        clear_nametable_routine
        upload_palette_routine

        draw_title_routine

; "LENGTH  nnnn.n SECONDS": the playing time the tool worked out, in tenths.
draw_length:
        put_label LENGTH_VRAM, text_length
        lda     PARAM_WINDOW + PCM_TENTHS_OFFSET
        sta     num0
        lda     PARAM_WINDOW + PCM_TENTHS_OFFSET + 1
        sta     num1
        put_tenths_and_return

; "PCM    nnnnn HZ": the rate the levels play at.
draw_rate:
        put_label RATE_VRAM, text_pcm
        lda     PARAM_WINDOW + PCM_RATE_OFFSET
        sta     num0
        lda     PARAM_WINDOW + PCM_RATE_OFFSET + 1
        sta     num1
        put_hertz_and_return

        put_digits_routine

.segment "RODATA"
; Texts end in TEXT_END: the blank's tile is 0.
text_title:     .byte   "TONEROM", TEXT_END
TONEROM_LENGTH = * - text_title - 1
text_length:    .byte   "LENGTH  ", TEXT_END
text_seconds:   .byte   " SECONDS", TEXT_END
text_pcm:       .byte   "PCM    ", TEXT_END
text_hz:        .byte   " HZ", TEXT_END
text_playing:   .byte   "PLAYING", TEXT_END
text_again:     .byte   "PRESS A TO PLAY AGAIN", TEXT_END

; black, white text
palette:        .byte   $0F, $30, $00, $2A
