"""Secrets (sign-in tokens, pass phrases, saved passwords) in the desktop's
credential store, never in a file.

Where no credential store answers, a secret is kept in memory for this
session only, and the user is told once per secret that it will not be
remembered: in the app in front, which asked for it, or on the console.
"""
import sys

try:
    import c_keyring
except ImportError:
    c_keyring = None

_session = {}     # secrets kept for this session only
_broken = None    # why the store failed, once it has
_told = set()
SESSION_ONLY = '%s is kept for this session only and will not be remembered (%s)'


def _fail(e):
    global _broken
    _broken = str(e) or 'no credential store'


def persistent():
    """True while secrets are remembered across sessions."""
    if c_keyring is None or _broken is not None:
        return False
    if not c_keyring.available():
        _fail('no credential store answered')
        return False
    return True


def get(key):
    """The secret under key, or None."""
    if key in _session:
        return _session[key]
    if c_keyring is None or _broken is not None:
        return None
    try:
        return c_keyring.lookup(key)
    except OSError as e:
        _fail(e)
        return None


def set(key, value):
    """Keeps value under key (an empty one forgets it); True when it is remembered."""
    if not value:
        forget(key)
        return True
    if c_keyring is not None and _broken is None:
        try:
            c_keyring.store(key, value)
            _session.pop(key, None)
            return True
        except OSError as e:
            _fail(e)
    _session[key] = value
    if key not in _told:
        _told.add(key)
        _tell(SESSION_ONLY % (key, _broken or 'no credential store on this build'))
    return False


def _tell(text):
    ui = sys.modules.get('ui')
    front = ui.current() if ui is not None else None
    if front is not None and front is not ui._console_screen():
        ui.alert(text)
    else:
        print('keyring: ' + text)


def forget(key):
    _session.pop(key, None)
    if c_keyring is not None and _broken is None:
        try:
            c_keyring.clear(key)
        except OSError as e:
            _fail(e)
