-- Loaded by the MAME watchers: the text of a nametable row as the player draws it, read from
-- the PPU's video RAM `vram`. Tiles are characters $20-$5F less $20 (the player's character map).
return function(vram)
    return function(row)
        local chars = {}
        for col = 0, 31 do
            local tile = vram:read_u8(0x2000 + row * 32 + col)
            chars[#chars + 1] = tile < 64 and string.char(tile + 32) or "?"
        end
        return table.concat(chars)
    end
end
