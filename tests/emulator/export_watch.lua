-- MAME autoboot script for the export test: logs every byte the DMC fetches of the example
-- image (MMC3), and counts the CPU cycles spent in the playback module.
--   EXPORT_LOG         file to write at the end
--   EXPORT_MODULE      "FIRST LAST NAME=ADDRESS ...": the module's code and entry points (decimal)
-- Every 6502 cycle is one bus access, read or write, so the accesses made while the current
-- instruction (CURPC) lies in the module are its cycles; DMC fetches are not the CPU's.
-- Log lines:
--   F bank address data   a DMC fetch ($C000-$DFFF with R6's bank, or $E000 right after $DFFF)
--   M value               a write to $8000 with bit 6 clear (PRG mode 0)
--   V kind count min max total   module visits by entry point (update and irq: _idle or
--                         _restart), "interrupted" if an NMI came in, "resumed" after one
--   P frames max total irq_max    module cycles per frame (NMI to NMI)
--   E                     the end of a complete log

if export_watch then
    return
end

local machine = manager.machine
local cpu = machine.devices[":maincpu"]
local program = cpu.spaces["program"]
local curpc = cpu.state["CURPC"]
local module_layout = os.getenv("EXPORT_MODULE")
local first, last = string.match(module_layout, "^(%d+) (%d+)")
first, last = tonumber(first), tonumber(last)
local entries = {}
for name, address in string.gmatch(module_layout, "(%w+)=(%d+)") do
    entries[tonumber(address)] = name
end

local w = {
    lines = {}, select = 0, r6 = -1, previous = -1,
    inside = false, cycles = 0, kind = nil, restart = false, irq_entry = 0, nmi = false,
    visits = {}, frames = 0, frame_cycles = 0, frame_irq = 0,
    frame_max = 0, frame_total = 0, frame_irq_max = 0,
}
export_watch = w

local function add(line)
    w.lines[#w.lines + 1] = line
end

local function close_visit()
    local kind = w.nmi and "interrupted" or w.kind
    if kind == "update" or kind == "irq" then
        kind = kind .. (w.restart and "_restart" or "_idle")
    end
    local cycles = w.cycles
    if w.kind == "irq" then
        cycles = cycles + w.irq_entry
        w.frame_irq = w.frame_irq + cycles
    end
    local v = w.visits[kind] or { count = 0, min = math.huge, max = 0, total = 0 }
    v.count, v.total = v.count + 1, v.total + cycles
    v.min, v.max = math.min(v.min, cycles), math.max(v.max, cycles)
    w.visits[kind] = v
    w.frame_cycles = w.frame_cycles + cycles
    w.inside, w.irq_entry, w.nmi = false, 0, false
end

-- One bus access of the CPU; `dma` for a DMC fetch.
local function access(dma)
    if dma then
        return
    end
    local pc = curpc.value
    if pc >= first and pc <= last then
        if not w.inside then
            w.inside, w.cycles, w.restart = true, 0, false
            w.kind = entries[pc] or "resumed"
        end
        w.cycles = w.cycles + 1
    elseif w.inside then
        close_visit()
    end
end

local function new_frame()
    if w.frames > 0 then
        w.frame_max = math.max(w.frame_max, w.frame_cycles)
        w.frame_irq_max = math.max(w.frame_irq_max, w.frame_irq)
        w.frame_total = w.frame_total + w.frame_cycles
    end
    w.frames, w.frame_cycles, w.frame_irq = w.frames + 1, 0, 0
end

w.read_tap = program:install_read_tap(0x0000, 0xFFFF, "export_read",
    function(offset, data, mask)
        local dma = false
        if offset >= 0xC000 and offset < 0xE000 then
            dma = true
            add(string.format("F %d %04X %02X", w.r6, offset, data))
        elseif offset == 0xE000 and w.previous == 0xDFFF then
            dma = true
            add(string.format("F %d %04X %02X", w.r6, offset, data))
        elseif offset == 0xFFFA then
            new_frame()
            w.nmi = w.inside
        elseif offset == 0xFFFE then
            w.irq_entry = 7 -- the IRQ's entry cycles, spent before the handler's first fetch
        end
        if offset >= 0xC000 and offset <= 0xE000 then
            w.previous = offset
        end
        access(dma)
        return data
    end)

w.write_tap = program:install_write_tap(0x0000, 0xFFFF, "export_write",
    function(offset, data, mask)
        if offset >= 0x8000 and offset < 0xA000 then
            if offset % 2 == 0 then
                w.select = data
                if data & 0x40 == 0 then
                    add(string.format("M %02X", data))
                end
            elseif w.select & 7 == 6 then
                w.r6 = data & 63
            end
        elseif offset == 0x4015 and w.inside then
            w.restart = w.restart or (data & 0x10) ~= 0
        end
        access(false)
        return data
    end)

emu.register_stop(function()
    if w.inside then
        close_visit()
    end
    local out = assert(io.open(os.getenv("EXPORT_LOG"), "w"))
    for _, line in ipairs(w.lines) do
        out:write(line, "\n")
    end
    for kind, v in pairs(w.visits) do
        out:write(string.format("V %s %d %d %d %d\n", kind, v.count, v.min, v.max, v.total))
    end
    out:write(string.format("P %d %d %d %d\n", w.frames - 1, w.frame_max, w.frame_total,
        w.frame_irq_max))
    out:write("E\n") -- complete: MAME 0.251 sometimes crashes after this
    out:close()
end)
