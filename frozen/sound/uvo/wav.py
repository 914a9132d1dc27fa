"""Loading WAV files into the synthesizer's user samples.

    frames = uvo.wav.load("kick.wav", 400)          # preset 400 now plays it
    c_uvo.send_wire("v0w7p400n60l1")

The file is read here (16-bit PCM, stereo mixed to mono) and uploaded to
the engine as base64 payloads of 188 bytes each, the way a sample arrives
from a MIDI system-exclusive stream.
"""
import array
import base64
import math
import os
import struct
import sys

import c_uvo

PAYLOAD_BYTES = 188
_NOT_16_BIT = "not a 16-bit PCM WAV file"
_CUT = "WAV data cut short: the header declares %d frames, the file holds %d"
# What the engine takes: a preset an oscillator can play (0x7FFF plays
# nothing) and the frames a sample's play position can reach.
PRESET_LIMIT = 0x7FFF
MAX_FRAMES = 1 << 24


def _chunks(f, size):
    """(id, offset, length) of each chunk after the RIFF header, read from
    its 8-byte head only: the caller checks the length against the file's
    size before it reads any of it."""
    head = f.read(12)
    if len(head) < 12 or head[:4] != b"RIFF" or head[8:] != b"WAVE":
        raise ValueError(_NOT_16_BIT)
    at = 12
    while at + 8 <= size:
        f.seek(at)
        cid, length = struct.unpack("<4sI", f.read(8))
        yield cid, at + 8, length
        at += 8 + length + (length & 1)


def _read(path):
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        fmt = None
        for cid, at, length in _chunks(f, size):
            if cid == b"data":
                if fmt is None:
                    raise ValueError(_NOT_16_BIT)
                channels, rate = fmt
                have = size - at
                if length > have:
                    raise ValueError(_CUT % (length // (2 * channels), have // (2 * channels)))
                f.seek(at)
                data = f.read(length)
                break
            if at + length > size:
                raise ValueError(_NOT_16_BIT)
            if cid == b"fmt ":
                if length < 16:
                    raise ValueError(_NOT_16_BIT)
                f.seek(at)
                tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", f.read(16))
                if tag != 1 or bits != 16 or channels not in (1, 2):
                    raise ValueError(_NOT_16_BIT)
                fmt = channels, rate
        else:
            raise ValueError(_NOT_16_BIT)
    samples = array.array("h")
    samples.frombytes(data[: len(data) // (2 * channels) * 2 * channels])
    if sys.byteorder == "big":
        samples.byteswap()
    if channels == 2:
        samples = array.array("h", ((samples[i] + samples[i + 1]) // 2 for i in range(0, len(samples) - 1, 2)))
    return samples, rate


def load(path, preset, note=60, loop_start=0, loop_end=0):
    """Uploads the WAV file as user sample `preset`; returns its frames.

    `note` is the MIDI note at which it plays at its own rate; loop_end 0
    loops to the last frame. A file without frames removes the preset's
    user sample. A preset outside 0..32766, a note that is not finite, a
    file that is not 16-bit PCM, one whose data chunk is shorter than its
    header says, or one of more than 2^24 frames raises ValueError before
    anything is sent: the engine would refuse the upload without a word and
    then read the data as messages.
    """
    preset = int(preset)
    note = float(note)
    if not math.isfinite(note):
        raise ValueError("note %r is not a finite number" % note)
    if not 0 <= preset < PRESET_LIMIT:
        raise ValueError("preset %d is not a sample preset (0..%d)" % (preset, PRESET_LIMIT - 1))
    samples, rate = _read(path)
    frames = len(samples)
    if frames > MAX_FRAMES:
        raise ValueError("%d frames: a sample holds at most %d" % (frames, MAX_FRAMES))
    c_uvo.send_wire("z%d,%d,%d,%s,%d,%dZ" % (preset, frames, rate, note, int(loop_start), int(loop_end)))
    if sys.byteorder == "big":
        samples.byteswap()
    raw = samples.tobytes()
    for at in range(0, len(raw), PAYLOAD_BYTES):
        c_uvo.send_wire_from_sysex(base64.b64encode(raw[at : at + PAYLOAD_BYTES]).decode("ascii"))
    return frames
