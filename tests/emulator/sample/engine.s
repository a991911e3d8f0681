; A game engine's sample playback at its plainest: one DMC start of the sample placed at $C000,
; from the start level, loop and IRQ off, then nothing but waiting. Assembled with
;   ca65 -D RATE=r -D LEVEL=l -D UNITS=u engine.s   (the sample: sample.dmc beside it)
; into an NROM image (mapper 0) of 32 KiB of PRG and 8 KiB of CHR by engine.cfg.

.segment "HEADER"
    .byte "NES", $1A, 2, 1, 0, 0
    .res 8, 0

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    lda #0
    sta $2000               ; no NMI
    sta $2001
    sta $4015               ; DMC stopped
    lda #$40
    sta $4017               ; no frame IRQ
    lda #RATE               ; bit 7 (IRQ) and bit 6 (loop) clear
    sta $4010
    lda #LEVEL
    sta $4011
    lda #0                  ; the start address, ($C000 - $C000) / 64
    sta $4012
    lda #UNITS              ; the length, 16 x UNITS + 1 bytes
    sta $4013
    lda #$10
    sta $4015               ; play
forever:
    jmp forever

nmi:
irq:
    rti

.segment "SAMPLE"
    .incbin "sample.dmc"

.segment "CHARS"
    .res 8192, 0

.segment "VECTORS"
    .word nmi, reset, irq
