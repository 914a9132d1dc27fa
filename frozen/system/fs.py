"""The storage folder: where settings, per-app data, user apps and libraries live.

The root is `VORPA_HOME` when it is set; otherwise the folder `vorpacc2` in the
user's data folder (~/.local/share when it exists) or else in ~/Documents.
Every path the system hands out under it uses "/" and the root ends in "/".
"""
import os
import re
import sys

NAME = 'vorpacc2'
_platform = 'windows' if sys.platform == 'win32' else 'linux'
_SURROGATE = re.compile('[\ud800-\udfff]')


def _with_slash(path):
    return path if path.endswith('/') else path + '/'


def root():
    """The storage root, with a trailing "/"."""
    home = os.environ.get('VORPA_HOME')
    if _platform == 'windows':
        if home:
            return _with_slash(home.replace('\\', '/'))
        profile = os.environ.get('USERPROFILE') or '.'
        return profile.replace('\\', '/') + '/Documents/' + NAME + '/'
    if home:
        return _with_slash(home)
    base = os.environ.get('HOME') or '.'
    data = base + '/.local/share'
    base = data if os.path.isdir(data) else base + '/Documents'
    return base + '/' + NAME + '/'


def check_name(name):
    """An app's name as it becomes a file or folder name: one plain name (no
    folder separators, no "..", not empty); anything else is a ValueError."""
    if (not isinstance(name, str) or not name or name in ('.', '..') or '..' in name
            or any(c in name for c in '/\\\0')):
        raise ValueError('bad app name %r' % (name,))
    return name


def shown(name):
    """A file name (str or bytes) as text a node can draw. The operating
    system hands out each byte of a name that is not UTF-8 as a lone
    surrogate, which no text node takes: each becomes U+FFFD. Opening,
    saving and removing go on using the name itself, never this text."""
    if isinstance(name, (bytes, bytearray)):
        name = bytes(name).decode('utf-8', 'surrogateescape')
    if name.isascii():
        return name
    return _SURROGATE.sub('\ufffd', name)


def exists(path):
    try:
        os.stat(path)
        return True
    except OSError:
        return False


def mkdir(path):
    """Creates the folder when it is missing."""
    if not exists(path):
        os.mkdir(path)


def _mkdirs(path):
    # Each folder of the path in turn; a drive part such as "C:" is not created.
    parts = path.rstrip('/').split('/')
    cur = ''
    for i, p in enumerate(parts):
        cur = p if i == 0 else cur + '/' + p
        if not cur or (i == 0 and p.endswith(':')):
            continue
        mkdir(cur)


def sd_path():
    """The folder that stands for the SD card (`VORPA_SD`), or None."""
    sd = os.environ.get('VORPA_SD')
    if sd and os.path.isdir(sd):
        return _with_slash(sd)
    return None


def roots():
    """The storage root, plus the SD card's folder when there is one."""
    out = [root()]
    sd = sd_path()
    if sd:
        out.append(sd)
    return out


def on_path():
    """Puts the storage folder's "lib" and the folder itself at the end of the
    module path, where the launcher finds the user's apps (`vorpa -m NAME`
    looks there too)."""
    r = root()
    for entry in (r + 'lib', r.rstrip('/') or '/'):
        if entry not in sys.path:
            sys.path.append(entry)


def setup():
    """Creates the storage folder and its "lib", makes it the working folder
    and puts both on the module path. Returns the root."""
    r = root()
    _mkdirs(r)
    mkdir(r + 'lib')
    os.chdir(r)
    on_path()
    try:
        import sdcard
    except ImportError:
        sdcard = None
    if sdcard is not None and hasattr(sdcard, 'setup'):
        sdcard.setup()
    return r


def sync():
    """Flushes storage where the platform needs it (nothing here)."""


def mount():
    """Mounts the storage (only the browser build needs it)."""


def ready():
    return True


def take_drops(dest=None):
    """Files dropped into the page (browser build only): none here."""
    return []
