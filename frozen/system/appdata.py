"""Per-app saved data: one file of plain Python per app in the folder "data"
of the storage root, binding one name, DATA.

Only values whose repr reads back as an equal value can be saved, and files
are read back without running them (`pyvalues`); a broken file gives the
app's defaults.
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


def save(app, obj):
    fs.check_name(app)
    if not saveable(obj):
        print('appdata: %s is not saveable (repr must round-trip)' % _short(obj))
        return False
    p = path(app)
    try:
        fs.mkdir(dir())
        if _read(p)[1]:
            print('appdata: %s did not read; kept as %s' % (p, pyvalues.set_aside(p)))
        pyvalues.write(p, HEADER % app + 'DATA = ' + repr(obj) + '\n')
    except OSError as e:
        print('appdata: cannot write %s (%s)' % (p, e))
        return False
    fs.sync()
    return True


def _read(p):
    """(DATA, None), or (None, what to say) for a file that gives the default,
    or (None, '') for a missing or unreadable one."""
    try:
        with open(p, 'rb') as f:
            raw = f.read()
    except OSError:
        return None, ''
    try:
        names = pyvalues.parse(raw.decode('utf-8-sig'), p)
    except Exception as e:
        return None, 'appdata: %s is broken (%s); using defaults' % (p, e)
    if 'DATA' not in names:
        return None, 'appdata: %s binds no DATA; using defaults' % p
    return names['DATA'], None


def load(app, default=None):
    data, why = _read(path(app))
    if why is None:
        return data
    if why:
        print(why)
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
