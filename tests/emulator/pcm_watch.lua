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

local STATUS_ROW = 20

local machine = manager.machine
local cpu = machine.devices[":maincpu"]
local program = cpu.spaces["program"]
local vram = machine.devices[":ppu"].spaces["videoram"]
local clock = 1789772
local watch = {lines = {}, writes = 0, press_a = os.getenv("TONEROM_PRESS_A") == "1",
               end_seen = false, press_frames = 0}
tonerom_pcm_watch = watch

local function add(line)
    watch.lines[#watch.lines + 1] = line
end

local function cycle()
    return math.floor(machine.time:as_double() * clock + 0.5)
end

local row_text = dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "row_text.lua")(vram)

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

local joypad = machine.ioport.ports[":ctrl1:joypad:JOYPAD"]
local button_a = joypad and joypad.fields["P1 A"]

watch.periodic = emu.register_periodic(function()
    if watch.press_frames > 0 then
        watch.press_frames = watch.press_frames - 1
        if watch.press_frames == 0 then
            button_a:clear_value()
        end
    end
    if not watch.end_seen and row_text(STATUS_ROW):find("PRESS A") then
        watch.end_seen = true
        screen("S")
        if watch.press_a and button_a then
            watch.press_at = machine.time:as_double() + 0.5
        end
    end
    if watch.press_at and machine.time:as_double() >= watch.press_at then
        watch.press_at = nil
        add(string.format("A %d", cycle()))
        button_a:set_value(1)
        watch.press_frames = 6
    end
end)

emu.register_stop(function()
    local out = assert(io.open(os.getenv("TONEROM_LOG"), "w"))
    for _, line in ipairs(watch.lines) do
        out:write(line, "\n")
    end
    out:write("E\n") -- complete: MAME 0.251 sometimes crashes after this
    out:close()
end)
