ardour {
    ["type"]    = "dsp",
    name        = "Timeline Tone",
    category    = "Utility",
    license     = "MIT",
    author      = "Sorvane",
    description = [[A stereo test tone that is a function of the timeline position alone]]
}

-- The engine runs cycles with the transport stopped before an export starts,
-- and how many depends on the machine. A generator with a running phase would
-- start each export somewhere else; this one computes every sample from its
-- position on the timeline, so every render of a range hears the same input.
-- Two partials a channel, the upper one where the exciter works.

function dsp_ioconfig ()
    return { { audio_in = 0, audio_out = 2 } }
end

local rate = 48000

function dsp_init (sampleRate)
    rate = sampleRate
end

local partials = {
    { { 220, 0.35, 0.0 }, { 3300, 0.08, 0.0 } },
    { { 330, 0.30, 0.5 }, { 5500, 0.06, 1.0 } },
}

function dsp_run (ins, outs, n_samples)
    local start = Session:transport_sample ()

    for c = 1, 2 do
        local out = outs[c]:array ()

        for i = 1, n_samples do
            local t = (start + i - 1) / rate
            local sample = 0

            for _, p in ipairs (partials[c]) do
                sample = sample + p[2] * math.sin (2 * math.pi * p[1] * t + p[3])
            end

            out[i] = sample
        end
    end
end
