; The NSF player: INIT and PLAY of an NSF whose tracks are DMC streams.
;
; A track is a chain of chunks, each one 4 KiB bank played from its start
; (16 L + 1 bytes, 4081 for a full one), the tool having laid out in them the
; bytes the console plays, ramps included (src/nsf/plan.cpp). The DMC plays
; them looping: at each restart it reloads its address and length from
; DMC_START and DMC_LEN, so writing the next chunk's there while one plays
; chains it with no gap. NSF 1 has no IRQ, and no player calls PLAY at a rate
; to be counted on but the NTSC frame rate, so the tool counts in frames: each
; chunk is armed by the PLAY call nearest the middle of the chunk before it,
; half a chunk away from either end, and the table says how many calls apart.
;
; Chunks alternate between the slots at $C000 and $D000: a chunk's bank is
; mapped into the slot the playing chunk does not read, which the chunk before
; it stopped reading half a chunk ago. After a track's last chunk the DMC is
; armed with the silent byte at $E000: level 0, where the fall at the track's
; end leaves it, and every step down not taken.
;
; Nothing here is cycle-timed: INIT takes about 80 cycles, PLAY at most 90.

.include "hardware.inc"
.include "nsf_layout.inc"

DMC_LOOP        = %01000000 ; DMC_FREQ bit 6: restart from DMC_START/DMC_LEN at the end
CHUNK_BANK      = NSF_LOAD_ADDRESS + NSF_CHUNK_BANK_OFFSET
CHUNK_LENGTH    = NSF_LOAD_ADDRESS + NSF_CHUNK_LENGTH_OFFSET
CHUNK_WAIT_LO   = NSF_LOAD_ADDRESS + NSF_CHUNK_WAIT_LOW_OFFSET
CHUNK_WAIT_HI   = NSF_LOAD_ADDRESS + NSF_CHUNK_WAIT_HIGH_OFFSET
TRACK_FIRST     = NSF_LOAD_ADDRESS + NSF_TRACK_FIRST_OFFSET
TRACK_LAST      = NSF_LOAD_ADDRESS + NSF_TRACK_LAST_OFFSET
TRACK_END_LO    = NSF_LOAD_ADDRESS + NSF_TRACK_END_LOW_OFFSET
TRACK_END_HI    = NSF_LOAD_ADDRESS + NSF_TRACK_END_HIGH_OFFSET
TRACK_RATE      = NSF_LOAD_ADDRESS + NSF_TRACK_RATE_OFFSET
SLOT_SIZE       = $1000
SILENCE_START   = (NSF_SILENCE_ADDRESS - DMC_WINDOW) / 64

.assert NSF_PLAYER_MOST_BYTES <= NSF_CHUNK_BANK_OFFSET, error, "the code reaches the tables"
.assert NSF_TRACK_RATE_OFFSET + NSF_MOST_TRACKS <= NSF_BANK_BYTES, error, "tables pass bank 0"
.assert NSF_CHUNK_BYTES = 16 * 255 + 1, error, "a full chunk is the DMC's longest"
.assert NSF_CHUNK_BYTES <= SLOT_SIZE, error, "a chunk is read from one slot"
.assert NSF_SILENCE_ADDRESS .mod 64 = 0, error, "the silent byte is a DMC start"

.segment "ZEROPAGE"
started:        .res 1  ; nonzero once PLAY has started the DMC
chunk:          .res 1  ; the chunk last armed (its index in the chunk table)
last:           .res 1  ; the track's last chunk
slot:           .res 1  ; that chunk's slot: 0 for $C000, 1 for $D000
wait_lo:        .res 1  ; PLAY calls left to the next arming; 0: none is due
wait_hi:        .res 1
end_lo:         .res 1  ; the track's wait from its last chunk to the silent byte
end_hi:         .res 1

.segment "SILENCE"
; Read by the DMC at $E000 after a track: all bits 0 at level 0.
silent_byte:
        .byte   0
.assert silent_byte = NSF_LOAD_ADDRESS, error, "the silent byte starts bank 0"

.segment "ENTRY"
init_entry:
        jmp     init
play_entry:
        jmp     play
.assert init_entry = NSF_INIT_ADDRESS, error, "INIT where the header says"
.assert play_entry = NSF_PLAY_ADDRESS, error, "PLAY where the header says"

.segment "CODE"

; INIT: A = the track, from 0. The NSF player has cleared RAM and $4000-$4013
; and stopped the DMC. Arms the track's first chunk; the first PLAY starts it.
init:
        tax
        lda     #0
        sta     started
        sta     slot
        sta     SND_CHN         ; all channels off, DMC bytes left = 0
        sta     DMC_RAW         ; output level 0: the track's rise lifts it
        lda     TRACK_RATE,x
        ora     #DMC_LOOP
        sta     DMC_FREQ        ; IRQ off, loop, the track's rate
        lda     TRACK_LAST,x
        sta     last
        lda     TRACK_END_LO,x
        sta     end_lo
        lda     TRACK_END_HI,x
        sta     end_hi
        ldy     TRACK_FIRST,x
        sty     chunk
        lda     CHUNK_BANK,y
        sta     NSF_BANK_C000   ; the first chunk's bank at $C000 (the DMC is idle)
        lda     slot_start
        sta     DMC_START       ; the first chunk at $C000
        lda     CHUNK_LENGTH,y
        sta     DMC_LEN         ; its 16 x L + 1 bytes
        jmp     next_wait

; PLAY: the first call starts the DMC; each later one counts down to the next
; arming and does it.
play:
        lda     started
        bne     @count
        inc     started
        lda     #SND_CHN_DMC
        sta     SND_CHN         ; DMC on: plays the first chunk, then what is armed
        rts
@count:
        lda     wait_lo
        ora     wait_hi
        beq     @idle           ; the silent byte is armed: nothing more to do
        lda     wait_lo
        bne     @low
        dec     wait_hi
@low:
        dec     wait_lo
        bne     @idle
        lda     wait_hi
        bne     @idle
        jmp     arm_next
@idle:
        rts

; Arms the chunk after the last one armed, in the other slot, or after the
; track's last chunk the silent byte.
arm_next:
        ldy     chunk
        cpy     last
        beq     @silence
        iny
        sty     chunk
        lda     slot
        eor     #1
        sta     slot
        tax
        lda     SND_CHN         ; a read brings a lazily emulated DMC up to the
                                ; present, so that the bank write below cannot
                                ; reach fetches made before it
        lda     CHUNK_BANK,y
        sta     NSF_BANK_C000,x ; the chunk's bank in the slot no chunk reads now
        lda     slot_start,x
        sta     DMC_START       ; its address, taken at the next restart
        lda     CHUNK_LENGTH,y
        sta     DMC_LEN         ; its 16 x L + 1 bytes
        jmp     next_wait
@silence:
        lda     #SILENCE_START
        sta     DMC_START       ; the silent byte at $E000, taken at the next restart
        lda     #0
        sta     DMC_LEN         ; one byte, looped
        sta     wait_lo         ; nothing more to arm
        sta     wait_hi
        rts

; The wait before the arming after the chunk last armed: the next chunk's, or
; after the track's last chunk the silent byte's.
next_wait:
        ldy     chunk
        cpy     last
        beq     @end
        lda     CHUNK_WAIT_LO + 1,y
        sta     wait_lo
        lda     CHUNK_WAIT_HI + 1,y
        sta     wait_hi
        rts
@end:
        lda     end_lo
        sta     wait_lo
        lda     end_hi
        sta     wait_hi
        rts

.segment "RODATA"
; DMC_START of each slot.
slot_start:
        .byte   (DMC_WINDOW - DMC_WINDOW) / 64, (DMC_WINDOW + SLOT_SIZE - DMC_WINDOW) / 64
.assert NSF_BANK_D000 = NSF_BANK_C000 + 1, error, "slot registers indexed by the slot"

.import __RODATA_RUN__, __RODATA_SIZE__
.assert __RODATA_RUN__ + __RODATA_SIZE__ - NSF_LOAD_ADDRESS <= NSF_PLAYER_MOST_BYTES, error, "player body reaches the tables"
