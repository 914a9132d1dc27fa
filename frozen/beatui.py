"""What the two pattern apps share: labelled knobs, checked song values,
the autosave timer and the export dialog. Importing it allocates nothing."""
import math
import os

import surfer
import ui


def rgb(c):
    return surfer.rgb(*c)


BG = (26, 18, 38)
PANEL = (45, 33, 74)
TOPBAR = (68, 52, 101)
TEXT = (232, 224, 244)
DIM = (202, 191, 228)
TITLE = (255, 177, 77)
VALUE = (255, 206, 138)
MARK = (122, 107, 163)
SELECTED = (255, 214, 64)
LIST_ROW = (23, 16, 43)

AUTOSAVE_MS = 2000


# ---------------------------------------------------------------------------
# Values read from song files: numbers only, never NaN or infinite

def number(v):
    """v as a finite float; ValueError for anything else (bools included)."""
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        raise ValueError('not a number: %r' % (v,))
    f = float(v)
    if not math.isfinite(f):
        raise ValueError('not a finite number: %r' % (v,))
    return f


def integer(v):
    if isinstance(v, bool) or not isinstance(v, int):
        raise ValueError('not an integer: %r' % (v,))
    return v


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def clamped(v, lo, hi):
    return clamp(number(v), lo, hi)


# ---------------------------------------------------------------------------
# A knob with its name and value below

class LabelKnob:
    """A 40-pixel knob over lo..hi; its value label, tapped, resets it."""

    def __init__(self, parent, x, y, name, lo, hi, default, fmt, callback=None, color=None):
        self.lo, self.hi, self.default = float(lo), float(hi), float(default)
        self.fmt = fmt
        self.callback = callback
        self.value = self.default
        self.knob = surfer.knob(x, y, 40)
        if color is not None:
            self.knob.color = color
        self.knob.callback = self._turned
        parent.add(self.knob)
        self.name = surfer.label(name, x - 8, y + 42, rgb(DIM), ui.FONT_SMALL)
        self.label = surfer.label('', x - 8, y + 58, rgb(VALUE), ui.FONT_SMALL)
        for lab in (self.name, self.label):
            lab.set_wrap(56)
            lab.set_align(surfer.ALIGN_CENTER)
            parent.add(lab)
        self.label.on_touch = self._tap
        self.set(self.default, fire=False)

    def text(self):
        f = self.fmt
        return f(self.value) if callable(f) else f % self.value

    def _turned(self, v):
        self.value = self.lo + (self.hi - self.lo) * v
        self.label.set_text(self.text())
        if self.callback is not None:
            self.callback(self.value)

    def _tap(self, kind, x, y):
        if kind == surfer.TOUCH_UP:
            self.set(self.default)

    def set(self, v, fire=True):
        self.value = clamp(float(v), self.lo, self.hi)
        span = self.hi - self.lo
        self.knob.value = (self.value - self.lo) / span if span else 0.0
        self.label.set_text(self.text())
        if fire and self.callback is not None:
            self.callback(self.value)


class Tap:
    """Calls fn(x, y) for a touch that goes down and up within 6 pixels."""

    def __init__(self, fn):
        self.fn = fn
        self.at = None

    def __call__(self, kind, x, y):
        if kind == surfer.TOUCH_DOWN:
            self.at = (x, y)
        elif kind == surfer.TOUCH_UP and self.at is not None:
            x0, y0 = self.at
            self.at = None
            if abs(x - x0) <= 6 and abs(y - y0) <= 6:
                self.fn(x, y)


def destroy(n):
    """Removes a node or a widget."""
    getattr(n, 'node', n).destroy()


def text_button(parent, x, y, w, h, label, fn):
    b = surfer.button(x, y, w, h, label)
    b.callback = lambda v: fn()
    parent.add(b)
    return b


# ---------------------------------------------------------------------------
# Autosave: on quit, on going to the back, and 2 s after the last edit

class Autosaver:
    def __init__(self, screen, app_name, text_fn):
        self.screen = screen
        self.app = app_name
        self.text_fn = text_fn
        self.timer = None

    def edited(self):
        if self.timer is not None:
            self.timer.cancel()
        self.timer = self.screen.after(AUTOSAVE_MS, self.save)

    def save(self):
        if self.timer is not None:
            self.timer.cancel()
            self.timer = None
        try:
            import beatexport
        except ImportError:
            return False
        return beatexport.autosave(self.app, self.text_fn())


def write_module(path, text):
    """The whole file or none of it: the old file stays on failure."""
    import pyvalues
    pyvalues.write(path, text)


# ---------------------------------------------------------------------------
# The export dialog

class ExportDialog:
    """Name, target folder, note line; export_text(name) gives the text or None."""

    def __init__(self, screen, export_text):
        self.screen = screen
        self.export_text = export_text
        self.nodes = []
        self.name = None
        self.note = None
        self.confirm = None
        self.note_text = ''
        self.folder = self._start_folder()

    @staticmethod
    def _start_folder():
        try:
            here = os.getcwd()
            os.listdir(here)
            return here
        except OSError:
            return '.'

    def is_open(self):
        return bool(self.nodes)

    def open(self):
        if self.nodes:
            return
        w, h = 560, 250
        x, y = (ui.W - w) // 2, (ui.APP_H - h) // 2
        shade = surfer.rect(0, 0, ui.W, ui.APP_H, rgb(BG))
        shade.on_touch = Tap(lambda tx, ty: self.close())
        panel = surfer.rect(x, y, w, h, rgb(PANEL))
        panel.on_touch = lambda kind, tx, ty: None
        self.nodes = [shade, panel]
        for n in self.nodes:
            self.screen.add(n)
        self._add(surfer.label('export the pattern as python', x + 16, y + 12, rgb(TITLE), ui.FONT_MID))
        self._add(surfer.label('name', x + 16, y + 56, rgb(DIM), ui.FONT_SMALL))
        self.name = surfer.textinput(x + 90, y + 50, 300, rgb(TEXT), ui.FONT_SMALL)
        self.name.text = 'beats'
        self.name.focus(True)
        self._add(self.name)
        self._add(surfer.label('into', x + 16, y + 96, rgb(DIM), ui.FONT_SMALL))
        self.into = surfer.label(self.folder, x + 90, y + 96, rgb(TEXT), ui.FONT_SMALL)
        self.into.set_wrap(320)
        self._add(self.into)
        b = surfer.button(x + 420, y + 90, 120, 30, 'folder...')
        b.callback = lambda v: self.pick_folder()
        self._add(b)
        self.note = surfer.label('', x + 16, y + 140, rgb(VALUE), ui.FONT_SMALL)
        self.note.set_wrap(w - 32)
        self._add(self.note)
        b = surfer.button(x + 300, y + 200, 110, 34, 'export')
        b.callback = lambda v: self.export()
        self._add(b)
        b = surfer.button(x + 430, y + 200, 110, 34, 'close')
        b.callback = lambda v: self.close()
        self._add(b)
        self.confirm = None

    def _add(self, n):
        self.nodes.append(n)
        self.screen.add(n)

    def close(self):
        for n in self.nodes:
            destroy(n)
        self.nodes = []
        self.name = self.note = None
        self.confirm = None

    def pick_folder(self):
        def chosen(path):
            self.folder = path
            if self.nodes:
                self.into.set_text(path)
        ui.pick(chosen, title='Export into which folder?', ok='Export here', dirs=True,
                start=self.folder)

    def say(self, text):
        self.note_text = text
        if self.note is not None:
            self.note.set_text(text)

    def key(self, k):
        """A key for the dialog: Esc/Ctrl-Q close, Enter exports, the rest types."""
        code, text = k[0], k[1]
        if code == ui.KEY_ESC or (code == ui.KEY_TEXT and text == ui.QUIT_KEY):
            self.close()
        elif code == ui.KEY_ENTER:
            self.export()
        elif self.name is not None and self.name.key(tuple(k[:3])):
            self.confirm = None

    def export(self):
        import beatexport
        import fs
        nm = (self.name.text if self.name is not None else '').strip()
        if nm.endswith('.py'):
            nm = nm[:-3]
        if not beatexport.name_ok(nm):
            self.say('a module name: letters, digits, _')
            return None
        text = self.export_text(nm)
        if text is None:
            self.say('nothing to export - no steps are lit')
            return None
        path = os.path.join(self.folder, nm + '.py')
        if os.path.exists(path) and self.confirm != path:
            self.confirm = path
            self.say('%s.py exists - export again to replace it' % nm)
            return None
        try:
            write_module(path, text)
        except OSError as e:
            self.say('could not write: %s' % e)
            return None
        self.confirm = None
        fs.sync()
        self.say('exported - import %s; %s.start()' % (nm, nm))
        return path


def load_file(path):
    """(namespace, error) of a song module, read without running it."""
    import beatexport
    return beatexport.read_song(path)
