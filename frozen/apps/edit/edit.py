"""The editor app: a tool bar over a terminal in which the text editor runs,
one editor step per frame.

Keys become terminal byte sequences for the editor; touches scroll the view
and place the cursor; closing a window with unsaved changes asks first.
When the system ends with no one to ask (SIGTERM), each unsaved buffer is
written to a recovery file of its own in the storage folder's "recovered"
folder (never over another window's or system's), and opening that file
again offers each copy in turn.
"""
import binascii
import os

import fs
import surfer
import ui

TOOL_H = 36
TOOL_BTN_W = 132
TOOL_BTN_H = 28
TOOL_GAP = 14
TOOL_X0 = 8
C_PANEL = surfer.rgb(30, 30, 38)
C_INK = surfer.rgb(228, 230, 236)
C_DIM = surfer.rgb(130, 134, 146)

TEXT_EXT = ('.py', '.txt', '.json', '.md', '.csv', '.cfg', '.ini', '.toml', '.c', '.h', '.sh',
            '.html', '.css', '.js', '.xml', '.yaml', '.yml', '.log', '.tsv')
KEY_BUTTONS = (('Open ^O', '\x0f'), ('Save ^S', '\x13'), ('Save As', '\x1c'),
               ('Find ^F', '\x06'), ('Read In ^R', '\x12'))
DIALOG_W, DIALOG_H = 520, 168
DIALOG_BTN_W, DIALOG_BTN_H, DIALOG_GAP = 150, 40, 12
CONFIRM_NOTE = 'Unsaved changes will be lost.'
RECOVERY_DIR = 'recovered'
KEPT_NOTE = 'editor: unsaved changes to %s kept in %s'
KEEP_FAILED = 'editor: unsaved changes to %s could not be kept: %s'
OFFER_TITLE = 'Recovered changes to %s'
OFFER_NOTE = 'Kept when the system was stopped before they were saved.'
OFFER_BUTTONS = ('Later', 'Discard', 'Use Them')

_windows = []     # the running Edit apps


def is_text(name):
    i = name.rfind('.')
    return i >= 0 and name[i:].lower() in TEXT_EXT


class _VorpaIO:
    """The editor's io device: a vt.Terminal for output, key events as input."""

    def __init__(self, term):
        self.term = term
        self.pending = ''
        self.editor = None
        self.views = 0
        self.pad = ui.PadCursor()
        self.drag = None
        self.slot = []        # the window's editors, kept up to date by the editor

    def wr(self, text):
        self.term.write(text)

    def rd(self):
        while not self.pending:
            yield
        ch = self.pending[0]
        self.pending = self.pending[1:]
        return ch

    rd_raw = rd

    def get_screen_size(self):
        return [self.term.rows, self.term.cols]

    def cells(self, ch):
        return self.term.cells(ch)

    def deinit_tty(self):
        pass

    def on_view(self, editor, top, total, height):
        self.editor = editor
        self.views += 1

    def feed(self, text):
        self.pending += text
        if self.editor is not None:
            self.editor.pin_top = False

    def frame(self):
        self.term.draw_cursor()
        for kind, text, shift, ctrl in self.pad.poll() + list(surfer.keys()):
            data = self.term.key_bytes(kind, text, shift, ctrl)
            if data == '\x1b' and self.editor is not None and self.editor.prompting:
                data = '\x1b\x1b'   # Escape alone, not a Ctrl prefix: the prompt closes
            if data:
                self.feed(data)


def _changed(e):
    return e.hash != e.hash_buffer()


def _name_of(e):
    return fs.shown(os.path.basename(e.fname)) if e.fname else '(new)'


def _file_of(e):
    """The absolute path of the editor's file; None for a new buffer or a folder."""
    if not e.fname or e.is_dir:
        return None
    return os.path.abspath(os.path.join(e.work_dir, e.fname))


def recovery_path(path, n=1):
    """Where the unsaved text of the file at path is kept: the storage
    folder's recovery folder, under the file's name tagged with its path;
    the n-th copy (another window's, another system's) adds "-n"."""
    stem, ext = os.path.splitext(os.path.basename(path))
    tag = binascii.crc32(os.fsencode(path)) & 0xFFFFFFFF
    more = '' if n == 1 else '-%d' % n
    return '%s%s/%s-%08x%s%s' % (fs.root(), RECOVERY_DIR, stem, tag, more, ext)


def recovery_files(path):
    """Every recovery file kept for the file at path, oldest name first."""
    first = recovery_path(path)
    folder, name = os.path.split(first)
    stem, ext = os.path.splitext(name)
    import re
    pattern = re.compile(re.escape(stem) + r'(?:-(\d+))?' + re.escape(ext) + '$')
    try:
        names = os.listdir(folder)
    except OSError:
        return []
    found = []
    for n in names:
        m = pattern.match(n)
        if m and os.path.isfile(os.path.join(folder, n)):
            found.append((int(m.group(1) or 1), os.path.join(folder, n)))
    return [p for _, p in sorted(found)]


def _keep(e, path):
    """Writes the buffer to a recovery file of its own, never over another
    one (two windows, two systems, a copy kept with Later); returns its name."""
    fs.makedirs(fs.root() + RECOVERY_DIR)
    n = 1
    while True:
        target = recovery_path(path, n) if path else '%s%s/new-%d.txt' % (fs.root(), RECOVERY_DIR, n)
        try:
            e.put_file(target, replace=False)
            return target
        except FileExistsError:
            n += 1


def _set_lines(e, lines, clean):
    """Puts lines into the editor's buffer, as saved (clean) or as unsaved changes."""
    e.content = lines or ['']
    e.total_lines = len(e.content)
    if clean:
        e.set_clean()
    else:
        e._touched(0)
        e.changed = '*'
    e.invalidate()


class Edit(ui.App):
    def __init__(self, names=(), undo=50, tab_size=4):
        self.names = list(names)
        self.undo = undo
        self.tab_size = tab_size
        ui.App.__init__(self, 'editor', multi=True)

    # -- building

    def build(self):
        import vorpa_pye
        self.force = self.armed = self.go = False
        self.views = 0
        self.ui.wants_interrupt = True     # Ctrl-C is the editor's copy
        self.ui.add(surfer.rect(0, 0, ui.W, ui.APP_H, C_PANEL))
        labels = [('Files', self.files), ('New', lambda: edit())]
        labels += [(text, (lambda k: lambda: self.io.feed(k))(key)) for text, key in KEY_BUTTONS]
        self.buttons = {}
        x = TOOL_X0
        # a narrower screen narrows the buttons, so that all of them show
        n = len(labels)
        w = min(TOOL_BTN_W, (ui.W - 2 * TOOL_X0 - (n - 1) * TOOL_GAP) // n)
        for text, fn in labels:
            self.buttons[text] = ui.Button(self.ui.group, x, (TOOL_H - TOOL_BTN_H) // 2,
                                           w, TOOL_BTN_H, text, fn)
            x += w + TOOL_GAP
        self.area = surfer.group(0, TOOL_H)
        self.area.set_clip(ui.W, ui.APP_H - TOOL_H)
        self.area.on_touch = self.touch
        self.ui.add(self.area)
        import vt   # at the first editor, not at the start that adds the editor's words
        self.term = vt.Terminal(ui.W, ui.APP_H - TOOL_H, parent=self.area)
        f = self.term.font
        f = surfer.font(f) if isinstance(f, str) else f
        self.cell_w, self.cell_h = max(1, f.cell_w), max(1, f.cell_h)
        self.io = _VorpaIO(self.term)
        self.dialog = None
        self.offer = None               # the recovery offer: (layer, editor, copies, n, of)
        self.offered = []               # editors whose recovery file was looked for
        self.dir = os.getcwd()          # the editor's working folder between steps
        self.gen = vorpa_pye.pye_edit(self.names or [''], tab_size=self.tab_size,
                                      undo=self.undo, io_device=self.io)
        self.ui.holds_quit_key = self.prompting
        self.ui.asking = self.asking
        _windows.append(self)

    def asking(self):
        """While the Save / Quit question about closing is open, or its answer
        (a quit, a save and quit) is being carried out."""
        return self.dialog is not None or self.armed or self.go

    def prompting(self):
        e = self.io.editor
        return e is not None and e.prompting

    def editors(self):
        return list(self.io.slot)

    # -- the frame

    def step(self, fn=None):
        """One editor step in its own working folder; the process keeps its own."""
        here = os.getcwd()
        try:
            os.chdir(self.dir)
        except OSError:
            pass
        try:
            (fn or self.gen.__next__)()
            return True
        except StopIteration:
            return False
        finally:
            self.dir = os.getcwd()
            try:
                os.chdir(here)
            except OSError:
                pass

    def frame(self):
        if self.go:
            return False
        self.io.frame()
        if not self.step():
            self.force = True
            return False
        if self.armed and self.io.views > self.views:
            self.armed = False
            if not any(_changed(e) for e in self.editors()):
                self.force = True
                return False
        e = self.io.editor
        if e is not None:
            name = _name_of(e)
            if name != self.ui.subtitle:
                self.ui.retitle(name)
        self.offer_recovery()
        return True

    def closing(self):
        if not self.force:
            changed = [e for e in self.editors() if _changed(e)]
            if changed and ui.ending():
                self.keep_unsaved(changed)
            elif changed:
                self.confirm(changed[0])
                return False
        self.step(self.gen.close)
        self.term.close()
        if self in _windows:
            _windows.remove(self)
        return None

    # -- touch

    def touch(self, kind, x, y):
        e = self.io.editor
        if e is None or self.dialog is not None:
            return
        ch = self.cell_h
        if kind == surfer.TOUCH_DOWN:
            self.io.drag = (y, e.top_line)
            e.pin_top = True
        elif kind == surfer.TOUCH_MOVE and self.io.drag is not None:
            y0, top0 = self.io.drag
            top = max(0, min(top0 - (y - y0) // ch, e.total_lines - 1))
            if top != e.top_line:
                e.top_line = top
                self.redisplay(e)
        elif kind == surfer.TOUCH_UP:
            self.io.drag = None
            row = max(0, min((y - TOOL_H) // ch, self.term.rows - 2))
            line = max(0, min(e.top_line + row, e.total_lines - 1))
            e.cur_line, e.col = line, e.col_at(line, max(0, x // self.cell_w) + e.margin)
            self.redisplay(e)

    def redisplay(self, e):
        if e.prompting:
            return
        e.display_window()
        e.flush()

    # -- the file picker

    def files(self):
        start = os.getcwd()
        if not os.access(start, os.R_OK):
            start = '/'
        ui.pick(self.picked, title='Open a file', ok='Open', exts=TEXT_EXT, start=start,
                floor='/')

    def picked(self, path):
        e = self.io.editor
        if (e is not None and not e.prompting and not e.fname and not e.is_dir
                and e.content == [''] and len(self.editors()) <= 1):
            e.get_file(path)
            e.invalidate()
            e.top_line = e.cur_line = e.col = 0
            self.redisplay(e)
        else:
            edit(path, undo=self.undo, tab_size=self.tab_size)

    # -- recovery

    def keep_unsaved(self, editors):
        """No one can answer the dialog: each buffer goes to a recovery file,
        written as saving would write the file, and the terminal says where."""
        for e in editors:
            path = _file_of(e)
            try:
                print(KEPT_NOTE % (path or _name_of(e), _keep(e, path)))
            except Exception as err:
                print(KEEP_FAILED % (path or _name_of(e), err))

    def offer_recovery(self):
        """A file opened here that has recovery files: each copy is offered
        in turn, once, until one is used or the rest are left for later."""
        if self.dialog is not None or self.offer is not None:
            return
        for e in self.editors():
            if e in self.offered:
                continue
            self.offered.append(e)
            path = _file_of(e)
            kept = recovery_files(path) if path else []
            if kept:
                self._offer(e, kept, 1, len(kept))
                return

    def _offer(self, e, kept, i, total):
        title = OFFER_TITLE % _name_of(e)
        if total > 1:
            title += ' (%d of %d)' % (i, total)
        layer = self._dialog(title, OFFER_NOTE,
                             zip(OFFER_BUTTONS, (self.later, self.discard, self.use_kept)))
        self.offer = (layer, e, kept, i, total)

    def _close_offer(self):
        layer, e, kept, i, total = self.offer
        layer.destroy()
        self.offer = None
        return e, kept, i, total

    def later(self):
        self._close_offer()   # every copy stays, offered when the file is opened again

    def discard(self):
        e, kept, i, total = self._close_offer()
        try:
            os.remove(kept[0])
        except OSError as err:
            print(KEEP_FAILED % (kept[0], err))
        if kept[1:]:
            self._offer(e, kept[1:], i + 1, total)

    def use_kept(self):
        """The copy becomes the buffer's text, as unsaved changes to the file."""
        e, kept, _, _ = self._close_offer()
        kept = kept[0]   # the others stay, offered when the file is opened again
        try:
            lines = e._read_lines(kept)[0]
        except (OSError, MemoryError) as err:
            e.message = repr(err)
            return
        _set_lines(e, lines, clean=False)
        e.top_line = e.cur_line = e.col = 0
        os.remove(kept)
        if e is self.io.editor:
            self.redisplay(e)

    # -- the confirmation

    def _dialog(self, title_text, note_text, buttons):
        """A modal panel over the app: a title, a note and a row of buttons."""
        layer = surfer.group(0, 0)
        layer.set_clip(ui.W, ui.APP_H)
        layer.on_touch = lambda kind, x, y: None
        panel = surfer.group((ui.W - DIALOG_W) // 2, (ui.APP_H - DIALOG_H) // 2)
        panel.add(surfer.rect(0, 0, DIALOG_W, DIALOG_H, C_DIM))
        panel.add(surfer.rect(2, 2, DIALOG_W - 4, DIALOG_H - 4, C_PANEL))
        title = surfer.label(title_text, 0, 22, C_INK, ui.FONT_MID)
        title.x_pos = max(8, (DIALOG_W - title.w) // 2)
        panel.add(title)
        note = surfer.label(note_text, 0, 22 + title.h + 8, C_DIM, ui.FONT_SMALL)
        note.x_pos = max(8, (DIALOG_W - note.w) // 2)
        panel.add(note)
        x = (DIALOG_W - 3 * DIALOG_BTN_W - 2 * DIALOG_GAP) // 2
        y = DIALOG_H - 22 - DIALOG_BTN_H
        for text, fn in buttons:
            ui.Button(panel, x, y, DIALOG_BTN_W, DIALOG_BTN_H, text, fn)
            x += DIALOG_BTN_W + DIALOG_GAP
        layer.add(panel)
        self.ui.add(layer)
        return layer

    def confirm(self, e):
        if self.dialog is not None:
            return
        if self.offer is not None:
            self._close_offer()   # the question about closing comes first; the copy stays
        self.dialog_title = 'Save %s before quitting?' % _name_of(e)
        self.dialog = self._dialog(self.dialog_title, CONFIRM_NOTE,
                                   (('Cancel', self.cancel), ('Quit', self.quit_now),
                                    ('Save and Quit', self.save_and_quit)))

    def _close_dialog(self):
        if self.dialog is not None:
            self.dialog.destroy()
            self.dialog = None

    def cancel(self):
        self._close_dialog()

    def quit_now(self):
        self._close_dialog()
        self.force = self.go = True

    def save_and_quit(self):
        self._close_dialog()
        self.io.feed('\x13')
        self.armed = True
        self.views = self.io.views


def _same_file(a, b):
    if os.path.abspath(a) == os.path.abspath(b):
        return True
    try:
        sa, sb = os.stat(a), os.stat(b)
    except OSError:
        return False
    return sa.st_ino != 0 and (sa.st_ino, sa.st_dev) == (sb.st_ino, sb.st_dev)


def reload(path):
    """Reads path again in every editor window that shows it, unless that
    window has unsaved changes; [(screen name, "unsaved" or "reloaded")]."""
    path = os.path.abspath(path)
    out = []
    for w in list(_windows):
        if not w.ui.running:
            continue
        for e in w.editors():
            if not e.fname or e.is_dir:
                continue
            if not _same_file(os.path.join(e.work_dir, e.fname), path):
                continue
            if _changed(e):
                out.append((w.ui.name, 'unsaved'))
                continue
            try:
                lines = e._read_lines(path)[0]
            except (OSError, MemoryError):
                continue
            _set_lines(e, lines, clean=True)
            if e is w.io.editor and not e.prompting:
                w.redisplay(e)
            out.append((w.ui.name, 'reloaded'))
    return out


def edit(*names, undo=50, tab_size=4):
    """Opens an editor window on the files (or an empty buffer); its screen."""
    try:
        import vorpa_pye  # noqa: F401
    except ImportError:
        raise ImportError('vorpa-pye is not in this build')
    app = Edit(names, undo, tab_size)
    app.present()
    return app.ui


def _add_prompt_words():
    import prompt
    prompt.add_word('edit', lambda write: edit)
    prompt.add_word('editor', lambda write: prompt.LaunchWord('editor', write))


_add_prompt_words()

if __name__ == '__main__':
    import sys
    edit(*sys.argv[1:])
    ui.run_standalone()
