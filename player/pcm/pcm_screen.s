; The PCM player's screen: the image's title (the tool's name when it has
; none), the recording's length, "PCM" and its rate, and a status line. It is
; drawn while rendering is off, and the status line changes only between
; recordings, from the vblank after an NMI: while the levels play, the NMI is
; off and nothing touches the PPU, so the screen stays as it was drawn.

.include "hardware.inc"
.include "player.inc"
.include "pcm.inc"
.include "tiles.inc"

.import font_codes, font_glyphs
.importzp num0, num1
.import decimal_16, digits

TITLE_ROW    = VRAM_NAMETABLE0 + 4 * 32
SCREEN_WIDTH = 32
IMAGE_TITLE  = PARAM_WINDOW + PRG_TITLE ; read while the parameter bank is mapped
LENGTH_VRAM  = VRAM_NAMETABLE0 + 10 * 32 + 5
RATE_VRAM    = VRAM_NAMETABLE0 + 12 * 32 + 5
STATUS_VRAM  = VRAM_NAMETABLE0 + 20 * 32

.assert TITLE_MAX_LENGTH <= SCREEN_WIDTH - 4, error, "title within overscan"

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

; Sets the VRAM address to X (high), A (low).
set_vram_address:
        bit     PPUSTATUS       ; resets the PPUADDR latch
        stx     PPUADDR         ; VRAM address high
        sta     PPUADDR         ; VRAM address low
        rts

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

; Writes the text at text_ptr at the VRAM address.
put_text:
        ldy     #0
@char:
        lda     (text_ptr),y
        cmp     #TEXT_END
        beq     @done
        sta     PPUDATA         ; the character's tile, address + 1
        iny
        bne     @char
@done:
        rts

; The text at A (low), X (high) at the VRAM address.
put_text_at:
        sta     text_ptr
        stx     text_ptr + 1
        jmp     put_text

clear_chr:
        ldx     #>VRAM_PATTERN0
        lda     #<VRAM_PATTERN0
        jsr     set_vram_address
        lda     #0
        ldy     #>(TILE_COUNT * 16) ; pages: the 1 KiB of tiles the player uses
        ldx     #0
@byte:
        sta     PPUDATA         ; pattern byte 0, address + 1
        inx
        bne     @byte
        dey
        bne     @byte
        rts

; Each glyph goes to plane 0 of its character's tile: colour 1.
upload_font:
        lda     #<font_glyphs
        sta     text_ptr
        lda     #>font_glyphs
        sta     text_ptr + 1
        ldx     #0
@glyph:
        lda     font_codes,x    ; tile address = code x 16
        pha
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        sta     scratch
        pla
        asl     a
        asl     a
        asl     a
        asl     a
        bit     PPUSTATUS       ; resets the PPUADDR latch
        ldy     scratch
        sty     PPUADDR         ; VRAM address high: tile's plane 0
        sta     PPUADDR         ; VRAM address low
        ldy     #0
@row:
        lda     (text_ptr),y
        sta     PPUDATA         ; pattern row, address + 1
        iny
        cpy     #7
        bne     @row
        lda     text_ptr        ; next glyph
        clc
        adc     #7
        sta     text_ptr
        bcc     @next
        inc     text_ptr + 1
@next:
        inx
        cpx     #<FONT_GLYPHS
        bne     @glyph
        rts

; Nametable 0 and its attribute table: blank tiles, palette 0.
clear_nametable:
        ldx     #>VRAM_NAMETABLE0
        lda     #<VRAM_NAMETABLE0
        jsr     set_vram_address
        lda     #' '
        ldy     #4              ; 4 pages: 960 tiles + 64 attribute bytes
        ldx     #0
@byte:
        cpy     #1
        bne     @store
        cpx     #$C0
        bcc     @store
        lda     #0              ; attribute bytes: palette 0
@store:
        sta     PPUDATA         ; tile or attribute, address + 1
        inx
        bne     @byte
        dey
        bne     @byte
        rts

upload_palette:
        ldx     #>VRAM_PALETTE
        lda     #<VRAM_PALETTE
        jsr     set_vram_address
        ldx     #0
@colour:
        lda     palette,x
        sta     PPUDATA         ; background palette 0 entry, address + 1
        inx
        cpx     #4
        bne     @colour
        rts

; The image's title centred on its row: ASCII, up to TITLE_MAX_LENGTH bytes
; before a zero; a byte outside the character map ($20-$5F) shows as a
; blank. With no title (first byte zero), "TONEROM".
draw_title:
        lda     IMAGE_TITLE
        bne     @titled
        ldx     #>(TITLE_ROW + (SCREEN_WIDTH - TONEROM_LENGTH) / 2)
        lda     #<(TITLE_ROW + (SCREEN_WIDTH - TONEROM_LENGTH) / 2)
        jsr     set_vram_address
        lda     #<text_title
        ldx     #>text_title
        jmp     put_text_at
@titled:
        ldy     #0
@measure:
        lda     IMAGE_TITLE,y
        beq     @measured
        iny
        cpy     #TITLE_MAX_LENGTH
        bne     @measure
@measured:
        sty     scratch         ; characters to show
        lda     #SCREEN_WIDTH
        sec
        sbc     scratch
        lsr     a
        clc
        adc     #<TITLE_ROW     ; first column, same VRAM page
        ldx     #>TITLE_ROW
        jsr     set_vram_address
        ldy     #0
@char:
        cpy     scratch
        beq     @done
        lda     IMAGE_TITLE,y
        sec
        sbc     #$20            ; ASCII to tile (player.inc's character map)
        cmp     #TILE_COUNT
        bcc     @put
        lda     #' '            ; outside the character map
@put:
        sta     PPUDATA         ; title tile, address + 1
        iny
        bne     @char
@done:
        rts

; "LENGTH  nnnn.n SECONDS": the playing time the tool worked out, in tenths.
draw_length:
        ldx     #>LENGTH_VRAM
        lda     #<LENGTH_VRAM
        jsr     set_vram_address
        lda     #<text_length
        ldx     #>text_length
        jsr     put_text_at
        lda     PARAM_WINDOW + PCM_TENTHS_OFFSET
        sta     num0
        lda     PARAM_WINDOW + PCM_TENTHS_OFFSET + 1
        sta     num1
        jsr     decimal_16
        ldx     #3              ; whole seconds: digits 0-3, blanks before
        jsr     put_digits
        lda     #'.'
        sta     PPUDATA         ; decimal point
        lda     digits + 4
        sta     PPUDATA         ; tenths digit
        lda     #<text_seconds
        ldx     #>text_seconds
        jmp     put_text_at

; "PCM    nnnnn HZ": the rate the levels play at.
draw_rate:
        ldx     #>RATE_VRAM
        lda     #<RATE_VRAM
        jsr     set_vram_address
        lda     #<text_pcm
        ldx     #>text_pcm
        jsr     put_text_at
        lda     PARAM_WINDOW + PCM_RATE_OFFSET
        sta     num0
        lda     PARAM_WINDOW + PCM_RATE_OFFSET + 1
        sta     num1
        jsr     decimal_16
        ldx     #4
        jsr     put_digits
        lda     #<text_hz
        ldx     #>text_hz
        jmp     put_text_at

; Writes digits 0 to X-1 with leading zeros as blanks, then digit X.
put_digits:
        stx     scratch
        ldx     #0
        ldy     #0              ; nonzero once a significant digit is out
@digit:
        cpx     scratch
        beq     @last
        lda     digits,x
        cpy     #0
        bne     @put
        cmp     #'0'
        bne     @significant
        lda     #' '            ; a leading zero
        jmp     @put
@significant:
        iny
@put:
        sta     PPUDATA         ; digit or blank, address + 1
        inx
        bne     @digit
@last:
        lda     digits,x
        sta     PPUDATA         ; last digit, always shown
        rts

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
