-- Opens a saved session and prints the controls of each plug-in on its
-- tracks as the host shows them, in their own units:
--   control: PLUG-IN: LABEL = VALUE
--
-- Usage: ardour7-lua read-controls.lua DIR NAME

local dir, name = arg[1], arg[2]
assert (dir and name, "usage: read-controls.lua DIR NAME")

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no Dummy backend")
assert (load_session (dir, name), "cannot open " .. name .. " in " .. dir)

for route in Session:get_tracks ():iter () do
    for i = 0, 63 do
        local proc = route:nth_plugin (i)
        if proc:isnil () then break end

        local plugin = proc:to_insert ():plugin (0)

        for n = 0, 63 do
            local id, ok = plugin:nth_parameter (n, false)
            if not ok[2] then break end

            if plugin:parameter_is_input (id) then
                print (string.format ("control: %s: %s = %.9g", plugin:name (), plugin:parameter_label (id),
                                      ARDOUR.LuaAPI.get_processor_param (proc, n, false)))
            end
        end
    end
end
