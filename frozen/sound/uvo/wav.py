"""Loading WAV files into the synthesizer's user samples.

    frames = uvo.wav.load("kick.wav", 400)          # preset 400 now plays it
    c_uvo.send_wire("v0w7p400n60l1")

The file is read here (16-bit PCM, stereo mixed to mono) and uploaded to
the engine as base64 payloads of 188 bytes each, the way a sample arrives
from a MIDI system-exclusive stream.
"""
import array
import base64
import sys
import wave

import c_uvo

PAYLOAD_BYTES = 188
_NOT_16_BIT = "not a 16-bit PCM WAV file"
# What the engine takes: a preset an oscillator can play (0x7FFF plays
# nothing) and the frames a sample's play position can reach.
PRESET_LIMIT = 0x7FFF
MAX_FRAMES = 1 << 24


def _read(path):
    try:
        w = wave.open(path, "rb")
    except (wave.Error, EOFError):   # not RIFF, or cut short (an empty file too)
        raise ValueError(_NOT_16_BIT) from None
    with w:
        if w.getsampwidth() != 2 or w.getcomptype() != "NONE" or w.getnchannels() not in (1, 2):
            raise ValueError(_NOT_16_BIT)
        channels, rate = w.getnchannels(), w.getframerate()
        data = w.readframes(w.getnframes())
    samples = array.array("h")
    samples.frombytes(data[: len(data) // 2 * 2])
    if sys.byteorder == "big":
        samples.byteswap()
    if channels == 2:
        samples = array.array("h", ((samples[i] + samples[i + 1]) // 2 for i in range(0, len(samples) - 1, 2)))
    return samples, rate


def load(path, preset, note=60, loop_start=0, loop_end=0):
    """Uploads the WAV file as user sample `preset`; returns its frames.

    `note` is the MIDI note at which it plays at its own rate; loop_end 0
    loops to the last frame. A file without frames removes the preset's
    user sample. A preset outside 0..32766 or a file of more than 2^24
    frames raises ValueError before anything is sent: the engine would
    refuse the upload without a word and then read the data as messages.
    """
    preset = int(preset)
    if not 0 <= preset < PRESET_LIMIT:
        raise ValueError("preset %d is not a sample preset (0..%d)" % (preset, PRESET_LIMIT - 1))
    samples, rate = _read(path)
    frames = len(samples)
    if frames > MAX_FRAMES:
        raise ValueError("%d frames: a sample holds at most %d" % (frames, MAX_FRAMES))
    c_uvo.send_wire("z%d,%d,%d,%s,%d,%dZ" % (preset, frames, rate, float(note), int(loop_start), int(loop_end)))
    if sys.byteorder == "big":
        samples.byteswap()
    raw = samples.tobytes()
    for at in range(0, len(raw), PAYLOAD_BYTES):
        c_uvo.send_wire_from_sysex(base64.b64encode(raw[at : at + PAYLOAD_BYTES]).decode("ascii"))
    return frames
