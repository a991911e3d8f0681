; The pattern table of a board that renders from CHR ROM (mmc5/): the tiles
; the screen code uploads to CHR RAM on the other boards, at the same tile
; numbers (tiles.inc), the menu's cursor among them, and the rest of the
; 8 KiB blank. The image builder writes it after the PRG.

.include "player.inc"
.include "tiles.inc"
.include "image_layout.inc"

; GLYPH_t_r := row r of the glyph of tile t.
.macro glyph_symbols code, r0, r1, r2, r3, r4, r5, r6
        .ident(.sprintf("GLYPH_%d_0", code)) = r0
        .ident(.sprintf("GLYPH_%d_1", code)) = r1
        .ident(.sprintf("GLYPH_%d_2", code)) = r2
        .ident(.sprintf("GLYPH_%d_3", code)) = r3
        .ident(.sprintf("GLYPH_%d_4", code)) = r4
        .ident(.sprintf("GLYPH_%d_5", code)) = r5
        .ident(.sprintf("GLYPH_%d_6", code)) = r6
.endmacro
        font_each_glyph glyph_symbols

.segment "TILES"
tiles:
.repeat TILE_COUNT, T
.if .defined(.ident(.sprintf("GLYPH_%d_0", T)))
.repeat 7, R
        .byte   .ident(.sprintf("GLYPH_%d_%d", T, R))
.endrepeat
        .res    9               ; row 8 and plane 1 blank
.elseif T >= TILE_BAR_EMPTY && T < TILE_BAR_EMPTY + BAR_TILE_KINDS
        bar_tile_bytes (T - TILE_BAR_EMPTY)
.elseif T = TILE_CURSOR
        cursor_glyph_bytes
        .res    9               ; row 8 and plane 1 blank
.else
        .res    16              ; a blank tile
.endif
.endrepeat
.assert * - tiles = TILE_COUNT * 16, error, "16 bytes a tile"
        .res    CHR_ROM_BYTES - TILE_COUNT * 16
