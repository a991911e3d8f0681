-- MAME autoboot script for the emulator tests: logs every byte the DMC fetches, the screen,
-- and drives a soft reset and the A button when asked.
--   TONEROM_LOG        file to write at the end
--   TONEROM_RESET_AT   emulated seconds at which to call soft_reset() (absent: never)
--   TONEROM_PRESS_A    "1": press A half a second after the end screen first shows
--   TONEROM_BOARD      "mmc3" or "mmc5": the board whose bank register bank_tap.lua follows
-- Log lines:
--   F bank address data   a DMC fetch ($C000-$DFFF, or $E000 right after $DFFF)
--   L time fetches level  a write to the DMC output level ($4011)
--   R time fetches        soft_reset() called
--   A time fetches        A pressed
--   B time fetches fill   progress bar fill (0-192 bar columns), once a second
--   S row text            screen rows, when the end screen first shows
--   T bytes               then the first 1 KiB of the pattern tables (the player's tiles), hex
--   E                     the end of a complete log

-- A soft reset re-runs this script in the same Lua state: set up only once.
if tonerom_watch then
    return
end

local BAR_ROW, BAR_COL, BAR_TILES, TILE_BAR_EMPTY = 16, 4, 24, 2

local machine = manager.machine
local cpu = machine.devices[":maincpu"]
local program = cpu.spaces["program"]
local vram = machine.devices[":ppu"].spaces["videoram"]
local watch = {
    fetches = 0,
    bank = -1,
    previous = -1,
    reset_at = tonumber(os.getenv("TONEROM_RESET_AT") or ""),
    next_bar = 1.0,
}
tonerom_watch = watch

local here = debug.getinfo(1, "S").source:match("^@(.*/)")
local add = dofile(here .. "watch_log.lua")(watch)

local function now()
    return machine.time:as_double()
end

local row_text = dofile(here .. "row_text.lua")(vram)

local function bar_fill()
    local fill = 0
    for col = 0, BAR_TILES - 1 do
        local lit = vram:read_u8(0x2000 + BAR_ROW * 32 + BAR_COL + col) - TILE_BAR_EMPTY
        if lit > 0 and lit <= 8 then
            fill = fill + lit
        end
    end
    return fill
end

dofile(here .. "bank_tap.lua")(program, watch)

watch.level_tap = program:install_write_tap(0x4011, 0x4011, "tonerom_level",
    function(offset, data, mask)
        add(string.format("L %.6f %d %d", now(), watch.fetches, data))
        return data
    end)

-- The range ends at $E000: a chunk that runs to the end of the window fetches it. The CPU's
-- dummy reads also show there, so only a read right after one at $DFFF counts.
watch.fetch_tap = program:install_read_tap(0xC000, 0xE000, "tonerom_fetch",
    function(offset, data, mask)
        if offset < 0xE000 or watch.previous == 0xDFFF then
            add(string.format("F %d %04X %02X", watch.bank, offset, data))
            watch.fetches = watch.fetches + 1
        end
        watch.previous = offset
        return data
    end)

local press_again = dofile(here .. "press_again.lua")(machine, row_text,
    function()
        for row = 0, 29 do
            add(string.format("S %02d %s", row, row_text(row)))
        end
        local tiles = {}
        for address = 0, 0x3FF do
            tiles[#tiles + 1] = string.format("%02X", vram:read_u8(address))
        end
        add("T " .. table.concat(tiles))
    end,
    function()
        add(string.format("A %.6f %d", now(), watch.fetches))
    end)

watch.periodic = emu.register_periodic(function()
    local t = now()
    if watch.reset_at and t >= watch.reset_at then
        watch.reset_at = nil
        add(string.format("R %.6f %d", t, watch.fetches))
        machine:soft_reset()
    end
    if t >= watch.next_bar then
        watch.next_bar = watch.next_bar + 1.0
        add(string.format("B %.6f %d %d", t, watch.fetches, bar_fill()))
    end
    press_again()
end)
