#!/usr/bin/python3
"""Correction accuracy on realistic voices, scored by an independent pitch tracker.

Usage (from the repository root, after a build with -DKELTRO_BUILD_BENCHMARKS=ON):

    /usr/bin/python3 bench/correction_accuracy.py --render build/bench/keltro_render [--work DIR] [--jobs 3]
        [--only TYPE[,TYPE...]] [--block SAMPLES]

It generates its material in DIR (default build/correction-accuracy; nothing is committed), seeded, so every run
sings the same notes: held notes, phrases, ensembles, harder vowels and speech, described below. Every clip goes
through keltro_render with "amount" 100, "speed" 1, "tolerance" 0, in Chromatic and in C major, and the
latency-compensated output is read by Praat's autocorrelation pitch tracker (never the processor's own detector).
The "ideal" rows score the same material resynthesised exactly on its target notes: the instrument's own floor.

Material (the truth of each note is known by construction):
  held      sampled voices (fluidsynth with MuseScore_General_Lite.sf3 and TimGM6mb.sf2; choir, voice oohs and
            synth-voice programs), notes across the four voice ranges, detuned 20 to 45 cents, held steady or with
            pitch-bend vibrato, all with a slow drift; each sample's own tuning is measured first and bent away.
  phrase    three to five sampled notes with leaps of 1 to 12 semitones, legato (a 40 ms glide) or with pauses of
            30 to 150 ms.
  ensemble  two to four copies of a sampled voice, detuned by a few cents and delayed by a few ms, summed.
  vowel     synthetic glottal-pulse vowels with jitter, shimmer and breathiness, each note preceded by a breathy
            onset; held notes and phrases with pauses.
  speech    espeak-ng sentences; only gross errors are counted, on voiced frames.

Scores, on voiced output frames from 80 ms after each note's onset to its end: median and 95th percentile of the
distance from the target note (cents), the share within 10 cents and the share more than 50 cents off ("gross"),
plus gross frames on steady held notes. For speech a frame is gross when the output lies more than 50 cents
outside the allowed notes that bracket what was spoken (over ±20 ms). Landing: for each note after a pause or a
leap, the time from its onset until the output is within 10 cents of its target for three frames in a row.

Needs Debian's fluidsynth, musescore-general-soundfont-small, timgm6mb-soundfont, espeak-ng, praat and
python3-numpy, python3-scipy, python3-soundfile (Debian's python3, hence /usr/bin/python3).
"""

import argparse
import concurrent.futures
import json
import math
import os
import re
import struct
import subprocess
import tempfile

import numpy as np
import scipy.signal
import soundfile

RATE = 44100
SOUNDFONTS = {
    "msg": "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3",
    "tim": "/usr/share/sounds/sf2/TimGM6mb.sf2",
}
PROGRAMS = {"choir": 52, "oohs": 53, "synthvox": 54}

# "voiceInput" index, the C-major notes sung in that range, Praat's pitch floor and ceiling (Hz).
VOICES = [
    ("soprano", 0, [67, 69, 71, 72, 74, 76, 77, 79], 150.0, 1400.0),
    ("alto", 1, [57, 59, 60, 62, 64, 65, 67, 69, 71, 72], 100.0, 1000.0),
    ("tenor", 2, [48, 50, 52, 53, 55, 57, 59, 60, 62, 64], 70.0, 700.0),
    ("bass", 3, [41, 43, 45, 47, 48, 50, 52, 53, 55], 50.0, 450.0),
]
C_MAJOR = [0, 2, 4, 5, 7, 9, 11]

SCALES = {"chromatic": 2, "cmajor": 0}

# Frames from this long after each onset count: the time a corrector may take to hear a new note.
SETTLE = 0.08
# A frame whose input lies within this many cents of its target is in tune: no other note is nearer to it, so a
# correction there has no excuse for landing more than 50 cents away.
IN_TUNE = 40.0
PRAAT_STEP = 0.01
BEND_RANGE = 12  # semitones, set by RPN 0 so a legato phrase can glide within one note-on
LEVEL_RMS = 0.08  # every clip is brought to this rms: well above the processor's silence gate


def hz_of(midi):
    return 440.0 * 2.0 ** ((midi - 69.0) / 12.0)


def midi_of(hz):
    return 12.0 * np.log2(np.asarray(hz) / 440.0) + 69.0


def allowed_notes(scale):
    if scale == "chromatic":
        return np.arange(0, 128)
    return np.array([12 * o + d for o in range(11) for d in C_MAJOR if 12 * o + d < 128])


# ---------------------------------------------------------------------------------------------------------------
# Standard MIDI file, one track, 1 tick = 0.5 ms.
TICKS_PER_QUARTER = 1000
MICROSECONDS_PER_QUARTER = 500000


def _var_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def write_midi(path, program, events):
    """events: (seconds, kind, value) with kind 'on' (note), 'off' (note), 'bend' (cents)."""
    ticks_per_second = TICKS_PER_QUARTER * 1e6 / MICROSECONDS_PER_QUARTER
    body = bytearray()
    body += b"\x00\xff\x51\x03" + MICROSECONDS_PER_QUARTER.to_bytes(3, "big")
    body += bytes([0x00, 0xC0, program])
    # Pitch-bend range: RPN 0 = BEND_RANGE semitones, then the null RPN.
    for controller, value in ((101, 0), (100, 0), (6, BEND_RANGE), (38, 0), (101, 127), (100, 127)):
        body += bytes([0x00, 0xB0, controller, value])
    last = 0
    for seconds, kind, value in sorted(events, key=lambda e: (e[0], {"bend": 0, "off": 1, "on": 2}[e[1]])):
        tick = int(round(seconds * ticks_per_second))
        body += _var_length(tick - last)
        last = tick
        if kind == "on":
            body += bytes([0x90, value, 100])
        elif kind == "off":
            body += bytes([0x80, value, 0])
        else:
            bend = int(round(8192 + value / (BEND_RANGE * 100.0) * 8192))
            bend = max(0, min(16383, bend))
            body += bytes([0xE0, bend & 0x7F, bend >> 7])
    body += b"\x00\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS_PER_QUARTER))
        f.write(b"MTrk" + struct.pack(">I", len(body)) + bytes(body))


def fluidsynth_render(soundfont, program, events, seconds, work):
    """Renders a MIDI event list with the sound font; mono float at RATE, `seconds` long."""
    with tempfile.TemporaryDirectory(dir=work) as folder:
        midi_path = os.path.join(folder, "in.mid")
        wav_path = os.path.join(folder, "out.wav")
        write_midi(midi_path, program, events)
        subprocess.run(["fluidsynth", "-q", "-n", "-i", "-R", "0", "-C", "0", "-g", "0.6", "-r", str(RATE),
                        "-O", "float", "-T", "wav", "-F", wav_path, SOUNDFONTS[soundfont], midi_path],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        audio, rate = soundfile.read(wav_path, dtype="float64", always_2d=True)
    assert rate == RATE
    audio = audio.mean(axis=1)
    length = int(seconds * RATE)
    if len(audio) < length:
        audio = np.concatenate([audio, np.zeros(length - len(audio))])
    return audio[:length]


# ---------------------------------------------------------------------------------------------------------------
# Praat, the independent instrument.
PRAAT_SCRIPT = """form Pitch
    sentence infile
    sentence outfile
    real floor 75
    real ceiling 600
endform
sound = Read from file: infile$
pitch = To Pitch (ac): 0.01, floor, 15, "no", 0.03, 0.45, 0.01, 0.35, 0.14, ceiling
frames = Get number of frames
result$ = ""
for i to frames
    t = Get time from frame number: i
    f = Get value in frame: i, "Hertz"
    if f = undefined
        f = 0
    endif
    result$ = result$ + fixed$ (t, 4) + tab$ + fixed$ (f, 4) + newline$
endfor
writeFile: outfile$, result$
"""


def praat_pitch(audio, floor, ceiling, work):
    """(times, hz) of the frames of Praat's autocorrelation tracker; hz 0 where unvoiced."""
    with tempfile.TemporaryDirectory(dir=work) as folder:
        script = os.path.join(folder, "pitch.praat")
        wav = os.path.join(folder, "in.wav")
        out = os.path.join(folder, "pitch.txt")
        with open(script, "w") as f:
            f.write(PRAAT_SCRIPT)
        soundfile.write(wav, audio.astype(np.float32), RATE, subtype="FLOAT")
        subprocess.run(["praat", "--run", script, wav, out, str(floor), str(ceiling)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        data = np.loadtxt(out, ndmin=2)
    return data[:, 0], data[:, 1]


# ---------------------------------------------------------------------------------------------------------------
# Material plans. A plan holds everything random, drawn from its own seeded generator, so a clip is the same
# whatever else is generated or in which order.
SEED = 20240611
BEND_STEP = 0.0025  # s between pitch-bend messages
LEAD_IN = 0.12      # s of silence before a clip's first sound
TAIL = 0.2          # s of silence after its last
FADE = 0.015        # s: a note ends with this fade, standing in for the singer stopping


def generator(*key):
    return np.random.default_rng([SEED] + [abs(hash_text(str(k))) for k in key])


def hash_text(text):
    value = 2166136261  # FNV-1a: Python's own string hash is salted per process
    for byte in text.encode():
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


def in_c_major(note):
    return note % 12 in C_MAJOR


class Note:
    """One sung note: onset and end in s from the clip start, target note, sung centre (MIDI), how it begins."""

    def __init__(self, onset, end, target, centre, kind, leap=0, steady=False):
        self.onset, self.end, self.target, self.centre = onset, end, target, centre
        self.kind, self.leap, self.steady = kind, leap, steady

    def to_json(self):
        return dict(onset=self.onset, end=self.end, target=self.target, centre=self.centre, kind=self.kind,
                    leap=self.leap, steady=self.steady)


def movement(rng, seconds, vibrato_depth, drift_depth):
    """Cents around the centre at BEND_STEP steps: a slow drift plus a vibrato that sets in after 0.2 s."""
    t = np.arange(0.0, seconds + BEND_STEP, BEND_STEP)
    drift = drift_depth * np.sin(2 * np.pi * rng.uniform(0.15, 0.4) * t + rng.uniform(0, 2 * np.pi))
    ramp = np.clip((t - 0.2) / 0.4, 0.0, 1.0)
    vibrato = vibrato_depth * ramp * np.sin(2 * np.pi * rng.uniform(4.8, 6.2) * (t - 0.2))
    return drift + vibrato


def detune_for(rng, note, movement_depth, previous_target=None):
    """A detune of 20 to 45 cents that leaves the note unambiguous in both scales: the centre plus its movement
    within 45 cents of the note, never toward a C-major neighbour a semitone away (E, B flat; F, C sharp), whose
    hysteresis would hold it, and at least 90 cents from the previous note for the same reason."""
    limit = max(20.0, 45.0 - movement_depth)
    for _ in range(100):
        direction = rng.choice([-1.0, 1.0])
        if in_c_major(note + int(direction)):
            direction = -direction
        cents = direction * rng.uniform(20.0, limit)
        if previous_target is None or abs((note - previous_target) * 100.0 + cents) >= 90.0:
            return cents
    return math.copysign(20.0, (note - previous_target))


def plan_notes(rng, voice_notes, count):
    """A phrase of C-major notes in the voice's range with leaps of 1 to 12 semitones."""
    low, high = min(voice_notes), max(voice_notes)
    notes = [int(rng.choice(voice_notes))]
    while len(notes) < count:
        for _ in range(200):
            candidate = notes[-1] + int(rng.choice([-1, 1])) * int(rng.integers(1, 13))
            if in_c_major(candidate) and low <= candidate <= high:
                break
        notes.append(candidate)
    return notes


class SampledRequest:
    """One note-on of a sampled voice: the key pressed, and its pitch in cents from that key at BEND_STEP
    steps, as sung and as ideally corrected."""

    def __init__(self, key, sung, ideal):
        self.key, self.sung, self.ideal = key, np.asarray(sung), np.asarray(ideal)

    @property
    def seconds(self):
        return len(self.sung) * BEND_STEP


def sampled_held(rng, voice, vibrato, seconds=2.6):
    notes = voice[2]
    note = int(rng.choice(notes))
    drift_depth = rng.uniform(4.0, 10.0)
    vibrato_depth = min(rng.uniform(12.0, 25.0), 45.0 - 20.0 - drift_depth) if vibrato else 0.0
    wobble = movement(rng, seconds, vibrato_depth, drift_depth)
    cents = detune_for(rng, note, drift_depth + vibrato_depth)
    request = SampledRequest(note, cents + wobble, np.zeros_like(wobble))
    parts = [(LEAD_IN, request)]
    notes_out = [Note(LEAD_IN, LEAD_IN + seconds, note, note + cents / 100.0, "first", steady=not vibrato)]
    return parts, notes_out, LEAD_IN + seconds + TAIL


def sampled_phrase(rng, voice, legato):
    """Legato: one note-on gliding (40 ms) from note to note. With pauses: one note-on per note."""
    glide = 0.04
    for _ in range(100):
        notes = plan_notes(rng, voice[2], int(rng.integers(3, 6)))
        if not legato or max(notes) - min(notes) <= 2 * (BEND_RANGE - 1):
            break
    durations = rng.uniform(0.35, 0.7, len(notes))
    pauses = rng.uniform(0.03, 0.15, len(notes)) if not legato else np.zeros(len(notes))
    notes_out, tracks, ideals = [], [], []
    time = LEAD_IN
    for k, note in enumerate(notes):
        vibrato_depth = rng.uniform(0.0, 12.0)
        drift_depth = rng.uniform(2.0, 6.0)
        wobble = movement(rng, durations[k], vibrato_depth, drift_depth)
        cents = detune_for(rng, note, vibrato_depth + drift_depth, notes[k - 1] if k else None)
        if k and not legato:
            time += pauses[k]
        kind = "first" if k == 0 else ("leap" if legato else "pause")
        notes_out.append(Note(time, time + durations[k], note, note + cents / 100.0, kind, note - notes[k - 1] if k else 0))
        tracks.append(note * 100.0 + cents + wobble)
        ideals.append(np.full_like(wobble, note * 100.0))
        time += durations[k]
    if legato:
        key = int(round((max(notes) + min(notes)) / 2))
        sung, ideal = [], []
        for k in range(len(notes)):
            track, target = tracks[k].copy(), ideals[k].copy()
            if k:
                steps = int(glide / BEND_STEP)
                shape = 0.5 - 0.5 * np.cos(np.pi * np.arange(steps) / steps)
                track[:steps] = sung[-1][-1] + (track[steps] - sung[-1][-1]) * shape
                target[:steps] = ideal[-1][-1] + (target[steps] - ideal[-1][-1]) * shape
            sung.append(track)
            ideal.append(target)
        parts = [(LEAD_IN, SampledRequest(key, np.concatenate(sung) - key * 100.0, np.concatenate(ideal) - key * 100.0))]
    else:
        parts = [(n.onset, SampledRequest(n.target, tracks[k] - n.target * 100.0, ideals[k] - n.target * 100.0))
                 for k, n in enumerate(notes_out)]
    return parts, notes_out, time + TAIL


def ensemble_copies(rng):
    """Detunes (cents, centred on 0), delays (s) and gains of two to four copies of one voice."""
    count = int(rng.integers(2, 5))
    detunes = rng.uniform(-8.0, 8.0, count)
    detunes -= detunes.mean()
    delays = np.concatenate([[0.0], rng.uniform(0.003, 0.02, count - 1)])
    gains = rng.uniform(0.7, 1.0, count)
    return detunes, delays, gains


# ---------------------------------------------------------------------------------------------------------------
# Harder vowels: a glottal-pulse source with jitter, shimmer and aspiration noise through a formant cascade.
VOWELS = {  # formant centres and bandwidths, Hz
    "a": ([730, 1090, 2440, 3400], [90, 110, 160, 250]),
    "e": ([530, 1840, 2480, 3400], [70, 100, 160, 250]),
    "i": ([300, 2290, 3010, 3500], [60, 100, 160, 250]),
    "o": ([570, 840, 2410, 3300], [80, 90, 160, 250]),
    "u": ([320, 870, 2240, 3300], [60, 90, 160, 250]),
}
OVERSAMPLE = 4


def formant_filter(signal, vowel, scale, lowest_first_formant):
    """The vowel's resonances scaled for the voice; the first kept above the sung pitch, as high voices do."""
    centres, widths = VOWELS[vowel]
    out = signal
    for index, (centre, width) in enumerate(zip(centres, widths)):
        hz = max(centre * scale, lowest_first_formant) if index == 0 else centre * scale
        r = math.exp(-math.pi * width / RATE)
        theta = 2 * math.pi * hz / RATE
        a = [1.0, -2.0 * r * math.cos(theta), r * r]
        out = scipy.signal.lfilter([sum(a)], a, out)  # unity gain at DC
    return out


def glottal_source(f0, voice_envelope, jitter, shimmer, seed):
    """Rosenberg pulses, differentiated (lip radiation), one per cycle with its own period and amplitude error;
    f0 and the envelope are per output sample. Made at OVERSAMPLE times the rate, then decimated."""
    rng = np.random.default_rng(seed)
    length = len(f0) * OVERSAMPLE
    flow = np.zeros(length)
    position = 0.0
    while True:
        index = int(position) // OVERSAMPLE
        if index >= len(f0):
            break
        period = RATE * OVERSAMPLE / f0[index] * (1.0 + jitter * rng.standard_normal())
        amplitude = voice_envelope[index] * (1.0 + shimmer * rng.standard_normal())
        start, count = int(position), int(period)
        opening, closing = 0.45 * period, 0.2 * period
        n = np.arange(count) + (start - position)
        pulse = np.where(n < opening, 0.5 - 0.5 * np.cos(np.pi * n / opening),
                         np.where(n < opening + closing, np.cos(0.5 * np.pi * (n - opening) / closing), 0.0))
        end = min(length, start + count)
        flow[start:end] += amplitude * pulse[:end - start]
        position += period
    derivative = np.diff(flow, prepend=0.0)
    return scipy.signal.resample_poly(derivative, 1, OVERSAMPLE)[:len(f0)]


def synth_vowel(f0, voice_envelope, noise_envelope, params, seed):
    source = glottal_source(f0, voice_envelope, params["jitter"], params["shimmer"], seed)
    voiced_rms = math.sqrt(np.mean(source[voice_envelope > 0.5] ** 2)) if np.any(voice_envelope > 0.5) else 1.0
    noise = np.random.default_rng(seed + 1).standard_normal(len(f0))
    noise = scipy.signal.lfilter([1.0, -0.9], [1.0], noise)  # aspiration is brighter than white
    noise *= voiced_rms / math.sqrt(np.mean(noise ** 2)) * 10.0 ** (-params["hnr"] / 20.0)
    # Breathiness rides on the voice; a breathy onset is noise alone, before the voice.
    mixed = source + noise * np.maximum(voice_envelope, noise_envelope)
    return formant_filter(mixed, params["vowel"], params["formant_scale"], params["lowest_first_formant"])


def vowel_clip(rng, voice, phrase, vibrato):
    vowel_params = dict(vowel=str(rng.choice(list(VOWELS))), jitter=rng.uniform(0.003, 0.01),
                        shimmer=rng.uniform(0.02, 0.06), hnr=rng.uniform(8.0, 20.0),
                        formant_scale={0: 1.15, 1: 1.08, 2: 1.0, 3: 0.95}[voice[1]])
    # Above E5 Praat reads these jittery, nearly sinusoidal vowels an octave low, corrected or not.
    singable = [n for n in voice[2] if n <= 76]
    notes = plan_notes(rng, singable, int(rng.integers(3, 5))) if phrase else [int(rng.choice(singable))]
    vowel_params["lowest_first_formant"] = 1.1 * hz_of(max(notes) + 0.5)
    sections, notes_out = [], []
    time = LEAD_IN
    for k, note in enumerate(notes):
        breath = rng.uniform(0.08, 0.25)
        pause = rng.uniform(0.03, 0.15) if k else 0.0
        seconds = rng.uniform(0.45, 0.8) if phrase else 2.4
        vibrato_depth = rng.uniform(5.0, 15.0) if vibrato else 0.0
        drift_depth = rng.uniform(2.0, 8.0)
        wobble = movement(rng, seconds, vibrato_depth, drift_depth)
        cents = detune_for(rng, note, vibrato_depth + drift_depth, notes[k - 1] if k else None)
        onset = time + pause + breath
        notes_out.append(Note(onset, onset + seconds, note, note + cents / 100.0, "first" if k == 0 else "pause",
                              note - notes[k - 1] if k else 0, steady=not phrase and not vibrato))
        sections.append((onset, breath, seconds, note, cents + wobble))
        time = onset + seconds
    total = time + TAIL
    length = int(total * RATE)

    def render(ideal):
        f0 = np.full(length, hz_of(notes[0]))
        voice_envelope, noise_envelope = np.zeros(length), np.zeros(length)
        for onset, breath, seconds, note, cents in sections:
            start, stop = int(onset * RATE), int((onset + seconds) * RATE)
            t = (np.arange(start, stop) - start) / RATE
            track = np.zeros_like(t) if ideal else np.interp(t, np.arange(len(cents)) * BEND_STEP, cents)
            f0[start:stop] = hz_of(note + track / 100.0)
            f0[stop:] = f0[stop - 1]
            f0[int((onset - breath) * RATE):start] = f0[start]
            voice_envelope[start:stop] = np.clip(t / 0.05, 0.0, 1.0) * np.clip((seconds - t) / FADE, 0.0, 1.0)
            # The breath sets in over 30 ms and lasts until the voice has risen (50 ms).
            breath_start, breath_stop = int((onset - breath) * RATE), start + int(0.05 * RATE)
            noise_envelope[breath_start:breath_stop] = 0.35 * np.clip(
                (np.arange(breath_start, breath_stop) - breath_start) / (0.03 * RATE), 0.0, 1.0)
        return synth_vowel(f0, voice_envelope, noise_envelope, vowel_params, int(rng_seed))

    rng_seed = rng.integers(0, 2 ** 31)
    return render(False), render(True), notes_out


# ---------------------------------------------------------------------------------------------------------------
# Speech.
SENTENCES = [
    ("en-us", 2, "The quick brown fox jumps over the lazy dog near the river bank."),
    ("en-gb", 2, "Please call Stella and ask her to bring these things with her from the store."),
    ("en-us+f3", 1, "She sells sea shells by the sea shore every summer morning."),
    ("en-gb+f4", 1, "A rainbow is a division of white light into many beautiful colours."),
    ("en-us+m3", 3, "We will meet again tomorrow evening when the work is done."),
    ("en-us+f2", 0, "How are you today, my dear friend? It is lovely to see you."),
]


def speech_clip(voice_name, text, work):
    with tempfile.TemporaryDirectory(dir=work) as folder:
        path = os.path.join(folder, "speech.wav")
        subprocess.run(["espeak-ng", "-v", voice_name, "-s", "150", "-w", path, text], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        audio, rate = soundfile.read(path, dtype="float64")
    audio = scipy.signal.resample_poly(audio, RATE, rate)
    return np.concatenate([np.zeros(int(LEAD_IN * RATE)), audio, np.zeros(int(TAIL * RATE))])


# ---------------------------------------------------------------------------------------------------------------
# Building the material set.
MATERIAL_VERSION = "3"


def render_sampled_batch(soundfont, program, tracks, work):
    """Renders note-ons one after another in one fluidsynth run (loading a sound font takes seconds);
    tracks: (key, cents from the key at BEND_STEP steps). Returns one audio array per track."""
    events, starts = [], []
    time = 0.5
    for key, cents in tracks:
        events.append((time - 0.05, "bend", cents[0]))
        events.append((time, "on", key))
        last = cents[0]
        for i, value in enumerate(cents):
            if abs(value - last) > 0.02:
                events.append((time + i * BEND_STEP, "bend", value))
                last = value
        events.append((time + len(cents) * BEND_STEP, "off", key))
        starts.append(time)
        time += len(cents) * BEND_STEP + 1.5  # the release dies away before the next note-on
    audio = fluidsynth_render(soundfont, program, events, time, work)
    return [audio[int(s * RATE):int(s * RATE) + int(len(c) * BEND_STEP * RATE)] for s, (_, c) in zip(starts, tracks)]


def measure_tunings(soundfont, program, keys, work):
    """Each key's own tuning in cents (the median of Praat's reading over a held, unbent note)."""
    keys = sorted(set(keys))
    held = int(2.0 / BEND_STEP)
    renders = render_sampled_batch(soundfont, program, [(k, np.zeros(held)) for k in keys], work)
    tunings = {}
    for key, audio in zip(keys, renders):
        times, hz = praat_pitch(audio, hz_of(key) * 0.6, hz_of(key) * 1.6, work)
        voiced = (times > 0.3) & (times < 1.8) & (hz > 0)
        tunings[key] = float(np.median(midi_of(hz[voiced])) - key) * 100.0
    return tunings


def faded(audio):
    audio = audio.copy()
    rise, fall = int(0.003 * RATE), int(FADE * RATE)
    audio[:rise] *= np.linspace(0.0, 1.0, rise)
    audio[-fall:] *= np.linspace(1.0, 0.0, fall)
    return audio


def normalised(audio):
    return 0.5 * audio / np.max(np.abs(audio))


def plan_material():
    """Every clip's plan: (name, type, voice row, plan-specific data)."""
    plans = []
    for soundfont in SOUNDFONTS:
        for program_name, program in PROGRAMS.items():
            for voice in VOICES:
                base = f"{soundfont}-{program_name}-{voice[0]}"
                for vibrato in (False, True):
                    name = f"held-{base}-{'vibrato' if vibrato else 'steady'}"
                    plans.append((name, "held", voice, (soundfont, program, sampled_held(generator(name), voice, vibrato), None)))
                for legato in (True, False):
                    name = f"phrase-{base}-{'legato' if legato else 'pauses'}"
                    plans.append((name, "phrase", voice, (soundfont, program, sampled_phrase(generator(name), voice, legato), None)))
    index = 0
    for soundfont in SOUNDFONTS:
        for program_name, program in PROGRAMS.items():
            for shape in ("held", "phrase"):
                voice = VOICES[index % len(VOICES)]
                index += 1
                name = f"ensemble-{soundfont}-{program_name}-{voice[0]}-{shape}"
                rng = generator(name)
                plan = sampled_held(rng, voice, True) if shape == "held" else sampled_phrase(rng, voice, False)
                plans.append((name, "ensemble", voice, (soundfont, program, plan, ensemble_copies(rng))))
    for voice in VOICES:
        for shape in ("held-steady", "held-vibrato", "phrase-a", "phrase-b"):
            name = f"vowel-{voice[0]}-{shape}"
            plans.append((name, "vowel", voice, shape))
    for voice_name, voice_index, text in SENTENCES:
        plans.append((f"speech-{voice_name}", "speech", VOICES[voice_index], (voice_name, text)))
    return plans


def build_material(work, jobs):
    folder = os.path.join(work, "material")
    manifest_path = os.path.join(folder, "manifest.json")
    if os.path.exists(manifest_path):
        with open(manifest_path) as f:
            manifest = json.load(f)
        if manifest.get("version") == MATERIAL_VERSION:
            return manifest["clips"]
    os.makedirs(folder, exist_ok=True)
    plans = plan_material()

    # Sampled voices: the keys each sound font program plays, their tunings, then every note-on in one run.
    batches = {}
    for name, kind, voice, data in plans:
        if kind in ("held", "phrase", "ensemble"):
            soundfont, program, (parts, notes, total), copies = data
            batches.setdefault((soundfont, program), []).append((name, parts, copies))

    def render_batch(key):
        soundfont, program = key
        entries = batches[key]
        tunings = measure_tunings(soundfont, program, [r.key for _, parts, _ in entries for _, r in parts], work)
        tracks, where = [], []
        for name, parts, copies in entries:
            detunes = copies[0] if copies is not None else [0.0]
            for part, (_, request) in enumerate(parts):
                for copy, detune in enumerate(detunes):
                    for ideal in (False, True):
                        cents = (request.ideal if ideal else request.sung) + detune - tunings[request.key]
                        tracks.append((request.key, cents))
                        where.append((name, part, copy, ideal))
        renders = render_sampled_batch(soundfont, program, tracks, work)
        return tunings, dict(zip(where, renders))

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        rendered = dict(zip(batches, pool.map(render_batch, batches)))

    clips = []
    for name, kind, voice, data in plans:
        entry = dict(name=name, type=kind, voice=voice[1], floor=voice[3], ceiling=voice[4])
        if kind in ("held", "phrase", "ensemble"):
            soundfont, program, (parts, notes, total), copies = data
            tunings, renders = rendered[(soundfont, program)]
            detunes, delays, gains = copies if copies is not None else ([0.0], [0.0], [1.0])
            signals = []
            for ideal in (False, True):
                signal = np.zeros(int(total * RATE) + int(0.05 * RATE))
                for part, (start, request) in enumerate(parts):
                    for copy in range(len(detunes)):
                        audio = faded(renders[(name, part, copy, ideal)]) * gains[copy]
                        at = int((start + delays[copy]) * RATE)
                        signal[at:at + len(audio)] += audio
                signals.append(normalised(signal))
            entry["tunings"] = {str(r.key): round(tunings[r.key], 2) for _, r in parts}
        elif kind == "vowel":
            rng = generator(name)
            sung, ideal, notes = vowel_clip(rng, voice, data.startswith("phrase"), data != "held-steady")
            signals = [normalised(sung), normalised(ideal)]
        else:
            signals = [normalised(speech_clip(data[0], data[1], work)), None]
            notes = []
        entry["notes"] = [n.to_json() for n in notes]
        for signal, suffix in zip(signals, ("input", "ideal")):
            if signal is not None:
                path = os.path.join(folder, f"{name}.{suffix}.wav")
                soundfile.write(path, signal.astype(np.float32), RATE, subtype="FLOAT")
                entry[suffix] = path
        clips.append(entry)

    with open(manifest_path, "w") as f:
        json.dump(dict(version=MATERIAL_VERSION, clips=clips), f, indent=1)
    return clips


# ---------------------------------------------------------------------------------------------------------------
# Through the processor, then scored.
def run_processor(render_tool, clip, scale, out_path, work, block):
    """The clip through keltro_render (mono, in host blocks of the given size); returns the latency-compensated
    output."""
    audio, _ = soundfile.read(clip["input"], dtype="float32")
    padded = np.concatenate([audio, np.zeros(RATE // 2, dtype=np.float32)])  # room for the latency
    with tempfile.TemporaryDirectory(dir=work) as folder:
        in_path = os.path.join(folder, "in.wav")
        soundfile.write(in_path, padded, RATE, subtype="FLOAT")
        settings = dict(amount=100, speed=1, tolerance=0, humanize=0, key=0, scale=SCALES[scale], voiceInput=clip["voice"])
        command = [render_tool, "--in", in_path, "--out", out_path, "--channels", "1", "--block", str(block)]
        for key, value in settings.items():
            command += ["--set", f"{key}={value}"]
        report = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    latency = int(re.search(r"latency (\d+) samples", report).group(1))
    output, _ = soundfile.read(out_path, dtype="float64")
    output = output[latency:latency + len(audio)]
    soundfile.write(out_path, output.astype(np.float32), RATE, subtype="FLOAT")
    return output


def frame_errors(clip, times, hz, input_hz):
    """Per scored frame of a sung clip: cents from the target, the note's index, whether the input itself lies
    within IN_TUNE cents of the target there (so no other note is nearer); and the unvoiced frame count."""
    errors, owners, in_tune, unvoiced = [], [], [], 0
    for index, note in enumerate(clip["notes"]):
        inside = (times >= note["onset"] + SETTLE) & (times <= note["end"] - 0.03)
        unvoiced += int(np.count_nonzero(inside & (hz <= 0)))
        voiced = inside & (hz > 0)
        errors.extend((midi_of(hz[voiced]) - note["target"]) * 100.0)
        owners.extend([index] * int(np.count_nonzero(voiced)))
        sung = input_hz[voiced]
        in_tune.extend((sung > 0) & (np.abs(midi_of(np.maximum(sung, 1e-9)) - note["target"]) * 100.0 <= IN_TUNE))
    return np.array(errors), np.array(owners, dtype=int), np.array(in_tune, dtype=bool), unvoiced


def landings(clip, times, hz):
    """For each note after a pause or a leap: seconds from its onset until the output stays within 10 cents of
    the target for three frames, and whether it strayed more than 50 cents from both the previous and the new
    target on the way (a pass through another note)."""
    result = []
    for index, note in enumerate(clip["notes"]):
        if note["kind"] == "first":
            continue
        previous = clip["notes"][index - 1]["target"]
        window = (times >= note["onset"]) & (times <= note["end"] - 0.03)
        t, f = times[window], hz[window]
        cents = np.where(f > 0, (midi_of(np.maximum(f, 1e-9)) - note["target"]) * 100.0, np.inf)
        near = np.abs(cents) <= 10.0
        landed = math.inf
        for i in range(len(near) - 2):
            if near[i] and near[i + 1] and near[i + 2]:
                landed = t[i] - note["onset"]
                break
        before = (t < note["onset"] + (landed if landed < math.inf else 0.3)) & (f > 0)
        from_previous = (midi_of(np.maximum(f, 1e-9)) - previous) * 100.0
        detour = bool(np.any(before & (np.abs(cents) > 50.0) & (np.abs(from_previous) > 50.0)))
        result.append(dict(kind=note["kind"], leap=note["leap"], landed=landed, detour=detour))
    return result


def speech_gross(input_times, input_hz, times, hz, scale):
    """Speech: voiced output frames (after 80 ms of voicing in the input) outside the allowed notes that
    bracket the spoken pitch over ±20 ms, by more than 50 cents. Returns (frames, gross frames)."""
    notes = allowed_notes(scale)
    voiced_in = input_hz > 0
    run_start = np.zeros(len(input_times))
    for i in range(len(input_times)):
        run_start[i] = run_start[i - 1] if i and voiced_in[i - 1] and voiced_in[i] else input_times[i]
    frames = gross = 0
    for i, t in enumerate(times):
        if hz[i] <= 0:
            continue
        near = np.abs(input_times - t) <= 0.02
        if not np.any(near) or not np.all(voiced_in[near]) or t - run_start[near].min() < SETTLE:
            continue
        sung = midi_of(input_hz[near])
        lower = notes[notes <= sung.min()].max()
        upper = notes[notes >= sung.max()].min()
        out = midi_of(hz[i])
        frames += 1
        gross += int(out < lower - 0.5 or out > upper + 0.5)
    return frames, gross


def score_clip(clip, audio, scale, work):
    times, hz = praat_pitch(audio, clip["floor"], clip["ceiling"], work)
    input_audio, _ = soundfile.read(clip["input"], dtype="float64")
    input_times, input_hz = praat_pitch(input_audio, clip["floor"], clip["ceiling"], work)
    if clip["type"] == "speech":
        frames, gross = speech_gross(input_times, input_hz, times, hz, scale)
        return dict(speech_frames=frames, speech_gross=gross)
    assert np.allclose(times, input_times)  # the same length, so the same frames
    errors, owners, in_tune, unvoiced = frame_errors(clip, times, hz, input_hz)
    steady = np.array([clip["notes"][i]["steady"] for i in owners], dtype=bool)
    return dict(errors=errors.tolist(), steady=steady.tolist(), in_tune=in_tune.tolist(), unvoiced=unvoiced,
                landings=landings(clip, times, hz))


# ---------------------------------------------------------------------------------------------------------------
# Tables.
TYPES = ["held", "phrase", "ensemble", "vowel"]


def summary(results):
    errors = np.abs(np.concatenate([np.array(r["errors"]) for r in results] or [np.zeros(0)]))
    steady = np.concatenate([np.array(r["steady"], dtype=bool) for r in results] or [np.zeros(0, dtype=bool)])
    in_tune = np.concatenate([np.array(r["in_tune"], dtype=bool) for r in results] or [np.zeros(0, dtype=bool)])
    unvoiced = sum(r["unvoiced"] for r in results)
    if len(errors) == 0:
        return None
    gross = errors > 50.0
    return dict(frames=len(errors), median=float(np.median(errors)), p95=float(np.percentile(errors, 95)),
                within=100.0 * np.mean(errors <= 10.0), gross=100.0 * np.mean(gross),
                in_tune_gross=int(np.count_nonzero(in_tune & gross)),
                steady_gross=int(np.count_nonzero(steady & in_tune & gross)),
                unvoiced=100.0 * unvoiced / (unvoiced + len(errors)))


def print_tables(clips, scored, columns):
    print("\nCorrection accuracy on realistic voices (\"amount\" 100, \"speed\" 1, \"tolerance\" 0; Praat on the "
          "latency-compensated output; frames from 80 ms after each onset)")
    print("(\">50 c in tune\": such frames where the input itself lies within 40 cents of the target; \"steady\": "
          "those of them on held notes without vibrato; both counted in frames)")
    header = f"{'':<11}{'material':<10}{'frames':>7}{'median c':>10}{'p95 c':>8}{'<=10 c':>9}{'>50 c':>8}" \
             f"{'>50 c in tune':>15}{'steady':>8}{'unvoiced':>10}"
    print(header)
    for column in columns:
        for kind in TYPES + ["pooled"]:
            chosen = [scored[(c["name"], column)] for c in clips
                      if c["type"] != "speech" and (kind == "pooled" or c["type"] == kind) and (c["name"], column) in scored]
            s = summary(chosen)
            if s is None:
                continue
            print(f"{column:<11}{kind:<10}{s['frames']:>7}{s['median']:>10.2f}{s['p95']:>8.2f}{s['within']:>8.1f}%"
                  f"{s['gross']:>7.2f}%{s['in_tune_gross']:>15}{s['steady_gross']:>8}{s['unvoiced']:>9.1f}%")
        speech = [scored[(c["name"], column)] for c in clips if c["type"] == "speech" and (c["name"], column) in scored]
        if speech:
            frames = sum(r["speech_frames"] for r in speech)
            gross = sum(r["speech_gross"] for r in speech)
            print(f"{column:<11}{'speech':<10}{frames:>7}{'':>10}{'':>8}{'':>9}{100.0 * gross / max(frames, 1):>7.2f}%")
    print("\nNew notes after a pause or a leap: time until the output holds within 10 cents of the new target")
    print(f"{'':<11}{'after':<7}{'notes':>6}{'<=80 ms':>9}{'median ms':>11}{'p90 ms':>8}{'never':>7}{'detours':>9}")
    milliseconds = lambda value: f"{value:.0f}" if np.isfinite(value) else "never"
    for column in columns:
        for kind in ("pause", "leap", "all"):
            found = [l for c in clips if c["type"] != "speech" and (c["name"], column) in scored
                     for l in scored[(c["name"], column)]["landings"] if kind == "all" or l["kind"] == kind]
            if not found:
                continue
            times = np.array([l["landed"] for l in found]) * 1000.0
            print(f"{column:<11}{kind:<7}{len(found):>6}{100.0 * np.mean(times <= 80.0):>8.1f}%"
                  f"{milliseconds(np.percentile(times, 50, method='lower')):>11}"
                  f"{milliseconds(np.percentile(times, 90, method='lower')):>8}"
                  f"{int(np.count_nonzero(~np.isfinite(times))):>7}{sum(l['detour'] for l in found):>9}")


def print_worst(clips, scored, columns, count):
    print(f"\nClips with the most frames more than 50 cents off (up to {count} per column)")
    for column in columns:
        ranked = []
        for c in clips:
            r = scored.get((c["name"], column))
            if r is None or c["type"] == "speech":
                continue
            errors = np.abs(np.array(r["errors"]))
            if len(errors):
                ranked.append((int(np.count_nonzero(errors > 50.0)), len(errors), float(np.max(errors)), c["name"]))
        for gross, frames, worst, name in sorted(ranked, reverse=True)[:count]:
            if gross:
                print(f"  {column:<11}{name:<44}{gross:>4} of {frames:<4} frames, worst {worst:.0f} c")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--render", required=True, help="the keltro_render program")
    parser.add_argument("--work", default=os.path.join("build", "correction-accuracy"), help="working folder")
    parser.add_argument("--jobs", type=int, default=3, help="processes at once")
    parser.add_argument("--only", default="", help="material types to run, comma-separated")
    parser.add_argument("--no-ideal", action="store_true", help="skip the ideal-correction rows")
    parser.add_argument("--label", default="output", help="subfolder of the working folder for the rendered output")
    parser.add_argument("--worst", type=int, default=8, help="list this many worst clips per column")
    parser.add_argument("--block", type=int, default=512, help="host block size in samples")
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    clips = build_material(work, args.jobs)
    if args.only:
        clips = [c for c in clips if c["type"] in args.only.split(",")]
    output_folder = os.path.join(work, args.label)
    os.makedirs(output_folder, exist_ok=True)

    tasks = [(c, scale) for c in clips for scale in SCALES]
    if not args.no_ideal:
        tasks += [(c, "ideal") for c in clips if "ideal" in c]

    def run(task):
        clip, column = task
        if column == "ideal":
            audio, _ = soundfile.read(clip["ideal"], dtype="float64")
            return score_clip(clip, audio, "chromatic", work)
        audio = run_processor(args.render, clip, column, os.path.join(output_folder, f"{clip['name']}.{column}.wav"),
                              work, args.block)
        return score_clip(clip, audio, column, work)

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(run, tasks))
    scored = {(clip["name"], column): result for (clip, column), result in zip(tasks, results)}
    columns = list(SCALES) + ([] if args.no_ideal else ["ideal"])
    print_tables(clips, scored, columns)
    print_worst(clips, scored, columns, args.worst)


if __name__ == "__main__":
    main()
