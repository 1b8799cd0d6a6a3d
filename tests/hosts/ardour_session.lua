-- The real-host tests' steps in Ardour 7 headless, one per run of ardour7-lua (a run that crashes
-- is retried by the test from the start of its step):
--
--   create DIR NAME PLUGIN_ID vst3|lv2   a session at 48 kHz and 124 BPM with one MIDI track
--                                        holding the instrument, saved
--   export DIR NAME TAKE LENGTH save|keep   loads the session, gives the instrument time to load
--                                        its samples, exports samples [0, LENGTH) of the master
--                                        bus to DIR/export/TAKE/ with the float WAV preset, and
--                                        saves the session with "save"
--
-- Prints "step done" at the end: a run that does not get there failed.

local mode, dir, name = arg[1], arg[2], arg[3]
local float_wav_preset = "7d3c2b8e-41a6-4f0e-9c55-2a7b1e6f0d11"

local function check(ok, message)
	if not ok then
		print("step failed: " .. message)
		os.exit(1)
	end
end

AudioEngine:set_backend("None (Dummy)", "", "")

if mode == "create" then
	check(create_session(dir, name, 48000), "could not create the session")
	local type = arg[5] == "vst3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
	local info = ARDOUR.LuaAPI.new_plugin_info(arg[4], type)
	check(not info:isnil(), "Ardour does not know the plug-in " .. arg[4])
	-- Strict I/O off: with it on, 7.3 fails about half the time with "Port already exists".
	local tracks = Session:new_midi_track(
		ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2),
		false, info, nil, nil, 1, "Tarnhook", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	check(tracks:size() == 1, "no track was made")
	local track = tracks:front()
	check(not track:nth_plugin(0):isnil(), "the track has no instrument")
	-- Ardour connects a new track to the master bus on a thread of its own, which may not have
	-- done it when the session is saved: the track is connected here, and checked.
	local master = Session:master_out():input()
	for channel = 0, 1 do
		local port = track:output():audio(channel)
		local bus = master:audio(channel):name()
		if not port:connected_to(bus) then
			port:connect(bus)
		end
		check(port:connected_to(bus), "the track is not connected to the master bus")
	end
	track = nil
	tracks = nil
	local map = Temporal.TempoMap.fetch_writable()
	map:set_tempo(Temporal.Tempo(124, 124, 4), Temporal.timepos_t(0))
	Temporal.TempoMap.update(map)
	map = nil
	check(Session:save_state("", false, false, false, false, false) == 0, "could not save the session")
elseif mode == "export" then
	check(load_session(dir, name), "could not load the session")
	-- The instrument loads the samples of the restored state on a thread of its own; in a tenth
	-- of the time given here.
	ARDOUR.LuaAPI.usleep(1500000)
	local export = Session:simple_export()
	check(export:set_preset(float_wav_preset), "Ardour does not know the float WAV export preset")
	export:set_folder(dir .. "/export/" .. arg[4])
	export:set_range(0, math.tointeger(tonumber(arg[5])))
	check(export:run_export(), "the export failed")
	export = nil
	if arg[6] == "save" then
		check(Session:save_state("", false, false, false, false, false) == 0, "could not save the session")
	end
else
	check(false, "unknown step " .. tostring(mode))
end

collectgarbage()
close_session()
print("step done")
