#!/usr/bin/python3
"""Level swing that the correction adds to a steady voice (a partial dry/wet mix of two pitches beats).

Usage (from the repository root, after a build with -DKELTRO_BUILD_BENCHMARKS=ON):

    /usr/bin/python3 bench/tremolo_swing.py --render build/bench/keltro_render [--jobs 3]

A steady synthetic vowel (A3, 7 s) a few cents off its note goes through keltro_render at the default settings
("amount" 100, "speed" 15, "tolerance" 8) and with other "amount" values. The gain is the output's rms over the
input's in the same 50 ms window (latency compensated), every 10 ms from 1.5 s to 0.5 s before the end; the swing is
its highest and lowest value against its median, in dB: what the processor adds to the input's own level changes.
Needs python3-numpy and python3-soundfile.
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import tempfile

import numpy as np
import soundfile

RATE = 44100
NOTE = 57
SECONDS = 7.0
SETTLE = 1.5


def vowel(cents, wobble=0.0):
    """A harmonic "ah" with formants near 700, 1220 and 2600 Hz, like the tests' voice, `cents` off A3, its pitch
    wandering `wobble` cents either way (a slow 0.7 Hz sway, so that it crosses the tolerance back and forth)."""
    t = np.arange(int(SECONDS * RATE)) / RATE
    f0 = 440.0 * 2.0 ** ((NOTE - 69) / 12.0 + (cents + wobble * np.sin(2 * np.pi * 0.7 * t)) / 1200.0)
    phase = 2 * np.pi * np.cumsum(f0) / RATE
    out = np.zeros_like(t)
    rng = np.random.default_rng(5)
    for h in range(1, 64):
        if h * f0.max() > 5000.0:
            break
        envelope = 0.3 + sum(w / (1.0 + ((h * f0 - c) / b) ** 2) for c, b, w in
                             ((700.0, 130.0, 1.0), (1220.0, 140.0, 0.5), (2600.0, 200.0, 0.25)))
        out += envelope / h * np.sin(h * phase + rng.uniform(0, 2 * np.pi))
    return 0.12 * out


def gain_swing(output, audio):
    window, hop = int(0.05 * RATE), int(0.01 * RATE)
    starts = range(int(SETTLE * RATE), len(audio) - int(0.5 * RATE), hop)
    rms = lambda x, i: np.sqrt(np.mean(x[i:i + window] ** 2))
    gains = np.array([20.0 * np.log10(rms(output, i) / rms(audio, i)) for i in starts])
    gains -= np.median(gains)
    return gains.max(), gains.min()


def run(render, cents, settings, work, wobble=0.0):
    audio = vowel(cents, wobble)
    with tempfile.TemporaryDirectory(dir=work) as folder:
        in_path, out_path = os.path.join(folder, "in.wav"), os.path.join(folder, "out.wav")
        soundfile.write(in_path, np.concatenate([audio, np.zeros(RATE // 2)]).astype(np.float32), RATE, subtype="FLOAT")
        command = [render, "--in", in_path, "--out", out_path, "--channels", "1"]
        for key, value in settings.items():
            command += ["--set", f"{key}={value}"]
        report = subprocess.run(command, check=True, capture_output=True, text=True).stdout
        latency = int(re.search(r"latency (\d+) samples", report).group(1))
        output, _ = soundfile.read(out_path, dtype="float64")
    return gain_swing(output[latency:latency + len(audio)], audio)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--render", required=True, help="the keltro_render program")
    parser.add_argument("--jobs", type=int, default=3, help="processes at once")
    args = parser.parse_args()

    # (label, cents off, settings, sway in cents)
    cases = [("default", cents, {}, 0.0) for cents in (0, 2, 4, 6, 8, 8.5, 9, 9.3, 10, 11, 12)]
    cases += [(f"amount {amount} %", cents, {"amount": amount}, 0.0) for amount in (5, 10, 20, 50, 100)
              for cents in (9.3, 12, 30)]
    cases += [("default", cents, {}, 4.0) for cents in (6, 8, 10)]
    with tempfile.TemporaryDirectory() as work:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            swings = list(pool.map(lambda case: run(args.render, case[1], case[2], work, case[3]), cases))

    print("Level swing the correction adds to a steady vowel (A3): output over input level, dB against its median "
          "(goal: within 1 dB)")
    print(f"{'settings':<14}{'cents off':>12}{'swing up':>10}{'swing down':>12}")
    for (label, cents, _, sway), (high, low) in zip(cases, swings):
        off = f"{cents} ±{sway:g}" if sway else f"{cents}"
        print(f"{label:<14}{off:>12}{high:>+10.2f}{low:>+12.2f}")


if __name__ == "__main__":
    main()
