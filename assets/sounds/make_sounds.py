#!/usr/bin/env python3
"""Writes the call sounds of this folder: 48 kHz, 16-bit, mono WAV files.

Each sound is a few notes; each note a sum of sine partials under a smooth
envelope (raised-cosine attack, exponential decay, raised-cosine release to
exact silence), so no sound starts or ends with a click. Nothing random: the
same script always writes the same bytes.

    python3 assets/sounds/make_sounds.py   # rewrites the WAV files beside it
"""
import math
import os
import struct
import wave

RATE = 48000
PEAK = 0.35  # of full scale: clear, never loud

# (frequency multiple, relative amplitude): a soft bell-like timbre.
PARTIALS = [(1.0, 1.0), (2.0, 0.28), (3.0, 0.09), (4.2, 0.03)]


def note(freq, start, length, attack=0.008, release=0.03, decay=6.0):
    """One note: (start, samples) with its partials and envelope."""
    count = int(length * RATE)
    out = []
    a = int(attack * RATE)
    r = int(release * RATE)
    for i in range(count):
        t = i / RATE
        env = math.exp(-decay * t)
        if i < a:
            env *= 0.5 - 0.5 * math.cos(math.pi * i / a)
        if i >= count - r:
            env *= 0.5 - 0.5 * math.cos(math.pi * (count - i) / r)
        v = sum(amp * math.sin(2 * math.pi * freq * mult * t) for mult, amp in PARTIALS)
        out.append(v * env)
    return int(start * RATE), out


def render(notes, total):
    samples = [0.0] * int(total * RATE)
    for start, values in notes:
        for i, v in enumerate(values):
            if start + i < len(samples):
                samples[start + i] += v
    top = max(abs(s) for s in samples) or 1.0
    return [s / top * PEAK for s in samples]


def write(name, samples):
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(round(s * 32767))) for s in samples))


# Rising for arrivals and "on", falling for departures and "off".
C5, E5, G5, C6 = 523.25, 659.25, 783.99, 1046.50
A4, D5, F5 = 440.00, 587.33, 698.46
SOUNDS = {
    "self_join.wav": ([note(C5, 0.0, 0.16), note(E5, 0.09, 0.16), note(G5, 0.18, 0.24)], 0.42),
    "self_leave.wav": ([note(G5, 0.0, 0.16), note(E5, 0.09, 0.16), note(C5, 0.18, 0.24)], 0.42),
    "peer_join.wav": ([note(E5, 0.0, 0.14), note(A4 * 2, 0.08, 0.22)], 0.30),
    "peer_leave.wav": ([note(A4 * 2, 0.0, 0.14), note(E5, 0.08, 0.22)], 0.30),
    "mic_mute.wav": ([note(D5, 0.0, 0.12, decay=12.0), note(A4, 0.06, 0.14, decay=12.0)], 0.20),
    "mic_unmute.wav": ([note(A4, 0.0, 0.12, decay=12.0), note(D5, 0.06, 0.14, decay=12.0)], 0.20),
    "deafen.wav": ([note(F5, 0.0, 0.14, decay=10.0), note(D5, 0.07, 0.14, decay=10.0),
                    note(A4, 0.14, 0.18, decay=10.0)], 0.32),
    "undeafen.wav": ([note(A4, 0.0, 0.14, decay=10.0), note(D5, 0.07, 0.14, decay=10.0),
                      note(F5, 0.14, 0.18, decay=10.0)], 0.32),
    "screen_share.wav": ([note(G5, 0.0, 0.12), note(C6, 0.07, 0.26, decay=5.0)], 0.33),
}

if __name__ == "__main__":
    for file_name, (notes, total) in SOUNDS.items():
        write(file_name, render(notes, total))
