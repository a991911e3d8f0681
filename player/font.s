; The font: 5 x 7 glyphs in 8 x 8 tiles (tiles.inc), one byte per pixel row,
; leftmost pixel in bit 7. Each glyph is uploaded to the tile of its character
; (player.inc's character map), so text is stored as plain strings.

.include "player.inc"
.include "tiles.inc"

.export font_codes, font_glyphs

.macro glyph_code code, r0, r1, r2, r3, r4, r5, r6
        .byte   code
.endmacro
.macro glyph_rows code, r0, r1, r2, r3, r4, r5, r6
        .byte   r0, r1, r2, r3, r4, r5, r6
.endmacro

.segment "RODATA"

; tile number of each glyph below, in order
font_codes:
        font_each_glyph glyph_code

; 7 rows per glyph; row 8 of every tile stays blank
font_glyphs:
        font_each_glyph glyph_rows

.assert font_glyphs - font_codes = FONT_GLYPHS, error, "one code per glyph"
.assert * - font_glyphs = FONT_GLYPHS * 7, error, "7 rows per glyph"

; The bar tiles sit on codes no glyph uses, '"' to ','.
.assert TILE_BAR_EMPTY = '"', error, "bar tiles start after '!'"
.assert TILE_BAR_EMPTY + 8 < '-', error, "bar tiles end before '-'"
