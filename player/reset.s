; Reset and start-up: brings the console from any power-on or soft-reset state
; to a known one, then plays the recording, and again on each press of A. The
; menu player (MENU_PLAYER defined) goes to its menu instead (menu.s).
; Nothing in RAM, in the registers or in the mapper is taken as given, except
; that the last 8 KiB bank is at $E000, which holds on every emulator family.

.include "hardware.inc"
.include "player.inc"
.include "start.inc"

.segment "NEUTRAL"
; A chunk that ends at the end of the $C000 window plays the byte at $E000 as
; its last byte: four steps up and four down leave the output level unchanged.
neutral_byte:
        .byte   NEUTRAL_BYTE
.ifdef MENU_PLAYER
; The bytes that bring the output level down to 0 after a stop, played after the
; neutral byte as one chunk from $E000 (playback.s, lower_level).
settle_bytes:
        .res    SETTLE_BYTES, SETTLE_BYTE
.assert settle_bytes = PLAYER_BASE + 1, error, "the settle bytes follow the neutral byte"
.endif

.assert neutral_byte = PLAYER_BASE, error, "the neutral byte must be at $E000"
.assert NEUTRAL_BYTE = $55, error, "the neutral byte must have four bits set"
.assert PRG_TITLE >= PRG_PARAMS + 3, error, "the title overlaps the parameter block"
.assert PRG_TITLE + TITLE_MAX_LENGTH + 1 <= DELTA_STREAM_OFFSET, error, "title reaches the stream"
.assert DELTA_STREAM_OFFSET .mod BANK_SIZE = 0, error, "the stream starts a bank"
.assert LAST_BANK_BODY_LIMIT + VECTOR_BYTES = BANK_SIZE, error, "last bank: body and vectors"
.assert PLAYER_START_LEVEL < 128, error, "the DMC level has 7 bits"

; RODATA is the body's last segment: the body must end before PRG offset $1000,
; where the tool writes the parameter block over the copy at PRG offset 0.
.import __RODATA_RUN__, __RODATA_SIZE__
.assert __RODATA_RUN__ + __RODATA_SIZE__ - PLAYER_BASE <= PRG_PARAMS, error, "player body reaches the parameter block"

.segment "CODE"

reset:
        reset_console

        jsr     map_banks
@vblank2:
        bit     PPUSTATUS
        bpl     @vblank2

.ifdef MENU_PLAYER
        jmp     menu
.else
        jsr     read_parameters
        jsr     screen_init     ; font, palette, static text; rendering and NMI on
@again:
        jsr     screen_start_bar
        jsr     play_recording
        jsr     screen_show_end
        jsr     wait_for_a_press
        jmp     @again
.endif

; Puts the mapper into the state the player needs (board.inc).
map_banks:
        board_map_start
        rts

.ifndef MENU_PLAYER
; Copies Q, the DMC rate index and the plan flag out of the parameter block.
read_parameters:
        lda     PARAM_WINDOW + PRG_PARAMS
        sta     q_hi
        lda     PARAM_WINDOW + PRG_PARAMS + 1
        sta     q_lo
        lda     PARAM_WINDOW + PRG_PARAMS + 2
        and     #RATE_BITS      ; only the rate bits reach DMC_FREQ
        sta     rate_index
        lda     PARAM_WINDOW + PRG_PARAMS + 2
        and     #FIXED_PLAN_FLAG
        sta     fixed_plan      ; bit 7: boundaries by the fixed plan
        rts
.endif

; No interrupt source is enabled; an IRQ can only come from a state the player
; did not set up, so it is acknowledged at the DMC and otherwise ignored.
irq:
        pha
        lda     #0
        sta     DMC_FREQ        ; DMC IRQ off: drops the line on every emulator
        lda     rate_index
        sta     DMC_FREQ        ; rate back, IRQ still off
        pla
        rti

        vector_table
