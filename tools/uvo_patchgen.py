"""Writes the synthesizer's built-in patch table (a C++ source) at build time.

    uvo_patchgen.py OUTPUT.cpp

Patches 0..127 come from the subtractive records of juno_records.py, 128..255
from the FM voices of dx7_voices.py (both converted by the frozen uvo.juno
and uvo.fm modules, the engine not loaded), 256 and 257 and the drum kits 258 and
384..390 are written here. Each patch is a run of wire messages addressed to
the oscillators of one voice. Standard library only.
"""

import atexit
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dx7_voices  # noqa: E402
import uvo_bankgen  # noqa: E402

NUM_PATCHES = 391
MAX_MESSAGE_LEN = 65535
SINE, PULSE, SAW_DOWN, SAW_UP, TRIANGLE, NOISE, PCM, ALGO, INTERP_PARTIALS, SILENT = (
    0, 1, 2, 3, 4, 5, 7, 8, 11, 20)
FILTER_LPF, FILTER_LPF24 = 1, 4

# The serializer's field order, so a patch reads as the engine writes it back.
ORDER = ("v w p n l K a f F d Q b P po pF pS s j N I R m c L o G GC GF GH GD GM O A B T X "
         "i if iV id it im iM ip iv in S y V x M k h").split()


def msg(**fields):
    """One wire message; keywords are the letters (G4 as G="4", iv as iv=...)."""
    unknown = set(fields) - set(ORDER)
    assert not unknown, unknown
    return "".join(k + str(fields[k]) for k in ORDER if k in fields) + "Z"


# ---------------------------------------------------------------------------
# Subtractive and FM patches: the frozen uvo.juno and uvo.fm modules convert
# them, as they do at run time; their texts are caught by uvo.override_send.

def _frozen_modules():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    sys.path.insert(0, os.path.join(root, "frozen", "sound"))
    import uvo
    data = tempfile.mkdtemp(prefix="uvo_patchgen_")
    atexit.register(shutil.rmtree, data, True)
    uvo_bankgen.write(data)
    uvo.__path__.append(os.path.join(data, "uvo"))   # the bank the build generates
    from uvo import fm, juno
    return uvo, juno, fm


uvo, juno, fm = _frozen_modules()


def _three_decimals(match):
    t = ("%.3f" % float(match.group())).rstrip("0").rstrip(".")
    return "0" if t in ("", "-0") else t


def _captured(fn):
    """The texts fn sends, with numbers at the precision the engine's export
    writes (three decimals), so a built-in patch exported and sent again reads
    the same. What is cut is inaudible (levels below -60 dB)."""
    texts = []
    saved, uvo.override_send = uvo.override_send, texts.append
    try:
        fn()
    finally:
        uvo.override_send = saved
    return re.sub(r"-?[0-9]+\.[0-9]{4,}", _three_decimals, "".join(texts))


def juno_text(number):
    return _captured(juno.JunoPatch.from_patch_number(number).init_UVO)


def dx7_text(number):
    voice = fm.DX7Patch.from_bytestream(uvo_bankgen.voice_bytes(dx7_voices.VOICES[number]))
    return _captured(lambda: fm.UVOPatch.from_dx7(voice).send_to_UVO(reset=False))


fm_trunc = fm.fm_trunc


# ---------------------------------------------------------------------------
# Hand-written patches

PIANO = msg(v=0, w=INTERP_PARTIALS, p=0, a="1,,1,1", A="5,1,4000,0.3,300,0") + msg(k="0")

# A small subtractive patch whose controls answer the usual controller numbers.
CC_PATCH = "".join([
    msg(v=1, w=TRIANGLE, f="5", a="1,,0,1"),
    msg(v=0, w=SAW_UP, a="1,,1,1", F="2000,,,3,,0", R="1.5", c=2, L=1, G=FILTER_LPF24,
        A="10,1,300,0.6,400,0"),
    msg(v=2, w=PULSE, a="0.5,,1,1", f="220,1", c=3),
    msg(v=3, w=SINE, a="0.3,,1,1", f="110,1"),
] + ["ic%d,%s,%sZZ" % mapping for mapping in (
    (7, "0,0,1,0", "i%iiV%v"),
    (74, "1,20,8000,0", "i%iv0F%v"),
    (71, "0,0.5,16,0", "i%iv0R%v"),
    (76, "1,0.1,20,0", "i%iv1f%v"),
    (77, "0,0,4,0", "i%iv0F,,,,,%v"),
    (73, "1,1,2000,0", "i%iv0A%v,1"),
    (75, "1,1,4000,0", "i%iv0A,,%v"),
    (79, "0,0,1,0", "i%iv0A,,,%v"),
    (72, "1,1,4000,0", "i%iv0A,,,,%v,0"),
    (93, "0,0,1,0", "i%ik%v"),
    (91, "0,0,1,0", "i%ih%v"),
    (94, "0,0,1,0", "i%iM%v"),
)])

# General MIDI percussion keys 35..81: kick, stick, snare, clap, snare, toms, hats, cymbals ...
ROM_KIT_KEYS = [k for k in range(35, 78) if k not in (58, 71, 72, 73, 74)]           # 38 keys
BLOB_KIT_KEYS = [k for k in range(35, 82) if k not in (58, 71, 72, 73, 74)]          # 42 keys


def kit_text(keys, first_preset, presets):
    out = [msg(**{"if": 3, "iv": 1, "in": len(keys)})]
    for osc, key in enumerate(keys):
        preset = first_preset + (osc % presets if presets else osc)
        # Repeated ROM samples play a little higher each time round (toms, congas).
        note = 60 + 5 * (osc // presets) if presets else 60
        top = (4.02, 3.5, 3, 2.5)[key % 4]
        out.append(msg(v=osc, w=PCM, p=preset))
        out.append("io%d,0,0,%s,0,v%dn%dl%%vi%%iZZ" % (key, fm_trunc(top), osc, note))
    # A key the kit has no sound for plays nothing. Without a mapping of its own it
    # would take the default template, which sends the note to the whole voice:
    # every sample of the kit at once.
    out += ["io%d,0,0,1,0,i%%iZZ" % key for key in range(128) if key not in keys]
    return "".join(out)


ROM_PRESETS = 24


def patch_table():
    texts = [None] * NUM_PATCHES
    oscs = [0] * NUM_PATCHES
    for n in range(128):
        texts[n], oscs[n] = juno_text(n), 6
    for n in range(128):
        texts[128 + n], oscs[128 + n] = dx7_text(n), 8
    texts[256], oscs[256] = PIANO, 25
    texts[257], oscs[257] = CC_PATCH, 4
    texts[258], oscs[258] = kit_text(ROM_KIT_KEYS, 0, ROM_PRESETS), 38
    texts[384], oscs[384] = texts[258], 38
    for k in range(6):
        texts[385 + k] = kit_text(BLOB_KIT_KEYS, 256 + 42 * k, 0)
        oscs[385 + k] = 42
    return texts, oscs


def check(texts, oscs):
    defined = [n for n in range(NUM_PATCHES) if texts[n] is not None]
    expect = list(range(259)) + list(range(384, 391))
    problems = []
    if defined != expect or len(defined) != 266:
        problems.append("%d patches defined, not the 266 of 0..258 and 384..390" % len(defined))
    counts = {range(0, 128): 6, range(128, 256): 8, range(256, 257): 25, range(257, 258): 4,
              range(258, 259): 38, range(384, 385): 38, range(385, 391): 42}
    for numbers, count in counts.items():
        for n in numbers:
            if oscs[n] != count:
                problems.append("patch %d has %d oscillators, not %d" % (n, oscs[n], count))
    for n in defined:
        if len(texts[n]) > MAX_MESSAGE_LEN:
            problems.append("patch %d is %d characters long" % (n, len(texts[n])))
        if not texts[n].isascii():
            problems.append("patch %d is not ASCII" % n)
    if not texts[0].startswith("v1w4a1,,0,1Zv0w20c2L1G4Zv2w1c3L1Zv3w3c4L1Zv4w1c5L1Zv5w5L1Z"):
        problems.append("patch 0 does not begin with its oscillator roles: " + texts[0][:60])
    if not texts[0].endswith("x0,0,0k1,,0.5,0.5Z"):
        problems.append("patch 0 does not end with its EQ and chorus: " + texts[0][-30:])
    return problems


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_seeds(folder, texts):
    """One fuzzer input per patch: its text, then a load of it and a note, as lines."""
    os.makedirs(folder, exist_ok=True)
    for n, t in enumerate(texts):
        if t is not None:
            with open(os.path.join(folder, "patch_%d" % n), "w") as f:
                f.write("%s\ni4iv3K%dZi4n60l1\ni4n60l0\n" % (t, n))


def main(argv):
    if len(argv) == 3 and argv[1] == "--seeds":
        texts, _ = patch_table()
        write_seeds(argv[2], texts)
        return
    if len(argv) != 2:
        sys.exit("usage: uvo_patchgen.py OUTPUT.cpp | --seeds FOLDER")
    texts, oscs = patch_table()
    problems = check(texts, oscs)
    if problems:
        sys.exit("uvo_patchgen: " + "\n".join(problems))
    lines = ["// Generated by tools/uvo_patchgen.py: the built-in patches. Do not edit.",
             '#include "synths.h"', "",
             "const char* const builtin_patch_texts[NUM_BUILTIN_PATCHES] = {"]
    for n, t in enumerate(texts):
        lines.append("    /* %d */ %s," % (n, c_string(t) if t is not None else "nullptr"))
    lines += ["};", "", "const uint16_t builtin_patch_oscs[NUM_BUILTIN_PATCHES] = {"]
    for i in range(0, NUM_PATCHES, 16):
        lines.append("    " + ", ".join(str(c) for c in oscs[i:i + 16]) + ",")
    lines += ["};", ""]
    tmp = argv[1] + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines))
    os.replace(tmp, argv[1])


if __name__ == "__main__":
    main(sys.argv)
