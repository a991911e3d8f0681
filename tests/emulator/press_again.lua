-- Loaded by the MAME watchers of a player's end screen: returns the function to call once a
-- frame. It calls ended() when the status row (row 20, read through `row_text`) first shows
-- "PRESS A", and with TONEROM_PRESS_A "1" presses A half a second later, calling pressed() as
-- it goes down, and lets it go 6 frames after.
local STATUS_ROW = 20

return function(machine, row_text, ended, pressed)
    local joypad = machine.ioport.ports[":ctrl1:joypad:JOYPAD"]
    local button_a = joypad and joypad.fields["P1 A"]
    local press_a = os.getenv("TONEROM_PRESS_A") == "1"
    local end_seen, press_at, press_frames = false, nil, 0
    return function()
        if press_frames > 0 then
            press_frames = press_frames - 1
            if press_frames == 0 then
                button_a:clear_value()
            end
        end
        if not end_seen and row_text(STATUS_ROW):find("PRESS A") then
            end_seen = true
            ended()
            if press_a and button_a then
                press_at = machine.time:as_double() + 0.5
            end
        end
        if press_at and machine.time:as_double() >= press_at then
            press_at = nil
            pressed()
            button_a:set_value(1)
            press_frames = 6
        end
    end
end
