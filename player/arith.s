; Integer arithmetic for the figures on the screen: the recording's length,
; its rate in Hz and the speed of the progress bar. Only used while the DMC
; is idle, so none of it is timing-critical.

.include "player.inc"

.exportzp num0, num1, num2, num3, den0, den1, den2, rem0, rem1, rem2
.exportzp mul0, mul1
.export divide_32_by_24, multiply_24_by_16, decimal_16
.export digits

.segment "ZEROPAGE"
num0:   .res 1  ; 32-bit operand / result, least significant byte first
num1:   .res 1
num2:   .res 1
num3:   .res 1
den0:   .res 1  ; 24-bit divisor, below $800000
den1:   .res 1
den2:   .res 1
rem0:   .res 1  ; 24-bit remainder
rem1:   .res 1
rem2:   .res 1
mul0:   .res 1  ; 16-bit multiplier
mul1:   .res 1
acc0:   .res 1  ; product being built
acc1:   .res 1
acc2:   .res 1
acc3:   .res 1
scratch: .res 1

.segment "BSS"
digits: .res 5  ; ASCII digits of the last decimal_16, most significant first

.segment "CODE"

; num0-3 := num0-3 / den0-2, rem0-2 := the remainder. Shift and subtract, one
; quotient bit per pass.
divide_32_by_24:
        lda     #0
        sta     rem0
        sta     rem1
        sta     rem2
        ldx     #32
@bit:
        asl     num0            ; next dividend bit into the remainder,
        rol     num1            ; a zero quotient bit into num0
        rol     num2
        rol     num3
        rol     rem0
        rol     rem1
        rol     rem2
        lda     rem0
        sec
        sbc     den0
        tay
        lda     rem1
        sbc     den1
        sta     scratch
        lda     rem2
        sbc     den2
        bcc     @next           ; remainder < divisor: quotient bit stays 0
        sta     rem2
        lda     scratch
        sta     rem1
        sty     rem0
        inc     num0            ; quotient bit 1
@next:
        dex
        bne     @bit
        rts

; num0-3 := num0-2 (24 bits) x mul0-1. The product must fit in 32 bits.
multiply_24_by_16:
        lda     #0
        sta     num3
        sta     acc0
        sta     acc1
        sta     acc2
        sta     acc3
        ldx     #16
@bit:
        asl     acc0            ; product x 2
        rol     acc1
        rol     acc2
        rol     acc3
        asl     mul0            ; next multiplier bit, most significant first
        rol     mul1
        bcc     @next
        clc                     ; product += multiplicand
        lda     acc0
        adc     num0
        sta     acc0
        lda     acc1
        adc     num1
        sta     acc1
        lda     acc2
        adc     num2
        sta     acc2
        lda     acc3
        adc     num3
        sta     acc3
@next:
        dex
        bne     @bit
        ldx     #3
@copy:
        lda     acc0,x
        sta     num0,x
        dex
        bpl     @copy
        rts

; digits := the five ASCII decimal digits of num0-1 (0 to 65535).
decimal_16:
        ldx     #0
@digit:
        ldy     #'0'
@subtract:
        lda     num0            ; num -= 10^(4-x) while it does not go negative
        sec
        sbc     powers_lo,x
        sta     scratch
        lda     num1
        sbc     powers_hi,x
        bcc     @store
        sta     num1
        lda     scratch
        sta     num0
        iny
        bne     @subtract
@store:
        tya
        sta     digits,x
        inx
        cpx     #5
        bne     @digit
        rts

.segment "RODATA"
powers_lo:
        .byte   <10000, <1000, <100, <10, <1
powers_hi:
        .byte   >10000, >1000, >100, >10, >1
