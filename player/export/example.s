; example.s: a host program for the export @NAME@: an MMC3 image that plays
; each of its sounds once, in the order of their numbers, after reset, the
; screen black, then waits.
;
; It shows the three things a game does: PRG mode 1 with its $8000 value kept
; in tonerom_bank_select, the DMC IRQ routed to tonerom_irq, and
; tonerom_update called while it waits for the next frame.

.include "tonerom_play.inc"
.include "@NAME@.inc"

PPUCTRL          = $2000        ; bit 7 NMI at vblank
PPUMASK          = $2001        ; 0: rendering off, the backdrop colour shows
PPUSTATUS        = $2002        ; read bit 7: vblank
DMC_FREQ         = $4010
SND_CHN          = $4015
APU_FRAME        = $4017        ; bit 6: frame IRQ inhibit
MMC3_BANK_SELECT = $8000
MMC3_BANK_DATA   = $8001
MMC3_PRG_RAM     = $A001        ; bit 7 PRG RAM enable
MMC3_IRQ_OFF     = $E000        ; scanline IRQ disable and acknowledge

PRG_MODE_1       = %01000000    ; $8000 and $E000 fixed, R6 at $C000
SELECT_R7        = %00000111    ; R7: the bank at $A000
PPUCTRL_NMI      = %10000000
APU_FRAME_NOIRQ  = %01000000

.segment "HEADER"
        .byte   "NES", $1A
        .byte   @PRG_16K@       ; PRG ROM in 16 KiB units
        .byte   0               ; no CHR ROM: 8 KiB of CHR RAM
        .byte   $40, $00        ; mapper 4 (MMC3), horizontal mirroring
        .res    8, 0

.segment "ZEROPAGE"
frame_count:    .res 1          ; counted by the NMI
sound:          .res 1          ; the number of the sound playing

.segment "CODE"

reset:
        sei                     ; no IRQ until the DMC is set up
        cld
        ldx     #$FF
        txs
        inx                     ; X = 0
        stx     PPUCTRL         ; no NMI yet
        stx     PPUMASK         ; rendering off
        stx     DMC_FREQ        ; DMC IRQ off
        stx     SND_CHN         ; every channel off
        stx     MMC3_IRQ_OFF    ; no scanline IRQ
        lda     #APU_FRAME_NOIRQ
        sta     APU_FRAME       ; no frame IRQ: the DMC is the only IRQ source
        lda     #PRG_MODE_1 | SELECT_R7
        sta     tonerom_bank_select
        sta     MMC3_BANK_SELECT ; PRG mode 1 before anything reads $8000-$DFFF
        stx     MMC3_BANK_DATA  ; R7 = bank 0 at $A000 (unused here)
        stx     MMC3_PRG_RAM    ; PRG RAM off

        bit     PPUSTATUS
@vblank1:
        bit     PPUSTATUS       ; the PPU warms up over two frames
        bpl     @vblank1
        txa
@clear:
        sta     $0000,x         ; RAM clear: the module's zero page starts at 0
        sta     $0100,x
        sta     $0200,x
        sta     $0300,x
        sta     $0400,x
        sta     $0500,x
        sta     $0600,x
        sta     $0700,x
        inx
        bne     @clear
        lda     #PRG_MODE_1 | SELECT_R7
        sta     tonerom_bank_select
@vblank2:
        bit     PPUSTATUS
        bpl     @vblank2
        lda     #PPUCTRL_NMI
        sta     PPUCTRL         ; NMI at each vblank
        cli                     ; the DMC IRQ starts each chunk on time

        lda     #0              ; no other channel on: tonerom_channels stays 0
        sta     sound
@sound:
        lda     sound           ; TONEROM_SOUND_<NAME> in a game
        jsr     tonerom_start
@frame:
        lda     frame_count
@wait:
.ifndef IRQ_ONLY
        jsr     tonerom_update  ; on time even where the DMC IRQ comes late
.endif
        cmp     frame_count
        beq     @wait           ; a game would do its frame's work here
        jsr     tonerom_playing
        bne     @frame
        inc     sound
        lda     sound
        cmp     #TONEROM_SOUNDS
        bne     @sound
@done:
        jmp     @done

nmi:
        inc     frame_count
        rti

.segment "VECTORS"
        .addr   nmi, reset, tonerom_irq
