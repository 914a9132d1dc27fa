"""The settings: one file of plain Python in the storage root, plus the secret
settings, which live in the desktop's credential store (`keyring`).

The file holds three comment lines, an empty line, then one "NAME = value"
line per key in sorted order, the key in upper case. It is read back without
running it (`pyvalues`), and a broken file is reported and ignored, so a user
cannot lock themselves out by editing it.
"""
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

_values = dict(DEFAULTS)
_stored = {}  # each secret as the credential store holds it
_loaded = False


def get(key, fallback=None):
    """The current value, else the default, else fallback."""
    if key in _values:
        return _values[key]
    return DEFAULTS.get(key, fallback)


def set(key, value):
    """Changes a value in memory; `save()` writes it."""
    _values[key] = value


def all():
    return dict(_values)


def path():
    return fs.root() + FILE


def wifi_supported():
    return False


def loaded():
    return _loaded


def _load_secrets(taken):
    for key in SECRETS:
        if key in taken:
            continue  # from an older file: moved to the store at the next save
        value = keyring.get(key)
        if value is not None:
            _values[key] = _stored[key] = value


def load():
    """Reads the settings file and the secrets; False when the file is
    missing or broken (the defaults stay)."""
    global _loaded
    p = path()
    try:
        names = pyvalues.read(p)
    except FileNotFoundError:
        _load_secrets(())
        return False
    except Exception as e:
        print('settings: %s is broken (%s); using defaults' % (p, e))
        _load_secrets(())
        return False
    taken = []
    for key in DEFAULTS:
        name = key.upper()
        if name in names:
            _values[key] = names[name]
            taken.append(key)
    _load_secrets(taken)
    _loaded = True
    return True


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
            lines.append('%s = %r\n' % (key.upper(), get(key)))
    return ''.join(lines)


def save():
    """Writes the settings file (whole or not at all) and the secrets."""
    _save_secrets()
    p = path()
    try:
        pyvalues.write(p, _text())
    except OSError as e:
        print('settings: cannot write %s (%s)' % (p, e))
        return False
    return True
