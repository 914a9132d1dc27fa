"""The two-panel file manager: each panel lists a folder on the storage or,
after connecting, on an SSH server. Keys, touch and the button row all work.
Everything is drawn as text into one text grid in the mono font.

File operations never follow links: a link is copied, moved and removed as
the link itself, so a link to a folder outside what was chosen is never
walked into. A copy goes to a temporary name beside its target and takes
the target's place only once it is whole."""
import errno
import os
import stat
import time

import surfer
import ui
import vt
import fs
from fs import name_text as shown   # names in rows and notes: no control characters

MSG_MS = 5000
CHUNK = 1024

C_BG = (14, 16, 22)
C_PANEL = (20, 23, 32)
C_ACTIVE = (26, 30, 42)
C_INK = (226, 231, 242)
C_DIM = (126, 136, 160)
C_FOLDER = (146, 196, 255)
C_SEL = (52, 96, 152)
C_SEL_OFF = (40, 48, 66)
C_SEL_INK = (246, 249, 255)
C_MARK = (248, 206, 108)
C_SEP = (48, 56, 78)
C_HEAD = (244, 204, 122)
C_BTN = (32, 38, 54)
C_BTN_INK = (212, 220, 238)
C_WARN = (246, 138, 108)
C_OK = (140, 226, 168)

ICONS = {}
for _names, _icon in (
        (('.py',), 'snake'), (('.txt', '.md', '.log'), 'memo'), (('.json',), 'clipboard'),
        (('.trk',), 'music_note'),
        (('.cfg', '.ini', '.toml', '.yaml', '.yml', '.sh', '.c', '.h'), 'gear'),
        (('.png', '.gif', '.bmp', '.css'), 'art'), (('.jpg', '.jpeg'), 'camera'),
        (('.wav',), 'speaker'), (('.mp3', '.ogg'), 'headphones'), (('.nes',), 'video_game'),
        (('.csv', '.tsv'), 'bar_chart'), (('.tar', '.zip', '.gz'), 'package'),
        (('.html',), 'link'), (('.js',), 'page')):
    for _e in _names:
        ICONS[_e] = _icon
OPEN_WITH = {e: 'edit' for e in (
    '.py', '.txt', '.json', '.md', '.trk', '.csv', '.tsv', '.cfg', '.ini', '.toml', '.c', '.h',
    '.sh', '.html', '.css', '.js', '.xml', '.yaml', '.yml', '.log')}
OPEN_WITH['.png'] = 'pixie'

LEGEND = ('tab panel  enter open  space mark  n new  r rename  c copy  m move  d delete  '
          'g reload  s server')
NO_SOCKETS = 'a browser tab has no sockets \u2014 ssh needs the desktop or a board'

_emoji = {}


def emo(name):
    ch = _emoji.get(name)
    if ch is None:
        ch = surfer.emoji(name) or '?'
        _emoji[name] = ch
    return ch


def _is_emoji(ch):
    """True for a character the grid draws two cells wide: any emoji its font
    lacks, not only the icons drawn so far (a name may hold one)."""
    return ch in vt.wide_set(ui.FONT_MONO)


def width(s):
    """Display width: an emoji takes two cells."""
    return sum(2 if _is_emoji(c) else 1 for c in s)


# ---------------------------------------------------------------------------
# Module functions
# ---------------------------------------------------------------------------


def _sort_key(row):
    return (not row[1], row[0])


def listing(path):
    """[(name, is folder, size)]: folders first, each part sorted by name."""
    rows = []
    with os.scandir(path) as it:
        for e in it:
            try:
                is_dir = e.is_dir()
                size = 0 if is_dir else (e.stat().st_size if e.is_file() else 0)
            except OSError:
                is_dir, size = False, 0
            rows.append((e.name, is_dir, size))
    rows.sort(key=_sort_key)
    return rows


def human(n):
    if n < 1024:
        return '%d' % n
    for unit in 'KMG':
        n //= 1024
        if n < 1024 or unit == 'G':
            return '%d%s' % (n, unit)


def copy_file(src, dst):
    """Copies one file in 1024-byte chunks (a link is copied as a link)."""
    st = os.lstat(src)
    if stat.S_ISLNK(st.st_mode):
        os.symlink(os.readlink(src), dst)
        return
    if not stat.S_ISREG(st.st_mode):
        raise OSError(errno.EINVAL, 'not a plain file', src)
    with open(src, 'rb') as f:
        fs.write_from(dst, f, chunk=CHUNK)


def copy_tree(src, dst):
    """Copies a file, link or folder; links inside are copied as links."""
    st = os.lstat(src)
    if stat.S_ISDIR(st.st_mode):
        os.mkdir(dst)
        for name in os.listdir(src):
            copy_tree(join(src, name), join(dst, name))
    else:
        copy_file(src, dst)


def rm_tree(path):
    """Removes a file, link or folder; a link is removed, never what it points at."""
    st = os.lstat(path)
    if stat.S_ISDIR(st.st_mode):
        for name in os.listdir(path):
            rm_tree(join(path, name))
        os.rmdir(path)
    else:
        os.unlink(path)


def join(a, b):
    if not a:
        return b
    return a + b if a.endswith('/') else a + '/' + b


def parent(path):
    p = path.rstrip('/')
    if not p:
        return '/'
    i = p.rfind('/')
    return '/' if i <= 0 else p[:i]


def at_root(path):
    return path.rstrip('/') == ''


def under(child, folder):
    """True when child is folder or inside it (links resolved)."""
    c = os.path.realpath(child)
    f = os.path.realpath(folder)
    return c == f or c.startswith(f.rstrip('/') + '/')


def ext_of(name):
    i = name.rfind('.')
    return name[i:].lower() if i > 0 else ''


def opener(name):
    return OPEN_WITH.get(ext_of(name))


def icon_for(name, is_dir):
    if name == '..':
        return emo('arrow_up')
    if is_dir:
        return emo('folder')
    return emo(ICONS.get(ext_of(name), 'page'))


def fit(s, w):
    """s cut to w cells, ending in "~" when cut."""
    if width(s) <= w:
        return s
    out, n = '', 0
    for c in s:
        cw = 2 if _is_emoji(c) else 1
        if n + cw > w - 1:
            break
        out += c
        n += cw
    return out + '~'


def fit_tail(s, w):
    """s cut from the left to w cells, a leading "~" marking the cut."""
    if width(s) <= w:
        return s
    out, n = '', 0
    for c in reversed(s):
        cw = 2 if _is_emoji(c) else 1
        if n + cw > w - 1:
            break
        out = c + out
        n += cw
    return '~' + out


def quote(path):
    """A path quoted for the remote shell."""
    return "'" + path.replace("'", "'\\''") + "'"


def _aside_name(folder, name, what):
    n = 0
    while True:
        p = join(folder, '.%s.%s%d' % (name, what, n))
        if not os.path.lexists(p):
            return p
        n += 1


def replace_with(tmp, dst):
    """Puts tmp in dst's place; an old dst is set aside first and removed
    once the new one is in, so a failure leaves the old one."""
    if not os.path.lexists(dst):
        os.rename(tmp, dst)
        return
    folder, name = parent(dst), dst.rstrip('/').split('/')[-1]
    aside = _aside_name(folder, name, 'old')
    os.rename(dst, aside)
    try:
        os.rename(tmp, dst)
    except OSError:
        os.rename(aside, dst)
        raise
    rm_tree(aside)


def safe_copy(src, dst):
    """Copies src to dst through a temporary name beside dst."""
    if stat.S_ISREG(os.lstat(src).st_mode) and not os.path.isdir(dst):
        copy_file(src, dst)   # a file is put in place whole by the file layer
        return
    folder, name = parent(dst), dst.rstrip('/').split('/')[-1]
    tmp = _aside_name(folder, name, 'part')
    try:
        copy_tree(src, tmp)
    except BaseException:
        try:
            if os.path.lexists(tmp):
                rm_tree(tmp)
        except OSError:
            pass
        raise
    replace_with(tmp, dst)


def safe_move(src, dst):
    """Renames src to dst; across file systems copies and removes src only
    after a complete copy."""
    try:
        replace_with(src, dst)
        return
    except OSError as e:
        if e.errno != errno.EXDEV:
            raise
    safe_copy(src, dst)
    rm_tree(src)


def _err(e):
    if isinstance(e, OSError) and e.strerror:
        return e.strerror
    return str(e) or type(e).__name__


def _sync():
    try:
        import fs
        fs.sync()
    except Exception:
        pass


# ---------------------------------------------------------------------------
# Panels
# ---------------------------------------------------------------------------


class Panel:
    def __init__(self, path):
        self.path = path
        self.rows = []
        self.sel = 0
        self.top = 0
        self.marks = set()
        self.conn = None
        self.host = ''
        self.pending = False
        self.last_local = path
        self.profile = None

    def remote(self):
        return self.conn is not None

    def entries(self):
        return [r for r in self.rows if r[0] != '..']

    def selected(self):
        if 0 <= self.sel < len(self.rows):
            return self.rows[self.sel]
        return None


class Files(ui.App):
    def __init__(self):
        super().__init__('files', multi=True)

    # -- building

    def build(self):
        font = surfer.font(ui.FONT_MONO)
        self.cw, self.ch = max(1, font.cell_w), max(1, font.cell_h)
        self.COLS = max(40, ui.W // self.cw)
        self.GROWS = max(10, ui.APP_H // self.ch)
        self.VIS = self.GROWS - 6
        self.gx = max(0, (ui.W - self.COLS * self.cw) // 2)
        self.gy = max(0, (ui.APP_H - self.GROWS * self.ch) // 2)
        self.ui.add(surfer.rect(0, 0, ui.W, ui.APP_H, surfer.rgb(*C_BG)))
        self.grid = surfer.textgrid(self.COLS, self.GROWS, surfer.rgb(*C_INK),
                                    surfer.rgb(*C_BG), ui.FONT_MONO)
        self.ui.add(self.grid, self.gx, self.gy)
        self.grid.on_touch = self._touch
        self.lines = [''] * self.GROWS        # what each row shows
        self._cells = {}
        self.ui.holds_quit_key = lambda: self.mode != 'browse'
        self.mode = 'browse'
        self.prompt = None       # [label, text, on_ok, masked]
        self.question = None     # [label, on_yes]
        self.msg = ''
        self.msg_warn = False
        self.msg_at = None
        self.open_req = False
        self.dirty = True
        self.buttons = []        # (col0, col1, action)
        self._down = None
        saved = self.ui.load_data({}) or {}
        if not isinstance(saved, dict):
            saved = {}
        here = os.getcwd()
        self.panels = []
        for key in ('left', 'right'):
            p = saved.get(key)
            self.panels.append(Panel(p if isinstance(p, str) and os.path.isdir(p) else here))
        act = saved.get('act')
        self.act = act if act in (0, 1) else 0
        for p in self.panels:
            self.refresh(p)
        self.say('tap a row to pick it, tap it again to open it', warn=False)

    # -- state

    def save(self):
        def local(p):
            return (p.last_local or '/') if p.remote() else p.path
        self.ui.save_data({'left': local(self.panels[0]), 'right': local(self.panels[1]),
                           'act': self.act})

    def say(self, text, warn=True):
        self.msg = text
        self.msg_warn = warn
        self.msg_at = time.ticks_ms()
        self.dirty = True

    def set_act(self, i):
        if i != self.act:
            self.act = i
            self.save()
        self.dirty = True

    @property
    def panel(self):
        return self.panels[self.act]

    @property
    def other(self):
        return self.panels[1 - self.act]

    # -- listing

    def refresh(self, p, select=None):
        keep = select
        if keep is None:
            cur = p.selected()
            keep = cur[0] if cur else None
        if p.remote():
            self._list_remote(p, keep)
            return
        try:
            rows = listing(p.path)
        except OSError as e:
            rows = []
            self.say('cannot read %s: %s' % (shown(p.path), _err(e)))
        if not at_root(p.path):
            rows.insert(0, ('..', True, 0))
        self._set_rows(p, rows, keep)

    def _set_rows(self, p, rows, keep):
        p.rows = rows
        names = [r[0] for r in rows]
        p.marks &= set(names)
        if keep in names:
            p.sel = names.index(keep)
        self._clamp(p)
        self.dirty = True

    def _clamp(self, p):
        p.sel = max(0, min(p.sel, len(p.rows) - 1))
        if p.sel < p.top:
            p.top = p.sel
        if p.sel >= p.top + self.VIS:
            p.top = p.sel - self.VIS + 1
        p.top = max(0, min(p.top, max(0, len(p.rows) - self.VIS)))

    def go(self, p, path, came_from=None):
        if not p.remote():
            if not os.path.isdir(path):
                self.say('%s is not a folder' % shown(path))
                return
        p.path = path
        p.sel = p.top = 0
        p.marks = set()
        self.refresh(p, came_from)
        self.save()

    # -- server side

    def _run(self, p, cmd, done):
        import sshclient

        def finished(err, out=b'', errout=b'', status=None):
            done(err, out, errout, status)
        p.conn.spawn(sshclient.run(p.conn, cmd, finished))

    def _list_remote(self, p, keep):
        if p.conn.state != 'ready':
            return
        p.pending = True
        path = p.path

        def done(err, out, errout, status):
            p.pending = False
            if p.conn is None or p.path != path:
                return
            if err or status not in (0, None):
                text = (errout or b'').decode('utf-8', 'replace').strip() or err
                self.say(text or 'cannot read %s' % path)
                rows = [('..', True, 0)] if path != '/' else []
                self._set_rows(p, rows, None)
                return
            self._set_rows(p, parse_ls(out, path), keep)
        self._run(p, 'cd %s && LC_ALL=C ls -lLA' % quote(path), done)
        self.dirty = True

    def remote_cmd(self, p, cmd, ok_text, select=None):
        def done(err, out, errout, status):
            if err or status not in (0, None):
                text = (errout or b'').decode('utf-8', 'replace').strip()
                self.say(text or err or 'failed')
            else:
                self.say(ok_text, warn=False)
            if p.conn is not None:
                self.refresh(p, select)
        self._run(p, cmd, done)

    # -- drawing

    def _put(self, row, col, text, fg, bg):
        """Writes text at (col, row); emoji take two cells."""
        cells = self._cells.setdefault(row, {})
        c = col
        for ch in text:
            if c >= self.COLS:
                break
            cells[c] = (ch, fg, bg)
            c += 1
            if _is_emoji(ch):
                if c < self.COLS:
                    cells[c] = (' ', fg, bg)
                c += 1
        return c

    def _flush(self):
        for row in range(self.GROWS):
            cells = self._cells.get(row, {})
            text = []
            c = 0
            while c < self.COLS:
                ch, fg, bg = cells.get(c, (' ', C_INK, C_BG))
                run = [ch]
                c2 = c + 1
                while c2 < self.COLS and cells.get(c2, (' ', C_INK, C_BG))[1:] == (fg, bg):
                    run.append(cells.get(c2, (' ', C_INK, C_BG))[0])
                    c2 += 1
                self.grid.set_cells(c, row, ''.join(run), surfer.rgb(*fg), surfer.rgb(*bg))
                text.extend(run)
                c = c2
            self.lines[row] = ''.join(ch for ch in text)
        self._cells = {}

    def _fill(self, row, col0, col1, bg):
        self._put(row, col0, ' ' * max(0, col1 - col0), C_INK, bg)

    def draw_all(self):
        self.dirty = False
        self._cells = {}
        cols = self.COLS
        for r in range(self.GROWS):
            self._fill(r, 0, cols, C_BG)
        p = self.panel
        # title
        self._put(0, 0, emo('open_folder') + ' files', C_HEAD, C_BG)
        n = len(p.entries())
        right = '%d item%s' % (n, '' if n == 1 else 's')
        if p.marks:
            right += ', %d marked' % len(p.marks)
        right += '   %s panel' % ('left' if self.act == 0 else 'right')
        self._put(0, max(0, cols - width(right) - 1), right, C_DIM, C_BG)
        half = cols // 2
        for i, q in enumerate(self.panels):
            c0 = 0 if i == 0 else half
            c1 = half if i == 0 else cols
            self._draw_panel(q, i, c0, c1)
        rule = ''.join('+' if c in (0, half) else '-' for c in range(cols))
        self._put(2, 0, rule, C_SEP, C_BG)
        self._draw_info(self.GROWS - 3)
        self._draw_buttons(self.GROWS - 2)
        self._draw_status()
        self._flush()
        self._subtitle()

    def _subtitle(self):
        p = self.panel
        last = p.path.rstrip('/').split('/')[-1] or '/'
        self.ui.retitle(('%s:%s' % (p.host, last)) if p.remote() else shown(last))

    def _draw_panel(self, q, i, c0, c1):
        active = i == self.act
        bg = C_ACTIVE if active else C_PANEL
        for r in (1,) + tuple(range(3, 3 + self.VIS)):
            self._fill(r, c0, c1, bg)
            self._put(r, c0, '|', C_SEP, bg)
        icon = emo('globe_with_meridians') if q.remote() else emo('open_folder')
        path = ('%s:%s' % (q.host, q.path)) if q.remote() else shown(q.path or '~')
        if q.pending:
            path += '  ...'
        w = c1 - c0
        self._put(1, c0 + 1, icon, C_HEAD, bg)
        self._put(1, c0 + 4, fit_tail(path, max(1, w - 5)), C_HEAD if active else C_DIM, bg)
        name_w = max(1, w - 11)
        for k in range(self.VIS):
            j = q.top + k
            if j >= len(q.rows):
                break
            name, is_dir, size = q.rows[j]
            r = 3 + k
            rb = bg
            ink = C_MARK if name in q.marks else (C_FOLDER if is_dir else C_INK)
            if j == q.sel:
                rb = C_SEL if active else C_SEL_OFF
                if name not in q.marks:
                    ink = C_SEL_INK
                self._fill(r, c0 + 1, c1, rb)
            self._put(r, c0 + 1, icon_for(name, is_dir), ink, rb)
            if name in q.marks:
                self._put(r, c0 + 3, emo('check'), C_MARK, rb)
            self._put(r, c0 + 5, fit(shown(name), name_w), ink, rb)
            sz = 'UP' if name == '..' else ('DIR' if is_dir else human(size))
            self._put(r, c1 - 5, sz.rjust(5)[-5:], C_DIM if j != q.sel else ink, rb)

    def _draw_info(self, row):
        p = self.panel
        cur = p.selected()
        if cur is None:
            text = '(empty folder)'
        elif cur[0] == '..':
            text = 'up to ' + shown(parent(p.path))
        elif cur[1]:
            text = '%s   folder' % shown(cur[0])
        else:
            how = opener(cur[0])
            text = '%s   %s bytes   %s' % (shown(cur[0]), cur[2],
                                           ('opens in ' + how) if how else 'no app for this kind')
        self._put(row, 1, fit(text, self.COLS - 2), C_DIM, C_BG)

    def _button_set(self):
        if self.mode == 'confirm':
            return [('check', 'yes', self._yes), ('cross_mark', 'no', self._no)]
        if self.mode == 'prompt':
            return [('check', 'ok', self._ok), ('cross_mark', 'cancel', self._cancel)]
        return [('open_folder', 'open', self.request_open), ('folder', 'new', self.do_new),
                ('pencil', 'rename', self.do_rename), ('clipboard', 'copy', lambda: self.do_copy(False)),
                ('scissors', 'move', lambda: self.do_copy(True)), ('trash', 'delete', self.do_delete),
                ('arrows_cw', 'reload', self.do_reload),
                ('globe_with_meridians', 'connect', self.do_connect)]

    def _draw_buttons(self, row):
        self.buttons = []
        c = 1
        for icon, label, action in self._button_set():
            w = 2 + 1 + len(label)
            if c + w > self.COLS:
                break
            self._put(row, c, emo(icon) + ' ' + label, C_BTN_INK, C_BTN)
            self.buttons.append((c, c + w, action))
            c += w + 1

    def _draw_status(self):
        row = self.GROWS - 1
        if self.mode == 'prompt':
            label, text, _, masked = self.prompt
            shown_text = '*' * len(text) if masked else text
            self._put(row, 1, fit_tail('%s: %s_' % (label, shown_text), self.COLS - 2), C_HEAD, C_BG)
        elif self.mode == 'confirm':
            self._put(row, 1, fit('%s  (y/n)' % self.question[0], self.COLS - 2), C_WARN, C_BG)
        elif self._msg_live():
            self._put(row, 1, fit(self.msg, self.COLS - 2), C_WARN if self.msg_warn else C_OK, C_BG)
        else:
            self._put(row, 1, fit(LEGEND, self.COLS - 2), C_DIM, C_BG)

    def _msg_live(self):
        return self.msg_at is not None and time.ticks_diff(time.ticks_ms(), self.msg_at) < MSG_MS

    # -- frame

    def frame(self):
        if self.open_req:
            self.open_req = False
            self.do_open()
        self._poll()
        for code, text, shift, ctrl in surfer.keys():
            self.key(code, text)
        if self.dirty:
            self.draw_all()
        elif self.msg_at is not None and not self._msg_live():
            self.msg_at = None
            self._cells = {}
            self._fill(self.GROWS - 1, 0, self.COLS, C_BG)
            self._draw_status()
            self._flush_row(self.GROWS - 1)
        return True

    def _flush_row(self, row):
        cells = self._cells.get(row, {})
        text = ''.join(cells.get(c, (' ',))[0] for c in range(self.COLS))
        for c in range(self.COLS):
            ch, fg, bg = cells.get(c, (' ', C_INK, C_BG))
            self.grid.set_cell(c, row, ch, surfer.rgb(*fg), surfer.rgb(*bg))
        self.lines[row] = text
        self._cells = {}

    def activate(self):
        for p in self.panels:
            self.refresh(p)

    def closing(self):
        self.save()
        for p in self.panels:
            if p.conn is not None:
                try:
                    p.conn.close()
                except Exception:
                    pass
                p.conn = None
        return None

    # -- keys

    def key(self, code, text):
        if self.mode == 'prompt':
            self._prompt_key(code, text)
            return
        if self.mode == 'confirm':
            if (code == ui.KEY_TEXT and text in ('y', 'Y')) or code == ui.KEY_ENTER:
                self._yes()
            elif (code == ui.KEY_TEXT and text in ('n', 'N', ui.QUIT_KEY)) or code == ui.KEY_ESC:
                self._no()
            return
        p = self.panel
        if code == ui.KEY_UP:
            self.move(-1)
        elif code == ui.KEY_DOWN:
            self.move(1)
        elif code == ui.KEY_PGUP:
            self.move(-self.VIS)
        elif code == ui.KEY_PGDN:
            self.move(self.VIS)
        elif code == ui.KEY_HOME:
            self.move(-len(p.rows))
        elif code == ui.KEY_END:
            self.move(len(p.rows))
        elif code == ui.KEY_LEFT:
            self.set_act(0)
        elif code == ui.KEY_RIGHT:
            self.set_act(1)
        elif code == ui.KEY_ENTER:
            self.request_open()
        elif code == ui.KEY_BACKSPACE:
            self.go_up(p)
        elif code == ui.KEY_DELETE:
            self.do_delete()
        elif code == ui.KEY_TEXT:
            action = {'\t': lambda: self.set_act(1 - self.act), ' ': self.toggle_mark,
                      'n': self.do_new, 'N': self.do_new, 'r': self.do_rename,
                      'c': lambda: self.do_copy(False), 'm': lambda: self.do_copy(True),
                      'd': self.do_delete, 'g': self.do_reload, 'a': self.mark_all,
                      's': self.do_connect}.get(text)
            if action is not None:
                action()

    def _prompt_key(self, code, text):
        if code == ui.KEY_ENTER:
            self._ok()
        elif code == ui.KEY_ESC or (code == ui.KEY_TEXT and text == ui.QUIT_KEY):
            self._cancel()
        elif code == ui.KEY_BACKSPACE:
            self.prompt[1] = self.prompt[1][:-1]
            self.dirty = True
        elif code == ui.KEY_TEXT and text and all(' ' <= c <= '~' for c in text):
            self.prompt[1] += text
            self.dirty = True

    def ask(self, label, on_ok, text='', masked=False):
        self.mode = 'prompt'
        self.prompt = [label, text, on_ok, masked]
        self.dirty = True

    def confirm(self, label, on_yes):
        self.mode = 'confirm'
        self.question = [label, on_yes]
        self.dirty = True

    def _ok(self):
        _label, text, on_ok, _m = self.prompt
        self.mode, self.prompt = 'browse', None
        self.dirty = True
        on_ok(text.strip())

    def _cancel(self):
        self.mode, self.prompt = 'browse', None
        self.say('cancelled')

    def _yes(self):
        on_yes = self.question[1]
        self.mode, self.question = 'browse', None
        self.dirty = True
        on_yes()

    def _no(self):
        self.mode, self.question = 'browse', None
        self.say('cancelled')

    # -- touch

    def _touch(self, kind, x, y):
        if kind == surfer.TOUCH_DOWN:
            self._down = (x, y)
            return
        if kind != surfer.TOUCH_UP or self._down is None:
            return
        self._down = None
        col = (x - self.gx) // self.cw
        row = (y - self.gy) // self.ch
        if row == self.GROWS - 2:
            for c0, c1, action in self.buttons:
                if c0 <= col < c1:
                    action()
                    return
            return
        if self.mode != 'browse':
            return
        i = 0 if col < self.COLS // 2 else 1
        if row == 1:
            self.set_act(i)
            return
        if 3 <= row < 3 + self.VIS:
            q = self.panels[i]
            j = q.top + row - 3
            if j >= len(q.rows):
                self.set_act(i)
                return
            if i == self.act and j == q.sel:
                self.request_open()
                return
            self.set_act(i)
            q.sel = j
            self._clamp(q)
            self.dirty = True

    # -- browsing

    def move(self, n):
        p = self.panel
        p.sel += n
        self._clamp(p)
        self.dirty = True

    def toggle_mark(self):
        p = self.panel
        cur = p.selected()
        if cur is not None and cur[0] != '..':
            if cur[0] in p.marks:
                p.marks.discard(cur[0])
            else:
                p.marks.add(cur[0])
        self.move(1)

    def mark_all(self):
        p = self.panel
        if p.marks:
            p.marks = set()
        else:
            p.marks = set(r[0] for r in p.entries())
        self.dirty = True

    def do_reload(self):
        for p in self.panels:
            self.refresh(p)
        self.say('reloaded', warn=False)

    def go_up(self, p):
        if at_root(p.path):
            return
        came = p.path.rstrip('/').split('/')[-1]
        self.go(p, parent(p.path), came)

    def request_open(self):
        self.open_req = True

    def do_open(self):
        p = self.panel
        cur = p.selected()
        if cur is None:
            return
        name, is_dir, _ = cur
        if name == '..':
            self.go_up(p)
            return
        path = join(p.path, name)
        if is_dir:
            self.go(p, path)
            return
        if p.remote():
            self.say('copy it here first, then open it')
            return
        how = opener(name)
        if how is None:
            self.say('nothing here opens %s' % (ext_of(name) or 'that'))
            return
        try:
            if how == 'edit':
                import edit
                edit.edit(path)
                self.say('opened %s in the editor' % shown(name), warn=False)
            else:
                import appdata
                appdata.save('pixie', {'file': path})
                if ui.start('pixie') is None:
                    raise ui.TooManyApps()
                self.say('opened %s in pixie' % shown(name), warn=False)
        except ui.TooManyApps:
            self.say('too many apps are running \u2014 quit one first')
        except Exception as e:
            self.say('could not open %s: %s: %s' % (shown(name), type(e).__name__, e))

    # -- targets

    def targets(self, p):
        if p.marks:
            return [r for r in p.rows if r[0] in p.marks and r[0] != '..']
        cur = p.selected()
        if cur is None or cur[0] == '..':
            return []
        return [cur]

    # -- copy and move

    def do_copy(self, move):
        verb = 'move' if move else 'copy'
        src, dst = self.panel, self.other
        items = self.targets(src)
        if not items:
            self.say('nothing to %s' % verb)
            return
        if src.remote() and dst.remote():
            self.say('both panels are on the server \u2014 copy through here instead')
            return
        if src.remote() or dst.remote():
            self.transfer(src, dst, items, move)
            return
        if os.path.realpath(src.path) == os.path.realpath(dst.path):
            self.say('both panels are in the same folder')
            return
        there = set(r[0] for r in dst.entries())
        clash = [r[0] for r in items if r[0] in there]
        run = lambda: self._copy_local(src, dst, items, move)
        if clash:
            self.confirm('%s already there \u2014 overwrite %d?' % (shown(clash[0]), len(clash)), run)
        else:
            run()

    def _copy_local(self, src, dst, items, move):
        ok, fails = 0, []
        for name, is_dir, _ in items:
            a = join(src.path, name)
            b = join(dst.path, name)
            try:
                if is_dir and not os.path.islink(a) and under(dst.path, a):
                    raise OSError(errno.EINVAL, '%s is inside itself' % shown(name))
                if move:
                    safe_move(a, b)
                else:
                    safe_copy(a, b)
                ok += 1
            except Exception as e:
                text = _err(e)
                fails.append(text if text.endswith('is inside itself')
                             else '%s: %s' % (shown(name), text))
        _sync()
        for p in self.panels:
            self.refresh(p)
        verb = 'moved' if move else 'copied'
        if fails:
            self.say('%s %d, %d failed: %s' % (verb, ok, len(fails), fails[0]))
        else:
            self.say('%s %d item%s' % (verb, ok, '' if ok == 1 else 's'), warn=False)

    # -- transfers

    def transfer(self, src, dst, items, move):
        import sshclient
        files = [r for r in items if not r[1]]
        skipped = len(items) - len(files)
        if not files:
            self.say('only folders selected \u2014 go in and mark the files')
            return
        conn = src.conn if src.remote() else dst.conn
        if conn is None or conn.state != 'ready':
            self.say('not connected')
            return
        sending = dst.remote()
        state = {'ok': 0, 'fails': [], 'left': list(files)}

        def finish():
            verb = 'sent' if sending else 'fetched'
            n, fails = state['ok'], state['fails']
            if fails:
                self.say('%s %d, failed %d: %s' % (verb, n, len(fails), fails[0]))
            else:
                extra = ''
                if skipped:
                    extra = '  (%d folder%s skipped)' % (skipped, '' if skipped == 1 else 's')
                self.say('%s %d file%s%s' % (verb, n, '' if n == 1 else 's', extra), warn=False)
            _sync()
            for p in self.panels:
                self.refresh(p)
            self.dirty = True

        def next_one():
            if not state['left']:
                finish()
                return
            name = state['left'].pop(0)[0]
            a, b = join(src.path, name), join(dst.path, name)
            self.say('%s %s ...' % ('sending' if sending else 'fetching', shown(name)), warn=False)

            def removed(err, out=b'', errout=b'', status=None):
                if err or status not in (0, None):
                    state['fails'].append('%s: %s' % (
                        shown(name), (errout or b'').decode('utf-8', 'replace').strip() or err or 'failed'))
                next_one()

            def done(err, *rest):
                if err:
                    state['fails'].append('%s: %s' % (shown(name), err))
                    next_one()
                    return
                state['ok'] += 1
                if not move:
                    next_one()
                elif sending:
                    try:
                        rm_tree(a)
                    except OSError as e:
                        state['fails'].append('%s: %s' % (shown(name), _err(e)))
                    next_one()
                else:
                    conn.spawn(sshclient.run(conn, 'rm -f -- %s' % quote(a), removed))
            if sending:
                conn.spawn(sshclient.put(conn, a, b, done))
            else:
                conn.spawn(sshclient.get(conn, a, b, done))
        next_one()

    # -- delete

    def do_delete(self):
        p = self.panel
        items = self.targets(p)
        if not items:
            self.say('nothing to delete')
            return
        what = shown(items[0][0]) if len(items) == 1 else '%d items' % len(items)
        self.confirm('delete %s?' % what, lambda: self._delete(p, items))

    def _delete(self, p, items):
        if p.remote():
            paths = ' '.join(quote(join(p.path, r[0])) for r in items)
            self.remote_cmd(p, 'rm -rf -- %s' % paths, 'deleted %d' % len(items))
            return
        ok, fails = 0, []
        for name, _d, _s in items:
            try:
                rm_tree(join(p.path, name))
                ok += 1
            except OSError as e:
                fails.append('%s: %s' % (shown(name), _err(e)))
        _sync()
        for q in self.panels:
            self.refresh(q)
        if fails:
            self.say('deleted %d, %d failed: %s' % (ok, len(fails), fails[0]))
        else:
            self.say('deleted %d item%s' % (ok, '' if ok == 1 else 's'), warn=False)

    # -- new and rename

    @staticmethod
    def ok_name(name):
        if not name:
            return 'no name given'
        if '/' in name or name in ('.', '..'):
            return 'a name, not a path'
        return None

    def do_new(self):
        self.ask('new folder', self._new)

    def _new(self, name):
        p = self.panel
        bad = self.ok_name(name)
        if bad:
            self.say(bad)
            return
        if p.remote():
            self.remote_cmd(p, 'mkdir -- %s' % quote(join(p.path, name)), 'made %s' % name, name)
            return
        path = join(p.path, name)
        if os.path.lexists(path):
            self.say('%s is already there' % name)
            return
        try:
            os.mkdir(path)
        except OSError as e:
            self.say('could not make %s: %s' % (name, _err(e)))
            return
        _sync()
        for q in self.panels:
            self.refresh(q, name if q is p else None)
        self.say('made %s' % name, warn=False)

    def do_rename(self):
        p = self.panel
        cur = p.selected()
        if cur is None or cur[0] == '..':
            self.say('nothing to rename')
            return
        old = cur[0]
        self.ask('rename %s to' % shown(old), lambda new: self._rename(p, old, new), shown(old))

    def _rename(self, p, old, new):
        if new == old or new == shown(old):
            self.say('cancelled')
            return
        bad = self.ok_name(new)
        if bad:
            self.say(bad)
            return
        if p.remote():
            self.remote_cmd(p, 'mv -n -- %s %s' % (quote(join(p.path, old)), quote(join(p.path, new))),
                            'renamed to %s' % new, new)
            return
        target = join(p.path, new)
        if os.path.lexists(target):
            self.say('%s is already there' % new)
            return
        try:
            os.rename(join(p.path, old), target)
        except OSError as e:
            self.say('could not rename: %s' % _err(e))
            return
        _sync()
        for q in self.panels:
            self.refresh(q, new if q is p else None)
        self.say('renamed to %s' % new, warn=False)

    # -- servers

    def do_connect(self):
        p = self.panel
        if p.remote():
            self.confirm('disconnect from %s?' % p.host, lambda: self._disconnect(p))
            return
        import sshclient
        if not sshclient.supported():
            self.say(NO_SOCKETS)
            return
        import servers
        profiles = servers.all()
        self.profiles = profiles
        if profiles:
            self.say('   '.join('%d=%s' % (i + 1, q['name']) for i, q in enumerate(profiles[:8])),
                     warn=False)
        self.ask('connect to (number, or user@host)', self._connect_to)

    def _disconnect(self, p, text=None):
        if p.conn is not None:
            try:
                p.conn.close()
            except Exception:
                pass
        host = p.host
        p.conn = None
        p.host = ''
        p.pending = False
        p.path = p.last_local or '/'
        if not os.path.isdir(p.path):
            p.path = '/'
        p.sel = p.top = 0
        p.marks = set()
        self.refresh(p)
        self.save()
        if text is None:
            text = 'disconnected from %s' % host
        self.say(text)

    def _connect_to(self, text):
        import servers
        if not text:
            self.say('cancelled')
            return
        if text.isdigit():
            i = int(text) - 1
            profiles = getattr(self, 'profiles', None) or servers.all()
            if not 0 <= i < len(profiles):
                self.say('no server %s' % text)
                return
            prof = profiles[i]
        else:
            user, _, host = text.rpartition('@')
            port = 22
            if ':' in host:
                host, _, port_text = host.partition(':')
                try:
                    port = int(port_text)
                except ValueError:
                    self.say('need user@host')
                    return
            if not host:
                self.say('need user@host')
                return
            prof = servers.blank(text)
            prof.update({'host': host, 'user': user or 'root', 'port': port})
        if servers.needs_password(prof):
            self.ask('password for %s' % servers.label(prof),
                     lambda pw: self._start(prof, pw), masked=True)
        else:
            self._start(prof, None)

    def _start(self, prof, password):
        import servers
        p = self.panel
        label = servers.label(prof)
        try:
            conn = servers.connect(prof, password or None)
        except Exception as e:
            self.say(_err(e))
            return
        p.last_local = p.path
        p.conn = conn
        p.host = label
        p.profile = prof
        p.path = ''
        p.rows = []
        p.sel = p.top = 0
        p.marks = set()
        p.pending = True
        p.ready = False
        self.say('connecting to %s ...' % label, warn=False)

    def _poll(self):
        for p in self.panels:
            c = p.conn
            if c is None:
                continue
            try:
                c.poll()
            except Exception as e:
                self._disconnect(p, _err(e))
                continue
            if c.state in ('failed', 'closed'):
                import sshclient
                err = c.error
                if isinstance(err, sshclient.HostKeyChanged):
                    text = ('HOST KEY CHANGED for %s \u2014 refusing. sshclient.forget_host("%s") '
                            'if you trust it' % (c.host, c.host))
                elif err:
                    text = str(err)
                else:
                    text = 'disconnected from %s' % p.host
                self._disconnect(p, text)
                p.path = '/'
                self.refresh(p)
                continue
            if c.state == 'ready' and not getattr(p, 'ready', True):
                p.ready = True
                self.say('connected to %s' % p.host, warn=False)
                folder = (p.profile or {}).get('dir')
                if folder:
                    p.path = folder
                    self.refresh(p)
                else:
                    def found(err, out, errout, status, p=p):
                        home = (out or b'').decode('utf-8', 'replace').strip() if not err else ''
                        p.path = home or '/'
                        if p.conn is not None:
                            self.refresh(p)
                    self._run(p, 'pwd', found)


def parse_ls(out, path):
    """Entries of a remote `ls -lLA`: lines of fewer than nine fields and the
    "total" line are skipped; folders first, then by lower-case name."""
    rows = []
    text = out.decode('utf-8', 'replace') if isinstance(out, (bytes, bytearray)) else out
    for line in text.split('\n'):
        if not line.strip() or line.startswith('total '):
            continue
        parts = line.split(None, 8)
        if len(parts) < 9:
            continue
        name = parts[8].rstrip('\r')
        if name in ('.', '..'):
            continue
        try:
            size = int(parts[4])
        except ValueError:
            size = 0
        rows.append((name, parts[0].startswith('d'), size))
    rows.sort(key=lambda r: (not r[1], r[0].lower()))
    if path != '/':
        rows.insert(0, ('..', True, 0))
    return rows


app = Files().present()

if __name__ == '__main__':
    ui.run_standalone()
