"""The shared chrome of the app framework: tap buttons, modal panels, the
alert, the file picker, the launcher panel, the focus ring of text inputs
and the game-pad cursor. `ui` re-exports what apps use, drives the
panels' ticks (`tick`) and tells the launcher what apps there are
(`attach`); an open panel holds the input (`chrome_grabbing`), the topmost
one taking the keys.
"""
import os

import absent
import fs
import surfer
import prefs
import uibase as base
from uibase import set_overlay  # noqa: F401 - chrome callers find it here

# Chrome colours (RGB565).
C_FACE = surfer.rgb(44, 48, 62)
C_EDGE = surfer.rgb(132, 140, 166)
C_BUTTON = surfer.rgb(72, 80, 104)
C_LIT = surfer.rgb(46, 98, 170)
C_TEXT = 0xFFFF
C_DIM = surfer.rgb(170, 176, 190)


def _label(text, x, y, color=C_TEXT, font=None):
    return surfer.label(fs.shown(text), x, y, color, font or base.FONT_SMALL)


class Button:
    """A plate with a centred label that calls on_tap() when tapped."""

    def __init__(self, parent, x, y, w, h, text, on_tap, color=C_BUTTON, font=None):
        self.color = color
        self.on_tap = on_tap
        self.w, self.h = w, h
        self._font = font
        self.node = surfer.group(x, y)
        self.node.set_clip(w, h)     # the group answers touches on its whole rectangle
        self.plate = surfer.rect(0, 0, w, h, color)
        self.node.add(self.plate)
        self.text = None
        self.set_text(text)
        self._down = None
        self.node.on_touch = self._touch
        parent.add(self.node)

    def set_text(self, text):
        if self.text is not None:
            self.text.destroy()
        lab = _label(text, 0, 0, C_TEXT, self._font)
        lab.x_pos = max(4, (self.w - lab.w) // 2)
        lab.y_pos = max(0, (self.h - lab.h) // 2)
        self.node.add(lab)
        self.text = lab

    def lit(self, on):
        self.plate.set_color(C_LIT if on else self.color)

    def _touch(self, kind, x, y):
        if kind == surfer.TOUCH_DOWN:
            self._down = (x, y)
        elif kind == surfer.TOUCH_UP and self._down is not None:
            dx, dy = x - self._down[0], y - self._down[1]
            self._down = None
            if dx * dx + dy * dy < base.TAP_SLOP2:
                self.on_tap()


def _modal(w, h, y_top=None, block_h=None):
    """A blocker over the whole screen (taking every touch; block_h high when
    given) with a framed panel of w x h centred in the app area; returns
    (blocker, panel group)."""
    block = surfer.group(0, 0)
    block.set_clip(base.W, base.H if block_h is None else block_h)
    block.on_touch = lambda kind, x, y: None
    x = max(0, (base.W - w) // 2)
    y = max(0, (base.APP_H - h) // 2) if y_top is None else y_top
    panel = surfer.group(x, y)
    panel.add(surfer.rect(0, 0, w, h, C_EDGE))
    face = surfer.rect(2, 2, w - 4, h - 4, C_FACE)
    face.on_touch = lambda kind, x, y: None  # a touch on the panel is not one outside it
    panel.add(face)
    block.add(panel)
    base.root().add(block)
    return block, panel


def raise_chrome():
    # Modal panels and the overlay stay above a screen that comes to the front.
    for node in (_launcher.node, _alert.node, _picker.node, base.overlay):
        if node is not None:
            node.detach()
            base.root().add(node)


def tick():
    """Once a frame, from ui.tick: the panels' own ticks."""
    _alert.tick()
    _picker.tick()
    _launcher.tick()


def chrome_grabbing():
    return _alert.node is not None or _picker.node is not None or _launcher.node is not None


# ---------------------------------------------------------------------------
# Alerts
# ---------------------------------------------------------------------------

ALERT_W, ALERT_H = 520, 170


class _Alert:
    def __init__(self):
        self.node = None

    def open(self, text, ok='OK'):
        self.close()
        block, panel = _modal(ALERT_W, ALERT_H)
        msg = _label(str(text), 20, 20, C_TEXT, base.FONT_MID)
        msg.set_wrap(ALERT_W - 40)
        panel.add(msg)
        bw, bh = 120, 36
        self.button = Button(panel, (ALERT_W - bw) // 2, ALERT_H - bh - 16, bw, bh, ok, self.close,
                             C_LIT)
        self.node = block

    def close(self):
        if self.node is not None:
            self.node.destroy()
            self.node = None

    def tick(self):
        if self.node is None:
            return
        for code, text, _shift, _ctrl in surfer.keys():
            if code in (base.KEY_ENTER, base.KEY_ESC) or (code == base.KEY_TEXT and text == ' '):
                self.close()
                return


_alert = _Alert()


def alert(text, ok='OK'):
    """A modal message with one button."""
    _alert.open(text, ok)


def alert_open():
    return _alert.node is not None


def dismiss_alert():
    _alert.close()


# ---------------------------------------------------------------------------
# File picker
# ---------------------------------------------------------------------------

PICK_TOP, PICK_ROW_H = 70, 40
# up to 9 rows, as many as the app area holds with the title above and the buttons below
PICK_ROWS = max(3, min(9, (base.APP_H - PICK_TOP - 38) // PICK_ROW_H))
PICK_W, PICK_H = 560, PICK_TOP + PICK_ROWS * PICK_ROW_H + 38


def _is_dir(path):
    try:
        return os.path.isdir(path)
    except (OSError, ValueError):
        return False


def _join(folder, name):
    return folder.rstrip('/') + '/' + name if folder != '/' else '/' + name


def _parent_of(folder):
    f = folder.rstrip('/')
    if not f:
        return '/'
    p = f.rsplit('/', 1)[0]
    return p or '/'


class _Picker:
    def __init__(self):
        self.node = None

    def open(self, on_ok, title, ok, exts, dirs, start, floor, root_ok):
        self.close()
        self.on_ok = on_ok
        self.exts = tuple(e.lower() for e in exts) if exts else None
        self.dirs = dirs
        self.floor = (floor or '/').rstrip('/') or '/'
        self.root_ok = root_ok
        folder = start or os.getcwd()
        if not _is_dir(folder):
            folder = _parent_of(folder) if _is_dir(_parent_of(folder)) else os.getcwd()
        self.folder = folder.rstrip('/') or '/'
        if not self._inside(self.folder):
            self.folder = self.floor
        block, panel = _modal(PICK_W, PICK_H)
        self.node, self.panel = block, panel
        panel.add(_label(title, 16, 12, C_TEXT, base.FONT_MID))
        self.path_label = None
        self.rows = []
        bw, bh, by = 110, 30, PICK_H - 36
        Button(panel, PICK_W - 2 * bw - 24, by, bw, bh, ok, self.ok, C_LIT)
        Button(panel, PICK_W - bw - 12, by, bw, bh, 'Cancel', self.close)
        Button(panel, 12, by, 44, bh, '<', lambda: self.page(-1))
        Button(panel, 62, by, 44, bh, '>', lambda: self.page(1))
        self.load()

    def _inside(self, folder):
        f = folder.rstrip('/') or '/'
        return self.floor == '/' or f == self.floor or f.startswith(self.floor + '/')

    def load(self):
        try:
            names = os.listdir(self.folder)
        except OSError:
            names = []
        dirs, files = [], []
        for n in sorted(names, key=str.lower):
            if n.startswith('.'):
                continue
            if _is_dir(_join(self.folder, n)):
                dirs.append(n + '/')
            elif not self.dirs and (self.exts is None or n.lower().endswith(self.exts)):
                files.append(n)
        up = ['../'] if self.folder != self.floor and self.folder != '/' else []
        self.entries = up + dirs + files
        self.top = 0
        self.sel = None
        self.draw()

    def draw(self):
        for n in self.rows:
            n.destroy()
        self.rows = []
        if self.path_label is not None:
            self.path_label.destroy()
        self.path_label = _label(self.folder, 16, 42, C_DIM)
        self.panel.add(self.path_label)
        for i in range(PICK_ROWS):
            k = self.top + i
            if k >= len(self.entries):
                break
            y = PICK_TOP + i * PICK_ROW_H
            row = surfer.group(12, y)
            row.set_clip(PICK_W - 24, PICK_ROW_H - 2)
            row.add(surfer.rect(0, 0, PICK_W - 24, PICK_ROW_H - 2, C_LIT if k == self.sel else C_BUTTON))
            row.add(_label(self.entries[k], 8, 10, C_TEXT))
            row.on_touch = self._row_touch(k)
            self.panel.add(row)
            self.rows.append(row)

    def _row_touch(self, k):
        state = {}

        def touch(kind, x, y):
            if kind == surfer.TOUCH_DOWN:
                state['at'] = (x, y)
            elif kind == surfer.TOUCH_UP and 'at' in state:
                dx, dy = x - state['at'][0], y - state['at'][1]
                if dx * dx + dy * dy < base.TAP_SLOP2:
                    self.activate(k)
        return touch

    def activate(self, k):
        entry = self.entries[k]
        if entry == '../':
            self.folder = _parent_of(self.folder)
            self.load()
        elif entry.endswith('/') and (not self.dirs or self.sel == k):
            if self.dirs and self.sel == k:
                self.ok()
                return
            self.folder = _join(self.folder, entry[:-1])
            self.load()
        elif self.sel == k:
            self.ok()
        else:
            self.sel = k
            self.draw()

    def selected(self):
        if self.sel is not None and self.entries[self.sel] != '../':
            return _join(self.folder, self.entries[self.sel].rstrip('/'))
        return None

    def path(self):
        return self.selected() or self.folder

    def ok(self):
        p = self.selected()
        if p is None and self.dirs:
            if self.folder == self.floor and not self.root_ok:
                return
            p = self.folder
        if p is None or (not self.dirs and _is_dir(p)):
            return
        on_ok = self.on_ok
        self.close()
        on_ok(p)

    def page(self, d):
        n = len(self.entries)
        self.top = max(0, min(max(0, n - PICK_ROWS), self.top + d * PICK_ROWS))
        self.draw()

    def move(self, d):
        if not self.entries:
            return
        k = 0 if self.sel is None else max(0, min(len(self.entries) - 1, self.sel + d))
        self.sel = k
        if k < self.top:
            self.top = k
        elif k >= self.top + PICK_ROWS:
            self.top = k - PICK_ROWS + 1
        self.draw()

    def close(self):
        if self.node is not None:
            self.node.destroy()
            self.node = None
            self.rows = []
            self.path_label = None

    def tick(self):
        if self.node is None or _alert.node is not None:
            return
        for _x, _y, _dx, dy in surfer.wheel():
            if dy:
                self.page(-1 if dy > 0 else 1)
        for code, text, _shift, _ctrl in surfer.keys():
            if self.node is None:
                return
            if code == base.KEY_ESC:
                self.close()
            elif code in (base.KEY_UP, base.KEY_DOWN):
                self.move(-1 if code == base.KEY_UP else 1)
            elif code in (base.KEY_PGUP, base.KEY_PGDN):
                self.page(-1 if code == base.KEY_PGUP else 1)
            elif code == base.KEY_ENTER and self.sel is not None:
                self.activate(self.sel)
            elif code == base.KEY_BACKSPACE and self.folder != self.floor and self.folder != '/':
                self.folder = _parent_of(self.folder)
                self.load()


_picker = _Picker()


def pick(on_ok, title='Open a file', ok='Open', exts=None, dirs=False, start=None, floor=None,
         root_ok=True):
    """A modal file picker that calls on_ok(path): exts limits the files shown
    (endings such as ".py"), dirs picks a folder instead, floor is the folder
    it never leaves, and root_ok lets the floor itself be picked."""
    _picker.open(on_ok, title, ok, exts, dirs, start, floor, root_ok)


def pick_open():
    return _picker.node is not None


def pick_path():
    return _picker.path() if _picker.node is not None else None


def dismiss_pick():
    _picker.close()


# ---------------------------------------------------------------------------
# Launcher
# ---------------------------------------------------------------------------

TILE_W, TILE_H, TILE_GAP = 136, 52, 8

# The launcher's folders of built-in apps (those of other builds: absent.FOLDER_APPS).
FOLDERS = (
    ('Music', ('audioview', 'kavel9001', 'midicontrol', 'midimon', 'pattern', 'pedals', 'tb303',
               'voices')),
    ('Demos', ('lifetv', 'oscdemo')),
    ('Games', ('nes', 'solitaire')),
    ('Dev', ('editor', 'ssh', 'tasks')),
)

# What the app registry (ui, above this module) gives the launcher: the
# module-path scan as a generator of steps, whether a name must be read to
# know, whether it is an app, launching one, and the task bar's calls.
_registry = {}
launcher_apps = None    # the app names the last launcher scan found (None: not scanned)


def attach(iter_modules, needs_reading, is_app, start, bar_call):
    _registry.update(iter_modules=iter_modules, needs_reading=needs_reading, is_app=is_app,
                     start=start, bar_call=bar_call)


def _scan_all():
    gen = _registry['iter_modules']()
    try:
        while True:
            next(gen)
    except StopIteration as e:
        return [n for n in e.value if _registry['is_app'](n)]


def launcher_app_names():
    """The apps the launcher shows: the last scan's, scanning now when none ran."""
    global launcher_apps
    if launcher_apps is None:
        launcher_apps = _scan_all()
    return launcher_apps


def launcher_groups(names):
    """[(folder title, [app names])] for the given apps: the built-in folders,
    then "Yours"; the setting launcher_groups moves apps between folders, and
    its "Root" entry puts apps at the top level."""
    names = list(names)
    placed = {}
    for title, members in FOLDERS + absent.FOLDER_APPS:
        for n in members:
            if n in names:
                placed[n] = title
    for n in names:
        placed.setdefault(n, 'Yours')
    user = prefs.get('launcher_groups')
    titles = [t for t, _ in FOLDERS] + ['Yours']
    if isinstance(user, dict):
        for title, members in user.items():
            if title not in titles and title != 'Root':
                titles.append(title)
            for n in members or ():
                if n in names:
                    placed[n] = title
    groups = [('Root', sorted(n for n in names if placed[n] == 'Root'))]
    for title in titles:
        members = sorted(n for n in names if placed[n] == title)
        if members:
            groups.append((title, members))
    return groups




def warm_launcher():
    """A task: scans the module path for apps, one entry per step, yielding
    after each app it had to read, then caches the list."""
    global launcher_apps
    gen = _registry['iter_modules']()
    try:
        while True:
            next(gen)
            yield None
    except StopIteration as e:
        names = e.value
    found = []
    for n in names:
        reading = _registry['needs_reading'](n)
        if _registry['is_app'](n):
            found.append(n)
        if reading:
            yield None
    changed = found != launcher_apps
    launcher_apps = found
    if changed and _launcher.node is not None:
        _launcher.stale = True
    return found


class _Launcher:
    def __init__(self):
        self.node = None
        self.stale = False
        self.folder = None
        self.tiles = []
        self.sel = 0
        self._scan = None

    def open(self):
        if self.node is not None:
            return
        launcher_app_names()
        self.folder = None
        self.sel = 0
        self._build()
        _registry['bar_call']('set_apps_down', True)
        try:
            import task
            self._scan = task.run(warm_launcher())
        except ImportError:
            self._scan = None

    def _items(self):
        groups = launcher_groups(launcher_apps or [])
        if self.folder is None:
            items = [('folder', t) for t, m in groups if t != 'Root']
            items += [('app', n) for n in groups[0][1]]
        else:
            members = dict(groups).get(self.folder, [])
            items = [('back', 'back')] + [('app', n) for n in members]
        return items

    def _build(self):
        if self.node is not None:
            self.node.destroy()
        self.stale = False
        self.items = self._items()
        cols = max(1, (base.W - 40) // (TILE_W + TILE_GAP))
        nrows = max(1, (len(self.items) + cols - 1) // cols)
        max_rows = max(1, (base.APP_H - 80) // (TILE_H + TILE_GAP))
        nrows = min(nrows, max_rows)
        w = cols * (TILE_W + TILE_GAP) + TILE_GAP + 16
        h = nrows * (TILE_H + TILE_GAP) + TILE_GAP + 52
        # the bar stays reachable: its Apps square closes the launcher again
        block, panel = _modal(min(w, base.W), h, max(0, base.APP_H - h), base.APP_H)
        block.on_touch = self._outside
        panel.add(_label('Apps' if self.folder is None else self.folder, 16, 12, C_TEXT, base.FONT_MID))
        self.node = block
        self.tiles = []
        self.sel = min(self.sel, max(0, len(self.items) - 1))
        for i, (kind, name) in enumerate(self.items[:cols * nrows]):
            x = 8 + TILE_GAP + (i % cols) * (TILE_W + TILE_GAP)
            y = 44 + (i // cols) * (TILE_H + TILE_GAP)
            text = name + '/' if kind == 'folder' else ('<' if kind == 'back' else name)
            b = Button(panel, x, y, TILE_W, TILE_H, text, self._tap(i),
                       C_LIT if i == self.sel else C_BUTTON)
            self.tiles.append(b)
        self.cols = cols

    def _outside(self, kind, x, y):
        if kind == surfer.TOUCH_UP:
            self.close()

    def _tap(self, i):
        return lambda: self.activate(i)

    def activate(self, i):
        if i >= len(self.items):
            return
        kind, name = self.items[i]
        if kind == 'folder':
            self.folder, self.sel = name, 0
            self._build()
        elif kind == 'back':
            self.folder, self.sel = None, 0
            self._build()
        else:
            self.close()
            _registry['start'](name)

    def close(self):
        if self.node is not None:
            self.node.destroy()
            self.node = None
            self.tiles = []
            _registry['bar_call']('set_apps_down', False)

    def _select(self, k):
        if not self.tiles:
            return
        k = max(0, min(len(self.tiles) - 1, k))
        self.tiles[self.sel].lit(False)
        self.sel = k
        self.tiles[k].lit(True)

    def tick(self):
        if self.node is None:
            return
        if self.stale:
            self._build()
        if _alert.node is not None or _picker.node is not None:
            return  # a panel above takes the keys
        for code, text, _shift, _ctrl in surfer.keys():
            if self.node is None:
                return
            if code == base.KEY_ESC:
                if self.folder is not None:
                    self.folder, self.sel = None, 0
                    self._build()
                else:
                    self.close()
            elif code == base.KEY_LEFT:
                self._select(self.sel - 1)
            elif code == base.KEY_RIGHT:
                self._select(self.sel + 1)
            elif code == base.KEY_UP:
                self._select(self.sel - self.cols)
            elif code == base.KEY_DOWN:
                self._select(self.sel + self.cols)
            elif code == base.KEY_ENTER:
                self.activate(self.sel)
            elif code == base.KEY_BACKSPACE and self.folder is not None:
                self.folder, self.sel = None, 0
                self._build()


_launcher = _Launcher()


def open_launcher():
    _launcher.open()


def close_launcher():
    _launcher.close()


def toggle_launcher():
    if _launcher.node is None:
        _launcher.open()
    else:
        _launcher.close()


def launcher_open():
    return _launcher.node is not None


# ---------------------------------------------------------------------------
# Focus ring of text inputs
# ---------------------------------------------------------------------------


class Fields:
    """Text inputs taking the keys in turn: Tab and Shift-Tab move between
    them (ordered by position), Enter runs the row's on_enter or moves on.
    on and off are the plate colours of the focused and the other rows."""

    def __init__(self, on=None, off=None):
        self.on = on
        self.off = off
        self.rows = []
        self.current = None

    def _pos(self, row):
        if row['where'] is not None:
            return tuple(row['where'])[::-1]
        ti = row['ti']
        try:
            return (ti.y_pos, ti.x_pos)
        except AttributeError:
            return (0, 0)

    def add(self, ti, plate=None, on_enter=None, live=None, where=None):
        row = {'ti': ti, 'plate': plate, 'on_enter': on_enter, 'live': live, 'where': where}
        self.rows.append(row)
        self.rows.sort(key=self._pos)
        prev = getattr(ti, 'on_touch', None)

        def touch(kind, x, y):
            if kind == surfer.TOUCH_DOWN:
                self.focus(ti)
            if prev is not None:
                prev(kind, x, y)
        ti.on_touch = touch
        self._paint(row, False)
        if self.current is None:
            self.focus(ti)
        return ti

    def _row(self, ti):
        for r in self.rows:
            if r['ti'] is ti:
                return r
        return None

    def _paint(self, row, on):
        plate = row['plate']
        color = self.on if on else self.off
        if plate is not None and color is not None:
            plate.set_color(color)

    def forget(self, ti):
        row = self._row(ti)
        if row is None:
            return
        self.rows.remove(row)
        if self.current is ti:
            self.current = None
            if self.rows:
                self.focus(self.rows[0]['ti'])

    def focus(self, ti):
        row = self._row(ti)
        if row is None:
            return
        if self.current is not None and self.current is not ti:
            old = self._row(self.current)
            if old is not None:
                old['ti'].focus(False)
                self._paint(old, False)
        self.current = ti
        ti.focus(True)
        self._paint(row, True)

    def step(self, d=1):
        if not self.rows:
            return
        tis = [r['ti'] for r in self.rows]
        i = tis.index(self.current) if self.current in tis else -1
        self.focus(tis[(i + d) % len(tis)])

    def key(self, k):
        """Handles a key event (code, text, shift, ...); True when used."""
        code, text = k[0], k[1]
        shift = len(k) > 2 and k[2]
        if code == base.KEY_TEXT and text == '\t':
            self.step(-1 if shift else 1)
            return True
        row = self._row(self.current) if self.current is not None else None
        if row is None:
            return False
        if code == base.KEY_ENTER:
            if row['on_enter'] is not None:
                row['on_enter'](row['ti'].text)
            else:
                self.step(1)
            return True
        before = row['ti'].text
        used = row['ti'].key((code, text, shift))
        if used and row['live'] is not None and row['ti'].text != before:
            row['live'](row['ti'].text)
        return used


# ---------------------------------------------------------------------------
# Game-pad cursor
# ---------------------------------------------------------------------------

_DIRS = ((surfer.DPAD_UP, base.KEY_UP, 'w'), (surfer.DPAD_DOWN, base.KEY_DOWN, 's'),
         (surfer.DPAD_LEFT, base.KEY_LEFT, 'a'), (surfer.DPAD_RIGHT, base.KEY_RIGHT, 'd'))


class PadCursor:
    """Game-pad directions as arrow keys, repeating while held."""

    def __init__(self, pads=4):
        self.pads = [surfer.pad(i) for i in range(max(0, min(4, pads)))]
        self.held = {}   # direction bit -> frames held

    def _keyboard(self):
        bits = 0
        for code, text in surfer.keys_held():
            for bit, key, letter in _DIRS:
                if code == key or (code == base.KEY_TEXT and text[:1].lower() == letter):
                    bits |= bit
        return bits

    def poll(self):
        dpad = 0
        for p in self.pads:
            dpad |= p.dpad
        if dpad:
            dpad &= ~self._keyboard()
        out = []
        for bit, key, _letter in _DIRS:
            if not dpad & bit:
                self.held.pop(bit, None)
                continue
            n = self.held.get(bit, -1) + 1
            self.held[bit] = n
            if n == 0 or (n >= base.DPAD_DELAY and (n - base.DPAD_DELAY) % base.DPAD_RATE == 0):
                out.append((key, '', False, False))
        return out
