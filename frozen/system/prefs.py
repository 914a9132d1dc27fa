"""The settings: one file of plain Python in the storage root, plus the secret
settings, which live in the desktop's credential store (`keyring`).

The file holds three comment lines, an empty line, then one "NAME = value"
line per key in sorted order, the key in upper case. It is read back without
running it (`pyvalues`), and a broken file is reported and ignored, so a user
cannot lock themselves out by editing it; a value of the wrong kind is
reported and its default used instead. The file is read at the first use of
a setting, so `save` never writes defaults over values it has not read.
"""
import builtins

import fs
import keyring
import pyvalues

FILE = 'vorpa_settings.py'

DEFAULTS = {
    'font_small': 'ui12',
    'font_mid': 'ui16',
    'font_big': 'ui28',
    'font_mono': 'mono16',
    'console_bg': None,
    'taskbar_bg': None,
    'volume': 1.0,
    'boot_sound': True,
    'boot_screen': True,
    'wifi_ssid': '',
    'wifi_password': '',
    'bt_enabled': False,
    'tz_offset': 0,
    'brightness': 1.0,
    'world_token': '',
    'world_name': '',
    'audio_out': '',
    'audio_in': None,
    'midi_in': '',
    'midi_out': '',
    'launcher_groups': None,
    'usb_cdc': True,
    'usb_midi': True,
    'usb_audio_out': True,
    'usb_audio_in': True,
    'usb_msc': True,
}

# Kept in the credential store under these names, never in the file.
SECRETS = ('world_token', 'wifi_password')

HEADER = ('# Vorpa 2 settings - plain Python, read at boot by prefs.py.\n'
          '# Edit it by hand or from the settings app; a broken file is\n'
          '# reported and ignored, so you cannot lock yourself out.\n')

def _text_value(v):
    return isinstance(v, str)


def _colour(v):
    return v is None or (type(v) is int and 0 <= v <= 0xFFFF)


def _number(lo, hi):
    return lambda v: type(v) in (int, float) and lo <= v <= hi


def _groups(v):
    every = builtins.all   # this module's all() is the settings'
    return v is None or (isinstance(v, dict) and every(
        isinstance(k, str) and isinstance(names, (list, tuple)) and every(isinstance(n, str) for n in names)
        for k, names in v.items()))


_TEXT = (_text_value, 'a text')
_FLAG = (lambda v: type(v) is bool, 'True or False')

# What each setting may hold, and how the note says it.
KINDS = {
    'font_small': _TEXT, 'font_mid': _TEXT, 'font_big': _TEXT, 'font_mono': _TEXT,
    'console_bg': (_colour, 'None or a colour from 0 to 0xFFFF (surfer.rgb gives one)'),
    'taskbar_bg': (_colour, 'None or a colour from 0 to 0xFFFF (surfer.rgb gives one)'),
    'volume': (_number(0, 2), 'a number from 0.0 to 2.0'),
    'boot_sound': _FLAG, 'boot_screen': _FLAG, 'bt_enabled': _FLAG,
    'wifi_ssid': _TEXT, 'wifi_password': _TEXT, 'world_token': _TEXT, 'world_name': _TEXT,
    'tz_offset': (lambda v: type(v) is int and -720 <= v <= 840, 'a whole number of minutes from -720 to 840'),
    'brightness': (_number(0, 1), 'a number from 0.0 to 1.0'),
    'audio_out': _TEXT, 'midi_in': _TEXT, 'midi_out': _TEXT,
    'audio_in': (lambda v: v is None or isinstance(v, str), 'None or a device name (a text)'),
    'launcher_groups': (_groups, 'None or a dict of folder titles to lists of app names'),
    'usb_cdc': _FLAG, 'usb_midi': _FLAG, 'usb_audio_out': _FLAG, 'usb_audio_in': _FLAG,
    'usb_msc': _FLAG,
}

_values = dict(DEFAULTS)
_stored = {}  # each secret as the credential store holds it
_loaded = False
_tried = False          # the file has been read (or found missing or broken)
_secrets_tried = False  # the credential store has been asked
_salvaged = {}          # what the lines of a broken file that read hold, kept at save


def _ensure(secrets=False):
    # The first use of a setting reads the file; a secret asks the store too.
    if not _tried:
        _read_file()
    if secrets and not _secrets_tried:
        _load_secrets(_from_file)


def get(key, fallback=None):
    """The current value, else the default, else fallback."""
    _ensure(key in SECRETS)
    if key in _values:
        return _values[key]
    return DEFAULTS.get(key, fallback)


def set(key, value):
    """Changes a value in memory; `save()` writes it."""
    _ensure(key in SECRETS)
    _values[key] = value
    _salvaged.pop(key, None)


def all():
    _ensure(True)
    return dict(_values)


def path():
    return fs.root() + FILE


def wifi_supported():
    return False


def loaded():
    return _loaded


_from_file = ()   # the secrets the file still held (an older file)


def _load_secrets(taken):
    global _secrets_tried
    _secrets_tried = True
    for key in SECRETS:
        if key in taken:
            continue  # from an older file: moved to the store at the next save
        value = keyring.get(key)
        if value is not None:
            _values[key] = _stored[key] = value


def load():
    """Reads the settings file and the secrets; False when the file is
    missing or broken (the defaults stay)."""
    ok = _read_file()
    _load_secrets(_from_file)
    return ok


def _checked(names, say=True):
    """The settings' values among a file's names; a value of the wrong kind
    gives the default."""
    got = {}
    for key in DEFAULTS:
        name = key.upper()
        if name not in names:
            continue
        value = names[name]
        ok, what = KINDS.get(key, (None, None))
        if ok is not None and not ok(value):
            if say:
                print('settings: %s must be %s; using the default' % (name, what))
            value = DEFAULTS[key]
        got[key] = value
    return got


def _read_file():
    global _loaded, _tried, _from_file
    _tried = True
    _from_file = ()
    _salvaged.clear()
    p = path()
    try:
        raw = fs.read(p)
    except OSError as e:
        print('settings: %s cannot be read (%s); using defaults, the file is kept' % (p, fs.why(e)))
        return False
    if raw is None:
        return False
    try:
        names = pyvalues.parse_file(raw, p)
    except Exception as e:
        print('settings: %s is broken (%s); using defaults' % (p, e))
        _salvaged.update({k: v for k, v in _checked(_lines(raw), say=False).items()
                          if k not in SECRETS})
        return False
    got = _checked(names)
    _values.update(got)
    _from_file = tuple(got)
    _loaded = True
    return True


def _lines(raw):
    return pyvalues.parse_lines(raw.decode('utf-8-sig', 'replace'))


def _save_secrets():
    for key in SECRETS:
        value = _values.get(key) or ''
        if not isinstance(value, str):
            value = str(value)
        if _stored.get(key, '') == value:
            continue  # unchanged, or empty and never stored
        if keyring.set(key, value):
            _stored[key] = value


def _text():
    """The settings file as `save()` writes it."""
    lines = [HEADER, '\n']
    for key in sorted(DEFAULTS):
        if key not in SECRETS:
            lines.append('%s = %r\n' % (key.upper(), _salvaged.get(key, get(key))))
    return ''.join(lines)


def save():
    """Writes the settings file (whole or not at all; the storage folder is
    made when missing) and the secrets; False once the terminal says why.
    A file there that does not read is kept as .broken first."""
    _ensure(True)
    _save_secrets()
    p = path()
    try:
        kept = fs.save(p, _text(), lambda raw: pyvalues.parse_file(raw, p))
    except OSError as e:
        print('settings: cannot write %s (%s)' % (p, fs.why(e)))
        return False
    if kept:
        print('settings: %s did not read; kept as %s' % (p, kept))
    return True
