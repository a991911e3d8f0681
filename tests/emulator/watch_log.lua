-- Loaded by the MAME watchers: the log, kept in watch.lines by the function it returns (one
-- line a call) and written to the file TONEROM_LOG when the emulation stops, then "E", the line
-- that marks a log complete.
return function(watch)
    watch.lines = {}
    emu.register_stop(function()
        local out = assert(io.open(os.getenv("TONEROM_LOG"), "w"))
        for _, line in ipairs(watch.lines) do
            out:write(line, "\n")
        end
        out:write("E\n") -- complete: MAME 0.251 sometimes crashes after this
        out:close()
    end)
    return function(line)
        watch.lines[#watch.lines + 1] = line
    end
end
