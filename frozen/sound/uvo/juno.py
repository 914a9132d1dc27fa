"""A Juno-style polysynth patch (sliders and switches) played on six oscillators.

    from uvo import juno
    p = juno.JunoPatch.from_patch_number(0)
    p.set_synth(1)
    p.init_UVO()
    p.set_param("vcf_freq", 0.7)     # re-sends only the filter

Records are the instrument's 18 bytes: sixteen sliders (0..127), then two
bytes of switches. Slider values are held as fractions 0..1.
"""
import uvo
from uvo.juno_bank import PATCHES as _PATCHES

FIELDS = (
    "lfo_rate", "lfo_delay_time", "dco_lfo", "dco_pwm", "dco_noise", "vcf_freq", "vcf_res",
    "vcf_env", "vcf_lfo", "vcf_kbd", "vca_level", "env_a", "env_d", "env_s", "env_r", "dco_sub",
)
BITS1 = ("stop_16", "stop_8", "stop_4", "pulse", "saw")
BITS2 = ("pwm_manual", "vcf_neg", "vca_gate")

RECORD_LEN = 18

# Chorus code in bits 5..6 of byte 16, and back.
_CHORUS_OF_CODE = {0: 2, 1: 0, 2: 1, 3: 0}
_CODE_OF_CHORUS = {0: 1, 1: 2, 2: 0}

_PATCH_GAIN_MODS = dict.fromkeys(
    (8, 9, 25, 28, 29, 32, 37, 46, 48, 49, 51, 55, 63, 67, 68, 83, 97, 111), 0.2)
_PATCH_GAIN_MODS.update(dict.fromkeys(
    (12, 16, 38, 53, 56, 60, 88, 91, 95, 101, 102, 113, 126, 127), 0.04))

# Oscillator roles within the voice.
ctl_osc, lfo_osc, pwm_osc, saw_osc, sub_osc, nse_osc = range(6)

# The frequency of log-frequency 0, where the oscillators' note coefficient is 0.
_BASE_HZ = getattr(uvo, "ZERO_LOGFREQ_IN_HZ", 440.0)

_EQ_OF_HPF = {0: "7,-3,-3", 1: "0,0,0", 2: "-8,0,0", 3: "-15,8,8"}
_CHORUS_RATE = (0.5, 0.83, 1)
_CHORUS_DEPTH = (0.5, 0.5, 0.08)

post_set_fn = {
    "lfo": ("lfo_rate", "lfo_delay_time"),
    "dco": ("dco_lfo", "dco_pwm", "dco_noise", "dco_sub", "stop_16", "stop_8", "stop_4",
            "pulse", "saw", "pwm_manual", "portamento"),
    "vcf": ("vcf_neg", "vcf_env", "vcf_freq", "vcf_lfo", "vcf_res", "vcf_kbd", "vca_gate"),
    "env": ("env_a", "env_d", "env_s", "env_r", "vca_level", "vca_gate"),
    "cho": ("chorus", "hpf"),
}
_SECTIONS = tuple(post_set_fn)
_PARAMS = frozenset(FIELDS + BITS1 + BITS2 + ("chorus", "hpf", "cheap_filter", "portamento"))


def ffmt(value):
    """A number for a wire text: three decimals at most, never an exponent."""
    v = round(value, 3) + 0.0   # + 0.0 turns -0.0 into 0.0
    if abs(v) >= 1e5:
        return "%d" % round(v)
    return "%.5g" % v


def to_attack_time(value):
    return 6 + 8 * value * 127


def to_decay_time(value):
    return 80 * 2 ** (0.085 * value * 127) - 80


def to_release_time(value):
    return 70 * 2 ** (0.066 * value * 127) - 70


def to_level(value):
    return value


def to_lfo_freq(value):
    return round(0.6 * 2 ** (0.04 * value * 127) - 0.1, 3)


def to_lfo_delay(value):
    return round(18 * 2 ** (0.066 * value * 127) - 13, 3)


def to_resonance(value):
    return round(0.7 * 2 ** (4 * value), 3)


def to_filter_freq(value):
    return round(13 * 2 ** (0.0938 * value * 127), 3)


def to_portamento(value):
    return 0 if value == 0 else round(20 * 2 ** (value * 127 / 30))


def get_juno_patch(patch_number):
    """(name, the 18 record bytes) of a built-in patch, 0..127."""
    if not 0 <= patch_number < len(_PATCHES):
        raise ValueError("no Juno patch %d (0..%d)" % (patch_number, len(_PATCHES) - 1))
    name, record = _PATCHES[patch_number]
    return name, bytes(record)


class JunoPatch:
    """One patch: slider fractions, switch flags, and where to send them."""

    def __init__(self, name=None):
        self.name = name
        self.patch_number = None
        for f in FIELDS:
            setattr(self, f, 0.0)
        for f in BITS1 + BITS2:
            setattr(self, f, False)
        self.chorus = 0
        self.hpf = 0
        self.cheap_filter = False
        self.portamento = 0.0
        self.uvo_synth = None
        self.dirty_params = set()
        self.defer_param_updates = False
        self._gain_mod = 1.0   # the level correction applied when loaded by number

    # -- records ----------------------------------------------------------

    @classmethod
    def from_patch_number(cls, patch_number):
        name, record = get_juno_patch(patch_number)
        p = cls.from_sysex(record, name=name, patch_number=patch_number)
        p._gain_mod = _PATCH_GAIN_MODS.get(patch_number, 1.0)
        p.vca_level *= p._gain_mod
        return p

    @classmethod
    def from_sysex(cls, data, name=None, patch_number=None):
        data = bytes(data)
        if len(data) != RECORD_LEN:
            raise ValueError("a Juno patch record is 18 bytes, got %d" % len(data))
        # A byte above 127 is not a record byte; masked, a slider stays in range.
        b = [x & 127 for x in data]
        p = cls(name)
        p.patch_number = patch_number
        for i, f in enumerate(FIELDS):
            setattr(p, f, b[i] / 127.0)
        for i, f in enumerate(BITS1):
            setattr(p, f, bool(b[16] >> i & 1))
        p.chorus = _CHORUS_OF_CODE[b[16] >> 5 & 3]
        for i, f in enumerate(BITS2):
            setattr(p, f, bool(b[17] >> i & 1))
        p.hpf = 3 - (b[17] >> 3 & 3)
        p.cheap_filter = bool(b[17] & 32)
        return p

    def to_sysex(self):
        if self.chorus not in _CODE_OF_CHORUS:
            raise ValueError("chorus %d has no code in the 18-byte record" % self.chorus)
        out = []
        for f in FIELDS:
            v = getattr(self, f)
            if f == "vca_level":
                v /= self._gain_mod
            out.append(min(127, max(0, round(127 * v))))
        b16 = sum(1 << i for i, f in enumerate(BITS1) if getattr(self, f))
        b17 = sum(1 << i for i, f in enumerate(BITS2) if getattr(self, f))
        out.append(b16 | _CODE_OF_CHORUS[self.chorus] << 5)
        out.append(b17 | (3 - int(self.hpf)) << 3 | (32 if self.cheap_filter else 0))
        return bytes(out)

    # -- sending ----------------------------------------------------------

    def set_synth(self, n):
        self.uvo_synth = n

    def _send(self, **kw):
        if self.uvo_synth is not None:
            kw["synth"] = self.uvo_synth
        uvo.send(**kw)

    def init_UVO(self):
        self._send(osc=lfo_osc, wave=uvo.TRIANGLE, amp="1,,0,1")
        self._send(osc=ctl_osc, wave=uvo.SILENT,
                   filter_type=uvo.FILTER_LPF if self.cheap_filter else uvo.FILTER_LPF24,
                   mod_source=lfo_osc, chained_osc=pwm_osc)
        self._send(osc=pwm_osc, wave=uvo.PULSE, mod_source=lfo_osc, chained_osc=saw_osc)
        self._send(osc=saw_osc, wave=uvo.SAW_UP, mod_source=lfo_osc, chained_osc=sub_osc)
        self._send(osc=sub_osc, wave=uvo.PULSE, mod_source=lfo_osc, chained_osc=nse_osc)
        self._send(osc=nse_osc, wave=uvo.NOISE, mod_source=lfo_osc)
        for section in _SECTIONS:
            self._send_section(section)

    def _send_section(self, section):
        getattr(self, "_send_" + section)()

    def _send_lfo(self):
        self._send(osc=lfo_osc, freq=ffmt(to_lfo_freq(self.lfo_rate)),
                   bp0="%i,1.0,10000,0" % int(to_lfo_delay(self.lfo_delay_time)))

    def base_freq(self):
        base = _BASE_HZ
        if self.stop_16:
            return base / 2
        if self.stop_4:
            return base * 2
        return base

    def _send_dco(self):
        base = self.base_freq()
        mod = ffmt(0.03 * self.dco_lfo)
        porta = to_portamento(self.portamento)

        def freq(hz):
            return {"const": ffmt(hz), "note": 1, "mod0": mod, "bend": 1}
        if self.pwm_manual:
            manual, lfo_amount = self.dco_pwm, 0
        else:
            manual, lfo_amount = 0, self.dco_pwm
        self._send(osc=pwm_osc, amp="%s,,0,0" % int(bool(self.pulse)), freq=freq(base),
                   duty="%s,,,,,%s" % (ffmt(0.5 + 0.5 * manual), ffmt(0.5 * lfo_amount)),
                   portamento=porta)
        self._send(osc=saw_osc, amp="%s,,0,0" % int(bool(self.saw)), freq=freq(base),
                   portamento=porta)
        self._send(osc=sub_osc, amp="%s,,0,0" % ffmt(self.dco_sub), freq=freq(base / 2),
                   portamento=porta)
        self._send(osc=nse_osc, amp="%s,,0,0" % ffmt(self.dco_noise))

    def _send_vcf(self):
        sign = -1 if self.vcf_neg else 1
        kbd = self.vcf_kbd
        cutoff = to_filter_freq(self.vcf_freq) * 2 ** (0.75 * kbd)
        amount = 11 * sign * self.vcf_env
        env1, env2 = (0, amount) if self.vca_gate else (amount, 0)
        self._send(osc=ctl_osc, resonance=ffmt(to_resonance(self.vcf_res)),
                   filter_freq="%s,%s,,%s,%s,%s" % (ffmt(cutoff), ffmt(kbd), ffmt(env1),
                                                    ffmt(env2), ffmt(1.25 * self.vcf_lfo)))

    def _envelope_text(self):
        return "%d,%s,%d,%s,%d,0" % (to_attack_time(self.env_a), ffmt(1),
                                      to_decay_time(self.env_d), ffmt(self.env_s),
                                      to_release_time(self.env_r))

    def _send_env(self):
        amp = "%s,,1,1,0" % ffmt(to_level(self.vca_level))
        if self.vca_gate:
            self._send(osc=ctl_osc, amp=amp, bp0="0,1,0,1,0,0", bp1=self._envelope_text())
        else:
            self._send(osc=ctl_osc, amp=amp, bp0=self._envelope_text())

    def _send_cho(self):
        # Global: the bus's EQ and chorus, not one synth's.
        eq = _EQ_OF_HPF[int(self.hpf)]
        if self.chorus == 0:
            chorus = "0"
        else:
            c = int(self.chorus) - 1
            chorus = "1,,%s,%s" % (ffmt(_CHORUS_RATE[c]), ffmt(_CHORUS_DEPTH[c]))
        uvo.send(eq=eq, chorus=chorus)

    # -- changes ----------------------------------------------------------

    def set_param(self, name, value):
        if name not in _PARAMS:
            raise ValueError("no Juno parameter %r" % (name,))
        if name in ("chorus", "hpf") and value not in (0, 1, 2, 3):
            raise ValueError("%s is 0..3, not %r" % (name, value))
        setattr(self, name, value)
        if self.defer_param_updates:
            self.dirty_params.add(name)
            return
        for section in _SECTIONS:
            if name in post_set_fn[section]:
                self._send_section(section)

    def send_deferred_params(self):
        dirty = self.dirty_params
        self.dirty_params = set()
        self.defer_param_updates = False
        for section in _SECTIONS:
            if dirty.intersection(post_set_fn[section]):
                self._send_section(section)

    def set_patch(self, n):
        self._load(JunoPatch.from_patch_number(n))
        self.init_UVO()

    def set_sysex(self, data):
        self._load(JunoPatch.from_sysex(data))
        self.init_UVO()

    def _load(self, other):
        synth = self.uvo_synth
        self.__dict__.update(other.__dict__)
        self.uvo_synth = synth
        self.dirty_params = set()
        self.defer_param_updates = False

    def set_pitch_bend(self, value):
        uvo.send(pitch_bend=value)
