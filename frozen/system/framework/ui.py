"""The app framework: the registry of running apps (screens), launching,
presenting and quitting, per-screen timers, tweens and frame hooks and the
two hot keys. What apps read of the modules below it is re-exported here:
the screen metrics, fonts and root of `uibase`, the shared chrome of
`uichrome` (launcher, alerts, file picker, focus ring, game-pad cursor); the
task bar is the `taskbar` module's, loaded on first use.

Every app runs under an *owner tag*, its screen's name: every hook, timer and
frame hook runs with the synth layer's owner set to it, so whatever the app
allocated in the synthesizer is released by name when it quits or fails. A
launch runs under the launching tag until its first screen exists, which then
takes over what was allocated under it.

Only the screen in front runs: its timers count the time it spends in front,
so time spent in the background does not count. Entry 0 of the launch order
is the console screen, which the quit key never closes.
"""
import errno
import os
import _signal as signal   # the C module: the one of the same name loads enum at start-up
import sys

import fs
import surfer
import prefs

# The screen, fonts, key codes, root and overlay are the base module's; they
# are read here by name as before. The fonts and the overlay change as the
# system runs, so they are looked up there each time (see __getattr__).
from uibase import (  # noqa: F401
    W, H, DPI, SCALE, px, W_PT, H_PT, WIDE, TALL, BAR_H, APP_H, HOST_FPS,
    DPAD_DELAY, DPAD_RATE, TAP_SLOP2,
    KEY_TEXT, KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN, KEY_PGUP, KEY_PGDN, KEY_HOME, KEY_END,
    KEY_BACKSPACE, KEY_DELETE, KEY_ENTER, KEY_ESC,
    fonts_from_settings, check_fonts, chrome_font, root, set_overlay)
import uibase as _base
import uichrome as _chrome
from uichrome import (  # noqa: F401
    FOLDERS, Button, Fields, PadCursor, alert, alert_open, chrome_grabbing, close_launcher,
    dismiss_alert, dismiss_pick, launcher_app_names, launcher_groups, launcher_open,
    open_launcher, pick, pick_open, pick_path, toggle_launcher, warm_launcher)

_LIVE_NAMES = frozenset(_base.FONT_NAMES + ('overlay', 'overlay_tick'))


def __getattr__(name):
    if name in _LIVE_NAMES:
        return getattr(_base, name)
    raise AttributeError("module 'ui' has no attribute %r" % (name,))


QUIT_KEY = '\x11'    # Ctrl-Q
SWITCH_KEY = '\x1e'  # Ctrl-Tab / Alt-Tab
MAX_APPS = 12
LAUNCHING = '\x00launching'

# The system's own modules, never listed as apps.
_NOT_MODULES = {
    'vorpa', 'ui', 'fs', 'prefs', 'task', 'net', 'clock', 'keyring', 'pyvalues', 'appdata',
    'micropython', 'build_info', 'console', 'prompt', 'termkeys', 'uichrome', 'main', 'assets',
    'synth', 'uvo', 'midi', 'audiodev', 'taskbar', 'appicon', 'appshot', 'vpad', 'uibase', 'absent',
    'pysh', 'vt', 'cc', 'art', 'anim', 'worldnet', 'update', 'uvoworld', 'assistant', 'artsearch', 'boot', 'conftest',
    'edit', 'vorpa_pye', 'pye_syntax', 'patches',
}
_NOT_SUFFIXES = ('_assets', '_sounds', '_patches', '_font', '_models')


class TooManyApps(RuntimeError):
    pass


# ---------------------------------------------------------------------------
# Registry and launch state
# ---------------------------------------------------------------------------

running = {}      # name -> screen
_order = []       # screens in launch order; the console screen is entry 0
_recent = []      # screens most recently in front first
_current = None
_launching = False
_folder_name = None   # the folder app being imported: its first screen takes this name
_failed = None        # (exception, name) of the last failed launch
_folders = []         # folders of launched folder apps
_crash = None
_crash_n = 0
_last_tick = None
settings_page_asked = None   # a page the settings app should show (None: none)


def _print_tb(e):
    print(_tb_text(e), end='')


def _tb_text(e):
    try:
        from traceback import format_exception   # at the first crash: it costs the start-up
    except ImportError:  # pragma: no cover - MicroPython
        return '%r\n' % (e,)
    return ''.join(format_exception(type(e), e, e.__traceback__))


def _synth():
    """The synth layer when it is loaded (it is never imported from here)."""
    return sys.modules.get('synth')


def _owner(tag):
    """Makes tag the synth owner; returns what restores the previous one."""
    s = _synth()
    if s is None or not hasattr(s, 'owner'):
        return None
    return (s, s.owner(tag))


def _restore(token):
    if token is not None:
        token[0].owner(token[1])


def _release(tag):
    s = _synth()
    if s is None or not hasattr(s, 'release_app'):
        return
    try:
        s.release_app(tag)
    except Exception as e:
        _print_tb(e)


_tb_mod = None


def _taskbar():
    """The task bar module, or None when this build has none."""
    global _tb_mod
    if _tb_mod is None:
        try:
            import taskbar
            taskbar.attach(apps=apps, current=current, start=start, app_folder=app_folder,
                           ask_settings_page=ask_settings_page)
            _tb_mod = taskbar
        except ImportError:
            _tb_mod = False
        except Exception as e:
            print('taskbar: %s' % (e,))
            _tb_mod = False
    return _tb_mod or None


def _bar_call(name, *args):
    tb = _taskbar()
    fn = getattr(tb, name, None) if tb else None
    if fn is not None:
        try:
            fn(*args)
        except Exception as e:
            print('taskbar: %s' % (e,))


def ask_settings_page(page):
    """The settings app shows `page` at its next frame."""
    global settings_page_asked
    settings_page_asked = page


def take_settings_page():
    """The page asked for since the last call (None: none)."""
    global settings_page_asked
    page, settings_page_asked = settings_page_asked, None
    return page


def _console_screen():
    return _order[0] if _order and _order[0].app == 'repl' else None


def current():
    return _current


def apps():
    return list(_order)


def full():
    return len(_order) - 1 >= MAX_APPS


def note_crash(app, tb='', name=None):
    """Records a crash: app, name (the app when none), traceback, count."""
    global _crash, _crash_n
    _crash_n += 1
    _crash = {'app': app, 'name': app if name is None else name, 'tb': (tb or '')[:2000],
              'n': _crash_n}


def last_crash():
    return _crash


def clear_crash():
    global _crash, _crash_n
    _crash = None
    _crash_n = 0


def failed_launch(e):
    """The name of the app whose launch raised e, else None."""
    if _failed is not None and _failed[0] is e:
        return _failed[1]
    return None


# ---------------------------------------------------------------------------
# Timers
# ---------------------------------------------------------------------------


class Timer:
    def __init__(self, ms, fn, args, period):
        self.fn = fn
        self.args = args
        self.left = int(ms)
        self.period = int(period)
        self.active = True

    def cancel(self):
        self.active = False


def _run_timers(screen, dt):
    due = []
    keep = []
    for t in screen.timers:
        if not t.active:
            continue
        t.left -= dt
        if t.left > 0:
            keep.append(t)
            continue
        if t.period:
            t.left += t.period
            if t.left <= 0:
                t.left = t.period   # no burst of catch-up calls
            keep.append(t)
        else:
            t.active = False
        due.append(t)
    screen.timers[:] = keep  # timers made by the calls below join after these
    for t in due:
        if not screen.running:
            break
        if t.fn is None or (t.period and not t.active):
            continue
        if t.fn(*t.args) is False and t.period:
            t.cancel()


def _ease(name):
    if name == 'linear':
        return lambda t: t
    if name == 'in':
        return lambda t: t * t
    if name == 'out':
        return lambda t: 1 - (1 - t) * (1 - t)
    if name == 'in_out':
        return lambda t: 2 * t * t if t < 0.5 else 1 - 2 * (1 - t) * (1 - t)
    raise ValueError("ease is 'linear', 'in', 'out' or 'in_out'")


# ---------------------------------------------------------------------------
# Screens
# ---------------------------------------------------------------------------


def _unique(name):
    if name not in running:
        return name
    n = 2
    while '%s %d' % (name, n) in running:
        n += 1
    return '%s %d' % (name, n)


class UIScreen:
    def __init__(self, name, activate=None, deactivate=None, quit=None, frame=None,
                 game=False, multi=False):
        global _folder_name, _launching
        chrome_font()
        if _folder_name is not None:
            name, _folder_name = _folder_name, None
        self.app = name
        self.name = _unique(name)
        self.subtitle = ''
        if full():
            text = 'You can only boot %d Vorpa apps.' % MAX_APPS
            _chrome.alert(text)
            raise TooManyApps(text)
        parent = root()   # a script's first screen opens the display
        if _launching == 'first':
            # the first screen of a launch takes over what the launch allocated
            s = _synth()
            if s is not None and hasattr(s, 'owner'):
                s.owner(self.name, retag=LAUNCHING)
            _launching = True
        self.group = surfer.group(0, 0)
        self.group.hidden = True
        parent.add(self.group)
        self.hooks = {'activate': activate, 'deactivate': deactivate, 'quit': quit, 'frame': frame}
        self.game = game
        self.multi = multi
        self.active = False
        self.running = True
        self.timers = []
        self.cooldowns = {}
        self.owned = []
        self.age = 0
        running[self.name] = self
        _order.append(self)

    def __repr__(self):
        return '<UIScreen %s%s>' % (self.name, '' if self.running else ' (quit)')

    # -- hooks

    def _hook(self, which, label):
        fn = self.hooks.get(which)
        if fn is None:
            return None
        token = _owner(self.name)
        try:
            return fn(self)
        except Exception as e:
            print("%s's %s hook crashed:" % (self.name, label))
            tb = _tb_text(e)
            print(tb, end='')
            note_crash(self.app, tb, self.name)
            return None
        finally:
            _restore(token)

    # -- content

    def add(self, node, x=None, y=None):
        if x is not None:
            node.x_pos = x
        if y is not None:
            node.y_pos = y
        self.group.add(node)
        return node

    def own(self, *nodes):
        """Nodes (or images) destroyed when the screen quits; the first."""
        self.owned.extend(nodes)
        return nodes[0] if nodes else None

    # -- time

    def after(self, ms, fn, *args):
        t = Timer(ms, fn, args, 0)
        self.timers.append(t)
        return t

    def soon(self, fn, *args):
        return self.after(0, fn, *args)

    def every(self, ms, fn, *args):
        t = Timer(ms, fn, args, max(1, int(ms)))
        self.timers.append(t)
        return t

    def tween(self, a, b, ms, fn, ease='linear'):
        e = _ease(ease)
        if ms <= 0:
            fn(b)
            return None
        start = self.now()

        def step():
            t = (self.now() - start) * 1000.0 / ms
            if t >= 1:
                fn(b)
                return False
            fn(a + (b - a) * e(t))
            return True
        return self.every(16, step)

    def cooldown(self, name, ms):
        t = self.cooldowns.get(name)
        if t is not None and t.active:
            return False
        self.cooldowns[name] = self.after(ms, None)
        return True

    def now(self):
        return self.age / 1000

    # -- life

    def present(self):
        global _current
        if _current is self and self.active:
            return self
        surfer.keys()  # what was typed for another screen is not this one's
        prev = _current
        if prev is not None and prev is not self:
            prev.deactivate()
            if prev in _recent:
                _recent.remove(prev)
            _recent.insert(0, prev)
        if self in _recent:
            _recent.remove(self)
        _current = self
        self.active = True
        self.group.hidden = False
        self.group.detach()
        root().add(self.group)
        _bar_call('build')
        _bar_call('front')
        _chrome.raise_chrome()
        self._hook('activate', 'activate')
        return self

    def deactivate(self):
        if not self.active:
            return
        self.active = False
        self.group.hidden = True
        self._hook('deactivate', 'deactivate')

    def quit(self):
        global _current
        if not self.running:
            return
        if self._hook('quit', 'closing') is False:
            return
        was_front = _current is self
        self.deactivate()
        self.running = False
        for t in self.timers:
            t.cancel()
        del self.timers[:]
        for t in self.cooldowns.values():
            t.cancel()
        self.cooldowns.clear()
        _release(self.name)
        if running.get(self.name) is self:
            del running[self.name]
        for lst in (_order, _recent):
            if self in lst:
                lst.remove(self)
        for node in [self.group] + self.owned:
            try:
                node.destroy()
            except Exception as e:
                _print_tb(e)
        del self.owned[:]
        if was_front:
            _current = None
            nxt = next((s for s in _recent if s.running), None)
            if nxt is None and _order:
                nxt = _order[0]
            if nxt is not None:
                nxt.present()
        _bar_call('build')

    def switch(self):
        """Presents the next screen of the launch order (wrapping)."""
        if len(_order) < 2 or self not in _order:
            return None
        nxt = _order[(_order.index(self) + 1) % len(_order)]
        return nxt.present()

    def retitle(self, subtitle):
        subtitle = fs.shown(subtitle)
        if subtitle == self.subtitle:
            return
        self.subtitle = subtitle
        _bar_call('build')

    # -- saved data

    def save_data(self, obj):
        import appdata
        return appdata.save(self.app, obj)

    def load_data(self, default=None):
        import appdata
        return appdata.load(self.app, default)

    def kv_set(self, key, value, done=None):
        w = _worldnet()
        if w is None:
            if done is not None:
                done(NO_WORLD)
            return None
        return w.kv_set(self.app, key, value, done)

    def kv_get(self, key, done=None):
        w = _worldnet()
        if w is None:
            if done is not None:
                done(None, NO_WORLD)
            return None
        return w.kv_get(self.app, key, done)


NO_WORLD = 'the sharing service is not on this build'


def _worldnet():
    try:
        import worldnet
        return worldnet
    except ImportError:
        return None


def world_user():
    """The signed-in sharing-service name, or "" (always "" without the client)."""
    w = _worldnet()
    fn = getattr(w, 'world_user', None) if w is not None else None
    name = fn() if callable(fn) else ''
    return name if isinstance(name, str) else ''


class App:
    """The class form of an app: override build(), frame(), activate(),
    deactivate() and closing() (returning False keeps the app running)."""

    def __init__(self, name=None, game=False, multi=False):
        if name is None:
            name = type(self).__name__.lower()
        self.ui = UIScreen(name, activate=lambda s: self.activate(),
                           deactivate=lambda s: self.deactivate(),
                           quit=lambda s: self.closing(), frame=lambda s: self.frame(),
                           game=game, multi=multi)
        self.owner = self.ui
        token = _owner(self.ui.name)
        try:
            self.build()
        finally:
            _restore(token)

    def build(self):
        pass

    def frame(self):
        return True

    def activate(self):
        pass

    def deactivate(self):
        pass

    def closing(self):
        return None

    def present(self):
        self.ui.present()
        return self

    def quit(self):
        self.ui.quit()
        return self


# ---------------------------------------------------------------------------
# Launching
# ---------------------------------------------------------------------------


def _storage_root():
    try:
        return fs.root()
    except Exception:
        return None


def _drop_user_modules():
    # A launch imports the current source of the user's files.
    top = _storage_root()
    for name, mod in list(sys.modules.items()):
        f = getattr(mod, '__file__', None)
        if not isinstance(f, str):
            continue
        if (not f.startswith('/') or (top and f.startswith(top))) and os.path.exists(f):
            del sys.modules[name]


def _launch_import(name):
    global _folder_name
    import importlib
    importlib.invalidate_caches()  # apps written since the last look must be seen
    folder = app_folder(name)
    was = None        # where the folder stood on the module path before
    try:
        if folder is None:
            sys.modules.pop(name, None)
            importlib.import_module(name)
            return
        if folder in sys.path:
            was = sys.path.index(folder)
            sys.path.remove(folder)
        sys.path.insert(0, folder)
        if folder not in _folders:
            _folders.append(folder)
        try:
            import art
            art.here(folder)
        except ImportError:
            pass
        sys.modules.pop('main', None)
        sys.modules.pop('assets', None)
        _folder_name = name
        importlib.import_module('main')
    except BaseException as e:
        note_crash(name, _tb_text(e), name)
        raise
    finally:
        _folder_name = None
        # The app's own modules are imported now; left first, a helper named
        # like a system module would shadow it on the system's next import.
        # Last, it still serves the app's own later imports of its helpers.
        if folder is not None and folder in sys.path:
            sys.path.remove(folder)
            if was is not None:
                sys.path.insert(was, folder)
            else:
                sys.path.append(folder)
        if folder is not None:
            _drop_shadows(folder)


def _drop_shadows(folder):
    """Forgets the folder's modules named like the system's own (main holds
    its references), so the next import of that name finds the system's."""
    inside = folder.rstrip('/') + '/'
    for nm in FROZEN_MODULES:
        f = getattr(sys.modules.get(nm), '__file__', None)
        if isinstance(f, str) and f.startswith(inside):
            del sys.modules[nm]


def _launch(name):
    global _launching, _failed
    _drop_user_modules()
    before = list(_order)
    _launching = 'first'
    token = _owner(LAUNCHING)
    try:
        _launch_import(name)
    except BaseException as e:
        _failed = (e, name)
        for s in [s for s in _order if s not in before]:
            s.hooks['quit'] = None
            s.hooks['deactivate'] = None
            try:
                s.quit()
            except Exception as e2:
                _print_tb(e2)
        raise
    finally:
        _launching = False
        _restore(token)
        _release(LAUNCHING)
    return _current


def _running_app(name):
    for s in _order:
        if s.app == name and s.running and not s.multi:
            return s
    return None


def _check_name(name):
    return fs.check_name(name)


def _launch_named(name):
    # An app that is nowhere says so in one line, not with the importer's frames;
    # a module the app itself imports and lacks keeps its whole traceback.
    try:
        return _launch(name)
    except ModuleNotFoundError as e:
        if e.name != name:
            raise
    global _failed
    missing = ModuleNotFoundError('no app named %r (no %s.py or %s/main.py on the module path)'
                                  % (name, name, name), name=name)
    _failed = (missing, name)
    raise missing


def start(name):
    """Presents the running app of that name, or launches it; None when full."""
    _check_name(name)
    s = _running_app(name)
    if s is not None:
        return s.present()
    if full():
        _chrome.alert('You can only boot %d Vorpa apps.' % MAX_APPS)
        return None
    return _launch_named(name)


def run(name_or_module):
    name = name_or_module if isinstance(name_or_module, str) else name_or_module.__name__
    _check_name(name)
    s = _running_app(name)
    if s is not None:
        return s.present()
    return _launch_named(name)


def smoke(name, frames=8, compose=False, watch=None, done=None):
    """Launches an app, runs its frame hook a few times, hands its screen to
    watch(), quits what it started and brings the previous screen back."""
    prev = _current
    before = list(_order)
    try:
        _launch(name)
        front = _current if _current is not None and _current not in before else None
        if front is None:
            raise RuntimeError('it built but never showed itself - a folder app has to '
                               'end in `.present()`')
        for _ in range(frames):
            if not (front.running and front.active):
                break
            if compose:
                surfer.tick()
            fn = front.hooks.get('frame')
            if fn is None:
                continue
            token = _owner(front.name)
            try:
                if fn(front) is False:
                    break
            finally:
                _restore(token)
        if watch is not None:
            watch(front)
    finally:
        for s in [s for s in _order if s not in before]:
            s.quit()
        if done is not None:
            done()
        if prev is not None and prev.running:
            prev.present()


# ---------------------------------------------------------------------------
# Finding apps
# ---------------------------------------------------------------------------

FROZEN_MODULES = []
_frozen_apps = None
DEVICE_MODULES = []
_warned = set()
_is_app = {}      # name -> (file identity, answer)


def _frozen_names():
    try:
        import _vorpa
        return [n for n in _vorpa.frozen_names() if '.' not in n]
    except (ImportError, AttributeError):
        return []


FROZEN_MODULES = _frozen_names()


def _declares_app(text):
    import re
    text = re.sub(r'"""[\s\S]*?"""|\'\'\'[\s\S]*?\'\'\'', '', text)
    text = re.sub(r'#[^\n]*', '', text)
    return 'ui.UIScreen(' in text or '(ui.App)' in text


_CALLS_APP = ('editor',)


def frozen_apps():
    """The built-in app names (frozen modules that declare an app)."""
    global _frozen_apps
    if _frozen_apps is None:
        found = []
        try:
            import _vorpa
            for n in FROZEN_MODULES:
                if n in _NOT_MODULES:
                    continue
                src = _vorpa.frozen_source(n)
                # the launcher's editor only calls edit(), which makes the app
                if src is not None and (_declares_app(src) or n in _CALLS_APP):
                    found.append(n)
        except (ImportError, AttributeError):
            pass
        _frozen_apps = found
    return _frozen_apps


_BAD_BYTE = '[\udc80-\udcff]'   # a byte that was not UTF-8, as surrogateescape leaves it


def utf8_text(raw):
    """Bytes as text: (text, bytes that were not UTF-8 and became "?", the
    1-based line of the first of them, 0 when none)."""
    text = bytes(raw).decode('utf-8', 'surrogateescape')
    import re
    m = re.search(_BAD_BYTE, text)
    if m is None:
        return text, 0, 0
    first = text.count('\n', 0, m.start()) + 1
    text, bad = re.subn(_BAD_BYTE, '?', text)
    return text, bad, first


def _entries():
    """The module-path folders that may hold apps."""
    out = []
    for e in sys.path:
        if not e or e == '.frozen' or e.startswith('.frozen/') or e in _folders:
            continue
        out.append(e)
    return out


def _utf8_names(folder):
    try:
        names = os.listdir(folder)
    except OSError:
        return []
    good = []
    bad = 0
    for n in names:
        try:
            n.encode('utf-8')
            good.append(n)
        except UnicodeEncodeError:
            bad += 1
    if bad and folder not in _warned:
        _warned.add(folder)
        print('%s: skipped %d entries whose names are not UTF-8 -- the directory is damaged'
              % (folder, bad))
    return good


def _module_name(folder, n):
    if n.startswith('.'):
        return None
    if n.endswith('.py'):
        name = n[:-3]
    else:
        p = folder + '/' + n
        if not (os.path.isfile(p + '/__init__.py') or os.path.isfile(p + '/main.py')):
            return None
        name = n
    if not name or name.startswith('_') or name in _NOT_MODULES or name.endswith(_NOT_SUFFIXES):
        return None
    return name


def _iter_modules():
    """modules() one path entry per step; its value is the sorted list."""
    found = set(n for n in FROZEN_MODULES + DEVICE_MODULES
                if not n.startswith('_') and n not in _NOT_MODULES
                and not n.endswith(_NOT_SUFFIXES))
    for folder in _entries():
        for n in _utf8_names(folder):
            name = _module_name(folder, n)
            if name is not None:
                found.add(name)
        yield None
    return sorted(found)


def _run_gen(gen):
    try:
        while True:
            next(gen)
    except StopIteration as e:
        return e.value


def modules():
    return _run_gen(_iter_modules())


def app_folder(name):
    """The first folder named after the app that holds main.py, else None."""
    if not name or '/' in name or name.startswith('.'):
        return None
    for e in [os.getcwd()] + _entries():
        p = e.rstrip('/') + '/' + name
        if os.path.isfile(p + '/main.py'):
            return p
    return None


def repairable(app):
    return app_folder(app) is not None


def _app_file(name):
    for e in _entries():
        base = e.rstrip('/') + '/' + name
        for p in (base + '.py', base + '/main.py'):
            if os.path.isfile(p):
                return p
    return None


def _read_source(path):
    try:
        with open(path, 'rb') as f:
            raw = f.read()
    except OSError as e:
        print('%s: not readable as source (%s)' % (path, e))
        return None
    try:
        return raw.decode('utf-8')
    except UnicodeDecodeError:
        pass
    text = raw.decode('utf-8', 'replace')
    bad = text.count('\ufffd') - raw.decode('utf-8', 'ignore').count('\ufffd')
    first = text[:text.index('\ufffd')].count('\n') + 1
    print('%s: %d byte%s that %s not UTF-8, first on line %d'
          % (path, bad, '' if bad == 1 else 's', 'is' if bad == 1 else 'are', first))
    return text


def _needs_reading(name):
    if name in frozen_apps():
        return False
    p = _app_file(name)
    if p is None:
        return False
    return _is_app.get(name, (None,))[0] != _identity(p)


def _identity(path):
    try:
        st = os.stat(path)
        return (path, st.st_mtime_ns, st.st_size)
    except OSError:
        return (path, None, None)


def is_app(name):
    """True when the module of that name declares an app (cached per name
    while its file stays the same)."""
    if name in frozen_apps():
        return True
    p = _app_file(name)
    if p is None:
        return False
    ident = _identity(p)
    known = _is_app.get(name)
    if known is not None and known[0] == ident:
        return known[1]
    text = _read_source(p)
    answer = text is not None and _declares_app(text)
    _is_app[name] = (ident, answer)
    return answer


def available():
    names = set(s.app for s in _order)
    return [n for n in modules() if n not in names and is_app(n)]


# ---------------------------------------------------------------------------
# Fonts and frame rate
# ---------------------------------------------------------------------------

def version_tuple(v):
    import re
    m = re.match(r'^(\d+)-(\d+)\+?$', v or '')
    return (int(m.group(1)), int(m.group(2))) if m else None


def frame_rate(fps):
    return surfer.frame_rate(fps)


def release_frame_rate():
    return surfer.frame_rate(HOST_FPS)


def due():
    return True


# ---------------------------------------------------------------------------
# The frame
# ---------------------------------------------------------------------------


def _take_hot_keys():
    quit = switch = False
    keep = []
    front = _current
    held = getattr(front, 'holds_quit_key', None) if front is not None else None
    for k in surfer.keys():
        code, text = k[0], k[1]
        if code == KEY_TEXT and text == QUIT_KEY and not (held and held()):
            quit = True
        elif code == KEY_TEXT and text == SWITCH_KEY:
            switch = True
        else:
            keep.append(k)
    for k in keep:
        surfer._key(*k)
    return quit, switch


def _dt():
    global _last_tick
    import time
    now = time.ticks_ms()
    dt = 0 if _last_tick is None else time.ticks_diff(now, _last_tick)
    _last_tick = now
    return max(0, min(500, dt))


def tick():
    """Once a frame: chrome, hot keys, then the front screen's timers and frame hook."""
    _bar_call('tick')
    _chrome.tick()
    if _base.overlay_tick is not None:
        _base.overlay_tick()
    quit, switch = _take_hot_keys()
    front = _current
    if switch and front is not None:
        front.switch()
        _dt()
        return
    if quit and front is not None and front is not _console_screen():
        front.quit()
        _dt()
        return
    dt = _dt()
    if front is None or not front.active:
        return
    token = _owner(front.name)
    try:
        front.age += dt
        _run_timers(front, dt)
        fn = front.hooks.get('frame')
        if front.active and fn is not None:
            if fn(front) is False:
                front.quit()
    finally:
        _restore(token)


_ending = False      # the system ends with no one to ask (SIGTERM, a double Ctrl-C, an exit)
_close_held = None   # the app whose question holds the window's close


def ending():
    """True while the system quits its apps with no one left to answer a
    question: a closing hook keeps what it would have asked about instead."""
    return _ending


def quit_all():
    """Quits every running app, newest first, through its closing hook (the
    system is ending: an app that asks to keep running is quit all the same,
    and `ending()` is true meanwhile). The console screen stays."""
    global _ending, _close_held
    _ending = True
    _close_held = None
    try:
        for s in reversed(list(_order)):
            if s is _console_screen() or not s.running:
                continue
            _force_quit(s)
    finally:
        _ending = False


def _force_quit(s):
    try:
        s.quit()
        if s.running:   # its closing hook said no
            s.hooks['quit'] = None
            s.quit()
    except Exception as e:
        _print_tb(e)


def _asking(s):
    ask = getattr(s, 'asking', None)
    try:
        return bool(ask is not None and ask())
    except Exception as e:
        _print_tb(e)
        return False


def close_step():
    """The window asked to close: the apps quit, newest first, through their
    closing hooks. An app whose hook keeps it running while its `asking()` is
    true (its own Save / Quit question) is brought to the front and holds
    the close; an app that refuses without asking is quit all the same.
    Called again each frame while held: 'asking' while the question is open,
    'kept' once it was answered by keeping the app (the close is off), and
    'closed' once every app but the console has quit."""
    global _close_held
    held = _close_held
    if held is not None and held.running:
        if _asking(held):
            return 'asking'
        _close_held = None
        return 'kept'
    _close_held = None
    for s in reversed(list(_order)):
        if s is _console_screen() or not s.running:
            continue
        try:
            s.quit()
        except Exception as e:
            _print_tb(e)
        if not s.running:
            continue
        if _asking(s):
            _close_held = s
            s.present()
            return 'asking'
        _force_quit(s)
    return 'closed'


def pass_interrupt():
    """Ctrl-C for a front app that takes it as a key (`wants_interrupt`, a
    terminal's Ctrl-C for its shell): queued as the text key "\x03"; True
    when it was."""
    front = current()
    if front is None or not getattr(front, 'wants_interrupt', False):
        return False
    surfer._key(KEY_TEXT, '\x03', False, False)
    return True


# Read before any window opens: the window gives the interpreter a handler
# even when SIGINT came in ignored, and such a start must keep it ignored.
_SIGINT_TAKEN = signal.getsignal(signal.SIGINT) is signal.default_int_handler


def _on_sigint(signum, frame):
    # Queued as a key, not raised: an interrupt raised in the middle of an
    # app's frame (a connection's protocol step) would break what it was doing.
    if not pass_interrupt():
        raise KeyboardInterrupt


_terminated = 0   # the signal (SIGTERM, SIGHUP) that came to an app run on its own

# Ending signals: SIGHUP is the terminal that started the system closing.
_ENDINGS = tuple(getattr(signal, n) for n in ('SIGTERM', 'SIGHUP') if hasattr(signal, n))


def _a_terminal(fd):
    """fd is a terminal, or was one that has hung up (which no longer says
    it is a terminal but fails every request with EIO)."""
    try:
        import termios
        termios.tcgetattr(fd)
        return True
    except ImportError:
        return os.isatty(fd)
    except (termios.error, OSError) as e:
        return bool(e.args) and e.args[0] == errno.EIO


def hung_up():
    """The terminal that started the system is gone (SIGHUP): what would be
    printed on it goes nowhere instead of into an error, while output sent
    to a file or a pipe goes on."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
    except OSError:
        return
    try:
        for fd in (1, 2):
            if _a_terminal(fd):
                os.dup2(null, fd)
    except OSError:
        pass
    finally:
        os.close(null)


def ending_signal(signum):
    """What an ending signal does first, inside the system and on its own."""
    if signum == getattr(signal, 'SIGHUP', None):
        hung_up()


def end_by_signal(signum):
    """Ends the process as the signal ends it, with what was printed flushed first."""
    for out in (sys.stdout, sys.stderr):
        try:
            out.flush()
        except Exception:
            pass
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def _on_ending_signal(signum, frame_):
    global _terminated
    if _terminated:
        # a second one: the loop never got to end it (an app's frame hangs)
        end_by_signal(signum)
    _terminated = signum
    ending_signal(signum)


def catch_ending_signals(handler):
    """Sets handler for SIGTERM, and for SIGHUP unless the process started
    with it ignored (nohup keeps it away); [(signal, the handler it
    replaced)], empty off the main thread, where no handler can be set."""
    caught = []
    for signum in _ENDINGS:
        try:
            was = signal.getsignal(signum)
            if was is signal.SIG_IGN and signum != signal.SIGTERM:
                continue
            caught.append((signum, signal.signal(signum, handler)))
        except (ValueError, OSError):
            break
    return caught


def release_ending_signals(caught):
    for signum, was in caught:
        try:
            signal.signal(signum, signal.SIG_DFL if was is None else was)
        except (ValueError, OSError):
            pass


def _end_as_terminated(caught):
    """Puts the replaced handlers back; after an ending signal, the process
    then ends as that signal ends it."""
    release_ending_signals(caught)
    if _terminated:
        end_by_signal(_terminated)


def _shot_asked():
    """(file, frame, quit after it) from SURF_SHOT, SURF_SHOT_FRAME and
    SURF_SHOT_QUIT, as the system reads them; file None without one."""
    try:
        at = int(os.environ.get('SURF_SHOT_FRAME') or 10)
    except ValueError:
        at = 10
    return os.environ.get('SURF_SHOT') or None, at, bool(os.environ.get('SURF_SHOT_QUIT'))


def _standalone_loop():
    closing = False
    shot, shot_at, shot_quit = _shot_asked()
    frames = 0
    while _order and not _terminated:
        try:
            if not surfer.tick():
                closing = True
            frames += 1
            if shot is not None and frames == shot_at:
                surfer.screenshot(shot)
                closing = closing or shot_quit   # ends as a closed window ends it
            if closing:
                state = close_step()
                if state == 'closed':
                    return
                closing = state == 'asking'
            tick()
        except KeyboardInterrupt:
            if _terminated:
                raise
            # a Ctrl-C that no app takes closes the window, as its close box does
            closing = closing or not pass_interrupt()


def run_standalone():
    """Runs the frame until no screen is left (an app run as a main module),
    paced at the system's rate; closing the window quits the apps through
    their closing hooks, and an app that asks its user first keeps the window
    open until answered. Ctrl-C reaches an app that wants it as it does
    inside the system; a Ctrl-C that no app takes closes the window. However
    else the run ends (SIGTERM, a crash), the apps still running quit through
    their closing hooks with `ending()` true."""
    global _terminated
    root()
    release_frame_rate()
    _terminated = 0
    mine = _SIGINT_TAKEN and signal.getsignal(signal.SIGINT) is signal.default_int_handler
    if mine:
        signal.signal(signal.SIGINT, _on_sigint)
    caught = catch_ending_signals(_on_ending_signal)
    try:
        _standalone_loop()
    finally:
        if mine:
            signal.signal(signal.SIGINT, signal.default_int_handler)
        quit_all()
        _end_as_terminated(caught)


# The launcher learns from here what apps there are and how one starts.
_chrome.attach(iter_modules=_iter_modules, needs_reading=_needs_reading, is_app=is_app,
               start=start, bar_call=_bar_call)
