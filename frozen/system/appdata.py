"""Per-app saved data: one file of plain Python per app in the folder "data"
of the storage root, binding one name, DATA.

Only values whose repr reads back as an equal value can be saved, and files
are read back without running them (`pyvalues`); a file that does not read
gives the app's defaults and is kept as NAME.broken when the next save
comes (`fs.save`).
"""
import os

import fs
import pyvalues

HEADER = ('# %s - saved by the app. Plain Python: one name, one\n'
          '# value. Edit it or delete it; a broken one is ignored\n'
          '# and the app comes up with its defaults.\n')


def dir():
    return fs.root() + 'data'


def path(app):
    """The data file of an app; ValueError "bad app name" for a name that is not one plain name."""
    return dir() + '/' + fs.check_name(app) + '.py'


def saveable(obj):
    """True when repr(obj), read back, gives an equal value."""
    return pyvalues.round_trips(obj)


def _short(obj):
    r = repr(obj)
    return r if len(r) <= 60 else r[:57] + '...'


NO_DATA = 'binds no DATA'


def _parse(p):
    def parse(raw):
        names = pyvalues.parse_file(raw, p)
        if 'DATA' not in names:
            raise ValueError(NO_DATA)
        return (names['DATA'],)   # a tuple, so that DATA = None is not "no file"
    return parse


def save(app, obj):
    """Writes the app's data, whole or not at all (the folders are made when
    missing); False, once the terminal says why, when it could not. A file
    there that does not read is kept as NAME.broken first."""
    fs.check_name(app)
    if not saveable(obj):
        print('appdata: %s is not saveable (repr must round-trip)' % _short(obj))
        return False
    p = path(app)
    try:
        kept = fs.save(p, HEADER % app + 'DATA = ' + repr(obj) + '\n', _parse(p))
    except OSError as e:
        print('appdata: cannot write %s (%s)' % (p, fs.why(e)))
        return False
    if kept:
        print('appdata: %s did not read; kept as %s' % (p, kept))
    fs.sync()
    return True


def load(app, default=None):
    """The app's saved data; default when there is none, or (once the
    terminal says why) when the file does not read -- the file is kept."""
    p = path(app)
    data, why = fs.load(p, _parse(p))
    if data is not None:
        return data[0]
    if why is not None:
        print('appdata: %s %s; using defaults' % (p, why if why == NO_DATA else 'is broken (%s)' % why))
    return default


def forget(app):
    p = path(app)
    try:
        os.remove(p)
        return True
    except OSError:
        return False


def apps():
    """The names of the apps that have saved data, sorted."""
    try:
        names = os.listdir(dir())
    except OSError:
        return []
    return sorted(n[:-3] for n in names if n.endswith('.py') and not n.startswith('.'))
