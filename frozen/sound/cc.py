"""C programs as files: the example sources, loading with the file name in
errors, and binding oscillator and effect programs while closing the ones
they replace."""
import os

import c_cc
import fs

native = c_cc.native
helpers = c_cc.helpers
compile = c_cc.compile

EXAMPLES_DIR = 'examples'
NOT_UTF8 = '%s: line %d: byte 0x%02X is not UTF-8 text'   # path, line, the byte

# A ring modulator with a slow sine, after crushing each sample to 7 bits.
EFFECT = """\
// Bus effect: crush to 7 bits, then ring-modulate with a 27 Hz sine.
int process(int *buf, int frames, int chans) {
  static int phase;
  for (int c = 0; c < chans; c++) {
    int ph = phase;
    int *s = buf + c * frames;
    for (int i = 0; i < frames; i++) {
      int x = (s[i] >> 17) << 17;
      s[i] = fxmul(x, 20000 + isin(ph) / 3, 15);
      ph += 40;
    }
  }
  phase += frames * 40;
  return 0;
}
"""

# A moving interference pattern tinted by p[4] (RGB565).
SHADER = """\
// Shader: px is an RGB565 image of w x h, stride bytes per row; t in ms;
// p[0..3] are knobs 0..1000 and p[4] the tint.
int shade(short *px, int w, int h, int stride, int t, int *p) {
  int zoom = 150 + 2 * p[0];
  int warp = 40 * p[1];
  int tint = p[4];
  int r = (tint >> 11) & 31;
  int g = (tint >> 5) & 63;
  int b = tint & 31;
  for (int y = 0; y < h; y++) {
    short *row = (short *)((char *)px + y * stride);
    int wy = isin(y * zoom + 9 * t);
    for (int x = 0; x < w; x++) {
      int v = isin(x * zoom + 13 * t + fxmul(wy, warp, 15)) + isin((x + y) * zoom / 2 - 7 * t) + wy;
      int k = (isin(v / 3 + 5 * t) + 32768) >> 8;
      row[x] = (((r * k) >> 8) << 11) | (((g * k) >> 8) << 5) | ((b * k) >> 8);
    }
  }
  return 0;
}
"""

# Two phase-distortion sines, the second a little sharp, with a slow wobble.
OSC = """\
// Oscillator: two phase-distortion sines, the second 13 cents sharp.
int render(int *buf, int frames, int *p) {
  int a = p[P_PHASE];
  int step = p[P_STEP];
  int b = p[P_STATE];
  int lfo = p[P_STATE + 1];
  int amp = p[P_AMP0];
  int inc = p[P_AMP_INC];
  int step2 = step + step / 128;
  if (p[P_NOTE_ON]) b = a;
  for (int i = 0; i < frames; i++) {
    int depth = (amp >> 9) + 3000 + (isin(lfo >> 16) >> 4);
    int pa = (a >> 16) + fxmul(isin(a >> 16), depth, 15);
    int pb = (b >> 16) + fxmul(isin(b >> 16), depth, 15);
    buf[i] = fxmul(isin(pa) + isin(pb), amp, 16);
    a += step;
    b += step2;
    lfo += 500000;
    amp += inc;
  }
  p[P_STATE] = b;
  p[P_STATE + 1] = lfo;
  return 0;
}
"""

# A voice singing a, e, i, o, u: two formant bursts fired every cycle.
VOWELS = """\
// Oscillator: a choir voice singing the vowels a, e, i, o, u in turn.
// Each cycle of the note fires two decaying sine bursts at the vowel's
// first and second formants; edit the table, save, and press r.
int f1(int v) {
  if (v == 1) return 530;
  if (v == 2) return 270;
  if (v == 3) return 570;
  if (v == 4) return 300;
  return 730;
}

int f2(int v) {
  if (v == 1) return 1840;
  if (v == 2) return 2290;
  if (v == 3) return 840;
  if (v == 4) return 870;
  return 1090;
}

int render(int *buf, int frames, int *p) {
  int phase = p[P_STATE];
  int vib = p[P_STATE + 1];
  int vowel = p[P_STATE + 2];
  int step = p[P_STEP];
  int amp = p[P_AMP0];
  int inc = p[P_AMP_INC];
  int hz = p[P_FREQ] >> 16;
  if (hz < 1) hz = 1;
  if (p[P_NOTE_ON]) {
    phase = 0;
    int note = p[P_NOTE] >> 8;
    if (note < 0) note = 0;
    vowel = ((note * 3) % 5) << 16;
  }
  int v = vowel >> 16;
  int frac = vowel & 65535;
  int a = f1(v) + fxmul(f1(v + 1) - f1(v), frac, 16);
  int b = f2(v) + fxmul(f2(v + 1) - f2(v), frac, 16);
  // Formants as ratios to the note in 8.8, never below 1.
  int r1 = (a << 8) / hz;
  int r2 = (b << 8) / hz;
  if (r1 < 256) r1 = 256;
  if (r2 < 256) r2 = 256;
  int depth = p[P_T] >> 7;
  if (depth > 180) depth = 180;
  for (int i = 0; i < frames; i++) {
    int bend = fxmul(isin(vib >> 16), depth, 15);
    phase += step + fxmul(step, bend, 15);
    vib += 535000;
    int pos = (phase >> 16) & 65535;
    int env = (65535 - pos) >> 4;
    env = (env * env) >> 9;
    int s1 = isin(fxmul(pos, r1, 8));
    int s2 = isin(fxmul(pos, r2, 8)) / 2;
    int x = fxmul(s1 + s2, env, 15);
    buf[i] = fxmul(x, amp, 15);
    amp += inc;
  }
  vowel += (frames * 5) / 2;
  if (vowel >= 5 << 16) vowel -= 5 << 16;
  p[P_STATE] = phase;
  p[P_STATE + 1] = vib;
  p[P_STATE + 2] = vowel;
  return 0;
}
"""

EXAMPLES = (('osc.c', VOWELS), ('shader.c', SHADER), ('effect.c', EFFECT))

_effect = None   # the program bound as the bus effect
_oscs = {}       # slot -> the program bound to it
SLOTS = c_cc.SLOTS


def ensure(path, text):
    """Writes text to path unless something is there; True when it wrote."""
    if os.path.lexists(path):
        return False
    fs.write(path, text)
    fs.sync()
    return True


def examples_dir():
    """The examples folder of the storage root, wherever the process runs."""
    return fs.root() + EXAMPLES_DIR


def examples():
    """The examples folder, made with its files the first time; None on any failure."""
    where = examples_dir()
    try:
        if not os.path.isdir(where):
            # Filled beside it and renamed into place: a start killed half way
            # leaves no folder, so the next start writes it whole.
            # A folder of this start's own (mkdir never goes through a link).
            tmp = '%s.%d-%s.vtmp' % (where, os.getpid(), os.urandom(4).hex())
            fs.makedirs(os.path.dirname(where))
            os.mkdir(tmp)
            try:
                for name, text in EXAMPLES:
                    fs.write(os.path.join(tmp, name), text)
                os.rename(tmp, where)
            except OSError:
                for name, _ in EXAMPLES:
                    try:
                        os.remove(os.path.join(tmp, name))
                    except OSError:
                        pass
                os.rmdir(tmp)
                if not os.path.isdir(where):   # not made by another start meanwhile
                    raise
            fs.sync()
        return where
    except Exception:
        return None


def example(name):
    """The path of the named example, written when it is missing."""
    where = examples_dir()
    if not os.path.isdir(where):
        os.makedirs(where)
    path = os.path.join(where, name)
    ensure(path, dict(EXAMPLES)[name])
    return path


def stamp(path):
    """(size, modification time) of the file, or None."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_size, st.st_mtime)


def _line_of(raw, at):
    """The 1-based line of byte offset at: LF, CR LF and a CR alone each end a line."""
    head = raw[:at]
    return head.count(b'\n') + head.count(b'\r') - head.count(b'\r\n') + 1


def load(path):
    """The file compiled; compile errors, and bytes that are not UTF-8, name
    the file (and the line)."""
    with open(path, 'rb') as f:
        raw = f.read()
    try:
        text = raw.decode('utf-8')
    except UnicodeDecodeError as e:
        raise ValueError(NOT_UTF8 % (path, _line_of(raw, e.start), raw[e.start])) from None
    try:
        return c_cc.compile(text)
    except ValueError as e:
        raise ValueError('%s: %s' % (shown(path), e)) from None


def shown(path):
    """A path as errors name it: relative to the storage root when under it."""
    root = fs.root()
    return path[len(root):] if path.startswith(root) else path


def effect(path='effect.c', bus=0, name='process'):
    """Binds the file's function as the bus effect, then closes the one it replaced."""
    global _effect
    ensure(path, EFFECT)
    program = load(path)
    c_cc.effect(program, name, bus)
    old, _effect = _effect, program
    if old is not None and old is not program:
        old.close()
    return program


def effect_off():
    global _effect
    c_cc.effect(None)
    if _effect is not None:
        _effect.close()
        _effect = None


def effect_stats():
    return c_cc.effect_stats()


def osc(path='osc.c', slot=0, name='render'):
    """Binds the file's function to an oscillator slot, then closes the one it replaced."""
    ensure(path, OSC)
    program = load(path)
    c_cc.osc(program, name, slot)
    old = _oscs.get(slot)
    _oscs[slot] = program
    if old is not None and old is not program:
        old.close()
    return program


def osc_off(slot=0):
    c_cc.osc(None, None, slot)
    old = _oscs.pop(slot, None)
    if old is not None:
        old.close()


def osc_stats(slot=0):
    return c_cc.osc_stats(slot)


def bound(slot=0):
    """The program osc() bound to the slot, or None."""
    return _oscs.get(slot)


def patch(slot=0, **settings):
    """A one-oscillator patch whose custom wave is the program in the slot
    (the preset picks the slot); the settings go on top."""
    import synth
    import uvo
    fields = {'osc': 0, 'wave': uvo.CUSTOM, 'preset': slot, 'bp0': '5,1,300,0.7,400,0'}
    fields.update(settings)
    return synth.patch(fields)


def voice(polyphony=4, slot=0, tag=None, **settings):
    """A synth whose voices play the program in the slot."""
    import synth
    return synth.Synth(polyphony, tag=tag, patch_string=patch(slot, **settings))
