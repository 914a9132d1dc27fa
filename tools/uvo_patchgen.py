"""Writes the synthesizer's built-in patch table (a C++ source) at build time.

    uvo_patchgen.py OUTPUT.cpp

Patches 0..127 come from the subtractive records of juno_records.py, 128..255
from the FM voices of dx7_voices.py, 256 and 257 and the drum kits 258 and
384..390 are written here. Each patch is a run of wire messages addressed to
the oscillators of one voice. Standard library only.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dx7_voices  # noqa: E402
import juno_records  # noqa: E402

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
# Subtractive patches

def ffmt(v):
    return "%.5g" % round(v, 3)


def juno_decode(record):
    assert len(record) == 18
    p = {name: record[i] / 127.0 for i, name in enumerate(juno_records.FIELDS)}
    b16, b17 = record[16], record[17]
    for i, name in enumerate(("stop_16", "stop_8", "stop_4", "pulse", "saw")):
        p[name] = bool(b16 >> i & 1)
    p["chorus"] = {0: 2, 1: 0, 2: 1, 3: 0}[b16 >> 5 & 3]
    for i, name in enumerate(("pwm_manual", "vcf_neg", "vca_gate")):
        p[name] = bool(b17 >> i & 1)
    p["hpf"] = 3 - (b17 >> 3 & 3)
    p["cheap_filter"] = bool(b17 & 32)
    p["portamento"] = 0.0
    return p


GAIN_MODS = {n: 0.2 for n in (8, 9, 25, 28, 29, 32, 37, 46, 48, 49, 51, 55, 63, 67, 68, 83, 97, 111)}
GAIN_MODS.update({n: 0.04 for n in (12, 16, 38, 53, 56, 60, 88, 91, 95, 101, 102, 113, 126, 127)})


def juno_text(number):
    name, record = juno_records.PATCHES[number]
    p = juno_decode(record)
    p["vca_level"] *= GAIN_MODS.get(number, 1.0)
    ctl, lfo, pwm, saw, sub, nse = range(6)
    out = [msg(v=lfo, w=TRIANGLE, a="1,,0,1"),
           msg(v=ctl, w=SILENT, c=pwm, L=lfo, G=FILTER_LPF if p["cheap_filter"] else FILTER_LPF24),
           msg(v=pwm, w=PULSE, c=saw, L=lfo), msg(v=saw, w=SAW_UP, c=sub, L=lfo),
           msg(v=sub, w=PULSE, c=nse, L=lfo), msg(v=nse, w=NOISE, L=lfo)]
    # lfo
    lfo_hz = round(0.6 * 2 ** (0.04 * p["lfo_rate"] * 127) - 0.1, 3)
    delay_ms = round(18 * 2 ** (0.066 * p["lfo_delay_time"] * 127) - 13, 3)
    out.append(msg(v=lfo, f=ffmt(lfo_hz), A="%i,1.0,10000,0" % int(delay_ms)))
    # dco
    base = 440.0
    if p["stop_16"]:
        base /= 2
    elif p["stop_4"]:
        base *= 2
    porta = 0 if p["portamento"] == 0 else round(20 * 2 ** (p["portamento"] * 127 / 30))
    mod = ffmt(0.03 * p["dco_lfo"])

    def freq(hz):
        return "%s,1,,,,%s,1" % (ffmt(hz), mod)
    manual, lfo_amount = (p["dco_pwm"], 0) if p["pwm_manual"] else (0, p["dco_pwm"])
    out.append(msg(v=pwm, a="%s,,0,0" % int(p["pulse"]), f=freq(base),
                   d="%s,,,,,%s" % (ffmt(0.5 + 0.5 * manual), ffmt(0.5 * lfo_amount)), m=porta))
    out.append(msg(v=saw, a="%s,,0,0" % int(p["saw"]), f=freq(base), m=porta))
    out.append(msg(v=sub, a="%s,,0,0" % ffmt(p["dco_sub"]), f=freq(base / 2), m=porta))
    out.append(msg(v=nse, a="%s,,0,0" % ffmt(p["dco_noise"])))
    # vcf
    sign = -1 if p["vcf_neg"] else 1
    kbd = p["vcf_kbd"]
    cutoff = round(13 * 2 ** (0.0938 * p["vcf_freq"] * 127), 3) * 2 ** (0.75 * kbd)
    amount = 11 * sign * p["vcf_env"]
    env1, env2 = (0, amount) if p["vca_gate"] else (amount, 0)
    resonance = round(0.7 * 2 ** (4 * p["vcf_res"]), 3)
    out.append(msg(v=ctl, F="%s,%s,,%s,%s,%s" % (ffmt(cutoff), ffmt(kbd), ffmt(env1), ffmt(env2),
                                                  ffmt(1.25 * p["vcf_lfo"])), R=ffmt(resonance)))
    # env
    attack = 6 + 8 * p["env_a"] * 127
    decay = 80 * 2 ** (0.085 * p["env_d"] * 127) - 80
    release = 70 * 2 ** (0.066 * p["env_r"] * 127) - 70
    env = "%d,%s,%d,%s,%d,0" % (attack, ffmt(1), decay, ffmt(p["env_s"]), release)
    amp = "%s,,1,1,0" % ffmt(p["vca_level"])
    if p["vca_gate"]:
        out.append(msg(v=ctl, a=amp, A="0,1,0,1,0,0", B=env))
    else:
        out.append(msg(v=ctl, a=amp, A=env))
    # cho: the bus's EQ and chorus
    eq = {0: "7,-3,-3", 1: "0,0,0", 2: "-8,0,0", 3: "-15,8,8"}[p["hpf"]]
    chorus = "0" if p["chorus"] == 0 else "1,,%s,%s" % (
        ffmt((0.5, 0.83, 1)[p["chorus"] - 1]), ffmt((0.5, 0.5, 0.08)[p["chorus"] - 1]))
    out.append(msg(x=eq, k=chorus))
    return "".join(out)


# ---------------------------------------------------------------------------
# FM patches

OP_FIELDS = ("rates", "levels", "breakpoint", "depths", "curves", "rate_scaling", "ams", "velocity",
             "level", "fixed", "coarse", "fine", "detune")


def voice_bytes(v):
    """A voice in the 155-byte layout."""
    out = []
    for op in v["ops"]:
        out += op["rates"] + op["levels"] + [op["breakpoint"]] + op["depths"] + op["curves"]
        out += [op["rate_scaling"], op["ams"], op["velocity"], op["level"], op["fixed"],
                op["coarse"], op["fine"], op["detune"]]
    lfo = v["lfo"]
    out += v["pitch_rates"] + v["pitch_levels"]
    out += [v["algorithm"] - 1, v["feedback"], v["osc_sync"], lfo["speed"], lfo["delay"],
            lfo["pitch_depth"], lfo["amp_depth"], lfo["sync"], lfo["wave"],
            v["pitch_sensitivity"], v["transpose"]]
    out += [ord(c) for c in v["name"]]
    assert len(out) == 155, len(out)
    assert all(0 <= b <= 127 for b in out)
    return out


def voice_from_bytes(b):
    ops = []
    for k in range(6):
        o = b[21 * k:21 * k + 21]
        ops.append({"rates": o[0:4], "levels": o[4:8], "ams": o[14], "level": o[16],
                    "fixed": o[17], "coarse": o[18], "fine": o[19], "detune": o[20]})
    g = b[126:]
    return {"ops": ops, "pitch_rates": g[0:4], "pitch_levels": g[4:8], "algo": g[8] + 1,
            "feedback": g[9], "lfo_speed": g[11], "lfo_pitch_depth": g[13], "lfo_amp_depth": g[14],
            "lfo_wave": g[16], "pitch_sensitivity": g[17]}


def dx7level_to_linear(level):
    return 2 ** ((level - 99) / 8)


def pitchval_to_ratio(v):
    s = 1 if v >= 50 else -1
    d = abs(v - 50)
    if d > 36:
        d = d + ((d - 34) ** 2 * 93 / 225 - d + 34)
    return 2 ** (s * d / 32)


def coarse_fine_ratio(coarse, fine, detune=7):
    coarse = coarse % 32
    c = 0.5 if coarse == 0 else coarse
    return c * (1 + (fine + (detune - 7) / 8) / 100)


def coarse_fine_fixed_hz(coarse, fine, detune=7):
    return 10 ** (coarse % 4 + (fine + (detune - 7) / 8) / 100)


def lfo_speed_to_hz(b):
    if b == 0:
        return 0.064
    if b <= 64:
        return b / 6
    if b <= 85:
        return b - 53.33333333333334
    return 31.67 + (b - 85) * 1.33


def lfo_wave(b):
    return (TRIANGLE, SAW_DOWN, SAW_UP, PULSE, SINE, NOISE)[b] if b <= 5 else None


def calc_loglin_eg_breakpoints(rates, levels, dx7_attacks=True, rate_double_interval=6,
                               rate_scale=0.5, rate_offset=0.5):
    f = dx7level_to_linear if dx7_attacks else pitchval_to_ratio
    bps = [(0.0, f(levels[3]))]
    last = levels[3]
    for stage in range(4):
        rate, level = rates[stage], levels[stage]
        if dx7_attacks and level > last:
            t = 0.008 * 2 ** ((65 - rate) / 6)

            def attack(x):
                return -t * math.log((34 + 75 - max(34, x)) / 75)
            seconds = attack(level) - attack(max(last, 34))
        else:
            s = 1 if level > last else -1
            per_second = s * (rate_offset + rate_scale * 2 ** (rate / rate_double_interval))
            change = level - last
            if change == 0 and stage == 3:
                change = s * 60
            seconds = change / per_second
        bps.append((seconds, f(level)))
        last = level
    return bps


def bp_text(bps):
    """Five (seconds, level) pairs as breakpoints: attack and decay times add
    up from the note-on, the last (release) counts from the note-off."""
    pairs, elapsed = [], 0.0
    for i, (seconds, level) in enumerate(bps):
        if i < len(bps) - 1:
            elapsed += seconds
            ms = elapsed
        else:
            ms = seconds
        pairs.append("%d,%s" % (round(ms * 1000), fm_trunc(level)))
    return ",".join(pairs)


def fm_trunc(v):
    """A number at the precision the engine's export writes (three decimals), so
    a patch exported and sent again reads the same."""
    if isinstance(v, float):
        return ("%.3f" % v).rstrip("0").rstrip(".") if round(v, 3) else "0"
    return str(v)


def dx7_text(number):
    v = voice_from_bytes(voice_bytes(dx7_voices.VOICES[number]))
    amp_lfo = dx7level_to_linear(v["lfo_amp_depth"])
    pms = v["pitch_sensitivity"]
    pitch_lfo = 0 if pms == 0 else 0.6 * 1.7 ** (pms - 1) * v["lfo_pitch_depth"] / 1188
    out = []
    for k, op in enumerate(v["ops"]):   # operator 6 on oscillator 2 ... operator 1 on 7
        bps = calc_loglin_eg_breakpoints(op["rates"], op["levels"])
        op_amp = 2 * dx7level_to_linear(op["level"])
        fields = {"v": 2 + k, "A": bp_text(bps), "P": "0.25", "L": 1,
                  "a": "%s,0,0,1,0,%s" % (fm_trunc(op_amp), fm_trunc(amp_lfo) if op["ams"] > 0 else 0)}
        if op["fixed"]:
            fields["f"] = fm_trunc(coarse_fine_fixed_hz(op["coarse"], op["fine"], op["detune"]))
        else:
            fields["I"] = fm_trunc(coarse_fine_ratio(op["coarse"], op["fine"], op["detune"]))
        out.append(msg(**fields))
    wave = lfo_wave(v["lfo_wave"])
    lfo = {"v": 1, "f": fm_trunc(lfo_speed_to_hz(v["lfo_speed"])), "a": 1, "P": "0.25"}
    if wave is not None:
        lfo["w"] = wave
    out.append(msg(**lfo))
    pitch = calc_loglin_eg_breakpoints(v["pitch_rates"], v["pitch_levels"], dx7_attacks=False,
                                       rate_double_interval=20, rate_scale=11, rate_offset=-6)
    out.append(msg(v=0, w=ALGO, o=v["algo"], b=fm_trunc(0.00125 * 2 ** v["feedback"]),
                   O="2,3,4,5,6,7", A=bp_text(pitch), a="1,0,1,0,0,0",
                   f="0,1,0,1,0,%s" % fm_trunc(pitch_lfo), L=1))
    return "".join(out)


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
             '#include "engine.h"', "",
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
