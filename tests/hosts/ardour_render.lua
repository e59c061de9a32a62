-- Renders a stereo WAV through one plug-in in a headless Ardour session and exports the
-- result offline. Run by ardour7-lua; everything comes from the environment:
--   QIM_SESSION_DIR     folder for the session (made by the "create" stage; must not exist yet)
--   QIM_INPUT, QIM_INPUT_FRAMES   the stereo WAV to play and its length in frames
--   QIM_RENDER_FRAMES   how many frames to export from the session start
--   QIM_OUTPUT_DIR, QIM_OUTPUT_NAME   where the export goes (NAME.wav)
--   QIM_EXPORT_PRESET   UUID of an export preset (32-bit float WAV at the session rate)
--   QIM_PLUGIN_TYPE     VST3, LV2 or none (the session without a plug-in);  QIM_PLUGIN_ID
--                       the plug-in's name (VST3) or URI (LV2)
--   QIM_PRESETS         "Label,Label": the plug-in's presets applied through Ardour's preset
--                       interface (its plug-in window's preset menu), in this order, before
--                       QIM_PARAMS
--   QIM_PARAMS          "Label=value,Label=value": parameters set by label, in Ardour's
--                       units for the plug-in (normalised 0..1 for VST3)
--   QIM_STAGE           "create": make the session with its track (a process of its own, before
--                       the others); "render" (the default): put the input on the track, add
--                       the plug-in and export; "setup": the same, but save the session and stop
--                       instead of exporting; "reopen":
--                       load the session a "setup" run saved (in another process), report the
--                       plug-in's values as Ardour restored them, save that as the snapshot
--                       "reopened" (the plug-in's own state as it came back), and export
-- Lines starting with "QIM:" report what happened; the last one is "QIM: export ok" only
-- when Ardour's export reported success ("QIM: saved" for a setup run).

-- Every line leaves at once, so that the log shows how far Ardour got if it crashes.
local print_line = print
print = function(...)
	print_line(...)
	io.stdout:flush()
end

-- The plug-in in the session, once there is one.
local loaded_plugin = nil

-- Lets the engine run the plug-in for a moment, as it does between a user's actions: a plug-in
-- reports the changes it made itself with its next process cycles.
local function settle()
	os.execute("sleep 0.5")
end

-- Ends the process without tearing the session down (Ardour 7.3 can crash doing that, and
-- nothing after the export needs it). The plug-in is deactivated first, and a few cycles let the
-- engine see that: its process thread would otherwise go on running the plug-in while exit()
-- frees Ardour's and lilv's static data under it (a crash in
-- ARDOUR::LV2Plugin::connect_and_run -> lilv_plugin_get_num_ports after the export). Stopping
-- the engine instead crashes Ardour's butler thread now and then
-- (Temporal::TempoMap::metric_at in Session::non_realtime_stop).
local function finish(code)
	io.stdout:flush()
	if loaded_plugin ~= nil and not loaded_plugin:isnil() then
		loaded_plugin:deactivate()
		settle()
	end
	os.exit(code)
end

local function fail(message)
	print("QIM: error: " .. message)
	finish(1)
end


local function need(name)
	local value = os.getenv(name)
	if value == nil or value == "" then fail(name .. " is not set") end
	return value
end

-- The plug-in's parameters as Ardour lists them: its control inputs, numbered as
-- set_processor_param and get_processor_param count them (the plug-in's nth control
-- parameter, outputs included), each with its value now; then every automatable control of the
-- insert (Ardour names one it hides "hidden"), with its automation type (PluginAutomation, or
-- PluginPropertyAutomation for a property) and descriptor. Returns the index of each label.
local function report_parameters(proc)
	local plugin = proc:to_insert():plugin(0)
	print(string.format("QIM: plug-in '%s' with %d parameters", plugin:name(), plugin:parameter_count()))
	local index_of = {}
	for n = 0, plugin:parameter_count() - 1 do
		local port, refs = plugin:nth_parameter(n, false)
		if not refs[2] then break end
		if plugin:parameter_is_input(port) then
			local _, pd = plugin:get_parameter_descriptor(port, ARDOUR.ParameterDescriptor())
			local label = plugin:parameter_label(port)
			print(string.format("QIM: parameter %d '%s' port %d range %g..%g default %g value %.9g", n,
				label, port, pd[2].lower, pd[2].upper, pd[2].normal,
				ARDOUR.LuaAPI.get_processor_param(proc, n, true)))
			if index_of[label] == nil then index_of[label] = n end
		end
	end
	local preset = plugin:last_preset()
	print(string.format("QIM: last preset '%s'", preset.label))
	local automatable = proc:to_automatable()
	for param in automatable:all_automatable_params():iter() do
		local control = automatable:automation_control(param, false)
		local desc = control:desc()
		local kind = "other"
		if param:type() == ARDOUR.AutomationType.PluginAutomation then
			kind = "plug-in"
		elseif param:type() == ARDOUR.AutomationType.PluginPropertyAutomation then
			kind = "property"
		end
		print(string.format("QIM: control %s %d '%s' label '%s' range %g..%g default %g toggled %s value %.9g",
			kind, param:id(), control:name(), desc.label, desc.lower, desc.upper, desc.normal,
			tostring(desc.toggled), control:get_value()))
	end
	return index_of
end

local function export_session(session, render_frames, output_dir, output_name, preset)
	local export = session:simple_export()
	if not export:set_preset(preset) then fail("Ardour has no export preset " .. preset) end
	export:set_folder(output_dir)
	export:set_name(output_name)
	export:set_range(0, render_frames)
	if export:run_export() then
		print("QIM: export ok")
	else
		print("QIM: export failed")
	end
end

-- A session saved by a "setup" run, opened in this (new) process and exported as it was saved.
local function reopen()
	local session_dir = need("QIM_SESSION_DIR")
	local render_frames = math.tointeger(tonumber(need("QIM_RENDER_FRAMES")))
	AudioEngine:set_backend("None (Dummy)", "", "")
	if AudioEngine:current_backend_name() ~= "Dummy" then
		fail("the Dummy backend is not available")
	end
	local session = load_session(session_dir, "render")
	if not session then fail("cannot load the saved session in " .. session_dir) end
	local track = session:route_by_name("qim")
	if track:isnil() then fail("the track is gone after reopening") end
	local proc = track:nth_plugin(0)
	if proc:isnil() then fail("the plug-in is gone after reopening") end
	loaded_plugin = proc
	settle()
	print("QIM: reopened")
	report_parameters(proc)
	session:save_state("reopened", false, false, false, false, false)
	export_session(session, render_frames, need("QIM_OUTPUT_DIR"), need("QIM_OUTPUT_NAME"),
		need("QIM_EXPORT_PRESET"))
end

-- The session and its name, and the track's.
local session_name = "render"
local track_name = "qim"

-- A session with one stereo track, saved so that its XML can take the region. Run in a process
-- of its own: Ardour 7.3 crashes now and then when a process starts its engine a second time
-- (in ARDOUR::Graph::reset_thread_list, racing the threads of the engine it stopped), with or
-- without a plug-in, and loading the edited session here would be that second start.
local function create()
	AudioEngine:set_backend("None (Dummy)", "", "")
	if AudioEngine:current_backend_name() ~= "Dummy" then
		fail("the Dummy backend is not available")
	end
	local session = create_session(need("QIM_SESSION_DIR"), session_name, 48000)
	if not session then fail("cannot create the session in " .. need("QIM_SESSION_DIR")) end
	local track = session:new_audio_track(2, 2, nil, 1, track_name, -1, ARDOUR.TrackMode.Normal, true)
	if track:empty() then fail("cannot add a track") end
	session:save_state("", false, false, false, false, false)
	print("QIM: created")
end

local function main()
	local stage = os.getenv("QIM_STAGE") or "render"
	if stage == "reopen" then return reopen() end
	if stage == "create" then return create() end
	if stage ~= "render" and stage ~= "setup" then fail("unknown QIM_STAGE " .. stage) end
	local session_dir = need("QIM_SESSION_DIR")
	local input = need("QIM_INPUT")
	local input_frames = math.tointeger(tonumber(need("QIM_INPUT_FRAMES")))
	local render_frames = math.tointeger(tonumber(need("QIM_RENDER_FRAMES")))
	local output_dir = need("QIM_OUTPUT_DIR")
	local output_name = need("QIM_OUTPUT_NAME")
	local preset = need("QIM_EXPORT_PRESET")
	local plugin_type = need("QIM_PLUGIN_TYPE")
	local plugin_id = need("QIM_PLUGIN_ID")
	local params = os.getenv("QIM_PARAMS") or ""
	local presets = os.getenv("QIM_PRESETS") or ""

	AudioEngine:set_backend("None (Dummy)", "", "")
	if AudioEngine:current_backend_name() ~= "Dummy" then
		fail("the Dummy backend is not available")
	end
	local start = Temporal.timepos_t(0):str()
	local length = Temporal.timecnt_t(input_frames):str()

	-- 2. Lua has no import call: put the WAV on the track's playlist by editing the session
	-- file, with one source per channel, used in place. No fades, unity gain.
	local file_name = session_dir .. "/" .. session_name .. ".ardour"
	local f = io.open(file_name, "r")
	if not f then fail("cannot read " .. file_name) end
	local xml = f:read("a")
	f:close()

	local function attr(value)
		return (value:gsub("&", "&amp;"):gsub("\"", "&quot;"):gsub("<", "&lt;"))
	end
	local sources = ""
	for channel = 0, 1 do
		sources = sources .. string.format(
			'    <Source name="%s" type="audio" flags="" id="%d" captured-for="" channel="%d" origin="%s" gain="1"/>\n',
			attr(input), 900000001 + channel, channel, attr(input))
	end
	local region = string.format(
		'<Region name="input" id="900000010" type="audio" start="%s" length="%s" ' ..
		'muted="0" opaque="1" locked="0" video-locked="0" automatic="0" whole-file="0" import="0" ' ..
		'external="1" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" ' ..
		'position-locked="0" valid-transients="0" sync-position="%s" ancestral-start="%s" ' ..
		'ancestral-length="%s" stretch="1" shift="1" layering-index="0" envelope-active="0" ' ..
		'default-fade-in="0" default-fade-out="0" fade-in-active="0" fade-out-active="0" ' ..
		'scale-amplitude="1" first-edit="nothing" channels="2" source-0="900000001" ' ..
		'source-1="900000002" master-source-0="900000001" master-source-1="900000002"/>',
		start, length, start, start, Temporal.timecnt_t(0):str())

	local edits
	xml, edits = xml:gsub("<Sources/>", function() return "<Sources>\n" .. sources .. "  </Sources>" end, 1)
	if edits ~= 1 then fail("the session file has no empty <Sources/>") end
	xml, edits = xml:gsub('(<Playlist [^>]-name="' .. track_name .. '"[^>]-)/>',
		function(head) return head .. ">" .. region .. "</Playlist>" end, 1)
	if edits ~= 1 then fail("the session file has no empty playlist for the track") end
	f = io.open(file_name, "w")
	f:write(xml)
	f:close()

	-- 3. Load it, add the plug-in and set its parameters.
	local session = load_session(session_dir, session_name)
	if not session then fail("cannot load the edited session") end
	local track = session:route_by_name(track_name)
	if track:isnil() then fail("the track is gone after loading") end

	local playlist = track:to_track():playlist()
	local regions = {}
	for r in playlist:region_list():iter() do regions[#regions + 1] = r end
	if #regions ~= 1 then fail("the playlist holds " .. #regions .. " regions, not 1") end
	local ar = regions[1]:to_audioregion()
	print(string.format("QIM: region length %d frames, scale %.9g, fade-in %s, fade-out %s, envelope %s",
		ar:length():samples(), ar:scale_amplitude(), tostring(ar:fade_in_active()),
		tostring(ar:fade_out_active()), tostring(ar:envelope_active())))
	if ar:length():samples() ~= input_frames then fail("the region does not cover the input") end

	-- "none": the same session without a plug-in, to tell Ardour's own faults from ours.
	local proc = nil
	local index_of = {}
	if plugin_type == "none" then
		print("QIM: no plug-in")
	else
		local kind = ARDOUR.PluginType[plugin_type]
		if kind == nil then fail("unknown plug-in type " .. plugin_type) end
		proc = ARDOUR.LuaAPI.new_plugin(session, plugin_id, kind, "")
		if proc:isnil() then fail("Ardour cannot find or load " .. plugin_type .. " plug-in " .. plugin_id) end
		if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then fail("cannot add the plug-in to the track") end
		loaded_plugin = proc
		index_of = report_parameters(proc)
	end
	for label in presets:gmatch("[^,]+") do
		local plugin = proc:to_insert():plugin(0)
		local record = plugin:preset_by_label(label)
		if record == nil then fail("Ardour lists no preset '" .. label .. "'") end
		if not plugin:load_preset(record) then fail("Ardour cannot apply preset '" .. label .. "'") end
		settle()
		print(string.format("QIM: applied preset '%s' (%s)", label, record.uri))
	end
	for label, value in params:gmatch("([^,=]+)=([^,]+)") do
		local index = index_of[label]
		if index == nil then fail("the plug-in has no parameter '" .. label .. "'") end
		if not ARDOUR.LuaAPI.set_processor_param(proc, index, tonumber(value)) then
			fail("cannot set parameter " .. label)
		end
		print(string.format("QIM: set %s (index %d) to %s, reads back %g", label, index, value,
			ARDOUR.LuaAPI.get_processor_param(proc, index, true)))
	end
	if presets ~= "" then settle() end

	-- 4. Route the track to the master bus only: automatic connections happen later and
	-- asynchronously, and the track's inputs are not wanted.
	track:input():disconnect_all(nil)
	track:output():disconnect_all(nil)
	for ch = 0, 1 do
		local from = track:output():audio(ch)
		local to = session:master_out():input():audio(ch):name()
		if from:connect(to) ~= 0 or not from:connected_to(to) then
			fail("cannot connect " .. from:name() .. " to " .. to)
		end
	end
	print(string.format("QIM: gains: track %.9g, master %.9g; latency: track %d, plug-in %d",
		track:gain_control():get_value(), session:master_out():gain_control():get_value(),
		track:signal_latency(), proc and proc:signal_latency() or 0))

	-- 5. Either save the session for a "reopen" run, or export from the session start,
	-- offline (faster than real time).
	if stage == "setup" then
		session:save_state("", false, false, false, false, false)
		print("QIM: saved")
		return
	end
	settle()
	export_session(session, render_frames, output_dir, output_name, preset)
end

local ok, err = pcall(main)
if not ok then print("QIM: error: " .. tostring(err)) end
finish(ok and 0 or 1)
