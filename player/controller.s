; Controller 1, read only while the DMC is idle (the menu player's playback
; also reads it while a recording plays). A DMC fetch landing on a JOY1 read can
; still corrupt it on NTSC consoles, so a reading counts only when two in a row
; agree.

.include "hardware.inc"
.include "player.inc"

.segment "ZEROPAGE"
buttons:        .res 1
last_read:      .res 1

.segment "CODE"

; Returns once A has been released (if it was held) and then pressed.
wait_for_a_press:
@held:
        jsr     read_stable
        and     #BUTTON_A
        bne     @held
@released:
        jsr     read_stable
        and     #BUTTON_A
        beq     @released
        rts

; A := the buttons (A, B, Select, Start, Up, Down, Left, Right from bit 7 down)
; once two reads agree. Waits for the next frame first, so holding a button
; is seen at most 60 times a second.
read_stable:
        lda     frame_count
@frame:
        cmp     frame_count
        beq     @frame
        jsr     read_buttons
@again:
        sta     last_read
        jsr     read_buttons
        cmp     last_read
        bne     @again
        rts

read_buttons:
        lda     #1
        sta     JOY1            ; strobe on: the controllers latch their buttons
        lda     #0
        sta     JOY1            ; strobe off: shift them out one per read
        ldx     #8
@button:
        lda     JOY1            ; bit 0: controller, bit 1: Famicom expansion pad
        and     #%00000011
        cmp     #1              ; carry = pressed
        rol     buttons
        dex
        bne     @button
        lda     buttons
        rts
