#!/usr/bin/env python3
"""Synthesises Lanyx's alert sounds as WAVE files: soft bell-like notes.

usage: make_sounds.py OUTDIR
Writes 162.wav (new message: two rising notes) and 163.wav (new case: three rising notes).
Standard library only.
"""
import math
import os
import struct
import sys
import wave

RATE = 22050
# (frequency in Hz, start in seconds) of each note.
SOUNDS = {
    "162": [(880.00, 0.00), (1318.51, 0.11)],
    "163": [(783.99, 0.00), (987.77, 0.10), (1174.66, 0.20)],
}
NOTE_SECONDS = 0.32
PEAK = 0.35 * 32767


def note_sample(freq, t):
    if t < 0 or t >= NOTE_SECONDS:
        return 0.0
    attack = min(1.0, t / 0.006)  # no click at the start
    decay = math.exp(-t * 11.0)
    release = min(1.0, (NOTE_SECONDS - t) / 0.02)  # no click at the end
    tone = math.sin(2 * math.pi * freq * t) + 0.25 * math.sin(4 * math.pi * freq * t)
    return attack * decay * release * tone / 1.25


def synthesise(notes):
    length = max(start for _, start in notes) + NOTE_SECONDS
    frames = bytearray()
    for i in range(int(length * RATE)):
        t = i / RATE
        value = sum(note_sample(freq, t - start) for freq, start in notes) / len(notes) ** 0.5
        frames += struct.pack("<h", max(-32767, min(32767, int(value * PEAK))))
    return bytes(frames)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, notes in SOUNDS.items():
        path = os.path.join(out, name + ".wav")
        tmp = path + ".tmp"
        with wave.open(tmp, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(synthesise(notes))
        os.replace(tmp, path)


if __name__ == "__main__":
    main()
