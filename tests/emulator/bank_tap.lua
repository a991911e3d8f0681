-- Loaded by the MAME watchers: follows which 8 KiB PRG bank the DMC reads at $C000, in
-- watch.bank. With TONEROM_BOARD "mmc3" that is R6 of an MMC3 in PRG mode 1 ($8000 even: bank
-- select; $8001 odd: data for the selected register); in mode 0 R6 is not at $C000 and the bank
-- is -1, so the fetches fail their check. With "mmc5" it is MMC5's $5116 in PRG mode 3 ($5100):
-- bits 6-0, and -1 while bit 7 (ROM) is clear or the mode is another. Otherwise it is mapper
-- 17's $4506. The tap is kept in watch.bank_tap: MAME drops a tap nobody holds.
return function(program, watch)
    local board = os.getenv("TONEROM_BOARD")
    if board == "mmc5" then
        watch.mode = -1
        watch.c000 = -1
        local function follow()
            watch.bank = (watch.mode == 3 and watch.c000 & 0x80 ~= 0) and watch.c000 & 0x7F or -1
        end
        watch.bank_tap = program:install_write_tap(0x5100, 0x5116, "tonerom_bank",
            function(offset, data, mask)
                if offset == 0x5100 then
                    watch.mode = data & 3
                    follow()
                elseif offset == 0x5116 then
                    watch.c000 = data
                    follow()
                end
                return data
            end)
    elseif board == "mmc3" then
        watch.select = 0
        watch.bank_tap = program:install_write_tap(0x8000, 0x9FFF, "tonerom_bank",
            function(offset, data, mask)
                if offset % 2 == 0 then
                    watch.select = data
                    if data & 0x40 == 0 then
                        watch.bank = -1
                    end
                elseif watch.select & 0x47 == 0x46 then
                    watch.bank = data
                end
                return data
            end)
    else
        watch.bank_tap = program:install_write_tap(0x4506, 0x4506, "tonerom_bank",
            function(offset, data, mask)
                watch.bank = data
                return data
            end)
    end
end
