-- MAME autoboot script for the PCM player's tests: logs every write to the DMC's output level
-- and to the channel enables at the CPU cycle it happens on, the screen while the levels play and
-- at the end, and presses A after the end when asked.
--   TONEROM_LOG        file to write at the end
--   TONEROM_PRESS_A    "1": press A half a second after the end screen first shows
-- Log lines:
--   L cycle level      a write to $4011 (the byte written, bit 7 included)
--   C cycle value      a write to $4015
--   P row text         screen rows, the first time $4011 has been written 2,000 times
--   A cycle            A pressed
--   S row text         screen rows, when the end screen first shows
--   E                  the end of a complete log
-- A write tap runs at the machine time of the write, exact to the CPU cycle: cycle = time x the
-- CPU's clock, rounded. MAME keeps device clocks in whole Hz: the NTSC 2A03's is 21,477,272 Hz / 12
-- cut to 1,789,772 Hz (with the fraction, a write would seem a cycle late every 1.5 s).

if tonerom_pcm_watch then
    return
end

local machine = manager.machine
local cpu = machine.devices[":maincpu"]
local program = cpu.spaces["program"]
local vram = machine.devices[":ppu"].spaces["videoram"]
local clock = 1789772
local watch = {writes = 0}
tonerom_pcm_watch = watch

local here = debug.getinfo(1, "S").source:match("^@(.*/)")
local add = dofile(here .. "watch_log.lua")(watch)

local function cycle()
    return math.floor(machine.time:as_double() * clock + 0.5)
end

local row_text = dofile(here .. "row_text.lua")(vram)

local function screen(kind)
    for row = 0, 29 do
        add(string.format("%s %02d %s", kind, row, row_text(row)))
    end
end

watch.level_tap = program:install_write_tap(0x4011, 0x4011, "tonerom_pcm_level",
    function(offset, data, mask)
        add(string.format("L %d %d", cycle(), data))
        watch.writes = watch.writes + 1
        if watch.writes == 2000 then
            screen("P")
        end
        return data
    end)

watch.enable_tap = program:install_write_tap(0x4015, 0x4015, "tonerom_pcm_enable",
    function(offset, data, mask)
        add(string.format("C %d %d", cycle(), data))
        return data
    end)

watch.periodic = emu.register_periodic(dofile(here .. "press_again.lua")(machine, row_text,
    function()
        screen("S")
    end,
    function()
        add(string.format("A %d", cycle()))
    end))
