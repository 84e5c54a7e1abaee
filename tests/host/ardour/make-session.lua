-- Builds an Ardour session with Sorvane on a stereo track, its controls set
-- while the plug-in has not yet run a single cycle, as in a template, a
-- scripted session or one saved with the plug-in deactivated.
--
-- Usage: ardour7-lua make-session.lua DIR NAME FORMAT PLUGIN SAMPLES [CONTROL=VALUE]...
--   FORMAT   LV2 or VST3
--   PLUGIN   the LV2 URI or the VST3 class ID
--   SAMPLES  the length of the session range at 48 kHz
--   CONTROL  a control by the name the host shows (Drive, Tone, ...), VALUE
--            in the control's own unit
--
-- The track plays "Timeline Tone" (timeline-tone.lua, from Ardour's script
-- folder) into Sorvane. Prints what it loaded and set, for the caller to check.

local dir, name, format, plugin_id, samples = arg[1], arg[2], arg[3], arg[4], tonumber (arg[5])
assert (dir and name and plugin_id and samples, "usage: make-session.lua DIR NAME FORMAT PLUGIN SAMPLES [CONTROL=VALUE]...")

local plugin_type = ({ LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3 })[format]
assert (plugin_type, "FORMAT is LV2 or VST3, not " .. tostring (format))

-- The controls' ranges in their own units: a VST3 host speaks 0..1.
local ranges = {
    Drive = { 0, 100 }, Tone = { 0, 100 }, Input = { -24, 24 }, Mix = { 0, 100 }, Output = { -24, 24 },
}

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no Dummy backend")
assert (create_session (dir, name, 48000), "cannot create a session in " .. dir)

local track = Session:new_audio_track (2, 2, nil, 1, "Exciter", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true):front ()
local tone = ARDOUR.LuaAPI.new_luaproc (Session, "Timeline Tone")
assert (not tone:isnil (), "Timeline Tone is not in Ardour's script folder")
assert (track:add_processor_by_index (tone, 0, nil, true) == 0, "cannot add the tone")

-- Made as a range marker here; turned into the session range in the saved
-- file below: Ardour 7.3's Lua bindings have no call that sets the session range.
local range = Session:locations ():add_range (Temporal.timepos_t (0), Temporal.timepos_t (samples))
local range_name = range:name ()

-- From here on no cycle runs: the plug-in is added, set and saved unplayed.
assert (AudioEngine:stop (false) == 0 and not AudioEngine:running (), "the engine does not stop")

local proc = ARDOUR.LuaAPI.new_plugin (Session, plugin_id, plugin_type, "")
assert (not proc:isnil (), "Ardour cannot find " .. format .. " " .. plugin_id)
assert (track:add_processor_by_index (proc, 1, nil, true) == 0, "cannot add the plug-in")

local plugin = proc:to_insert ():plugin (0)
print (string.format ("loaded: %s \"%s\" from %s", format, plugin:name (), plugin:get_info ().path))

-- The plug-in's n-th input control: what set_processor_param counts.
local function control_index (label)
    for n = 0, 63 do
        local id, ok = plugin:nth_parameter (n, false)

        if not ok[2] then break end

        if plugin:parameter_is_input (id) and plugin:parameter_label (id) == label then
            return n
        end
    end
end

for i = 6, #arg do
    local label, text = string.match (arg[i], "^([^=]+)=(.+)$")
    local value, n = tonumber (text), label and control_index (label)
    assert (value and n and ranges[label], "cannot set " .. arg[i])

    local lower, upper = ranges[label][1], ranges[label][2]
    local host_value = plugin_type == ARDOUR.PluginType.VST3 and (value - lower) / (upper - lower) or value
    assert (ARDOUR.LuaAPI.set_processor_param (proc, n, host_value), "the host refuses " .. arg[i])

    local read_back = ARDOUR.LuaAPI.get_processor_param (proc, n, false)
    print (string.format ("set: %s = %s (control %d, host value %.9g, reads back %.9g)", label, text, n, host_value, read_back))
end

-- Lists the track's plug-ins in order, to show the tone feeds Sorvane.
for i = 0, 63 do
    local p = track:nth_plugin (i)
    if p:isnil () then break end
    print (string.format ("plug-in %d: %s", i, p:display_name ()))
end

assert (Session:save_state ("", false, false, false, false, false) == 0, "cannot save the session")

local file = ARDOUR.LuaAPI.build_filename (dir, name .. ".ardour")
local xml = assert (io.open (file)):read ("a")
local pattern = '(<Location [^>]-name=")' .. range_name .. '("[^>]- flags=")IsRangeMarker"'
local marked, count = string.gsub (xml, pattern, '%1session%2IsSessionRange"')
assert (count == 1, "no range marker " .. range_name .. " in " .. file)
local out = assert (io.open (file, "w"))
out:write (marked)
out:close ()

print ("saved: " .. file)
