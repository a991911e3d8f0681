-- MAME autoboot script for the menu tests: presses buttons and soft-resets at given times, and
-- logs the DMC's fetches, the writes to its output level and the screen.
--   TONEROM_LOG      file to write at the end
--   TONEROM_BOARD    "mmc3" or "mmc5": the board whose bank register bank_tap.lua follows
--   TONEROM_EVENTS   "TIME:WHAT[:SECONDS] ..." in emulated seconds; WHAT is a button (A, B,
--                    Start, Up, Down: held for SECONDS, default 0.05), "screen" or "reset"
-- Log lines:
--   F bank address data   a stream fetch ($C000-$DFFF, or $E000 right after $DFFF)
--   G address data        after a press of B, the next byte of the settle chunk from $E000
--   L fetches level       a write to the DMC output level ($4011)
--   P fetches what time   a button pressed, or the soft reset called, at that emulated time
--   S row text            the screen's rows, at a "screen" event (30 lines)
--   E                     the end of a complete log

-- A soft reset re-runs this script in the same Lua state: set up only once.
if tonerom_menu_watch then
    return
end

local machine = manager.machine
local program = machine.devices[":maincpu"].spaces["program"]
local vram = machine.devices[":ppu"].spaces["videoram"]
local joypad = machine.ioport.ports[":ctrl1:joypad:JOYPAD"]
local watch = {fetches = 0, bank = -1, previous = -1, settle = nil, events = {},
               held = {}}
tonerom_menu_watch = watch

local here = debug.getinfo(1, "S").source:match("^@(.*/)")
local add = dofile(here .. "watch_log.lua")(watch)

local function now()
    return machine.time:as_double()
end

for time, what, seconds in string.gmatch(os.getenv("TONEROM_EVENTS") or "",
                                         "([%d.]+):(%a+):?([%d.]*)") do
    watch.events[#watch.events + 1] = {at = tonumber(time), what = what,
                                       seconds = tonumber(seconds) or 0.05}
end

local row_text = dofile(here .. "row_text.lua")(vram)

dofile(here .. "bank_tap.lua")(program, watch)

watch.level_tap = program:install_write_tap(0x4011, 0x4011, "tonerom_level",
    function(offset, data, mask)
        add(string.format("L %d %d", watch.fetches, data))
        return data
    end)

-- The CPU's dummy reads also show in the player's bank: $E000 counts only right after $DFFF,
-- and a settle byte only as the next one due after B.
watch.fetch_tap = program:install_read_tap(0xC000, 0xE020, "tonerom_fetch",
    function(offset, data, mask)
        if offset < 0xE000 or (offset == 0xE000 and watch.previous == 0xDFFF) then
            add(string.format("F %d %04X %02X", watch.bank, offset, data))
            watch.fetches = watch.fetches + 1
        elseif watch.settle and offset == watch.settle then
            add(string.format("G %04X %02X", offset, data))
            watch.settle = offset < 0xE020 and offset + 1 or nil
        end
        watch.previous = offset
        return data
    end)

watch.periodic = emu.register_periodic(function()
    local t = now()
    for name, until_t in pairs(watch.held) do
        if t >= until_t then
            joypad.fields["P1 " .. name]:clear_value()
            watch.held[name] = nil
        end
    end
    local event = watch.events[1]
    if event and t >= event.at then
        table.remove(watch.events, 1)
        if event.what == "screen" then
            for row = 0, 29 do
                add(string.format("S %02d %s", row, row_text(row)))
            end
        elseif event.what == "reset" then
            add(string.format("P %d reset %.6f", watch.fetches, t))
            machine:soft_reset()
        else
            add(string.format("P %d %s %.6f", watch.fetches, event.what, t))
            if event.what == "B" then
                watch.settle = 0xE000
            end
            joypad.fields["P1 " .. event.what]:set_value(1)
            watch.held[event.what] = t + event.seconds
        end
    end
end)
