-- MAME autoboot script for the sample test: logs every read of $C000-$DFFF (only the DMC reads
-- there: the engine's code lies below $C000 and its vectors at the top), then stops.
--   TONEROM_LOG   file to write at the end
-- Log lines: "F address data", then "E" at the end of a complete log.
local program = manager.machine.devices[":maincpu"].spaces["program"]
local lines = {}
sample_tap = program:install_read_tap(0xC000, 0xDFFF, "tonerom_sample",
    function(offset, data, mask)
        lines[#lines + 1] = string.format("F %04X %02X", offset, data)
        return data
    end)
emu.register_stop(function()
    local out = assert(io.open(os.getenv("TONEROM_LOG"), "w"))
    for _, line in ipairs(lines) do
        out:write(line, "\n")
    end
    out:write("E\n")
    out:close()
end)
