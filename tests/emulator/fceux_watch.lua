-- FCEUX script for the emulator tests: holds the first frame until the WAV recorder runs, logs
-- every DMC chunk the player starts with the bytes the CPU sees at the chunk's addresses (what
-- the DMC fetches, whatever the board maps there), then runs at full speed and logs the screen.
--   TONEROM_LOG     file to write
--   TONEROM_FRAMES  frames to run after the first
--   TONEROM_RESET_FRAME, TONEROM_PRESS_A_FRAME  (optional) the frame of a soft reset, and the
--                   first of the frames A is held down on controller 1
--   TONEROM_SCREEN  (optional) "none": no screen rows (an NSF's run)
--   TONEROM_PRESSES (optional) "FRAME:BUTTON ...": more presses on controller 1 (FCEUX's
--                   button names: A, B, start, up, down), each held as long as A
-- Log lines:
--   P                          paused after the first frame: start the recorder, then resume
--   R                          resumed
--   C frame start length bytes  a $4015 write with bit 4 set, at that frame from power-on:
--                              the $4012 and $4013 values and the 16 length + 1 bytes from
--                              $C000 + 64 start, in hex
--   T frame                    a soft reset
--   A frame                    A pressed
--   K frame button             a button of TONEROM_PRESSES pressed
--   S row text                 screen rows (tiles $20-$5F less $20), after the last frame
--   E                          the end of a complete log; the game then stays paused, so
--                              that the recorder can be stopped and the WAV file closed

local out = assert(io.open(os.getenv("TONEROM_LOG"), "w"))
local frames = assert(tonumber(os.getenv("TONEROM_FRAMES")))
local reset_frame = tonumber(os.getenv("TONEROM_RESET_FRAME") or "")
local press_frame = tonumber(os.getenv("TONEROM_PRESS_A_FRAME") or "")
local HOLD_A_FRAMES = 6 -- the player reads the pad once a frame and waits for a release first
local presses = {}
for at, button in string.gmatch(os.getenv("TONEROM_PRESSES") or "", "(%d+):(%a+)") do
    presses[#presses + 1] = {at = tonumber(at), button = button}
end
local start, length = 0, 0
local frame = 0

memory.registerwrite(0x4012, 2, function(address, size, value)
    if address == 0x4012 then start = value else length = value end
end)

-- The DMC's address runs up through $FFFF and wraps to $8000.
local function chunk_bytes()
    local hex = {}
    local address = 0xC000 + 64 * start
    for _ = 0, 16 * length do
        hex[#hex + 1] = string.format("%02X", memory.readbyte(address))
        address = address == 0xFFFF and 0x8000 or address + 1
    end
    return table.concat(hex)
end

memory.registerwrite(0x4015, 1, function(address, size, value)
    if math.floor(value / 16) % 2 == 1 then -- bit 4: start a chunk
        out:write(string.format("C %d %d %d %s\n", frame, start, length, chunk_bytes()))
    end
end)

local function row_text(row)
    local chars = {}
    for col = 0, 31 do
        local tile = ppu.readbyte(0x2000 + row * 32 + col)
        chars[#chars + 1] = tile < 64 and string.char(tile + 32) or "?"
    end
    return table.concat(chars)
end

emu.speedmode("maximum")
emu.frameadvance()
out:write("P\n")
out:flush()
emu.pause()
emu.frameadvance()
out:write("R\n")
out:flush()
-- Frames are counted here: emu.framecount() starts again from 0 at a soft reset.
frame = emu.framecount()
while frame < frames do
    if frame == reset_frame then
        out:write(string.format("T %d\n", frame))
        emu.softreset()
    end
    if frame == press_frame then out:write(string.format("A %d\n", frame)) end
    local held = {}
    if press_frame and frame >= press_frame and frame < press_frame + HOLD_A_FRAMES then
        held.A = true
    end
    for _, press in ipairs(presses) do
        if frame == press.at then out:write(string.format("K %d %s\n", frame, press.button)) end
        if frame >= press.at and frame < press.at + HOLD_A_FRAMES then held[press.button] = true end
    end
    if next(held) then
        joypad.set(1, held) -- for the frame about to run
    end
    emu.frameadvance()
    frame = frame + 1
end
-- An NSF has no screen of its own: FCEUX crashes reading its nametables.
if os.getenv("TONEROM_SCREEN") ~= "none" then
    for row = 0, 29 do
        out:write(string.format("S %02d %s\n", row, row_text(row)))
    end
end
out:write("E\n")
out:close()
emu.pause()
emu.frameadvance()
