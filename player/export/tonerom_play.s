; tonerom_play.s: plays a sound exported by tonerom through the DMC of an
; MMC3 (mapper 4) cartridge, chunk after chunk, from the sound's table.
;
; Calls (declared in tonerom_play.inc; every call keeps X and Y):
;   tonerom_start    A = the sound's number, a TONEROM_SOUND_<NAME> of
;                    NAME.inc (0 to TONEROM_SOUNDS - 1), whose table it finds
;                    in tonerom_sounds (NAME.inc). Stops any sound playing,
;                    keeps on the other channels of tonerom_channels (bits
;                    0-3 of $4015), sets the output level to the table's
;                    start level (64) and starts the first chunk. Keeps A.
;   tonerom_update   starts the next chunk once the playing one has been
;                    fetched. Call it from the IRQ handler (the DMC IRQ) and,
;                    where the game waits, from its wait loop; a call from the
;                    NMI that cuts into another call returns at once. Keeps A
;                    and P.
;   tonerom_irq      an IRQ handler: jsr tonerom_update, rti. Point the IRQ
;                    vector at it when the DMC is the game's only IRQ source.
;   tonerom_stop     silences the DMC at once (bit 4 of $4015 clear, the
;                    other channels as in tonerom_channels). Keeps A.
;   tonerom_playing  A = 0 and Z set once the last byte has been fetched or
;                    after tonerom_stop; A nonzero, Z clear while it plays.
;
; Keeping time. A DMC chunk starts 64-byte aligned and lasts 16L + 1 bytes
; (at most 4081, about 1 s at rate 15), so a recording is a chain of chunks.
; The DMC raises its IRQ when it fetches a chunk's last byte; it still holds
; that byte and up to 8 bits, so the next chunk must be started within about
; 16 output periods (864 CPU cycles at rate 15, 3616 at rate 6) to go on
; without a gap. A restart polled once a frame (29,781 cycles) would come up
; to 550 output periods late at rate 15, so the DMC IRQ is the clock: keep
; IRQs enabled (cli) and let no code hold them off (sei, or an NMI handler,
; which runs with I set) for longer than about 16 periods less 150 cycles.
; An OAM DMA (513 cycles) fits at every rate. Some emulators raise the DMC
; IRQ late (MAME 0.251, by up to ~7 ms): a game that also calls
; tonerom_update in its wait for the next frame keeps time there too.
; Restarts replay one byte at each chunk boundary; a bank's last chunk ends on
; the neutral byte $55 at $E000 (four steps up, four down): the console plays
; exactly the byte sequence the tool's own image plays.
;
; What it owns and writes:
;   zero page: 8 bytes (tonerom_bank_select, tonerom_channels and 6 private).
;     They must be 0 at power-on (clear RAM at reset, as usual).
;   segment TONEROM_NEUTRAL: one byte ($55), which the linker must place at
;     $E000, the first byte of the last 8 KiB bank; ld65 checks it. CODE:
;     about 200 bytes, in a fixed bank ($E000-$FFFF or $8000-$9FFF).
;   MMC3 R6: the bank at $C000 in PRG mode 1 (bit 6 of $8000 set), switched
;     before each chunk; the game must not use R6 while a recording plays.
;   APU: $4010-$4013 while playing, $4015 at each chunk start and stop.
;
; What the game must do:
;   - Run PRG mode 1 always: every value written to $8000 has bit 6 set (R7
;     at $A000 stays the game's). Before each write to $8000 store the same
;     value in tonerom_bank_select. An NMI handler that writes $8000/$8001
;     stores tonerom_bank_select to $8000 again before it returns. The module
;     restores $8000 from it after each switch of R6, so a bank switch of the
;     game interrupted between its $8000 and $8001 writes stays correct.
;   - Keep the recording's table in a fixed bank, never at $A000 or $C000.
;   - Not write $4010-$4013 or $4015 while a recording plays: a $4015 write
;     with bit 4 clear stops it, one with bit 4 set can restart a chunk. Put
;     the enable bits of the other channels in tonerom_channels instead; the
;     module writes them with every chunk start.
;   - Keep the APU frame IRQ off ($4017 bit 6) if tonerom_irq is the IRQ
;     vector; a handler of its own calls tonerom_update with its other IRQ
;     sources.
;
; Cost in CPU cycles, from the first instruction to the RTS (add 6 for the
; caller's JSR), as the cycle column counts them and as the example's emulator
; test measures them in MAME: tonerom_update 65 while a chunk plays, 182 when
; it starts the next one (189 at most, where the table crosses a page), 76 when
; the last chunk has ended, 43 once nothing plays; tonerom_irq 19 more (IRQ
; entry 7, JSR 6, RTI 6). At rate 15 a chunk starts about 1.5 times a second;
; a short last chunk can end in the frame it started, so the DMC IRQ costs at
; most 303 cycles in a frame (208 + 95), about 12 a frame on average.
; tonerom_start about 256 (259 at most), tonerom_stop 43, tonerom_playing 9. The DMC itself
; steals about 4 cycles per byte it fetches, about 280 a frame at rate 15.

.export tonerom_start, tonerom_update, tonerom_irq, tonerom_stop, tonerom_playing
.exportzp tonerom_bank_select, tonerom_channels
.import tonerom_sounds          ; NAME.inc: each sound's table, by its number

MMC3_BANK_SELECT = $8000        ; bits 2-0 register, bit 6 PRG mode, bit 7 CHR A12 inversion
MMC3_BANK_DATA   = $8001        ; bank number for the selected register
MMC3_SELECT_R6   = %01000110    ; R6 (the $C000 bank in PRG mode 1), PRG mode 1
MMC3_CHR_INVERT  = %10000000    ; the game's CHR A12 inversion bit, kept

DMC_FREQ         = $4010        ; bit 7 IRQ enable, bit 6 loop, bits 3-0 rate index
DMC_RAW          = $4011        ; 7-bit output level, loaded at once
DMC_START        = $4012        ; chunk start address = $C000 + 64 x value
DMC_LEN          = $4013        ; chunk length = 16 x value + 1 bytes
SND_CHN          = $4015        ; write: channel enables; read bit 4: bytes left
SND_CHN_DMC      = %00010000
SND_CHN_OTHERS   = %00001111    ; pulse 1, pulse 2, triangle, noise
DMC_IRQ_ON       = %10000000    ; loop stays off: a chunk ends with an IRQ

; The table: chunk count, rate index, start level, then per chunk its 8 KiB
; bank, DMC_START value and DMC_LEN value.
TABLE_HEADER     = 3
CHUNK_BYTES      = 3

.segment "ZEROPAGE"
tonerom_bank_select: .res 1     ; the game's last $8000 value (PRG mode 1)
tonerom_channels:    .res 1     ; enable bits 0-3 written with the DMC's
next_chunk:          .res 2     ; table entry of the next chunk to start
chunks_left:         .res 1     ; chunks not yet started
playing:             .res 1     ; nonzero until the last byte is fetched
rate:                .res 1     ; the recording's DMC rate index
busy:                .res 1     ; nonzero while tonerom_update runs

.segment "TONEROM_NEUTRAL"
; A bank's last chunk runs to the end of the $C000 window and fetches $E000:
; four bits set leave the output level where it was.
tonerom_neutral:
        .byte   $55
.assert tonerom_neutral = $E000, lderror, "segment TONEROM_NEUTRAL must start the bank at $E000"

.segment "CODE"

tonerom_start:
        php
        sei                     ; the DMC IRQ waits until the first chunk runs
        inc     busy            ; an NMI's tonerom_update leaves the start alone
        pha
        asl     a               ; 2 bytes a table address
        sta     next_chunk      ; (for the moment: the offset in tonerom_sounds)
        lda     tonerom_channels
        and     #SND_CHN_OTHERS
        sta     tonerom_channels
        sta     SND_CHN         ; DMC off: bytes left 0, its IRQ flag dropped
        txa
        pha
        tya
        pha
        ldx     next_chunk
        lda     tonerom_sounds,x
        sta     next_chunk
        lda     tonerom_sounds + 1,x
        sta     next_chunk + 1
        ldy     #0
        lda     (next_chunk),y
        sta     chunks_left
        iny
        lda     (next_chunk),y
        and     #$0F
        sta     rate
        ora     #DMC_IRQ_ON
        sta     DMC_FREQ        ; IRQ on, no loop, the recording's rate
        iny
        lda     (next_chunk),y
        sta     DMC_RAW         ; the output level the recording starts from
        lda     next_chunk
        clc
        adc     #TABLE_HEADER
        sta     next_chunk
        bcc     @first
        inc     next_chunk + 1
@first:
        lda     #1
        sta     playing
        jsr     start_chunk
        dec     busy
        pla
        tay
        pla
        tax
        pla
        plp
        rts

                                ; cycles
tonerom_update:
        php                     ; 3
        sei                     ; 2   the DMC IRQ does not cut into a restart
        pha                     ; 3
        lda     busy            ; 3   an NMI that calls it while it runs
        bne     @leave          ; 2   returns at once
        inc     busy            ; 5
        lda     playing         ; 3
        beq     @done           ; 2
        lda     rate            ; 3
        sta     DMC_FREQ        ; 4   IRQ off: drops the DMC IRQ flag (MAME: its line)
        ora     #DMC_IRQ_ON     ; 2
        sta     DMC_FREQ        ; 4   IRQ on again, no loop, same rate
        lda     #SND_CHN_DMC    ; 2
        bit     SND_CHN         ; 4   bit 4: bytes of this chunk still to fetch
        bne     @done           ; 2/3
        lda     chunks_left     ; 3
        beq     @finished       ; 2/3
        jsr     start_chunk     ; 6 + at most 112
        jmp     @done           ; 3
@finished:
        sta     playing         ; 3   A = 0: the last byte has been fetched
        sta     DMC_FREQ        ; 4   IRQ off; the level stays where it is
@done:
        dec     busy            ; 5
@leave:
        pla                     ; 4
        plp                     ; 4
        rts                     ; 6

tonerom_irq:
        jsr     tonerom_update
        rti

tonerom_stop:
        php
        sei
        pha
        lda     #0
        sta     playing
        sta     chunks_left
        sta     DMC_FREQ        ; IRQ off, drops its flag
        lda     tonerom_channels
        and     #SND_CHN_OTHERS
        sta     SND_CHN         ; DMC bytes left 0: it stops after its buffer
        pla
        plp
        rts

tonerom_playing:
        lda     playing
        rts

; Starts the chunk at next_chunk; the DMC must have fetched the last byte of
; the one before. Runs with I set; keeps Y.
                                ; cycles
start_chunk:
        tya                     ; 2
        pha                     ; 3
        ldy     #0              ; 2
        lda     tonerom_bank_select ; 3
        pha                     ; 3
        and     #MMC3_CHR_INVERT ; 2
        ora     #MMC3_SELECT_R6 ; 2
        sta     tonerom_bank_select ; 3 an NMI that banks selects R6 again
        sta     MMC3_BANK_SELECT ; 4  R6, PRG mode 1
        lda     (next_chunk),y  ; 5
        sta     MMC3_BANK_DATA  ; 4   the chunk's 8 KiB bank at $C000
        pla                     ; 4
        sta     tonerom_bank_select ; 3
        sta     MMC3_BANK_SELECT ; 4  the game's register selected again
        iny                     ; 2
        lda     (next_chunk),y  ; 5
        sta     DMC_START       ; 4   $C000 + 64 x start
        iny                     ; 2
        lda     (next_chunk),y  ; 5
        sta     DMC_LEN         ; 4   16 x length + 1 bytes
        lda     tonerom_channels ; 3
        ora     #SND_CHN_DMC    ; 2
        sta     SND_CHN         ; 4   DMC on: the chunk starts, its IRQ flag drops
        dec     chunks_left     ; 5
        lda     next_chunk      ; 3
        clc                     ; 2
        adc     #CHUNK_BYTES    ; 2
        sta     next_chunk      ; 3
        bcc     @keep           ; 2/3
        inc     next_chunk + 1  ; 5
@keep:
        pla                     ; 4
        tay                     ; 2
        rts                     ; 6
