"""The full-screen text editor.

It draws with ANSI sequences on an io device and reads keys from it one
character at a time. The editor is a generator: it yields whenever the device
has nothing to read, so a frame loop can drive it one step per frame.
"""
import gc
import os
import re
import stat
import sys
import time
from array import array

from pye_lines import Lines
from pye_syntax import (C_DEFAULT, in_c_comment, is_c, tokenize, tokenize_c)

PYE_VERSION = ' V2.79-vorpa '

KEY_NONE = 0
KEY_UP = 11
KEY_DOWN = 13
KEY_LEFT = 31
KEY_RIGHT = 30
KEY_HOME = 16
KEY_END = 3
KEY_PGUP = 65521
KEY_PGDN = 65522
KEY_WORD_LEFT = 65523
KEY_WORD_RIGHT = 65524
KEY_SHIFT_UP = 65525
KEY_ALT_UP = 65514
KEY_SHIFT_DOWN = 65526
KEY_ALT_DOWN = 65515
KEY_SHIFT_LEFT = 65520
KEY_ALT_LEFT = 65513
KEY_SHIFT_CTRL_LEFT = 65517
KEY_SHIFT_RIGHT = 65519
KEY_ALT_RIGHT = 65512
KEY_SHIFT_CTRL_RIGHT = 65516
KEY_QUIT = 17
KEY_FORCE_QUIT = 65510
KEY_ENTER = 10
KEY_BACKSPACE = 8
KEY_DELETE = 127
KEY_DEL_WORD = 65527
KEY_DEL_LINE = 65511
KEY_WRITE = 19
KEY_TAB = 9
KEY_BACKTAB = 21
KEY_FIND = 6
KEY_GOTO = 7
KEY_MOUSE = 27
KEY_SCRLUP = 28
KEY_SCRLDN = 29
KEY_FIND_AGAIN = 14
KEY_REDRAW = 5
KEY_UNDO = 26
KEY_REDO = 65518
KEY_CUT = 24
KEY_PASTE = 22
KEY_COPY = 4
KEY_FIRST = 20
KEY_LAST = 2
KEY_REPLC = 18
KEY_TOGGLE = 1
KEY_GET = 15
KEY_MARK = 12
KEY_NEXT = 23
KEY_PREV = 65509
KEY_COMMENT = 65532
KEY_MATCH = 65533
KEY_INDENT = 65534
KEY_DEDENT = 65535
KEY_PLACE = 65508
KEY_NEXT_PLACE = 65507
KEY_PREV_PLACE = 65506
KEY_UNDO_PREV = 65505
KEY_UNDO_NEXT = 65504
KEY_UNDO_YANK = 65503
KEY_READ = 65502
KEY_WRITE_AS = 65501

KEYMAP = {
    '\x1b[A': KEY_UP, '\x1b[B': KEY_DOWN, '\x1b[D': KEY_LEFT, '\x1b[C': KEY_RIGHT,
    '\x1b[1;2A': KEY_SHIFT_UP, '\x1b[1;2B': KEY_SHIFT_DOWN,
    '\x1b[1;2D': KEY_SHIFT_LEFT, '\x1b[1;2C': KEY_SHIFT_RIGHT,
    '\x1b[1;3A': KEY_ALT_UP, '\x1b[1;3B': KEY_ALT_DOWN,
    '\x1b[1;3D': KEY_ALT_LEFT, '\x1b[1;3C': KEY_ALT_RIGHT,
    '\x1b[1;6D': KEY_SHIFT_CTRL_LEFT, '\x1b[1;6C': KEY_SHIFT_CTRL_RIGHT,
    '\x1b[1;5D': KEY_WORD_LEFT, '\x1b[1;5C': KEY_WORD_RIGHT,
    '\x1b[H': KEY_HOME, '\x1bOH': KEY_HOME, '\x1b[1~': KEY_HOME,
    '\x1b[F': KEY_END, '\x1bOF': KEY_END, '\x1b[4~': KEY_END,
    '\x1b[5~': KEY_PGUP, '\x1b[6~': KEY_PGDN,
    '\x1b[5;5~': KEY_PREV, '\x1b[6;5~': KEY_NEXT,
    '\x1b[1;5A': KEY_SCRLUP, '\x1b[1;5B': KEY_SCRLDN,
    '\x1b[1;5H': KEY_FIRST, '\x1b[1;5F': KEY_LAST,
    '\x1b[3~': KEY_DELETE, '\x7f': KEY_BACKSPACE,
    '\x1b[3;5~': KEY_DEL_WORD, '\x1b[3;2~': KEY_DEL_LINE,
    '\x1b[Z': KEY_BACKTAB, '\x15': KEY_BACKTAB, '\t': KEY_TAB,
    '\r': KEY_ENTER, '\n': KEY_ENTER,
    '\x11': KEY_QUIT, '\x1b': KEY_QUIT,
    '\x03': KEY_COPY, '\x18': KEY_CUT, '\x16': KEY_PASTE, '\x04': KEY_UNDO_YANK,
    '\x1a': KEY_UNDO, '\x19': KEY_REDO,
    '\x06': KEY_FIND, '\x0e': KEY_FIND_AGAIN, '\x08': KEY_REPLC, '\x07': KEY_GOTO,
    '\x13': KEY_WRITE, '\x1c': KEY_WRITE_AS, '\x12': KEY_READ, '\x0f': KEY_GET,
    '\x17': KEY_NEXT, '\x05': KEY_REDRAW,
    '\x0c': KEY_MARK, '\x00': KEY_MARK, '\x01': KEY_TOGGLE,
    '\x14': KEY_FIRST, '\x02': KEY_LAST,
    '\x10': KEY_COMMENT, '\x1f': KEY_COMMENT, '\x0b': KEY_MATCH,
    '\x1b[M': KEY_MOUSE, '\x1b[2;3~': KEY_PLACE,
    '\x1b[6;3~': KEY_NEXT_PLACE, '\x1b[5;3~': KEY_PREV_PLACE,
    '\x1b[1;3H': KEY_UNDO_PREV, '\x1b[1;3F': KEY_UNDO_NEXT,
}
_SEQ_MAX = max(len(k) for k in KEYMAP)

# terminal output
CUR_ON = '\x1b[?25h'
CUR_OFF = '\x1b[?25l'
NORMAL = '\x1b[0m'
STATUS = '\x1b[1;37;44m'
MARKED = '\x1b[43m'
CLEAR_EOL = '\x1b[0K'
MOUSE_ON = '\x1b[?9h'
MOUSE_OFF = '\x1b[?9l'
# A control character of the text is never sent as it is (an ESC [2J would clear
# the screen, a CR overwrite the row): it shows as its caret letter in reverse
# video, one cell, as many columns as the cursor counts for it.
CONTROL_ON = '\x1b[7m'
CONTROL_OFF = '\x1b[27m'
_CONTROL = re.compile('[\x00-\x1f\x7f-\x9f]')

_LETTERS = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'
_BRACKETS_OPEN = '<{[('
_BRACKETS_CLOSE = '>}])'
_PARTNER = {'<': '>', '{': '}', '[': ']', '(': ')', '>': '<', '}': '{', ']': '[', ')': '('}
_HASH_MASK = 0x3FFFFFFF
_UNDO_KEEP_CURSOR = (KEY_INDENT, KEY_DEDENT, KEY_COMMENT)
LONG_LINE = 65536       # longer lines are coloured from near the view only
LONG_LOOKBACK = 1024


def utf8_text(raw):
    import ui
    return ui.utf8_text(raw)


def _stand_in(m):
    c = ord(m.group())
    return CONTROL_ON + ('?' if c == 0x7F else chr((c & 0x1F) + 0x40)) + CONTROL_OFF


def visible(text):
    """text as it may be drawn: each control character as its stand-in."""
    return _CONTROL.sub(_stand_in, text)


def _own_cells(ch):
    """The cells a character takes on a terminal that says nothing of its font
    (the console device): East Asian wide ones two, marks and format characters none."""
    import unicodedata
    if unicodedata.category(ch) in ('Mn', 'Me', 'Cf'):
        return 0
    return 2 if unicodedata.east_asian_width(ch) in ('W', 'F') else 1


def _mem_free():
    try:
        import gc
        return gc.mem_free()
    except (AttributeError, ImportError):
        try:
            with open('/proc/meminfo') as f:
                for line in f:
                    if line.startswith('MemAvailable:'):
                        return int(line.split()[1]) * 1024
        except (OSError, ValueError, IndexError):
            pass
    return 0


def _plural(n, one, many):
    return one if n == 1 else many


class Editor:
    # settings shared by every editor
    syntax = True
    tab_width = 4
    yank_buffer = []
    find_pattern = ''
    case = 'n'
    autoindent = 'y'
    replc_pattern = ''
    comment_char = '# '
    word_char = '_\\'
    file_char = '_.-'
    match_span = 50
    place_list = []
    place_index = 0
    max_places = 20
    height = 23
    width = 80
    scrbuf = []
    drawn_on = None   # the device scrbuf describes (several windows may each have one)

    def __init__(self, tab_size=4, undo_limit=50, io_device=None):
        self.io_device = io_device
        self._cells_of = getattr(io_device, 'cells', None) or _own_cells
        self._widths = {}   # character -> the cells it is drawn in
        self.content = ['']
        self.total_lines = 1
        self.cur_line = 0
        self.col = 0
        self.vcol = 0
        self.row = 0
        self.top_line = 0
        self.margin = 0
        self.pin_top = False
        self.shown_top = None
        self.fname = ''
        self.is_dir = False
        self.work_dir = os.getcwd()
        self.tab_size = max(1, int(tab_size))
        self.write_tabs = 'n'
        self.changed = ''
        self.message = ''
        self.undo = []
        self.redo = []
        self.undo_limit = max(4, undo_limit)
        self.undo_index = 0
        self.mark = None
        self.mouse_last = (0, 0, 0)
        self.mended = 0
        self._mended_line = 0
        self.disk = None      # the file's _stamp as read or saved here
        self.prompting = False
        self._out = []
        # running content hash after each line, valid up to its length; an array,
        # so dropping the hashes after an edit near the top frees no objects
        self._hashes = array('L')
        self.hash = self.hash_buffer()

    @property
    def content(self):
        return self._lines

    @content.setter
    def content(self, lines):
        # whatever list a buffer is given, its lines live in the line store
        self._lines = lines if isinstance(lines, Lines) else Lines(lines)

    # -- output

    def wr(self, s):
        self._out.append(s)

    def flush(self):
        if self._out:
            s = ''.join(self._out)
            self._out = []
            self.io_device.wr(s)

    def goto(self, row, col):
        self.wr('\x1b[%d;%dH' % (row + 1, col + 1))

    def scroll_region(self, stop):
        self.wr('\x1b[1;%dr' % stop if stop else '\x1b[r')

    def set_screen_parms(self):
        Editor.drawn_on = self.io_device
        size = self.io_device.get_screen_size()
        Editor.height = max(1, int(size[0]) - 1)
        Editor.width = max(2, int(size[1]))
        self.invalidate()
        self.scroll_region(Editor.height)

    def invalidate(self):
        Editor.scrbuf = [None] * Editor.height
        self.shown_top = None

    # -- input

    def get_input(self):
        """A generator giving (command, text): text for typed characters, a
        (column, row, button) for a click, the line count for a scroll."""
        io = self.io_device
        while True:
            self.flush()
            seq = yield from io.rd()
            if seq == '\x1b':
                while True:
                    c = yield from io.rd()
                    if len(seq) == 1:
                        if c == '\x1b':
                            break           # ESC ESC is ESC
                        if c != 'O' and c in _LETTERS:
                            seq = chr(ord(c) & 0x1f)   # Alt-letter acts as Ctrl-letter
                            break
                    seq += c
                    if c == '~' or (len(seq) > 2 and c in _LETTERS) or len(seq) >= _SEQ_MAX:
                        break
            key = KEYMAP.get(seq)
            if key == KEY_MOUSE:
                b = yield from io.rd_raw()
                x = yield from io.rd_raw()
                y = yield from io.rd_raw()
                button = ord(b)
                if button == 96:
                    return KEY_SCRLUP, 3
                if button == 97:
                    return KEY_SCRLDN, 3
                return KEY_MOUSE, (ord(x) - 33, ord(y) - 33, button)
            if key is not None:
                return key, None
            if len(seq) == 1 and ord(seq) >= 32:
                return KEY_NONE, seq

    # -- the screen

    def mark_range(self):
        """The marked range as ((line, col), (line, col)), earlier end first."""
        a = self.mark
        b = (self.cur_line, self.col)
        return (a, b) if a <= b else (b, a)

    def mark_lines(self):
        """The lines line commands act on: the marked ones, or the cursor's."""
        if self.mark is None:
            return self.cur_line, self.cur_line + 1
        (l1, _c1), (l2, c2) = self.mark_range()
        if c2 == 0 and l2 > l1:
            l2 -= 1
        return l1, l2 + 1

    # -- columns and cells: a column counts characters, the screen counts cells, and
    # a wide character takes two (a control character's stand-in takes one)

    def _width(self, ch):
        w = self._widths.get(ch)
        if w is None:
            w = 1 if _CONTROL.match(ch) else self._cells_of(ch)
            self._widths[ch] = w
        return w

    def cells(self, text):
        """The cells text takes on the screen."""
        if text.isascii():
            return len(text)
        width = self._width
        return sum(width(ch) for ch in text)

    def cells_to(self, line, col):
        """The cells that the text of a line before column col takes."""
        text = self.content[line]
        if text.isascii():
            return min(col, len(text))
        return self.cells(text[:col])

    def cut_to_cells(self, text, n):
        """The start of text that takes at most n cells."""
        if text.isascii():
            return text[:max(0, n)]
        width, x = self._width, 0
        for i, ch in enumerate(text):
            x += width(ch)
            if x > n:
                return text[:i]
        return text

    def col_at(self, line, cell):
        """The column of the character drawn at a cell of a line (a wide
        character's second half is that character), or the line's end."""
        text = self.content[line]
        if text.isascii():
            return min(cell, len(text))
        width, x = self._width, 0
        for i, ch in enumerate(text):
            x += width(ch)
            if x > cell:
                return i
        return len(text)

    def _in_view(self, text, margin, width):
        """The columns a .. b of text drawn whole in cells margin .. margin + width,
        the blank cells before them (a wide character cut by the margin) and
        the cells they take."""
        n = len(text)
        w, x, i = self._width, 0, 0
        while i < n and x < margin:
            x += w(text[i])
            i += 1
        lead = x - margin
        a, end = i, margin + width
        while i < n:
            x2 = x + w(text[i])
            if x2 > end:
                break
            x = x2
            i += 1
        return a, i, lead, x - margin

    def _go_line(self, line):
        """Up or down to line, keeping the cursor's screen column: past a
        line's end the wanted column counts a cell per column."""
        old, new = self.content[self.cur_line], self.content[line]
        if not (old.isascii() and new.isascii()):
            cell = self.cells_to(self.cur_line, self.col) + max(0, self.col - len(old))
            width = self.cells(new)
            self.col = self.col_at(line, cell) if cell < width else len(new) + cell - width
        self.cur_line = line

    def _clamp(self):
        self.total_lines = len(self.content)
        self.cur_line = min(self.total_lines - 1, max(self.cur_line, 0))
        self.col = max(0, self.col)
        self.vcol = min(self.col, len(self.content[self.cur_line]))

    def display_window(self):
        self._clamp()
        if Editor.drawn_on is not self.io_device:
            self.set_screen_parms()
        height, width = Editor.height, Editor.width
        if len(Editor.scrbuf) != height:
            self.invalidate()
        # horizontal, in cells; a wide character at the cursor is shown whole
        line = self.content[self.cur_line]
        cell = self.cells_to(self.cur_line, self.vcol)
        last = cell + (max(1, self._width(line[self.vcol])) - 1 if self.vcol < len(line) else 0)
        if last >= width + self.margin:
            self.margin = last - width + (width >> 2)
        elif cell < self.margin:
            self.margin = max(cell - (width >> 2), 0)
        # vertical
        total = self.total_lines
        if self.pin_top:
            self.top_line = max(0, min(self.top_line, total - 1))
            self.cur_line = max(self.top_line, min(self.cur_line, self.top_line + height - 1,
                                                   total - 1))
            self.vcol = min(self.col, len(self.content[self.cur_line]))
        else:
            context = max(1, height // 5)
            top = self.top_line
            if top <= self.cur_line < top + height:
                if self.cur_line < top + context:
                    top = max(self.cur_line - context, 0)
                elif self.cur_line >= top + height - context:
                    top = self.cur_line - height + context + 1
            else:
                top = self.cur_line - self.row
            self.top_line = max(0, min(top, total - height))
        self.row = self.cur_line - self.top_line
        self._scroll_screen()
        self._draw_rows()
        dev = self.io_device
        if hasattr(dev, 'on_view'):
            dev.on_view(self, self.top_line, total, height)
        self.display_status()

    def _scroll_screen(self):
        height = Editor.height
        old = self.shown_top
        self.shown_top = self.top_line
        if old is None:
            return
        d = self.top_line - old
        if d == 0 or abs(d) >= height:
            if d:
                Editor.scrbuf = [None] * height
            return
        buf = Editor.scrbuf
        if d < 0:
            self.goto(0, 0)
            self.wr('\x1bM' * -d)
            Editor.scrbuf = [None] * -d + buf[:height + d]
        else:
            self.goto(height - 1, 0)
            self.wr('\n' * d)
            Editor.scrbuf = buf[d:] + [None] * d

    def _mark_cols(self, line, rng):
        """The marked columns of a line as (start, end, past the end) or None."""
        if rng is None:
            return None
        (l1, c1), (l2, c2) = rng
        if line < l1 or line > l2:
            return None
        a = c1 if line == l1 else 0
        if line == l2:
            return (a, c2, False)
        return (a, len(self.content[line]), True)

    def _draw_rows(self):
        height, width = Editor.height, Editor.width
        content = self.content
        margin = self.margin
        rng = self.mark_range() if self.mark is not None else None
        c_file = Editor.syntax and is_c(self.fname)
        buf = Editor.scrbuf
        for r in range(height):
            i = self.top_line + r
            if i >= self.total_lines:
                key = (None, '')
                if buf[r] != key:
                    self.goto(r, 0)
                    self.wr(CLEAR_EOL)
                    buf[r] = key
                continue
            line = content[i]
            flags = self._mark_cols(i, rng)
            narrow = line.isascii()   # most lines: a cell per character, nothing to count
            if narrow:
                text = line[margin:margin + width]
                lead = 0
            else:
                ca, cb, lead, shown = self._in_view(line, margin, width)
                text = line[ca:cb]
            comment = c_file and in_c_comment(content, i)
            key = (flags, text, comment, lead)
            if buf[r] == key and r != self.row and flags is None:
                continue
            buf[r] = key
            if narrow:
                shown = len(text)
                ca = min(margin, len(line))
                cb = ca + shown
            self.goto(r, 0)
            if lead:   # the second half of a wide character left of the view
                cut = flags is not None and flags[0] < ca <= flags[1]
                self.wr(MARKED + ' ' * lead + NORMAL if cut else ' ' * lead)
            if flags is not None:
                a, b, past = flags
                a = min(max(0, a - ca), len(text))
                b = min(max(0, b - ca), len(text))
                extra = ' ' if past and shown < width and cb == len(line) else ''
                self.wr(visible(text[:a]) + MARKED + visible(text[a:b]) + extra + NORMAL
                        + visible(text[b:]))
            elif Editor.syntax and (c_file or self.fname == '' or self.fname.endswith('.py')) \
                    and not self.is_dir:
                self.wr_syntax(line, ca, cb, c_file, comment)
            else:
                self.wr(visible(text))
            if shown < width:
                self.wr(CLEAR_EOL)

    def wr_syntax(self, line, start, end, c_file=False, comment=False):
        # tokens are read only as far as the view's right edge, with room for a word there;
        # in a very long line, from a little left of the view (colours are then a guess)
        base = 0
        if len(line) > LONG_LINE and start > LONG_LOOKBACK:
            base = start - LONG_LOOKBACK
            line = line[base:end + 64]
            start -= base
            end -= base
            comment = False
        part = line[:end + 64]
        tokens = tokenize_c(part, comment) if c_file else tokenize(part)
        out = []
        pos = start
        ctl = _CONTROL.search(line, start, end) is not None   # most rows have none: no stand-ins
        for a, b, colour in tokens:
            if b <= start:
                continue
            if a >= end:
                break
            a = max(a, start)
            b = min(b, end)
            if a > pos:
                out.append(visible(line[pos:a]) if ctl else line[pos:a])
            out.append(colour)
            out.append(visible(line[a:b]) if ctl else line[a:b])
            out.append(C_DEFAULT)
            pos = b
        if pos < end:
            out.append(visible(line[pos:end]) if ctl else line[pos:end])
        self.wr(''.join(out))

    def status_text(self):
        chd = self.changed
        name = self.fname
        msg = self.message
        if Editor.width > 40:
            text = '%s%s Row: %d/%d Col: %d  %s' % (chd, name, self.cur_line + 1,
                                                    self.total_lines, self.vcol + 1, msg)
        else:
            text = '%s%s %d:%d  %s' % (chd, name, self.cur_line + 1, self.vcol + 1, msg)
        return self.cut_to_cells(text, Editor.width - 1)

    def display_status(self):
        self.goto(Editor.height, 0)
        self.wr(STATUS + visible(self.status_text()) + CLEAR_EOL + NORMAL)
        self.goto(self.row, self.cells_to(self.cur_line, self.vcol) - self.margin)
        self.wr(CUR_ON)

    def clear_status(self):
        self.goto(Editor.height, 0)
        self.wr(NORMAL + CLEAR_EOL)

    def message_bytes(self):
        n = self.mended
        return '%d byte%s not UTF-8, shown as ? (line %d) - saving writes the ?' % (
            n, _plural(n, '', 's'), self._mended_line)

    # -- hashing and undo

    def hash_buffer(self):
        """The content hash; the running value after each line is kept, so an
        edit near the end costs only the lines after it."""
        hs = self._hashes
        content = self.content
        n = len(content)
        if len(hs) > n:
            del hs[n:]
        h = hs[-1] if hs else 0
        for s in content[len(hs):n]:    # one slice: reading the store line by line costs more
            h = ((h * 227 + 1) ^ hash(s)) & _HASH_MASK
            hs.append(h)
        return h

    def _touched(self, line):
        """Lines from line on may have changed: their running hashes go."""
        if line < len(self._hashes):
            del self._hashes[max(0, line):]

    def set_clean(self):
        self._hashes = array('L')
        self.hash = self.hash_buffer()
        self.changed = ''

    def undo_add(self, line, saved, key, span=1, chained=False):
        self._touched(line)
        u = self.undo
        if (not u or key == 0 or self.redo or u[-1][3] != key or u[-1][0] != line
                or u[-1][1] != span):
            self.changed = '*'
            if len(u) >= self.undo_limit:
                del u[0]
            u.append([line, span, saved, key, self.col, chained])
            self.redo = []
            self.undo_index = len(u)

    def undo_redo(self, frm, to):
        moved = []
        while frm:
            line, span, saved, key, col, chained = frm.pop()
            if key not in _UNDO_KEEP_CURSOR:
                self.cur_line = line
                self.col = col
            if span < 0:
                span, saved = 1 - span, saved[:1]
            self._touched(line)
            now = self.content[line:line + span]
            moved.append([line, len(saved), now, key, self.col, True])
            self.content[line:line + span] = saved
            if not chained:
                break
        if moved:
            moved[0][5] = False
            to.extend(moved)
            if len(to) > self.undo_limit:
                del to[:len(to) - self.undo_limit]
            if not self.content:
                self.content = ['']
            self.total_lines = len(self.content)
            self.changed = '' if self.hash == self.hash_buffer() else '*'
            self.mark = None
            self.undo_index = len(self.undo)

    # -- files

    def _read_lines(self, name):
        """The lines of a regular file; OSError for anything else."""
        st = os.stat(name)
        if not stat.S_ISREG(st.st_mode):
            raise OSError('not a regular file')
        with open(name, 'rb') as f:
            raw = f.read()
        text, bad, first = utf8_text(raw)
        lines = text.split('\n')
        if len(lines) > 1 and lines[-1] == '':
            del lines[-1]
        tabs = '\t' in text
        ts = self.tab_size
        # blanks and the CR of a CR LF end go; other control characters stay, to be saved back
        lines = [s.rstrip(' \t\r').expandtabs(ts) for s in lines] if tabs else \
            [s.rstrip(' \t\r') for s in lines]
        return lines, tabs, bad, first

    def get_file(self, fname):
        self.disk = None
        if fname in ('.', '..') or os.path.isdir(fname):
            os.chdir(fname)
            self.work_dir = os.getcwd()
            self.fname = self.work_dir
            self.is_dir = True
            self.content = ["Directory '%s'" % self.work_dir, ''] + sorted(os.listdir('.'))
            self.write_tabs = 'n'
        else:
            self.is_dir = False
            self.work_dir = os.getcwd()
            try:
                lines, tabs, bad, first = self._read_lines(fname)
            except (OSError, MemoryError):
                if os.path.lexists(fname):
                    self.fname = ''
                    self.message = "Error: file '" + fname + "' cannot be read"
                else:
                    self.fname = fname   # saved under this name
                    self.message = "new file: " + fname
                self.content = ['']
                self.total_lines = 1
                self.set_clean()
                return
            self.fname = fname
            self.disk = self._stamp(fname)
            self.content = lines or ['']
            self.write_tabs = 'y' if tabs else 'n'
            self.mended = bad
            self._mended_line = first
            if bad:
                self.message = self.message_bytes()
            # Loading a big file leaves the collector's counts due: collect now,
            # not at the first keys, where a full collection would stall them.
            gc.collect()
        self.total_lines = len(self.content)
        self.set_clean()

    def packtabs(self, s):
        blanks = len(s) - len(s.lstrip(' '))
        n = blanks // self.tab_size
        return '\t' * n + s[n * self.tab_size:] if n else s

    def put_file(self, fname, replace=True):
        """Writes the buffer in the file's place, whole or not at all (the
        file layer's safe write: the old file stays until the new one is on
        disk); a link is followed to the file it names. replace=False:
        FileExistsError, and the file kept, when there is one."""
        import fs
        pack = self.write_tabs == 'y'
        data = '\n'.join([self.packtabs(s) for s in self.content] if pack else self.content)
        fs.write(os.path.realpath(fname), (data + '\n').encode('utf-8', 'replace'),
                 replace=replace)

    def _stamp(self, name):
        """What tells whether the file changed on disk since it was read or
        saved here: size, change time and inode; None for no file."""
        try:
            st = os.stat(name)
        except OSError:
            return None
        return st.st_size, st.st_mtime_ns, st.st_ino

    # -- prompts

    def _word_at(self, line, col, extra):
        s = self.content[line]
        a = b = min(col, len(s))
        while a > 0 and (s[a - 1].isalnum() or s[a - 1] in extra):
            a -= 1
        while b < len(s) and (s[b].isalnum() or s[b] in extra):
            b += 1
        return a, b

    def _show_prompt(self, prompt, text, pos):
        self.goto(Editor.height, 0)
        self.wr(STATUS + visible(prompt + text) + CLEAR_EOL)
        self.goto(Editor.height, self.cells(prompt + text[:pos]))

    def line_edit(self, prompt, default, zap=None, question=False):
        """A one-line prompt on the status line: the entered text, or None.
        For a question the first typed character replaces the default answer."""
        extra = Editor.word_char if zap is None else zap
        res = default
        pos = len(res)
        first = True
        self.prompting = True
        room = Editor.width - 2
        try:
            while True:
                self._show_prompt(prompt, res, pos)
                key, char = yield from self.get_input()
                if key == KEY_NONE:
                    if first and question:
                        res, pos = '', 0
                    if self.cells(prompt + res + char) <= room:
                        res = res[:pos] + char + res[pos:]
                        pos += len(char)
                elif key in (KEY_ENTER, KEY_TAB):
                    return res
                elif key in (KEY_QUIT, KEY_COPY):
                    return None
                elif key == KEY_LEFT:
                    pos = max(0, pos - 1)
                elif key == KEY_RIGHT:
                    pos = min(len(res), pos + 1)
                elif key == KEY_HOME:
                    pos = 0
                elif key == KEY_END:
                    pos = len(res)
                elif key == KEY_DELETE:
                    if first:
                        res, pos = '', 0
                    else:
                        res = res[:pos] + res[pos + 1:]
                elif key == KEY_BACKSPACE:
                    if pos > 0:
                        res = res[:pos - 1] + res[pos:]
                        pos -= 1
                elif key == KEY_PASTE:
                    a, b = self._word_at(self.cur_line, self.col, extra)
                    word = self.content[self.cur_line][a:b]
                    word = self.cut_to_cells(word, room - self.cells(prompt + res))
                    res += word
                    pos = len(res)
                elif key == KEY_MOUSE:
                    x, y, _button = char
                    if y < Editor.height:
                        line = self.top_line + y
                        if line < self.total_lines:
                            self.cur_line = line
                            self.col = self.col_at(line, x + self.margin)
                            a, b = self._word_at(line, self.col, extra)
                            res = self.cut_to_cells(self.content[line][a:b],
                                                    room - self.cells(prompt))
                            pos = len(res)
                            self.display_window()
                first = False
        finally:
            self.prompting = False
            self.wr(NORMAL)

    # -- searching

    def find_in_file(self, pattern, col, end):
        if Editor.case != 'y':
            pattern = pattern.lower()
        try:
            rex = re.compile(pattern)
        except re.error:
            self.message = 'Invalid pattern: ' + pattern
            return None
        start = self.cur_line
        if col > len(self.content[start]) or (pattern[:1] == '^' and col != 0):
            start += 1
            col = 0
        lower = Editor.case != 'y'
        for line in range(start, min(end, self.total_lines)):
            s = self.content[line]
            m = rex.search(s.lower() if lower else s, col)
            if m:
                self.cur_line = line
                self.col = m.end() if pattern.endswith('$') else m.start()
                return m.end() - m.start()
            col = 0
        self.message = pattern + ' not found (again)'
        return None

    def _centre(self):
        self.row = Editor.height >> 1

    def find(self, pattern):
        if not pattern:
            return
        Editor.find_pattern = pattern
        line, col = self.cur_line, self.col
        if self.find_in_file(pattern, self.col + 1, self.total_lines) is not None:
            if not (self.top_line <= self.cur_line < self.top_line + Editor.height):
                self._centre()
        else:
            self.cur_line, self.col = line, col

    def replace(self):
        pat = yield from self.line_edit('Replace: ', Editor.find_pattern)
        if not pat:
            return
        rpat = yield from self.line_edit('With: ', Editor.replc_pattern or pat)
        if rpat is None:
            return
        Editor.find_pattern, Editor.replc_pattern = pat, rpat
        saved = (self.cur_line, self.col)
        if self.mark is not None:
            (l1, c1), (l2, c2) = self.mark_range()
            self.cur_line, self.col = l1, c1
            end_line = l2 + 1
        else:
            l2 = c2 = None
            end_line = self.total_lines
        count = 0
        answer = ''
        chain = False
        while True:
            n = self.find_in_file(pat, self.col, end_line)
            if n is None:
                break
            if l2 is not None and self.cur_line == l2 and self.col + n > c2:
                break
            if answer != 'a':
                self.message = 'Replace (yes/No/all/quit) ? '
                self.display_window()
                key, char = yield from self.get_input()
                if key == KEY_QUIT:
                    break
                answer = char.lower() if key == KEY_NONE else ''
            if answer == 'q':
                break
            if answer in ('a', 'y'):
                s = self.content[self.cur_line]
                self.undo_add(self.cur_line, [s], 0, chained=chain)
                chain = True
                self.content[self.cur_line] = s[:self.col] + rpat + s[self.col + n:]
                if l2 is not None and self.cur_line == l2:
                    c2 += len(rpat) - n
                self.col += len(rpat)
                count += 1
                if n == 0:
                    self.col += 1
            else:
                self.col += 1
        self.cur_line, self.col = saved
        self.mark = None
        self.message = "'%s' replaced %d times" % (pat, count)

    def match_bracket(self):
        s = self.content[self.cur_line]
        if self.col >= len(s) or s[self.col] not in _PARTNER:
            return
        c = s[self.col]
        other = _PARTNER[c]
        forward = c in _BRACKETS_OPEN
        level = 0
        span = Editor.match_span
        if forward:
            line, col = self.cur_line, self.col + 1
            last = min(self.total_lines, self.cur_line + span)
            while line < last:
                t = self.content[line]
                for i in range(col, len(t)):
                    if t[i] == c:
                        level += 1
                    elif t[i] == other:
                        if level == 0:
                            self.cur_line, self.col = line, i
                            return
                        level -= 1
                line += 1
                col = 0
        else:
            line, col = self.cur_line, self.col - 1
            first = max(-1, self.cur_line - span)
            while line > first:
                t = self.content[line]
                for i in range(min(col, len(t) - 1), -1, -1):
                    if t[i] == c:
                        level += 1
                    elif t[i] == other:
                        if level == 0:
                            self.cur_line, self.col = line, i
                            return
                        level -= 1
                line -= 1
                if line > first:
                    col = len(self.content[line]) - 1
        self.message = 'No match in %d lines' % span

    # -- editing helpers

    def _indent(self, s):
        return len(s) - len(s.lstrip(' '))

    def _is_word(self, ch):
        return ch.isalnum() or ch in Editor.word_char

    def delete_mark(self, yank=False, chained=False):
        """Removes the marked text (into the yank buffer when asked)."""
        (l1, c1), (l2, c2) = self.mark_range()
        c = self.content
        c2 = min(c2, len(c[l2]))
        if yank:
            if l1 == l2:
                Editor.yank_buffer = [c[l1][c1:c2]]
            else:
                Editor.yank_buffer = [c[l1][c1:]] + c[l1 + 1:l2] + [c[l2][:c2]]
        self.col = c1
        self.undo_add(l1, c[l1:l2 + 1], 0, 1, chained)
        c[l1:l2 + 1] = [c[l1][:c1] + c[l2][c2:]]
        self.cur_line, self.col = l1, c1
        self.mark = None
        self.total_lines = len(c)

    def yank_mark(self):
        (l1, c1), (l2, c2) = self.mark_range()
        c = self.content
        if l1 == l2:
            Editor.yank_buffer = [c[l1][c1:c2]]
        else:
            Editor.yank_buffer = [c[l1][c1:]] + c[l1 + 1:l2] + [c[l2][:c2]]

    def delete_lines(self, l1, l2):
        """Removes lines l1 .. l2 - 1, leaving at least one (empty) line."""
        c = self.content
        if l2 - l1 >= len(c):
            self.undo_add(0, c[:], 0, 1)
            self.content = ['']
        else:
            self.undo_add(l1, c[l1:l2], 0, 0)
            del c[l1:l2]
        self.total_lines = len(self.content)
        self.cur_line = min(l1, self.total_lines - 1)
        self.col = 0
        self.mark = None

    def insert_lines(self, lines, chained=False):
        """Inserts lines of text at the cursor, as a paste does."""
        if not lines:
            return
        c = self.content
        s = c[self.cur_line]
        col = min(self.col, len(s))
        if len(lines) == 1:
            self.undo_add(self.cur_line, [s], 0, 1, chained)
            c[self.cur_line] = s[:col] + lines[0] + s[col:]
            self.col = col + len(lines[0])
        else:
            self.undo_add(self.cur_line, [s], 0, 1 - len(lines), chained)
            new = [s[:col] + lines[0]] + lines[1:-1] + [lines[-1] + s[col:]]
            c[self.cur_line:self.cur_line + 1] = new
            self.cur_line += len(lines) - 1
            self.col = len(lines[-1])
        self.total_lines = len(c)

    def _set_line(self, line, text, key):
        self.undo_add(line, [self.content[line]], key)
        self.content[line] = text

    def _lines_op(self, key, fn):
        """Applies fn to each line of the mark (or the cursor line) as one step."""
        l1, l2 = self.mark_lines()
        old = self.content[l1:l2]
        new = [fn(s) for s in old]
        if new != old:
            self.undo_add(l1, old, key, l2 - l1)
            self.content[l1:l2] = new

    def _place_jump(self, step):
        places = Editor.place_list
        if not places:
            return None
        Editor.place_index = (Editor.place_index + step) % len(places)
        line, ed = places[Editor.place_index]
        if ed is self:
            self.cur_line = line
            return None
        ed.cur_line = line
        return ed

    def _move_left(self):
        s = self.content[self.cur_line]
        ts = self.tab_size
        col = min(self.col, len(s))
        if col == 0:
            if self.cur_line > 0:
                self.cur_line -= 1
                self.col = len(self.content[self.cur_line])
        elif col % ts == 0 and col >= ts and col <= self._indent(s):
            self.col = col - ts
        else:
            self.col = col - 1

    def _move_right(self):
        s = self.content[self.cur_line]
        ts = self.tab_size
        col = min(self.col, len(s))
        if col >= len(s):
            if self.cur_line < self.total_lines - 1:
                self.cur_line += 1
                self.col = 0
        elif col % ts == 0 and s[col:col + ts] == ' ' * ts and col + ts <= self._indent(s):
            self.col = col + ts
        else:
            self.col = col + 1

    def _word_left(self):
        s = self.content[self.cur_line]
        col = min(self.col, len(s))
        if col == 0:
            if self.cur_line > 0:
                self.cur_line -= 1
                self.col = len(self.content[self.cur_line])
            return
        while col > 0 and not self._is_word(s[col - 1]):
            col -= 1
        while col > 0 and self._is_word(s[col - 1]):
            col -= 1
        self.col = col

    def _word_right(self):
        s = self.content[self.cur_line]
        col = min(self.col, len(s))
        if col >= len(s):
            if self.cur_line < self.total_lines - 1:
                self.cur_line += 1
                self.col = 0
            return
        while col < len(s) and not self._is_word(s[col]):
            col += 1
        while col < len(s) and self._is_word(s[col]):
            col += 1
        self.col = col

    def scroll(self, n):
        height = Editor.height
        self.top_line = max(0, min(self.top_line + n, self.total_lines - height))
        context = max(1, height // 5)
        lo = self.top_line + (context if self.top_line > 0 else 0)
        hi = self.top_line + height - 1 - (context if self.top_line + height < self.total_lines
                                           else 0)
        if lo <= hi:
            self.cur_line = max(lo, min(hi, self.cur_line))

    def click(self, x, y, button):
        if y >= Editor.height:
            return None
        line = min(self.top_line + y, self.total_lines - 1)
        col = self.col_at(line, x + self.margin)
        if button == 34:
            self.cur_line, self.col = line, col
            return KEY_GET if self.is_dir else KEY_FIND
        now = time.time()
        lc, ll, lt = self.mouse_last
        self.mouse_last = (col, line, now)
        if (col, line) == (lc, ll) and now - lt < 2:
            if self.mark is None:
                a, b = self._word_at(line, col, Editor.word_char)
                self.mark = (line, a)
                self.cur_line, self.col = line, b
            else:
                self.mark = None
            return None
        if self.mark is not None:
            here = (self.cur_line, self.col)
            if (here < self.mark) != ((line, col) < self.mark):
                self.mark = here
        self.cur_line, self.col = line, col
        return None

    # -- commands

    def handle_edit_keys(self, key, char):
        """One command; a generator (prompts wait for input). Returns the key
        the edit loop acts on, or None."""
        name = EDIT_KEYS.get(key)
        if name is None:
            return None
        result = getattr(self, name)(key, char)
        if hasattr(result, 'send'):   # a command that prompts
            result = yield from result
        return result

    def _line(self):
        """The cursor's line and the column on it (the column kept within it)."""
        s = self.content[self.cur_line]
        return s, min(self.col, len(s))

    def _type(self, key, char):
        chained = False
        if self.mark is not None:
            self.delete_mark()
            chained = True
        s, col = self._line()
        self.col = col
        self.undo_add(self.cur_line, [s], 32 if char == ' ' else 65, 1, chained)
        self.content[self.cur_line] = s[:col] + char + s[col:]
        self.col = col + len(char)

    def _line_down(self, key, char):
        self._go_line(min(self.cur_line + 1, self.total_lines - 1))

    def _line_up(self, key, char):
        self._go_line(max(self.cur_line - 1, 0))

    def _left(self, key, char):
        self._move_left()

    def _right(self, key, char):
        self._move_right()

    def _word_left_key(self, key, char):
        self._word_left()

    def _word_right_key(self, key, char):
        self._word_right()

    def _extend_mark(self, key, char):
        """A shifted move: the mark starts where the cursor was."""
        if self.mark is None:
            self.mark = self.cur_line, self._line()[1]
        getattr(self, EDIT_KEYS[_UNSHIFTED[key]])(key, char)

    def _home(self, key, char):
        self.col = self._indent(self._line()[0]) if self.col == 0 else 0

    def _end(self, key, char):
        s = self._line()[0]
        if self.col >= len(s):
            mark = Editor.comment_char.strip()
            i = s.find(mark) if mark else -1
            if i > 0 and s[:i].strip():
                self.col = len(s[:i].rstrip())
                return
        self.col = len(s)

    def _page_up(self, key, char):
        self.cur_line -= Editor.height
        self.top_line = max(0, self.top_line - Editor.height)

    def _page_down(self, key, char):
        self.cur_line = min(self.cur_line + Editor.height, self.total_lines - 1)
        self.top_line = min(self.top_line + Editor.height,
                            max(0, self.total_lines - Editor.height))

    def _first_line(self, key, char):
        self.cur_line = 0

    def _last_line(self, key, char):
        self.cur_line = self.total_lines - 1

    def _enter(self, key, char):
        self.mark = None
        s, col = self._line()
        ni = 0
        if Editor.autoindent == 'y':
            ni = min(self._indent(s), col)
            before = s[:col]
            if is_c(self.fname):
                i = before.find('//')
                end = '{'
            else:
                i = before.find('#')
                end = ':'
            if i >= 0:
                before = before[:i]
            if before.rstrip().endswith(end):
                ni += self.tab_size
        self.undo_add(self.cur_line, [s], 0, -1)
        self.content[self.cur_line:self.cur_line + 1] = [s[:col], ' ' * ni + s[col:]]
        self.cur_line += 1
        self.col = ni
        self.total_lines = len(self.content)

    def _backspace(self, key, char):
        if self.mark is not None:
            self.delete_mark()
            return
        c, ts = self.content, self.tab_size
        s, col = self._line()
        if col > 0:
            n = ts if (col % ts == 0 and col >= ts and s[col - ts:col] == ' ' * ts
                       and col <= self._indent(s)) else 1
            self.col = col
            self._set_line(self.cur_line, s[:col - n] + s[col:], KEY_BACKSPACE)
            self.col = col - n
        elif self.cur_line > 0:
            prev = c[self.cur_line - 1]
            self.col = len(prev)
            self.undo_add(self.cur_line - 1, [prev, s], 0, 1)
            c[self.cur_line - 1:self.cur_line + 1] = [prev + s]
            self.cur_line -= 1
            self.total_lines = len(c)

    def _delete(self, key, char):
        if self.mark is not None:
            self.delete_mark()
            return
        c = self.content
        s, col = self._line()
        self.col = col
        if col < len(s):
            self._set_line(self.cur_line, s[:col] + s[col + 1:], KEY_DELETE)
        elif self.cur_line < self.total_lines - 1:
            nxt = c[self.cur_line + 1]
            if Editor.autoindent == 'y' and col > 0:
                nxt = nxt.lstrip(' ')
            self.undo_add(self.cur_line, [s, c[self.cur_line + 1]], 0, 1)
            c[self.cur_line:self.cur_line + 2] = [s + nxt]
            self.total_lines = len(c)

    def _delete_word(self, key, char):
        s, col = self._line()
        if col < len(s):
            e = col
            if self._is_word(s[e]):
                while e < len(s) and self._is_word(s[e]):
                    e += 1
            else:
                e += 1
            while e < len(s) and s[e] == ' ':
                e += 1
            self.col = col
            self._set_line(self.cur_line, s[:col] + s[e:], KEY_DEL_WORD)

    def _delete_line(self, key, char):
        self.delete_lines(self.cur_line, self.cur_line + 1)

    def _tab(self, key, char):
        ts = self.tab_size
        if self.mark is not None:
            self._lines_op(KEY_INDENT, lambda t: ' ' * (ts - self._indent(t) % ts) + t
                           if t else t)
            return
        s, col = self._line()
        n = ts - col % ts
        self.col = col
        self._set_line(self.cur_line, s[:col] + ' ' * n + s[col:], KEY_TAB)
        self.col = col + n

    def _backtab(self, key, char):
        ts = self.tab_size
        if self.mark is not None:
            def dedent(t):
                ind = self._indent(t)
                return t[((ind - 1) % ts) + 1:] if ind else t
            self._lines_op(KEY_DEDENT, dedent)
            return
        s, col = self._line()
        if col > 0:
            n = ((col - 1) % ts) + 1
            k = 0
            while k < n and s[col - 1 - k] == ' ':
                k += 1
            if k:
                self.col = col
                self._set_line(self.cur_line, s[:col - k] + s[col:], KEY_BACKTAB)
                self.col = col - k

    def _swap_chars(self, key, char):
        s, col = self.content[self.cur_line], self.col
        if key == KEY_ALT_RIGHT and col + 1 < len(s):
            self._set_line(self.cur_line, s[:col] + s[col + 1] + s[col] + s[col + 2:], key)
            self.col = col + 1
        elif key == KEY_ALT_LEFT and 0 < col < len(s):
            self._set_line(self.cur_line, s[:col - 1] + s[col] + s[col - 1] + s[col + 1:], key)
            self.col = col - 1

    def _move_lines(self, key, char):
        c = self.content
        l1, l2 = self.mark_lines()
        if key == KEY_ALT_UP and l1 > 0:
            block = c[l1 - 1:l2]
            self.undo_add(l1 - 1, block, 0, len(block))
            c[l1 - 1:l2] = block[1:] + block[:1]
            step = -1
        elif key == KEY_ALT_DOWN and l2 < self.total_lines:
            block = c[l1:l2 + 1]
            self.undo_add(l1, block, 0, len(block))
            c[l1:l2 + 1] = block[-1:] + block[:-1]
            step = 1
        else:
            return
        self.cur_line += step
        if self.mark is not None:
            self.mark = (self.mark[0] + step, self.mark[1])

    def _toggle_mark(self, key, char):
        if self.mark is None:
            self.mark = self.cur_line, self._line()[1]
            self._move_right()
        else:
            self.mark = None

    def _cut_copy(self, key, char):
        if self.mark is not None:
            if key == KEY_CUT:
                self.delete_mark(yank=True)
            else:
                self.yank_mark()
                self.mark = None
        else:
            Editor.yank_buffer = [self.content[self.cur_line], '']
            if key == KEY_CUT:
                self.delete_lines(self.cur_line, self.cur_line + 1)

    def _paste(self, key, char):
        if Editor.yank_buffer:
            chained = False
            if self.mark is not None:
                self.delete_mark()
                chained = True
            self.insert_lines(list(Editor.yank_buffer), chained)

    def _yank_undone(self, key, char):
        if self.undo:
            i = self.undo_index if 0 <= self.undo_index < len(self.undo) else -1
            Editor.yank_buffer = list(self.undo[i][2])

    def _step_undo(self, key, char):
        n = len(self.undo)
        if n:
            if key == KEY_UNDO_PREV:
                self.undo_index = (self.undo_index - 1) % n
            else:
                self.undo_index = 0 if self.undo_index >= n - 1 else self.undo_index + 1
            e = self.undo[self.undo_index]
            self.cur_line, self.col = e[0], e[4]

    def _undo_key(self, key, char):
        self.undo_redo(self.undo, self.redo)

    def _redo_key(self, key, char):
        self.undo_redo(self.redo, self.undo)

    def _find_key(self, key, char):
        pat = yield from self.line_edit('Find: ', Editor.find_pattern)
        if pat:
            self.find(pat)

    def _find_again(self, key, char):
        self.find(Editor.find_pattern)

    def _replace_key(self, key, char):
        yield from self.replace()

    def _goto(self, key, char):
        text = yield from self.line_edit('Goto Line: ', '')
        if text:
            try:
                self.cur_line = int(text) - 1
                self._centre()
            except ValueError as e:
                self.message = str(e)

    def _match_key(self, key, char):
        self.match_bracket()

    def _comment(self, key, char):
        cc = Editor.comment_char
        mark = cc.strip() or cc

        def toggle(t):
            ind = self._indent(t)
            if not t.strip():
                return t
            if t[ind:].startswith(cc):
                return t[:ind] + t[ind + len(cc):]
            if t[ind:].startswith(mark):
                return t[:ind] + t[ind + len(mark):]
            return t[:ind] + cc + t[ind:]
        self._lines_op(KEY_COMMENT, toggle)

    def _scroll_up(self, key, char):
        self.scroll(-(char or 1))

    def _scroll_down(self, key, char):
        self.scroll(char or 1)

    def _mouse(self, key, char):
        k = self.click(*char)
        if k == KEY_GET:
            return k
        if k == KEY_FIND:
            a, b = self._word_at(self.cur_line, self.col, Editor.word_char)
            word = self.content[self.cur_line][a:b]
            if word:
                self.find(re.escape(word))
        return None

    def _settings_key(self, key, char):
        yield from self.settings()

    def _read_in(self, key, char):
        name = yield from self.line_edit('Read into: ', '', Editor.file_char)
        if name:
            try:
                lines = self._read_lines(name)[0]
            except (OSError, MemoryError):
                self.message = "Error: file '" + name + "' may not exist"
            else:
                if lines:
                    self.insert_lines(lines + [''] if lines != [''] else lines)

    def _write_key(self, key, char):
        yield from self.write(key == KEY_WRITE_AS)

    def _redraw(self, key, char):
        self.set_screen_parms()
        self.message = PYE_VERSION + '%d Bytes Memory available' % _mem_free()

    def _place(self, key, char):
        places = Editor.place_list
        if not any(p[0] == self.cur_line and p[1] is self for p in places):
            places.append((self.cur_line, self))
            if len(places) > Editor.max_places:
                del places[0]
            Editor.place_index = len(places) - 1

    def _jump_place(self, key, char):
        return self._place_jump(1 if key == KEY_NEXT_PLACE else -1)

    def _to_loop(self, key, char):
        """Keys the edit loop acts on itself."""
        return key

    def settings(self):
        prompt = 'Autoindent %s, Search Case %s, Tabsize %d, Comment %s, Tabwrite %s: ' % (
            Editor.autoindent, Editor.case, self.tab_size, Editor.comment_char, self.write_tabs)
        text = yield from self.line_edit(prompt, '')
        if text is None:
            return
        fields = [f.lstrip().lower() for f in text.split(',')]
        for i, f in enumerate(fields[:5]):
            if not f:
                continue
            if i == 0:
                Editor.autoindent = 'y' if f.startswith('y') else 'n'
            elif i == 1:
                Editor.case = 'y' if f.startswith('y') else 'n'
            elif i == 2:
                try:
                    self.tab_size = max(1, int(f))
                except ValueError as e:
                    self.message = str(e)
            elif i == 3:
                Editor.comment_char = f
            elif i == 4:
                self.write_tabs = 'y' if f.startswith('y') else 'n'

    def write(self, ask):
        name = self.fname
        if ask or not name or self.is_dir:
            name = yield from self.line_edit('Save File: ', '' if self.is_dir else self.fname,
                                             Editor.file_char)
            if not name:
                return
            if name != self.fname and os.path.exists(name):
                answer = yield from self.line_edit('The file exists! Overwrite (y/N)? ', 'N',
                                                    question=True)
                if not answer or answer[:1].upper() != 'Y':
                    return
        elif self.disk is not None and self._stamp(name) not in (None, self.disk):
            # another program wrote the file since it was read here
            answer = yield from self.line_edit(
                'The file changed on disk! Overwrite, Reload or Save as (o/r/s)? ', '',
                question=True)
            answer = (answer or '')[:1].upper()
            if answer == 'R':
                self.get_file(name)
                self.cur_line = min(self.cur_line, self.total_lines - 1)
                self.col = 0
                self.message = 'reloaded from disk'
                return
            if answer == 'S':
                yield from self.write(True)
                return
            if answer != 'O':
                return
        self.put_file(name)
        self.fname = name
        self.disk = self._stamp(name)
        self.is_dir = False
        self.set_clean()
        if self.mended:
            n = self.mended
            self.message = 'saved - %d byte%s that %s not UTF-8 %s now ?' % (
                n, _plural(n, '', 's'), _plural(n, 'was', 'were'), _plural(n, 'is', 'are'))

    # -- the loop

    def edit_loop(self):
        """Edits until a command for the whole editor; returns its key (or the
        editor a place jump goes to)."""
        if not self.content:
            self.content = ['']
        self.total_lines = len(self.content)
        try:
            os.chdir(self.work_dir)
        except OSError:
            pass
        self.set_screen_parms()
        self.wr(MOUSE_ON)
        while True:
            try:
                self.display_window()
                key, char = yield from self.get_input()
                self.message = ''
                if key == KEY_QUIT:
                    if self.changed:
                        answer = yield from self.line_edit('File changed! Quit (y/N/f)? ', 'N',
                                                       question=True)
                        answer = (answer or '').strip().upper()
                        if answer == 'F':
                            key = KEY_FORCE_QUIT
                        elif answer != 'Y':
                            continue
                    if key == KEY_QUIT:
                        self.close()
                    return key
                if key == KEY_GET and self.mark is not None:
                    self.mark = None
                key = yield from self.handle_edit_keys(key, char)
                if key is not None:
                    if key == KEY_QUIT:
                        continue
                    return key
            except Exception as err:
                self.message = repr(err)
                self._clamp()

    def close(self):
        Editor.place_list[:] = [p for p in Editor.place_list if p[1] is not self]
        Editor.place_index = 0
        self.scroll_region(0)
        self.wr(MOUSE_OFF)
        self.clear_status()
        self.flush()
        self.undo = []
        self.redo = []


def _lines_of(item):
    if isinstance(item, (list, tuple)):
        items = item
    else:
        items = [item]
    out = []
    for x in items:
        out.extend(str(x).expandtabs(4).split('\n'))
    return out or ['']


def pye_edit(content, tab_size=4, undo=50, io_device=None):
    """The editor as a generator; returns the first file's name (or its
    lines when it had none) once the last file is closed."""
    if io_device is None:
        print('IO device not defined')
        return None
    undo_limit = max(4, undo) if isinstance(undo, int) and not isinstance(undo, bool) else 4
    start_dir = os.getcwd()
    slot = []
    items = list(content) if isinstance(content, (list, tuple)) else [content]
    if not items:
        items = ['.']
    for item in items:
        e = Editor(tab_size, undo_limit, io_device)
        if isinstance(item, str) and item:
            try:
                e.get_file(item)
            except Exception as err:
                e.message = repr(err)
        else:
            e.content = _lines_of(item)
            e.total_lines = len(e.content)
            e.set_clean()
        slot.append(e)
        try:
            os.chdir(start_dir)
        except OSError:
            pass
    if hasattr(io_device, 'slot'):
        io_device.slot = slot      # a host that asks sees every open buffer
    first = slot[0]
    index = 0
    try:
        while slot:
            e = slot[index]
            try:
                key = yield from e.edit_loop()
            except Exception as err:
                e.message = repr(err)
                continue
            if key == KEY_QUIT:
                del slot[index]
                index = min(index, len(slot) - 1)
            elif key == KEY_FORCE_QUIT:
                for x in slot:
                    x.close()
                break
            elif key == KEY_NEXT:
                index = (index + 1) % len(slot)
            elif key == KEY_PREV:
                index = (index - 1) % len(slot)
            elif isinstance(key, Editor):
                if key in slot:
                    index = slot.index(key)
            elif key == KEY_GET:
                try:
                    default = ''
                    if e.is_dir and e.cur_line >= 2:
                        default = e.content[e.cur_line]
                    name = yield from e.line_edit('Open file: ', default, Editor.file_char)
                    if name:
                        new = Editor(tab_size, undo_limit, io_device)
                        new.get_file(name)
                        index += 1
                        slot.insert(index, new)
                except Exception as err:
                    e.message = repr(err)
    finally:
        Editor.yank_buffer = []
    # only a finished editor goes back: a generator closed or collected
    # elsewhere must not move its host's working folder
    try:
        os.chdir(start_dir)
    except OSError:
        pass
    return first.fname if first.fname else list(first.content)


def run(gen):
    """Runs an editor generator to its end; its return value."""
    try:
        while True:
            next(gen)
    except StopIteration as e:
        return e.value


# The edit keys' commands: Editor methods called with (key, char); one that
# prompts is a generator. A shifted move extends the mark, then moves as the
# key without shift does.
_UNSHIFTED = {KEY_SHIFT_UP: KEY_UP, KEY_SHIFT_DOWN: KEY_DOWN, KEY_SHIFT_LEFT: KEY_LEFT,
              KEY_SHIFT_RIGHT: KEY_RIGHT, KEY_SHIFT_CTRL_LEFT: KEY_WORD_LEFT,
              KEY_SHIFT_CTRL_RIGHT: KEY_WORD_RIGHT}
EDIT_KEYS = {
    KEY_NONE: '_type', KEY_DOWN: '_line_down', KEY_UP: '_line_up', KEY_LEFT: '_left',
    KEY_RIGHT: '_right', KEY_WORD_LEFT: '_word_left_key', KEY_WORD_RIGHT: '_word_right_key',
    KEY_HOME: '_home', KEY_END: '_end', KEY_PGUP: '_page_up', KEY_PGDN: '_page_down',
    KEY_FIRST: '_first_line', KEY_LAST: '_last_line', KEY_ENTER: '_enter',
    KEY_BACKSPACE: '_backspace', KEY_DELETE: '_delete', KEY_DEL_WORD: '_delete_word',
    KEY_DEL_LINE: '_delete_line', KEY_TAB: '_tab', KEY_BACKTAB: '_backtab',
    KEY_ALT_LEFT: '_swap_chars', KEY_ALT_RIGHT: '_swap_chars',
    KEY_ALT_UP: '_move_lines', KEY_ALT_DOWN: '_move_lines', KEY_MARK: '_toggle_mark',
    KEY_CUT: '_cut_copy', KEY_COPY: '_cut_copy', KEY_PASTE: '_paste',
    KEY_UNDO_YANK: '_yank_undone', KEY_UNDO_PREV: '_step_undo', KEY_UNDO_NEXT: '_step_undo',
    KEY_UNDO: '_undo_key', KEY_REDO: '_redo_key', KEY_FIND: '_find_key',
    KEY_FIND_AGAIN: '_find_again', KEY_REPLC: '_replace_key', KEY_GOTO: '_goto',
    KEY_MATCH: '_match_key', KEY_COMMENT: '_comment', KEY_SCRLUP: '_scroll_up',
    KEY_SCRLDN: '_scroll_down', KEY_MOUSE: '_mouse', KEY_TOGGLE: '_settings_key',
    KEY_READ: '_read_in', KEY_WRITE: '_write_key', KEY_WRITE_AS: '_write_key',
    KEY_REDRAW: '_redraw', KEY_PLACE: '_place', KEY_NEXT_PLACE: '_jump_place',
    KEY_PREV_PLACE: '_jump_place', KEY_QUIT: '_to_loop', KEY_NEXT: '_to_loop',
    KEY_PREV: '_to_loop', KEY_GET: '_to_loop', KEY_FORCE_QUIT: '_to_loop',
}
EDIT_KEYS.update((k, '_extend_mark') for k in _UNSHIFTED)


class IO_DEVICE:
    """The terminal of standard input and output, in raw mode."""

    def __init__(self):
        import codecs
        import termios
        import tty
        self._termios = termios
        self.fd_in = sys.stdin.fileno()
        self.fd_out = sys.stdout.fileno()
        self.org_termios = termios.tcgetattr(self.fd_in)
        tty.setraw(self.fd_in)   # also turns flow control (IXON) off, so Ctrl-S and Ctrl-Q arrive
        self._dec = codecs.getincrementaldecoder('utf-8')('replace')

    def wr(self, s):
        data = s.encode('utf-8', 'replace')
        while data:
            n = os.write(self.fd_out, data)
            data = data[n:]

    def _byte(self):
        b = os.read(self.fd_in, 1)
        if not b:
            raise EOFError('end of input')
        return b

    def rd(self):
        while True:
            ch = self._dec.decode(self._byte())
            if ch:
                return ch
        yield   # a generator that never has to wait

    def rd_raw(self):
        return chr(self._byte()[0])
        yield

    def get_screen_size(self):
        size = os.get_terminal_size(self.fd_out)
        return [size.lines, size.columns]

    def deinit_tty(self):
        self._termios.tcsetattr(self.fd_in, self._termios.TCSADRAIN, self.org_termios)


def pye(*args, undo=50, tab_size=4):
    """Edits files (or lists of lines) in the terminal; see pye_edit."""
    io = IO_DEVICE()
    here = os.getcwd()
    try:
        return run(pye_edit(list(args), tab_size=tab_size, undo=undo, io_device=io))
    finally:
        try:
            os.chdir(here)
        except OSError:
            pass
        io.wr(NORMAL + CUR_ON + '\x1b[r' + MOUSE_OFF)
        io.deinit_tty()
