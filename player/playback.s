; Playback: plays the 16Q + 1 bytes of the delta stream from PRG $2000 on, in
; order, as a chain of DMC chunks.
;
; The stream is cut into windows of 8 KiB, window w being 8 KiB bank 1 + w,
; played through $C000-$DFFF. A DMC chunk starts 64-byte aligned and lasts
; 16L + 1 bytes (L <= 255), so chunks of one window overlap by one byte: the
; next chunk starts at the previous one's last byte (boundary offsets are
; multiples of 64, L a multiple of 4) and that byte plays twice. A window
; before the last one plays offsets 0 to 8192 in three chunks, the last
; chunk ending on the neutral byte at $E000, as no chunk can end at $DFFF;
; the next window then starts at its own $C000. So a full window deviates from
; the stream three times: two repeated bytes and the neutral byte.
; The last window ends on stream byte 16Q, at offset 16 x (Q mod 512), and
; needs one to three chunks.
;
; Sizes are counted in 16-byte units (DMC_LEN units); boundaries in 64-byte
; units u (DMC_START values), offset 64u in the window.
;
; Each boundary byte plays twice; among the allowed boundaries the planner
; takes one whose byte has four bits set (four steps up, four down: the output
; level is the same after it), else the one closest to that. With the fixed
; plan (FIXED_PLAN_FLAG in the rate byte) it takes the highest boundary of the
; range without reading a byte, so the tool knows every byte played: a full
; window plays units [0, 252], [252, 504], [504, 512] (src/nes/plan.cpp).
;
; Before the first byte after a reset the output level is raised from 0 (where
; power-on leaves it) to PLAYER_START_LEVEL in steps of 1, one every 0.5 ms:
; a jump of half the range would click. A replay after A writes the start
; level at once: the last byte left the level where the recording ended, near
; mid-scale for a recording that ends in silence, and a ramp would first have
; to drop it to 0, which is the click the ramp avoids.
;
; A chunk is started by polling SND_CHN: bit 4 falls when the last byte of the
; chunk has been fetched, and the channel still plays that byte from its
; buffer and up to 8 bits from its shifter, so a restart within 16 output
; periods continues without a gap. Polling was on time in every emulator
; checked; the DMC IRQ is late in some.
;
; The menu player (MENU_PLAYER) plays one recording of several, from
; start_bank and start_unit (its first byte at 64-byte unit start_unit of 8 KiB
; bank start_bank), always by the fixed plan: each window's chunks from where
; the recording enters it (start_unit's offset in the first window, 0 after),
; each the highest boundary away (PLAN_STEP_UNITS), until the window's end is
; within one chunk. From start unit 0 that is the fixed plan above. Once a frame
; while playing it reads the controller, and B stops the recording at once.

.include "hardware.inc"
.include "player.inc"
.include "start.inc"

.exportzp q_hi, q_lo, rate_index, fixed_plan

MAX_LEN        = 255    ; largest DMC_LEN value
MAX_STEP       = 63     ; largest distance of two boundaries (4 x 63 = 252 units)
QUEUE_SIZE     = 8      ; power of two; at most 3 + 3 chunks wait
FLAG_PLAN_NEXT = $80    ; starting this chunk is the moment to plan the next window

.assert FIXED_PLAN_FLAG = $80, error, "choose_boundary tests the plan flag as bit 7"
.assert MAX_STEP * 4 = PLAN_STEP_UNITS, error, "fixed plan step: see played_sequence"

.segment "ZEROPAGE"
.ifdef MENU_PLAYER
start_bank:     .res 1  ; 8 KiB bank of the recording's first byte
start_unit:     .res 1  ; its offset there in 64-byte units
last_lo:        .res 1  ; 16-byte unit of its last byte from its first window's start,
last_hi:        .res 1  ; bits 15-0 (bits 8-0: where the last window ends)
from_lo:        .res 1  ; the next chunk's start in the window, 16-byte units
from_hi:        .res 1
window_first:   .res 1  ; nonzero: the next chunk queued is its window's first
buttons_due:    .res 1  ; nonzero: the controller is to be read this frame
.endif
q_hi:           .res 1  ; Q, the stream length in 16-byte units less 1/16 byte
q_lo:           .res 1
rate_index:     .res 1  ; DMC rate index, 0-15
fixed_plan:     .res 1  ; bit 7: boundaries by the fixed plan, bytes unread
level_raised:   .res 1  ; nonzero once the level has been raised since reset
plan_bank:      .res 1  ; 8 KiB bank of the next window to plan (board_rom_bank_a)
windows_left:   .res 1  ; windows after the next one to plan
end_lo:         .res 1  ; where the window being planned ends, in 16-byte units
end_hi:         .res 1
scan_lo:        .res 1  ; boundary search range, 64-byte units, inclusive
scan_hi:        .res 1
best_u:         .res 1
best_cost:      .res 1
scan_ptr:       .res 2
first_u:        .res 1
q_head:         .res 1  ; next chunk to arm
q_tail:         .res 1  ; next free slot
armed:          .res 1  ; nonzero: DMC_START/DMC_LEN hold the next chunk
armed_bank:     .res 1  ; its 8 KiB bank, mapped at $C000 when it starts
armed_flags:    .res 1
wait_frame:     .res 1
scratch_len:    .res 1
scratch_flags:  .res 1

.segment "BSS"
queue_bank:     .res QUEUE_SIZE
queue_start:    .res QUEUE_SIZE
queue_len:      .res QUEUE_SIZE
queue_flags:    .res QUEUE_SIZE

.segment "CODE"

; Plays the whole stream once and returns when its last byte has played.
; The DMC must be idle. The menu player's returns with carry set then, and with
; carry clear when B stopped it (the level is left where the stop found it).
play_recording:
        lda     #0
        sta     q_head
        sta     q_tail
        sta     armed
.ifdef MENU_PLAYER
        sta     from_hi
        sta     buttons_due
        lda     start_bank
        board_rom_bank_a
        sta     plan_bank
        lda     start_unit      ; from = 4 x start unit, last = from + Q
        asl     a
        asl     a
        sta     from_lo
        rol     from_hi
        clc
        adc     q_lo
        sta     last_lo
        lda     from_hi
        adc     q_hi
        sta     last_hi
        ror     a               ; bit 16 of last in from the carry: last / 512,
                                ; the windows after the first
.else
        lda     #STREAM_FIRST_BANK
        board_rom_bank_a
        sta     plan_bank
        lda     q_hi
        lsr     a               ; Q / 512 = windows after the first
.endif
        sta     windows_left
        jsr     plan_window

        lda     rate_index
        sta     DMC_FREQ        ; IRQ off, no loop, the recording's rate
        lda     level_raised
        bne     @raised
        jsr     raise_level     ; first play since reset: from 0 in small steps
@raised:
        lda     #PLAYER_START_LEVEL
        sta     DMC_RAW         ; output level mid-scale before the first delta
        jsr     arm_next        ; first chunk's address and length
        ldx     armed_bank
        lda     #SND_CHN_DMC
        jmp     start_chunk

        ; Timing-critical from here: the end of a chunk must be seen and the
        ; next one started within 16 output periods (864 cycles at rate 15).
        ; The loop takes 17 cycles; once a frame screen_progress adds at most
        ; ~250, and the NMI handler ~100. From the fall of bit 4 to the restart:
        ; 3 + 3 + 2 + 3 + 4 + 4 = 19 cycles, the bank switch being one 4-cycle
        ; store on every board (board.inc: the MMC3 keeps bank select at R6, and
        ; MMC5's bank numbers carry its ROM bit).
                                ; cycles
poll:
        lda     #SND_CHN_DMC    ; 2
        bit     SND_CHN         ; 4   bit 4: bytes of the chunk left to fetch
        beq     chunk_fetched   ; 2/3
        lda     frame_count     ; 3
        cmp     seen_frame      ; 3
.ifdef MENU_PLAYER
        beq     poll_buttons    ; 3   same frame: the controller, if due
        jsr     screen_progress ; 6 + at most ~250
        inc     buttons_due     ; 5   read it on the next pass, not on this one
.else
        beq     poll            ; 3   same frame: nothing else to do
        jsr     screen_progress ; 6 + at most ~250
.endif
        jmp     poll            ; 3
.ifdef MENU_PLAYER
        ; Once a frame, on a pass of its own: two reads of the controller, about
        ; 400 cycles, and one pair only, so the pass stays short. A pair that
        ; disagrees (a DMC fetch landed on a read) waits for the next frame.
poll_buttons:
        lda     buttons_due     ; 3
        beq     poll            ; 2/3
        lda     #0              ; 2
        sta     buttons_due     ; 3
        jsr     read_buttons    ; ~180
        sta     last_read       ; 3
        jsr     read_buttons    ; ~180
        cmp     last_read       ; 3
        bne     poll            ; 2/3
        and     #BUTTON_B       ; 2
        beq     poll            ; 2/3
        lda     #0
        sta     SND_CHN         ; bytes left 0: nothing more is fetched
        clc                     ; stopped
        rts
.endif
chunk_fetched:
        ldx     armed           ; 3
        beq     finished        ; 2
        ldx     armed_bank      ; 3
start_chunk:
        board_map_dmc_x         ; 4   the chunk's 8 KiB bank at $C000 (the ended
                                ;     chunk has fetched all its bytes)
        sta     SND_CHN         ; 4   DMC on: starts from DMC_START/DMC_LEN
        ; The DMC has taken DMC_START and DMC_LEN: the next chunk can be armed.
        lda     armed_flags
        pha
        jsr     arm_next
        pla
        bpl     poll            ; not the first chunk of a window
        ; The chunk just started is at least 129 bytes long (65 in the menu
        ; player's first window of a recording, and its fixed plan takes some
        ; hundred cycles): time to plan the next window, thousands of cycles,
        ; before it has been fetched.
        jsr     plan_window
.ifdef MENU_PLAYER
        ; A recording's first window can be a single chunk (at least 65 bytes
        ; long), the one just started: then the chunk to arm is the new window's.
        lda     armed
        bne     @armed
        jsr     arm_next
@armed:
.endif
        jmp     poll

finished:
        ; The last byte still plays from the buffer and the shifter (at most
        ; 16 output periods, less than a frame). Wait two frames, then stop.
        lda     frame_count
        clc
        adc     #2
        sta     wait_frame
@wait:
        lda     frame_count
        cmp     wait_frame
        bne     @wait
        lda     #0
        sta     SND_CHN         ; all channels off; the level stays where it is
.ifdef MENU_PLAYER
        sec                     ; played to the end
.endif
        rts

.ifdef MENU_PLAYER
; After a stop: brings the output level from wherever the stop left it down
; to 0 without a click, by playing the settle chunk (the neutral byte at $E000,
; then settle_bytes) at the slowest rate, then stops the DMC. The next
; recording raises the level from 0 again, as after a reset. The DMC must have
; no bytes left to fetch.
SETTLE_START = (PLAYER_BASE - DMC_WINDOW) / 64 ; the neutral byte's DMC address
SETTLE_LEN   = SETTLE_BYTES / 16
.assert SETTLE_LEN * 16 = SETTLE_BYTES, error, "a chunk is 16 L + 1 bytes"
lower_level:
        lda     #0
        sta     DMC_FREQ        ; IRQ off, no loop, the slowest rate
        lda     #SETTLE_START
        sta     DMC_START       ; the neutral byte at $E000
        lda     #SETTLE_LEN
        sta     DMC_LEN         ; it and the settle bytes
        lda     #SND_CHN_DMC
        sta     SND_CHN         ; DMC on: starts the settle chunk
@fetching:
        bit     SND_CHN         ; bit 4: settle bytes left to fetch
        bne     @fetching
        jsr     wait_two_frames ; the last byte plays from the buffer
        lda     #0
        sta     SND_CHN         ; DMC off
        sta     DMC_RAW         ; 0 or 1 before: 0 now, as after a reset
        sta     level_raised    ; the next recording raises it again
        rts

wait_two_frames:
        lda     frame_count
        clc
        adc     #2
        sta     wait_frame
@wait:
        lda     frame_count
        cmp     wait_frame
        bne     @wait
        rts
.endif

; Raises the DMC output level from 0 to PLAYER_START_LEVEL - 1, one step of 1
; every 0.5 ms (32 ms in all, longer by the NMIs). The DMC must be idle.
raise_level:
        raise_level_before PLAYER_START_LEVEL
        sty     level_raised
        rts

; Takes the chunk at the head of the queue, if any, and writes its address
; and length to the DMC for its start.
arm_next:
        ldx     q_head
        cpx     q_tail
        beq     @empty
        lda     queue_start,x
        sta     DMC_START       ; next chunk: $C000 + 64 x start
        lda     queue_len,x
        sta     DMC_LEN         ; next chunk: 16 x len + 1 bytes
        lda     queue_bank,x
        sta     armed_bank
        lda     queue_flags,x
        sta     armed_flags
        inx
        txa
        and     #QUEUE_SIZE - 1
        sta     q_head
        lda     #1
        sta     armed
        rts
@empty:
        lda     #0
        sta     armed
        rts

.ifdef MENU_PLAYER
; Appends the chunks of the window in bank plan_bank to the queue and moves on
; to the next window: from from (the recording's start in its first window, 0
; after it) to the window's $E000 byte (512 units) if another follows it, else
; to unit last mod 512; chunks of PLAN_STEP_UNITS while more than MAX_LEN are
; left, then one to the end.
plan_window:
        lda     windows_left
        beq     @last
        lda     #<WINDOW_UNITS
        sta     end_lo
        lda     #>WINDOW_UNITS
        sta     end_hi
        bne     @first          ; always
@last:
        lda     last_lo         ; last mod 512
        sta     end_lo
        lda     last_hi
        and     #1
        sta     end_hi
@first:
        lda     #1
        sta     window_first
@chunk:
        lda     end_lo          ; Y, A := end - from
        sec
        sbc     from_lo
        tay
        lda     end_hi
        sbc     from_hi
        beq     @end            ; up to MAX_LEN units left: the window's last chunk
        ldy     #PLAN_STEP_UNITS
        jsr     push_from
        lda     from_lo         ; from += PLAN_STEP_UNITS
        clc
        adc     #PLAN_STEP_UNITS
        sta     from_lo
        bcc     @chunk
        inc     from_hi
        bne     @chunk          ; always
@end:
        jsr     push_from
        lda     #0              ; the next window starts at its first byte
        sta     from_lo
        sta     from_hi
        lda     windows_left
        beq     @no_more
        dec     windows_left
        inc     plan_bank
@no_more:
        rts

; Queue a chunk of Y units from from: its window's first one flagged.
push_from:
        lda     from_hi         ; A := from / 4 (from < 512)
        lsr     a
        lda     from_lo
        ror     a
        lsr     a
        ldx     window_first
        beq     push_chunk
        ldx     #0
        stx     window_first
        beq     push_first      ; always
.else
; Appends the chunks of the window in bank plan_bank to the queue and moves on
; to the next window. A window ends at its $E000 byte (512 units) if another
; follows it, else at stream byte 16Q.
plan_window:
        lda     plan_bank
        board_map_scan          ; the window's bank at $A000, to read boundaries
        lda     windows_left
        beq     @last
        lda     #<WINDOW_UNITS
        sta     end_lo
        lda     #>WINDOW_UNITS
        sta     end_hi
        bne     @split          ; always
@last:
        lda     q_lo            ; Q mod 512
        sta     end_lo
        lda     q_hi
        and     #1
        sta     end_hi
@split:
        lda     end_hi
        bne     @long
        ; up to 255 units: one chunk
        lda     #0
        ldy     end_lo
        jsr     push_first
        jmp     @done
@long:
        cmp     #1
        bne     @three
        lda     end_lo
        cmp     #<(MAX_STEP * 4 + MAX_LEN + 1)
        bcs     @three          ; more than 252 + 255 units
        ; 256 to 507 units: two chunks, boundary u1 in
        ; [ceil((end - 255) / 4), 63]
        lda     end_lo          ; end - 255 + 3 = end_lo + 4 (end_hi = 1)
        clc
        adc     #4
        lsr     a
        lsr     a
        sta     scan_lo
        lda     #MAX_STEP
        sta     scan_hi
        jsr     choose_boundary
        sta     first_u
        asl     a
        asl     a
        tay                     ; first chunk: 4 u1 units from offset 0
        lda     #0
        jsr     push_first
        lda     first_u
        asl     a
        asl     a
        sta     scratch_len
        lda     end_lo          ; second chunk: end - 4 u1 units (< 256)
        sec
        sbc     scratch_len
        tay
        lda     first_u
        jsr     push_chunk
        jmp     @done
@three:
        ; 508 to 512 units: boundaries u1 in [2, 63] and
        ; u2 in [max(u1 + 2, ceil((end - 255) / 4)), u1 + 63]
        lda     #2
        sta     scan_lo
        lda     #MAX_STEP
        sta     scan_hi
        jsr     choose_boundary
        sta     first_u
        asl     a
        asl     a
        tay
        lda     #0
        jsr     push_first      ; first chunk: 4 u1 units from offset 0
        lda     end_lo          ; ceil((end - 255) / 4) = (end - 252) >> 2
        sec
        sbc     #252
        sta     scan_lo
        lda     end_hi
        sbc     #0
        lsr     a
        ror     scan_lo
        lsr     a
        ror     scan_lo
        lda     first_u
        clc
        adc     #2
        cmp     scan_lo
        bcc     @low_ok
        sta     scan_lo
@low_ok:
        lda     first_u
        clc
        adc     #MAX_STEP
        sta     scan_hi
        jsr     choose_boundary
        sta     best_u          ; u2
        sec
        sbc     first_u
        asl     a
        asl     a
        tay                     ; second chunk: 4 (u2 - u1) units from u1
        lda     first_u
        jsr     push_chunk
        lda     best_u
        asl     a
        asl     a
        sta     scratch_len
        lda     end_lo          ; third chunk: end - 4 u2 units (< 256)
        sec
        sbc     scratch_len
        tay
        lda     best_u
        jsr     push_chunk
@done:
        lda     windows_left
        beq     @no_more
        dec     windows_left
        inc     plan_bank
@no_more:
        rts
.endif

; Queue a window's first chunk: start A, length Y; flagged to plan the next
; window once it starts, if there is one.
push_first:
        ldx     windows_left
        beq     push_chunk
        ldx     #FLAG_PLAN_NEXT
        bne     push_flagged    ; always
; Queue a chunk: start A (64-byte units), length Y (16-byte units).
push_chunk:
        ldx     #0
push_flagged:
        stx     scratch_flags
        ldx     q_tail
        sta     queue_start,x
        tya
        sta     queue_len,x
        lda     plan_bank
        sta     queue_bank,x
        lda     scratch_flags
        sta     queue_flags,x
        inx
        txa
        and     #QUEUE_SIZE - 1
        sta     q_tail
        rts

.ifndef MENU_PLAYER
; A := the boundary u in [scan_lo, scan_hi] whose byte (offset 64u of the
; window mapped at $A000) has the fewest bits away from four; the highest
; such u. Stops at the first perfect one. With the fixed plan: scan_hi.
choose_boundary:
        bit     fixed_plan
        bpl     @by_bytes
        lda     scan_hi         ; the highest boundary, whatever its byte
        rts
@by_bytes:
        lda     #$FF
        sta     best_cost
        ldx     scan_hi
@candidate:
        txa                     ; scan_ptr = $A000 + 64 x
        lsr     a
        lsr     a
        ora     #>SCAN_WINDOW
        sta     scan_ptr + 1
        txa
        lsr     a               ; bits 1-0 of x to bits 7-6
        ror     a
        ror     a
        and     #$C0
        sta     scan_ptr
        ldy     #0
        lda     (scan_ptr),y
        tay
        lda     boundary_cost,y
        cmp     best_cost
        bcs     @worse
        sta     best_cost
        stx     best_u
        cmp     #0
        beq     @found
@worse:
        cpx     scan_lo
        beq     @found
        dex
        jmp     @candidate
@found:
        lda     best_u
        rts

.segment "RODATA"
; (bits set - 4)^2 for every byte value: 0 for a byte that leaves the output
; level where it was.
boundary_cost:
.repeat 256, I
        .byte   (((I & 1) + ((I >> 1) & 1) + ((I >> 2) & 1) + ((I >> 3) & 1) + ((I >> 4) & 1) + ((I >> 5) & 1) + ((I >> 6) & 1) + ((I >> 7) & 1)) - 4) * (((I & 1) + ((I >> 1) & 1) + ((I >> 2) & 1) + ((I >> 3) & 1) + ((I >> 4) & 1) + ((I >> 5) & 1) + ((I >> 6) & 1) + ((I >> 7) & 1)) - 4)
.endrepeat

.endif

.assert MAX_STEP * 4 + MAX_LEN + 1 = 508, error, "two chunks cover at most 507 units"
