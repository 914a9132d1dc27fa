"""DX7 voices: the 155-byte voice and 128-byte bank-member layouts, bank dumps,
and an eight-oscillator FM patch of the synthesizer made from a voice.

    from uvo import fm
    name = fm.load_syx(open("bank.syx", "rb").read(), voice=3)   # memory patch 1024
    fm.UVOPatch.from_dx7(fm.DX7Patch.from_patch_number(0)).send_to_UVO()

Oscillator 0 runs the algorithm, 1 is the LFO, 2..7 are the operators
(operator 6 on oscillator 2, operator 1 on oscillator 7). Bad sysex or bank
data raises ValueError.
"""
import bisect
import binascii
import math

import uvo

VOICE_LEN = 155
PACKED_LEN = 128
BANK_VOICES = 32
BANK_LEN = BANK_VOICES * PACKED_LEN
_BANK_HEADER = bytes((0xF0, 0x43, 0x00, 0x09, 0x20, 0x00))
_PATCH_FILE = "default-dx7-patches.bin"
_RECORD_LEN = 156

# The operator's 21 bytes of the voice layout, in order.
_OP_FIELDS = ("r1", "r2", "r3", "r4", "l1", "l2", "l3", "l4", "breakpoint", "bp_depth_l",
              "bp_depth_r", "bp_curve_l", "bp_curve_r", "kbdratescaling", "ampmodsens",
              "keyvelsens", "opamp", "osc_mode", "freq_coarse", "freq_fine", "freq_detune")
# (packed byte, bit shift, bit width) of each operator byte; plain bytes are 7 bits.
_OP_PACKING = ((0, 0, 7), (1, 0, 7), (2, 0, 7), (3, 0, 7), (4, 0, 7), (5, 0, 7), (6, 0, 7),
               (7, 0, 7), (8, 0, 7), (9, 0, 7), (10, 0, 7), (11, 0, 2), (11, 2, 2), (12, 0, 3),
               (13, 0, 2), (13, 2, 3), (14, 0, 7), (15, 0, 1), (15, 1, 5), (16, 0, 7),
               (12, 3, 4))
# The voice's bytes 126..154 (pitch envelope, algorithm, LFO, transpose, name) packed from 102.
_GLOBAL_PACKING = tuple((102 + i, 0, 7) for i in range(8)) + (
    (110, 0, 5), (111, 0, 3), (111, 3, 1), (112, 0, 7), (113, 0, 7), (114, 0, 7), (115, 0, 7),
    (116, 0, 1), (116, 1, 3), (116, 4, 3), (117, 0, 7)) + tuple((118 + i, 0, 7) for i in range(10))


def _voice_packing():
    table = []
    for k in range(6):
        table += [(17 * k + b, s, w) for b, s, w in _OP_PACKING]
    return tuple(table) + _GLOBAL_PACKING


_PACKING = _voice_packing()   # one (byte, shift, width) per byte of the voice layout


def _as_bytes(data, what):
    if isinstance(data, (bytes, bytearray)):
        return bytes(data)
    if isinstance(data, (int, float)) or data is None:
        raise ValueError("%s must be bytes, not %s" % (what, type(data).__name__))
    try:
        return bytes(data)
    except (TypeError, ValueError) as e:
        raise ValueError("%s must be bytes: %s" % (what, e)) from None


def unpack_packed_voice(packed):
    """A bank member's 128 bytes as the 155-byte voice layout."""
    packed = _as_bytes(packed, "packed voice")
    if len(packed) != PACKED_LEN:
        raise ValueError("packed voice must be 128 bytes, got %d" % len(packed))
    return bytes(packed[b] >> s & ((1 << w) - 1) for b, s, w in _PACKING)


def pack_packed_voice(vced):
    """The 155-byte voice layout as a bank member's 128 bytes. Each field is
    masked to its bit width, so no byte reaches 128 and ends a dump."""
    vced = _as_bytes(vced, "unpacked voice")
    if len(vced) < VOICE_LEN:
        raise ValueError("unpacked voice must be 155 bytes, got %d" % len(vced))
    out = bytearray(PACKED_LEN)
    for value, (b, s, w) in zip(vced, _PACKING):
        out[b] |= (value & ((1 << w) - 1)) << s
    return bytes(out)


def _checksum(payload):
    return (128 - (sum(payload) & 127)) & 127


def make_bank_syx(voices):
    """A 32-voice bank dump (4104 bytes) of voices, packed (128 bytes) or not."""
    voices = list(voices)
    if len(voices) > BANK_VOICES:
        raise ValueError("a DX7 bank holds at most 32 voices")
    if not voices:
        raise ValueError("a DX7 bank needs at least one voice")
    packed = []
    for v in voices:
        v = _as_bytes(v, "voice")
        if len(v) == PACKED_LEN:
            v = bytes(x & 127 for x in v)
        else:
            v = pack_packed_voice(v)
        packed.append(v)
    packed += [packed[-1]] * (BANK_VOICES - len(packed))
    payload = b"".join(packed)
    return _BANK_HEADER + payload + bytes((_checksum(payload), 0xF7))


def _syx_payload(data):
    """("bank", 4096 bytes) or ("voice", 155 bytes) of a dump, a bare bank or
    voice, or their Base64 text."""
    if isinstance(data, str):
        text = "".join(data.split())
        try:
            data = binascii.a2b_base64(text.encode("ascii"), strict_mode=True)
        except (binascii.Error, UnicodeEncodeError, ValueError):
            raise ValueError("not Base64 DX7 data") from None
    data = _as_bytes(data, "DX7 data")
    if data[:1] == b"\xf0":
        if len(data) < 7 or data[1] != 0x43:
            raise ValueError("not a Yamaha sysex message")
        fmt = data[3]
        payload = data[6:-2]
        expected = _checksum(payload)
        if data[-2] != expected and uvo.show_warnings:
            print("Warning: DX7 sysex checksum mismatch (got %d, expected %d)"
                  % (data[-2], expected))
        if fmt == 9 and len(payload) == BANK_LEN:
            return "bank", payload
        if fmt == 0 and len(payload) == VOICE_LEN:
            return "voice", payload
        raise ValueError("unsupported DX7 sysex (format %d, %d byte payload)"
                         % (fmt, len(payload)))
    if len(data) == BANK_LEN:
        return "bank", data
    if len(data) == PACKED_LEN:
        return "voice", unpack_packed_voice(data)
    if len(data) in (VOICE_LEN, VOICE_LEN + 1):
        return "voice", data[:VOICE_LEN]
    raise ValueError("unrecognized DX7 data (%d bytes)" % len(data))


def _name(raw):
    return bytes(raw).decode("ascii", "replace")


def syx_names(data):
    """The voice names of a dump: one for a voice, 32 for a bank."""
    kind, payload = _syx_payload(data)
    if kind == "voice":
        return [_name(payload[145:155])]
    return [_name(payload[PACKED_LEN * i + 118:PACKED_LEN * i + 128])
            for i in range(BANK_VOICES)]


# ---------------------------------------------------------------------------
# Curves

def dx7level_to_linear(level):
    return 2 ** ((level - 99) / 8)


def linear_to_dx7level(x):
    return 8 * math.log2(max(x, 2 ** (-99 / 8))) + 99


# The DX7's pitch-envelope levels in 1/32 octave: a steady step round the middle,
# steeper towards the ends (level 0 is four octaves down, 99 almost four up).
_PITCH_STEPS = ([-128, -116, -104, -95, -85, -76, -68, -61, -56, -52, -49, -46, -43, -41, -39, -37, -35]
                + list(range(-33, 36))
                + [38, 40, 43, 46, 49, 53, 58, 65, 73, 82, 92, 103, 115, 127])


def pitchval_to_ratio(v):
    return 2 ** (_PITCH_STEPS[min(max(int(v), 0), 99)] / 32)


def ratio_to_pitchval(ratio):
    """The level, fractional between two of the table's, whose ratio this is."""
    d = min(max(32 * math.log2(ratio), _PITCH_STEPS[0]), _PITCH_STEPS[-1])
    i = min(bisect.bisect_right(_PITCH_STEPS, d), 99) - 1
    lo, hi = _PITCH_STEPS[i], _PITCH_STEPS[i + 1]
    return i + (d - lo) / (hi - lo)


def pitch_rate_semitones(rate):
    """How fast the pitch envelope moves at a rate, in semitones a second: the same for
    every level, rising or falling (6.13 at rate 0, doubling every 17.72 rates)."""
    return 6.13 * 2 ** (rate / 17.72)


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


_LFO_WAVES = (uvo.TRIANGLE, uvo.SAW_DOWN, uvo.SAW_UP, uvo.PULSE, uvo.SINE, uvo.NOISE)


def lfo_wave(b):
    """The oscillator wave of an LFO wave byte; None for 6 and 7, which name none."""
    return _LFO_WAVES[b] if 0 <= b < len(_LFO_WAVES) else None


def calc_loglin_eg_breakpoints(rates, levels, rate_double_interval=6,
                               rate_scale=0.5, rate_offset=0.5):
    """Five (seconds, level) breakpoints: the start at the fourth level, then
    each stage's duration and the level it reaches."""
    f = dx7level_to_linear
    bps = [(0.0, f(levels[3]))]
    last = levels[3]
    for stage in range(4):
        rate, level = rates[stage], levels[stage]
        if level > last:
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


def _timed(bps):
    """Breakpoints as (whole ms, level), each stage's own length: the engine adds the attack
    and decay stages up from the note-on and times the last (release) from the note-off.
    The sums are rounded, not the stages, so rounding does not build up."""
    out, elapsed, sent = [], 0.0, 0
    for i, (seconds, level) in enumerate(bps):
        if i < len(bps) - 1:
            elapsed += seconds
            ms = int(round(elapsed * 1000)) - sent
            sent += ms
        else:
            ms = int(round(seconds * 1000))
        out.append((ms, level))
    return out


def eg_to_bp(rates, levels):
    return _timed(calc_loglin_eg_breakpoints(rates, levels))


def eg_to_bp_pitch(rates, levels):
    """The pitch envelope's (ms, ratio) breakpoints: a stage takes the time its rate needs to
    move the pitch from the last level to its own."""
    bps, last = [(0.0, pitchval_to_ratio(levels[3]))], levels[3]
    for rate, level in zip(rates, levels):
        semitones = 12 * abs(math.log2(pitchval_to_ratio(level) / pitchval_to_ratio(last)))
        bps.append((semitones / pitch_rate_semitones(rate), pitchval_to_ratio(level)))
        last = level
    return _timed(bps)


def fm_trunc(v):
    """A float with six decimals at most, trailing zeros and point stripped."""
    if isinstance(v, float):
        t = ("%.6f" % v).rstrip("0").rstrip(".")
        return "0" if t in ("", "-0") else t
    return str(v)


def _bp_text(pairs):
    return ",".join("%d,%s" % (ms, fm_trunc(float(level))) for ms, level in pairs)


def _clamp(v, top):
    return min(max(int(v), 0), top)


# ---------------------------------------------------------------------------
# The voice

class DX7Operator:
    def __init__(self, opnum=1):
        self.opnum = opnum
        self.rates = [99, 99, 99, 99]
        self.levels = [99, 99, 99, 0]
        self.breakpoint = 39
        self.bp_depths = [0, 0]
        self.bp_curves = [0, 0]
        self.kbdratescaling = 0
        self.ampmodsens = 0
        self.keyvelsens = 0
        self.opamp = 0
        self.ratiotuning = True
        self.freq_coarse = 1
        self.freq_fine = 0
        self.freq_detune = 7

    @classmethod
    def from_bytes(cls, b, opnum):
        op = cls(opnum)
        op.rates = list(b[0:4])
        op.levels = list(b[4:8])
        op.breakpoint = b[8]
        op.bp_depths = list(b[9:11])
        op.bp_curves = list(b[11:13])
        op.kbdratescaling, op.ampmodsens, op.keyvelsens, op.opamp = b[13:17]
        op._osc_mode = b[17]
        op.ratiotuning = b[17] == 0
        op.freq_coarse, op.freq_fine, op.freq_detune = b[18:21]
        return op

    def to_bytes(self):
        mode = getattr(self, "_osc_mode", None)
        if mode is None or (mode == 0) != self.ratiotuning:
            mode = 0 if self.ratiotuning else 1
        return bytes(list(self.rates) + list(self.levels) + [self.breakpoint]
                     + list(self.bp_depths) + list(self.bp_curves)
                     + [self.kbdratescaling, self.ampmodsens, self.keyvelsens, self.opamp,
                        mode, self.freq_coarse, self.freq_fine, self.freq_detune])


class DX7Patch:
    def __init__(self):
        self.ops = [DX7Operator(6 - k) for k in range(6)]   # operator 6 first
        self.pitch_rates = [99, 99, 99, 99]
        self.pitch_levels = [50, 50, 50, 50]
        self.algo = 1
        self.feedback = 0
        self.oscsync = 1
        self.lfospeed = 35
        self.lfodelay = 0
        self.lfopitchmoddepth = 0
        self.lfoampmoddepth = 0
        self.lfosync = 1
        self.lfowaveform = 0
        self.pitchmodsens = 3
        self.transpose = 24
        self.name = "INIT VOICE"
        self._raw_name = None

    @classmethod
    def from_bytestream(cls, data):
        """A voice of the 155-byte layout; the bytes are kept as they are."""
        b = _as_bytes(data, "voice")
        if len(b) < VOICE_LEN:
            raise ValueError("unpacked voice must be 155 bytes, got %d" % len(b))
        p = cls()
        p.ops = [DX7Operator.from_bytes(b[21 * k:21 * k + 21], 6 - k) for k in range(6)]
        g = b[126:VOICE_LEN]
        p.pitch_rates = list(g[0:4])
        p.pitch_levels = list(g[4:8])
        p.algo = g[8] + 1
        (p.feedback, p.oscsync, p.lfospeed, p.lfodelay, p.lfopitchmoddepth, p.lfoampmoddepth,
         p.lfosync, p.lfowaveform, p.pitchmodsens, p.transpose) = g[9:19]
        p._raw_name = bytes(g[19:29])
        p.name = _name(p._raw_name)
        return p

    @classmethod
    def from_syx(cls, data, voice=0):
        kind, payload = _syx_payload(data)
        if kind == "bank":
            if not isinstance(voice, int) or not 0 <= voice < BANK_VOICES:
                raise ValueError("bank voice must be 0-31")
            payload = unpack_packed_voice(payload[PACKED_LEN * voice:PACKED_LEN * (voice + 1)])
        return cls.from_bytestream(payload)

    @classmethod
    def from_patch_number(cls, n):
        records = _default_patches()
        count = len(records) // _RECORD_LEN
        if not isinstance(n, int) or not 0 <= n < count:
            raise ValueError("no DX7 patch %s (0..%d)" % (n, count - 1))
        return cls.from_bytestream(records[_RECORD_LEN * n:_RECORD_LEN * n + VOICE_LEN])

    def get_bytestream(self):
        out = b"".join(op.to_bytes() for op in self.ops)
        name = self._raw_name
        if name is None or _name(name) != self.name:
            name = self.name.encode("ascii", "replace")[:10].ljust(10, b" ")
        out += bytes(list(self.pitch_rates) + list(self.pitch_levels) + [
            self.algo - 1, self.feedback, self.oscsync, self.lfospeed, self.lfodelay,
            self.lfopitchmoddepth, self.lfoampmoddepth, self.lfosync, self.lfowaveform,
            self.pitchmodsens, self.transpose]) + name
        return out


_patch_data = None


def _default_patches():
    """The default bank, package data next to this module."""
    global _patch_data
    if _patch_data is None:
        spec = __spec__
        folder = spec.origin.rsplit("/", 1)[0]
        _patch_data = bytes(spec.loader.get_data(folder + "/" + _PATCH_FILE))
    return _patch_data


# ---------------------------------------------------------------------------
# The synthesizer's side

class UVOOscillator:
    def __init__(self):
        self.op_num = 1
        self.amp_levels = [0.0] * 5
        self.amp_times = [0] * 5
        self.op_amp = 0.0
        self.ampmodsens = 0
        self.frequency = 1.0
        self.freq_is_ratio = True

    @classmethod
    def from_dx7_op(cls, op):
        # A byte can hold up to 127; past the voice's ranges the curves break
        # (a level above 99 takes the log of a negative number), so clamp here.
        o = cls()
        o.op_num = op.opnum
        bps = eg_to_bp([_clamp(r, 99) for r in op.rates], [_clamp(v, 99) for v in op.levels])
        o.amp_times = [ms for ms, _ in bps]
        o.amp_levels = [level for _, level in bps]
        o.op_amp = 2 * dx7level_to_linear(_clamp(op.opamp, 99))
        coarse, fine, detune = _clamp(op.freq_coarse, 31), _clamp(op.freq_fine, 99), \
            _clamp(op.freq_detune, 14)
        o.freq_is_ratio = bool(op.ratiotuning)
        if o.freq_is_ratio:
            o.frequency = coarse_fine_ratio(coarse, fine, detune)
        else:
            o.frequency = coarse_fine_fixed_hz(coarse, fine, detune)
        o.ampmodsens = _clamp(op.ampmodsens, 3)
        return o


class UVOPatch:
    def __init__(self):
        self.oscs = []
        self.pitch_levels = [1.0] * 5
        self.pitch_times = [0] * 5
        self.algo = 1
        self.feedback = 0.0
        self.lfo_freq = 0.064
        self.lfo_delay = 0
        self.lfo_pitchmoddepth = 0
        self.lfo_ampmoddepth = 0
        self.lfo_waveform = uvo.TRIANGLE
        self.name = ""
        self.amp_lfo_amp = 0.0
        self.pitch_lfo_amp = 0.0

    @classmethod
    def from_dx7(cls, dx7_patch):
        d = dx7_patch
        p = cls()
        p.oscs = [UVOOscillator.from_dx7_op(op) for op in d.ops]
        bps = eg_to_bp_pitch([_clamp(r, 99) for r in d.pitch_rates],
                             [_clamp(v, 99) for v in d.pitch_levels])
        p.pitch_times = [ms for ms, _ in bps]
        p.pitch_levels = [level for _, level in bps]
        p.algo = _clamp(d.algo, 32) or 1
        p.feedback = 0.00125 * 2 ** _clamp(d.feedback, 7)
        p.lfo_freq = lfo_speed_to_hz(_clamp(d.lfospeed, 99))
        p.lfo_delay = _clamp(d.lfodelay, 99)
        p.lfo_pitchmoddepth = _clamp(d.lfopitchmoddepth, 99)
        p.lfo_ampmoddepth = _clamp(d.lfoampmoddepth, 99)
        p.lfo_waveform = lfo_wave(d.lfowaveform)
        p.amp_lfo_amp = dx7level_to_linear(p.lfo_ampmoddepth)
        pms = _clamp(d.pitchmodsens, 7)
        p.pitch_lfo_amp = 0 if pms == 0 else 0.6 * 1.7 ** (pms - 1) * p.lfo_pitchmoddepth / 1188
        p.name = d.name
        return p

    def messages(self):
        """The keyword sets of the patch's messages, in sending order."""
        out = []
        for k, o in enumerate(self.oscs):
            m = {"osc": 2 + k, "bp0": _bp_text(zip(o.amp_times, o.amp_levels)),
                 "phase": "0.25", "mod_source": 1,
                 "amp": "%s,0,0,1,0,%s" % (fm_trunc(float(o.op_amp)),
                                           fm_trunc(float(self.amp_lfo_amp))
                                           if o.ampmodsens > 0 else 0)}
            m["ratio" if o.freq_is_ratio else "freq"] = fm_trunc(float(o.frequency))
            out.append(m)
        lfo = {"osc": 1, "freq": fm_trunc(float(self.lfo_freq)), "amp": 1, "phase": "0.25"}
        if self.lfo_waveform is not None:   # wave bytes 6 and 7 name no wave: keep the default
            lfo["wave"] = self.lfo_waveform
        out.append(lfo)
        # The algorithm makes envelope 0 a DX7 amplitude curve; as the pitch envelope it moves
        # at a steady rate in pitch, so it is linear in log2 of the frequency (after it).
        out.append({"osc": 0, "wave": uvo.ALGO, "algorithm": self.algo, "eg0_type": uvo.ENVELOPE_LINEAR,
                    "feedback": fm_trunc(float(self.feedback)), "algo_source": "2,3,4,5,6,7",
                    # The engine adds this envelope to log2 of the frequency: a ratio
                    # of 1 must add nothing, not an octave.
                    "bp0": _bp_text(zip(self.pitch_times,
                                        [math.log2(r) for r in self.pitch_levels])),
                    "amp": "1,0,1,0,0,0",
                    "freq": "0,1,0,1,0,%s" % fm_trunc(float(self.pitch_lfo_amp)),
                    "mod_source": 1})
        return out

    def send_to_UVO(self, reset=True):
        texts = [uvo.message(**m) for m in self.messages()]
        if reset:
            uvo.reset()
        for t in texts:
            uvo.send_raw(t)


def load_syx(data, voice=0, patch=1024):
    """Stores a voice of a dump, bank or Base64 text as memory patch `patch`;
    returns its name. Nothing is sent when the data is refused."""
    d = DX7Patch.from_syx(data, voice)
    texts = [uvo.message(**m) for m in UVOPatch.from_dx7(d).messages()]
    uvo.start_store_patch()
    try:
        for t in texts:
            uvo.send_raw(t)
    finally:
        uvo.stop_store_patch(patch)
    return d.name
