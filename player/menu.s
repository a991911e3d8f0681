; The menu of an image of several recordings: a row per recording (its title),
; a cursor, and the list scrolled to keep the cursor on screen. Up and Down move
; the cursor (held: repeating), A plays the recording under it on the playing
; screen, Start plays from it to the last one after another, B stops a
; recording at once (playback.s). When a recording ends, the menu is back with
; the cursor on the next one. While the menu waits the DMC is off: no byte is
; fetched.
;
; The recordings come from the table the tool writes in 8 KiB bank 0 (nes.h,
; menu_count_offset on), mapped at PARAM_WINDOW for good: the menu player's
; fixed plan never maps a window to read its bytes.
;
; Rows are drawn while rendering is off; a move of the cursor within the rows
; shown changes two tiles at the start of a vblank, a move past them draws
; the rows again.

.include "hardware.inc"
.include "player.inc"
.include "tiles.inc"
.include "drawing.inc"

TABLE_COUNT  = PARAM_WINDOW + MENU_COUNT_OFFSET
TABLE_BANK   = PARAM_WINDOW + MENU_BANK_OFFSET
TABLE_UNIT   = PARAM_WINDOW + MENU_UNIT_OFFSET
TABLE_Q_HIGH = PARAM_WINDOW + MENU_Q_HIGH_OFFSET
TABLE_Q_LOW  = PARAM_WINDOW + MENU_Q_LOW_OFFSET
TABLE_RATE   = PARAM_WINDOW + MENU_RATE_OFFSET
TABLE_TITLES = PARAM_WINDOW + MENU_TITLE_OFFSET

HEADING_ROW  = 3
LIST_ROW     = 6        ; the first row of the list
MENU_ROWS    = 20       ; rows of the list on screen
HELP_ROW     = 27
CURSOR_COL   = 1
TITLE_COL    = 3        ; titles of TITLE_MAX_LENGTH end at column 30
HEADING_VRAM = VRAM_NAMETABLE0 + HEADING_ROW * 32 + 11
HELP_VRAM    = VRAM_NAMETABLE0 + HELP_ROW * 32 + 4
LIST_VRAM    = VRAM_NAMETABLE0 + LIST_ROW * 32 + TITLE_COL
REPEAT_DELAY = 20       ; frames a direction is held before it repeats
REPEAT_EVERY = 3        ; then a move every that many readings

.assert <TABLE_TITLES = 0, error, "title slots: the high byte alone moves with the slot"
.assert MENU_TITLE_STRIDE = 32, error, "point_title: 32 bytes a title"
.assert MENU_MOST_RECORDINGS = 64, error, "point_title: slot numbers below 64"
.assert TITLE_COL + TITLE_MAX_LENGTH <= 31, error, "titles within overscan"
.assert LIST_ROW + MENU_ROWS <= HELP_ROW, error, "the list ends above the help row"
.assert MENU_TITLE_OFFSET + MENU_MOST_RECORDINGS * MENU_TITLE_STRIDE <= DELTA_STREAM_OFFSET, error, "the table reaches the stream"
.assert MENU_RATE_OFFSET + MENU_MOST_RECORDINGS <= MENU_TITLE_OFFSET, error, "the rates reach the titles"
.import __RODATA_RUN__, __RODATA_SIZE__
.assert __RODATA_RUN__ + __RODATA_SIZE__ - PLAYER_BASE <= MENU_COUNT_OFFSET, error, "player body reaches the recording table"

.segment "ZEROPAGE"
count:          .res 1  ; recordings in the table, 1 to MENU_MOST_RECORDINGS
cursor:         .res 1  ; the selected recording
top:            .res 1  ; the recording on the list's first row
shown_cursor:   .res 1  ; the list row the cursor tile is on
held:           .res 1  ; the buttons of the last reading
pressed:        .res 1  ; the buttons pressed since the reading before
repeat_wait:    .res 1  ; readings until a held direction moves again
play_all:       .res 1  ; nonzero: Start, play on to the last recording
row_index:      .res 1
row_vram:       .res 2

.segment "CODE"

; From reset, rendering and the NMI off, the RAM cleared: cursor on the first.
menu:
        jsr     screen_load_tiles
        jsr     upload_cursor
        lda     TABLE_COUNT
        bne     @some
        lda     #1              ; a table that counts none still shows a row
@some:
        cmp     #MENU_MOST_RECORDINGS + 1
        bcc     @counted
        lda     #MENU_MOST_RECORDINGS
@counted:
        sta     count
@draw:
        jsr     draw_menu
@input:
        jsr     read_stable     ; waits for a frame
        tax
        eor     held
        stx     held
        and     held
        sta     pressed
        and     #BUTTON_A
        bne     @play_one
        lda     pressed
        and     #BUTTON_START
        bne     @play_on
        lda     pressed
        and     #BUTTON_UP | BUTTON_DOWN
        beq     @repeat
        lda     #REPEAT_DELAY
        sta     repeat_wait
        bne     @move           ; always
@repeat:
        lda     held
        and     #BUTTON_UP | BUTTON_DOWN
        beq     @input
        dec     repeat_wait
        bne     @input
        lda     #REPEAT_EVERY
        sta     repeat_wait
@move:
        lda     held
        and     #BUTTON_UP
        beq     @down
        lda     cursor
        beq     @input          ; on the first already
        dec     cursor
        jmp     @moved
@down:
        ldx     cursor
        inx
        cpx     count
        bcs     @input          ; on the last already
        stx     cursor
@moved:
        jsr     scroll_to_cursor
        bcs     @redraw
        jsr     move_cursor_tile
        jmp     @input

@play_one:
        lda     #0
        beq     @set_mode       ; always
@play_on:
        lda     #1
@set_mode:
        sta     play_all
@play:
        jsr     play_selected
        bcc     @back           ; stopped by B
        ldx     cursor
        inx
        cpx     count
        bcs     @back           ; the last one ended: the cursor stays on it
        stx     cursor          ; the cursor on the next one
        lda     play_all
        bne     @play
@back:
        jsr     read_stable     ; a button still held from playing is no press
        sta     held
        jsr     scroll_to_cursor
@redraw:
        jsr     screen_off
        jmp     @draw

; Plays the recording under the cursor on the playing screen. Carry set: it
; ended; clear: B stopped it, and the level has been brought down to 0.
play_selected:
        ldx     cursor
        jsr     select_recording
        jsr     screen_off
        jsr     screen_draw_playing
        jsr     screen_start_bar
        jsr     play_recording
        bcs     @ended
        jsr     lower_level
        clc
@ended:
        rts

; Copies recording X's start, Q and rate out of the table, and points
; title_ptr at its title.
select_recording:
        lda     TABLE_BANK,x
        sta     start_bank
        lda     TABLE_UNIT,x
        and     #$7F            ; 128 units of 64 bytes in a bank
        sta     start_unit
        lda     TABLE_Q_HIGH,x
        sta     q_hi
        lda     TABLE_Q_LOW,x
        sta     q_lo
        lda     TABLE_RATE,x
        and     #RATE_BITS      ; only the rate bits reach DMC_FREQ
        sta     rate_index
        ; fall through

; title_ptr := the title of recording X (below 64): TABLE_TITLES + 32 X.
point_title:
        txa
        asl     a
        asl     a
        asl     a
        asl     a
        asl     a
        sta     title_ptr
        txa
        lsr     a
        lsr     a
        lsr     a
        clc
        adc     #>TABLE_TITLES
        sta     title_ptr + 1
        rts

; Top moved so that the cursor is on one of the rows shown: carry set when it
; moved.
scroll_to_cursor:
        lda     cursor
        cmp     top
        bcs     @not_above
        sta     top             ; above the list: it becomes the first row
        sec
        rts
@not_above:
        sbc     top             ; carry set
        cmp     #MENU_ROWS
        bcc     @shown          ; carry clear: top stays
        lda     cursor          ; below the list: it becomes the last row
        sbc     #MENU_ROWS - 1  ; carry set
        sta     top
        sec
@shown:
        rts

; Waits for the next frame's NMI, then turns rendering and the NMI off.
screen_off:
        lda     frame_count
@frame:
        cmp     frame_count
        beq     @frame
        lda     #0
        sta     PPUCTRL         ; no NMI while the screen is drawn
        sta     PPUMASK         ; rendering off: VRAM free to write
        rts

; The whole menu screen, while rendering and the NMI are off; then both on.
draw_menu:
        jsr     clear_nametable
        ldx     #>HEADING_VRAM
        lda     #<HEADING_VRAM
        jsr     set_vram_address
        lda     #<text_heading
        ldx     #>text_heading
        jsr     put_text
        ldx     #>HELP_VRAM
        lda     #<HELP_VRAM
        jsr     set_vram_address
        lda     #<text_help
        ldx     #>text_help
        jsr     put_text
        lda     #<LIST_VRAM
        sta     row_vram
        lda     #>LIST_VRAM
        sta     row_vram + 1
        lda     top
        sta     row_index
@row:
        ldx     row_vram + 1
        lda     row_vram
        jsr     set_vram_address
        ldx     row_index
        jsr     point_title
        jsr     put_title
        inc     row_index
        lda     row_index
        cmp     count
        bcs     @rows_done      ; no more recordings
        sec
        sbc     top
        cmp     #MENU_ROWS
        bcs     @rows_done      ; no more rows
        lda     row_vram
        clc
        adc     #32             ; the next row
        sta     row_vram
        bcc     @row
        inc     row_vram + 1
        bne     @row            ; always
@rows_done:
        jsr     put_cursor_tile ; the cursor, left of its row
        jmp     screen_show

; The cursor tile from list row shown_cursor to the cursor's row, at the start
; of a vblank (the NMI has just run, and takes about 100 of its 2,270 cycles).
move_cursor_tile:
        lda     frame_count
@frame:
        cmp     frame_count
        beq     @frame
        lda     shown_cursor
        jsr     cursor_vram
        jsr     set_vram_address
        lda     #' '
        sta     PPUDATA         ; blank where the cursor was
        jsr     put_cursor_tile ; the cursor on its new row
        lda     #0
        sta     PPUSCROLL       ; X scroll 0: the VRAM address writes moved it
        sta     PPUSCROLL       ; Y scroll 0
        lda     #PPUCTRL_NMI
        sta     PPUCTRL         ; nametable $2000, NMI stays on
        rts

; The cursor tile on the cursor's list row, which shown_cursor takes.
put_cursor_tile:
        lda     cursor
        sec
        sbc     top
        sta     shown_cursor
        jsr     cursor_vram
        jsr     set_vram_address
        lda     #TILE_CURSOR
        sta     PPUDATA
        rts

; X (high), A (low) := the VRAM address of the cursor on list row A.
cursor_vram:
        clc
        adc     #LIST_ROW
        pha
        lsr     a               ; row x 32: high byte row / 8
        lsr     a
        lsr     a
        ora     #>VRAM_NAMETABLE0
        tax
        pla
        asl     a               ; low byte row x 32 mod 256
        asl     a
        asl     a
        asl     a
        asl     a
        ora     #CURSOR_COL
        rts

; The title at title_ptr at the VRAM address: ASCII up to TITLE_MAX_LENGTH
; bytes before a zero, a byte outside the character map as a blank; with none
; (first byte zero), "TONEROM".
put_title:
        ldy     #0
        lda     (title_ptr),y
        bne     @char
        lda     #<text_untitled
        ldx     #>text_untitled
        jmp     put_text
@char:
        lda     (title_ptr),y
        beq     @done
        ascii_to_tile
        sta     PPUDATA         ; title tile, address + 1
        iny
        cpy     #TITLE_MAX_LENGTH
        bne     @char
@done:
        rts

; The cursor's glyph to plane 0 of its tile (colour 1, the text's).
upload_cursor:
        ldx     #>(VRAM_PATTERN0 + TILE_CURSOR * 16)
        lda     #<(VRAM_PATTERN0 + TILE_CURSOR * 16)
        jsr     set_vram_address
        ldx     #0
@row:
        lda     cursor_glyph,x
        sta     PPUDATA         ; pattern row, address + 1
        inx
        cpx     #7
        bne     @row
        rts

.segment "RODATA"
text_heading:   .byte   "SOUND TEST", TEXT_END
text_help:      .byte   "A: PLAY    START: PLAY ALL", TEXT_END
text_untitled:  .byte   "TONEROM", TEXT_END
cursor_glyph:
        cursor_glyph_bytes
