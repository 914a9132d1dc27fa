"""A character-cell terminal on a compositor text grid.

`Terminal.write` reads text with control characters and escape sequences,
as a program behind a pseudo-terminal sends it for TERM=xterm-256color, and
keeps the screen in three arrays of rows: characters, foreground and
background colours (RGB565). The arrays are the truth and the grid follows
them at the end of every write: each row that changed is repainted from its
first to its last changed cell, one `set_cells` per run of one colour pair,
and the scrolls of the whole screen are handed to the grid's fast scroll in
one call, however many lines went by.

Escape sequences may come split across writes: an unfinished one waits (at
most 32 characters) and is read again with the next text. A sequence longer
than 32 characters is dropped: read to its end and not run. The string
sequences (ESC ] P _ ^, up to BEL or ESC \\) are read and ignored, so none of
their text is kept. Counts are bounded: parameters above 65535 count as
65535, and every repeat is clamped to the row, the region or the screen, so
no sequence costs more than a screenful of work. Nothing raises out of
`write`, and the cursor always stays on the screen.

Erasing and scrolling fill with the current background, as the advertised
terminal description (bce) promises. Bold brightens the colours 30-37 set
while it is on; there are no character sets, and only the emoji that the
font lacks take two cells.
"""
import codecs
import sys

import surfer

KEY_TEXT = surfer.KEY_TEXT
KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN = surfer.KEY_LEFT, surfer.KEY_RIGHT, surfer.KEY_UP, surfer.KEY_DOWN
KEY_PGUP, KEY_PGDN, KEY_HOME, KEY_END = surfer.KEY_PGUP, surfer.KEY_PGDN, surfer.KEY_HOME, surfer.KEY_END
KEY_BACKSPACE, KEY_DELETE = surfer.KEY_BACKSPACE, surfer.KEY_DELETE
KEY_ENTER, KEY_ESC = surfer.KEY_ENTER, surfer.KEY_ESC

SEQ_LIMIT = 32       # characters of an escape or control sequence, ESC included
ARG_MAX = 65535      # a larger parameter counts as this
CACHE_LIMIT = 256    # parsed parameter texts kept
TAB = 8

BASE_RGB = ((0, 0, 0), (205, 49, 49), (13, 188, 121), (229, 229, 16),
            (36, 114, 200), (188, 63, 188), (17, 168, 205), (229, 229, 229))
BRIGHT_RGB = ((102, 102, 102), (241, 76, 76), (35, 209, 139), (245, 245, 67),
              (59, 142, 234), (214, 112, 214), (41, 184, 219), (255, 255, 255))
_LEVELS = (0, 95, 135, 175, 215, 255)


def color_rgb(n):
    """(r, g, b) of the 256-colour index n."""
    if n < 8:
        return BASE_RGB[n]
    if n < 16:
        return BRIGHT_RGB[n - 8]
    if n < 232:
        n -= 16
        return (_LEVELS[n // 36 % 6], _LEVELS[n // 6 % 6], _LEVELS[n % 6])
    g = 8 + (n - 232) * 10
    return (g, g, g)


PALETTE = tuple(surfer.rgb(*color_rgb(n)) for n in range(256))
DEFAULT_FG = surfer.rgb(229, 229, 229)
DEFAULT_BG = surfer.rgb(0, 0, 0)

# -- glyph support

# Substitutes of characters a font may lack: alternatives in order of
# preference, the last one plain ASCII.
_SUBSTITUTES = {
    '─': '━═-', '━': '─═-', '│': '┃║|', '┃': '│║|', '═': '━─=', '║': '┃│|',
    '┄': '─-', '┅': '━-', '┈': '─-', '┉': '━-', '╌': '─-', '╍': '━-',
    '┆': '│|', '┇': '┃|', '┊': '│|', '┋': '┃|', '╎': '│|', '╏': '┃|',
    '┌': '┏╔+', '┐': '┓╗+', '└': '┗╚+', '┘': '┛╝+',
    '┏': '┌╔+', '┓': '┐╗+', '┗': '└╚+', '┛': '┘╝+',
    '╭': '┌┏+', '╮': '┐┓+', '╰': '└┗+', '╯': '┘┛+',
    '├': '┣╠+', '┤': '┫╣+', '┬': '┳╦+', '┴': '┻╩+', '┼': '╋╬+',
    '┣': '├╠+', '┫': '┤╣+', '┳': '┬╦+', '┻': '┴╩+', '╋': '┼╬+',
    '╴': '─-', '╶': '─-', '╸': '━-', '╺': '━-', '╵': '│|', '╷': '│|', '╹': '┃|', '╻': '┃|',
    '█': '▓#', '▓': '█#', '▒': '░#', '░': '▒:', '■': '█#', '▪': '■*', '□': '○o',
    '▀': '"', '▄': '_', '▌': '|', '▐': '|',
    '•': '·*', '·': '.', '…': '.', '‣': '>', '⋯': '….',
    '–': '-', '—': '–-', '−': '-', '‘': "'", '’': "'", '“': '"', '”': '"',
    '←': '<', '→': '>', '↑': '^', '↓': 'v', '↔': '-', '↕': '|',
    '▲': '^', '▼': 'v', '►': '>', '◄': '<', '▶': '►>', '◀': '◄<', '▸': '►>', '◂': '◄<',
    '✓': '√*', '✔': '✓√*', '✗': 'x', '✘': '✗x', '●': '○*', '○': 'o', '◆': '*', '◇': '◆*',
    '♪': '*', '♫': '♪*', '€': 'E', '\ufffd': '?',
}

# Ranges for what the table does not name: (first, last, replacement); ""
# takes no cell at all.
_RANGES = (
    (0x00A0, 0x00A0, ' '), (0x2000, 0x200A, ' '), (0x202F, 0x202F, ' '), (0x205F, 0x205F, ' '),
    (0x200B, 0x200F, ''), (0x2028, 0x202E, ''), (0x2060, 0x2064, ''), (0xFE00, 0xFE0F, ''),
    (0xFEFF, 0xFEFF, ''),
    (0x2010, 0x2015, '-'), (0x2016, 0x2016, '|'), (0x2018, 0x201B, "'"), (0x201C, 0x201F, '"'),
    (0x2032, 0x2037, "'"), (0x2022, 0x2023, '*'), (0x2024, 0x2026, '.'),
    (0x2039, 0x2039, '<'), (0x203A, 0x203A, '>'),
    (0x2190, 0x21FF, '>'), (0x2200, 0x22FF, '*'), (0x2500, 0x257F, '+'), (0x2580, 0x259F, '#'),
    (0x25A0, 0x25FF, '*'), (0x2600, 0x27BF, '*'),
)

_SUPPORT = {}     # font (name or Font) -> its _Glyphs
_UNKNOWN = set()  # code points met that no font carries and nothing substitutes


class _Glyphs:
    """What one font can draw: the cells each character takes (0, 1 or 2)
    and the substitutes, learned once per character."""

    def __init__(self, font):
        f = surfer.font(font) if isinstance(font, str) else font
        self.have = set(f.codepoints())
        self.wide = set()
        for name in surfer.emoji():
            ch = surfer.emoji(name)
            if ch and len(ch) == 1 and ord(ch) not in self.have:
                self.wide.add(ch)
        self.width = {}       # character -> cells
        self.special = set()  # characters that do not take exactly one cell
        self.table = {}       # code point -> drawn substitute, for str.translate
        self.ascii = all(c in self.have for c in range(32, 127))

    def substitute(self, cp):
        alts = _SUBSTITUTES.get(chr(cp))
        if alts is not None:
            for ch in alts[:-1]:
                if ord(ch) in self.have:
                    return ch
            return alts[-1]
        for lo, hi, text in _RANGES:
            if lo <= cp <= hi:
                return text
        return None

    def learn(self, ch):
        cp = ord(ch)
        if cp in self.have:
            w = 1
        elif ch in self.wide:
            w = 2
        else:
            sub = self.substitute(cp)
            w = 0 if sub == '' else 1
            if sub is None:
                _UNKNOWN.add(cp)
            elif sub:
                self.table[cp] = sub
        self.width[ch] = w
        if w != 1:
            self.special.add(ch)
        return w

    def narrow(self, s):
        """True when every character of s takes exactly one cell."""
        width = self.width
        for ch in set(s):
            if ch not in width:
                self.learn(ch)
        return self.special.isdisjoint(s)


def _glyphs(font):
    g = _SUPPORT.get(font)
    if g is None:
        g = _SUPPORT[font] = _Glyphs(font)
    return g


def wide_set(font):
    """The characters that take two cells in a grid of this font (a name or a Font)."""
    return _glyphs(font).wide


def unknown():
    """The code points met that were drawn as they are, lacking any substitute,
    as sorted hexadecimal texts."""
    return ['%04x' % cp for cp in sorted(_UNKNOWN)]


# -- keys

_KEYS = {   # kind: (plain, shift, ctrl)
    KEY_UP: ('\x1b[A', '\x1b[1;2A', '\x1b[1;5A'),
    KEY_DOWN: ('\x1b[B', '\x1b[1;2B', '\x1b[1;5B'),
    KEY_RIGHT: ('\x1b[C', '\x1b[1;2C', '\x1b[1;5C'),
    KEY_LEFT: ('\x1b[D', '\x1b[1;2D', '\x1b[1;5D'),
    KEY_HOME: ('\x1b[H', None, '\x1b[1;5H'),
    KEY_END: ('\x1b[F', None, '\x1b[1;5F'),
    KEY_PGUP: ('\x1b[5~', None, '\x1b[5;5~'),
    KEY_PGDN: ('\x1b[6~', None, '\x1b[6;5~'),
    KEY_DELETE: ('\x1b[3~', '\x1b[3;2~', '\x1b[3;5~'),
    KEY_BACKSPACE: ('\x7f', None, None),
    KEY_ENTER: ('\r', None, None),
    KEY_ESC: ('\x1b', None, None),
}

# Unmodified cursor keys while the program asked for application cursor keys.
_APP_KEYS = {KEY_UP: '\x1bOA', KEY_DOWN: '\x1bOB', KEY_RIGHT: '\x1bOC', KEY_LEFT: '\x1bOD',
             KEY_HOME: '\x1bOH', KEY_END: '\x1bOF'}


def key_bytes(kind, text, shift, ctrl=False):
    """The text a remote program expects for a compositor key event; "" for
    a key it has no sequence for."""
    if kind == KEY_TEXT:
        return '\x1b[Z' if shift and text == '\t' else text
    seqs = _KEYS.get(kind)
    if seqs is None:
        return ''
    plain, with_shift, with_ctrl = seqs
    if ctrl and not shift and with_ctrl:
        return with_ctrl
    if shift and with_shift:
        return with_shift
    return plain


# -- UTF-8 input


def _each_byte(err):
    return '\ufffd' * (err.end - err.start), err.end


codecs.register_error('vt.each_byte', _each_byte)


class Utf8:
    """Bytes to text across reads: an incomplete sequence at the end (at most
    3 bytes) waits for the next feed; every invalid byte becomes U+FFFD."""

    def __init__(self):
        self._dec = codecs.getincrementaldecoder('utf-8')('vt.each_byte')

    def feed(self, data):
        return self._dec.decode(bytes(data))


# -- the terminal

_C0_IN_SEQ = '\x00-\x17\x19\x1c-\x1f'   # controls run inside a sequence (not ESC, CAN, SUB)
_TOKEN = _CSI = _CSI_REST = _ESC = _ESC_REST = _C0 = _STRING_END = _INTERMEDIATE = None


def _compile():
    """The reader's patterns, made with the first terminal: the console's
    start-up reads only the glyph tables, and re would cost it ms."""
    global _TOKEN, _CSI, _CSI_REST, _ESC, _ESC_REST, _C0, _STRING_END, _INTERMEDIATE
    if _TOKEN is not None:
        return
    import re
    # One step of reading: a run of printable characters, a CSI sequence within
    # the limit with plain numeric parameters (the common case, run at once), a
    # run of line ends (moved and scrolled at once), or one other character: a
    # control, or an ESC that _escape reads on from.
    _TOKEN = re.compile('([^\x00-\x1f\x7f-\x9f\ud800-\udfff]+)|\x1b\\[([0-9;]{0,%d})([\x40-\x7e])'
                        '|([\r\n]+)|(.)' % (SEQ_LIMIT - 3), re.S)
    _CSI = re.compile('\x1b\\[([%s\x20-\x3f]*)([\x40-\x7e])?' % _C0_IN_SEQ)
    _CSI_REST = re.compile('[%s\x20-\x3f]*([\x40-\x7e])?' % _C0_IN_SEQ)
    _ESC = re.compile('\x1b([%s\x20-\x2f]*)([\x30-\x7e])?' % _C0_IN_SEQ)
    _ESC_REST = re.compile('[%s\x20-\x2f]*([\x30-\x7e])?' % _C0_IN_SEQ)
    _C0 = re.compile('[%s]' % _C0_IN_SEQ)
    _STRING_END = re.compile('[\x07\x18\x1a\x1b]')   # BEL, CAN and SUB end it too
    _INTERMEDIATE = re.compile('[\x20-\x2f]')


def _mono_font():
    ui = sys.modules.get('ui')
    return getattr(ui, 'FONT_MONO', None) or 'mono16'


class Terminal:
    """A screen of cols x rows cells on a text grid added to parent (or the screen)."""

    def __init__(self, w=None, h=None, font=None, parent=None):
        _compile()
        self.font = font or _mono_font()
        f = surfer.font(self.font) if isinstance(self.font, str) else self.font
        root = surfer.screen()
        w = root.w if w is None else w
        h = root.h if h is None else h
        self.cols = max(1, w // max(1, f.cell_w))
        self.rows = max(1, h // max(1, f.cell_h))
        self._glyphs = _glyphs(self.font)
        self.grid = surfer.textgrid(self.cols, self.rows, DEFAULT_FG, DEFAULT_BG, self.font)
        self.grid.fast_scroll(True)
        (parent if parent is not None else root).add(self.grid)
        self.reply = None        # function(text) that receives the terminal's answers
        self.app_cursor = False  # cursor keys give ESC O x
        self._cache = {}
        self._pending = ''       # an unfinished sequence, read again with the next text
        self._skip = None        # 'csi', 'esc' or 'str' while dropping a sequence
        self._shown = None       # (row, col) where the cursor is drawn
        self._lag = 0            # whole-screen scrolls the grid has yet to make
        self._lo = [self.cols] * self.rows   # changed cells of each row: lo .. hi - 1
        self._hi = [0] * self.rows
        self._reset_state()
        self.chars, self.fgs, self.bgs = self._blank_screen()

    def _reset_state(self):
        self.row = self.col = 0
        self._wrapnext = False   # the last column was written: the next character wraps
        self.fg, self.bg = DEFAULT_FG, DEFAULT_BG
        self.bold = self.reverse = False
        self._cfg, self._cbg = self.fg, self.bg   # the colours cells are written in
        self.top, self.bottom = 0, self.rows - 1
        self.cursor_on = True
        self.saved = self._cursor()
        self.main = None         # the main screen while the alternate one is shown
        self._last = ''          # the last character written, for repeats

    def _blank_screen(self):
        c, n = self.cols, self.rows
        return ([[' '] * c for _ in range(n)], [[DEFAULT_FG] * c for _ in range(n)],
                [[DEFAULT_BG] * c for _ in range(n)])

    # -- public

    def write(self, s):
        """Interprets text; the grid shows the result when it returns."""
        if not isinstance(s, str):
            raise TypeError('write takes text, not %s (vt.Utf8().feed turns bytes into text)'
                            % type(s).__name__)
        if self._shown is not None:
            r, c = self._shown
            self._mark(r, c, c + 1)
            self._shown = None
        if self._pending:
            s = self._pending + s
            self._pending = ''
        i = self._resume(s) if self._skip else 0
        n = len(s)
        ops, args, tokens = _CSI_OPS, self._args, _TOKEN.finditer
        ascii_ok = self._glyphs.ascii
        while i < n:
            for m in tokens(s, i):
                run, params, final, lines, other = m.groups()
                if run is not None:
                    if ascii_ok and run.isascii():
                        self._put(run)
                        self._last = run[-1]
                    else:
                        self._print(run)
                elif final is not None:
                    if final == 'm':
                        self._sgr(args(params))
                    else:
                        op = ops.get(final)
                        if op is not None:
                            op(self, args(params))
                elif lines is not None:
                    self._line_ends(lines)
                elif other == '\x1b':
                    i = self._escape(s, m.start())
                    break   # reading goes on where the sequence ended
                else:
                    self._control(other)
            else:
                break
        self._sync()
        self.draw_cursor()

    def draw_cursor(self):
        """Draws the cursor as one cell in reversed colours (nothing while hidden)."""
        pos = (self.row, self.col) if self.cursor_on else None
        old = self._shown
        if old is not None and old != pos:
            self._paint(old[0], old[1], old[1] + 1)
        self._shown = pos
        if pos is not None:
            r, c = pos
            ch = self.chars[r][c].translate(self._glyphs.table)
            self.grid.set_cell(c, r, ch, self.bgs[r][c], self.fgs[r][c])

    def clear(self):
        """Blanks the screen in the default colours and homes the cursor."""
        self.chars, self.fgs, self.bgs = self._blank_screen()
        self.row = self.col = 0
        self._wrapnext = False
        self._dirty_all()
        self._sync()
        self._shown = None
        self.draw_cursor()

    def close(self):
        self.grid.destroy()

    def key_bytes(self, kind, text, shift, ctrl=False):
        """As the module's key_bytes, with application cursor keys when the program asked."""
        if self.app_cursor and not shift and not ctrl and kind in _APP_KEYS:
            return _APP_KEYS[kind]
        return key_bytes(kind, text, shift, ctrl)

    def cells(self, ch):
        """The cells (0, 1 or 2) a character takes when written here."""
        w = self._glyphs.width.get(ch)
        return self._glyphs.learn(ch) if w is None else w

    def text(self):
        """The screen's rows as texts (for reading the screen back)."""
        return [''.join(r) for r in self.chars]

    # -- keeping the grid in step

    def _mark(self, r, lo, hi):
        if lo < self._lo[r]:
            self._lo[r] = lo
        if hi > self._hi[r]:
            self._hi[r] = hi

    def _dirty_all(self):
        self._lo = [0] * self.rows
        self._hi = [self.cols] * self.rows
        self._lag = 0   # every row is painted anew: the grid need not scroll

    def _sync(self):
        if self._lag:
            self.grid.grid_scroll(self._lag)
            self._lag = 0
        lo, hi, cols = self._lo, self._hi, self.cols
        for r in range(self.rows):
            if lo[r] < hi[r]:
                self._paint(r, lo[r], hi[r])
                lo[r] = cols
                hi[r] = 0

    def _paint(self, r, a, b):
        """Draws cells a .. b-1 of row r, one set_cells per colour pair."""
        cs, fs, bs = self.chars[r], self.fgs[r], self.bgs[r]
        table, put = self._glyphs.table, self.grid.set_cells
        f, k = fs[a], bs[a]
        if fs.count(f) == self.cols and bs.count(k) == self.cols:
            put(a, r, ''.join(cs[a:b]).translate(table), f, k)
            return
        c = a
        while c < b:
            f, k = fs[c], bs[c]
            e = c + 1
            while e < b and fs[e] == f and bs[e] == k:
                e += 1
            put(c, r, ''.join(cs[c:e]).translate(table), f, k)
            c = e

    # -- characters

    def _print(self, s):
        g = self._glyphs
        if (s.isascii() and g.ascii) or g.narrow(s):
            self._put(s)
            self._last = s[-1]
        else:
            self._put_mixed(s)

    def _put(self, s):
        """Writes characters of one cell each at the cursor, wrapping at the right edge."""
        c = self.col
        e = c + len(s)
        if e < self.cols and not self._wrapnext:   # the common case: it fits in the row
            r = self.row
            cs = self.chars[r]
            lo = c
            if c and cs[c - 1] in self._glyphs.wide:   # a wide character loses its second half
                cs[c - 1] = ' '
                lo = c - 1
            cs[c:e] = s
            self.fgs[r][c:e] = [self._cfg] * (e - c)
            self.bgs[r][c:e] = [self._cbg] * (e - c)
            if lo < self._lo[r]:
                self._lo[r] = lo
            if e > self._hi[r]:
                self._hi[r] = e
            self.col = e
            return
        cols, n, i = self.cols, len(s), 0
        fg, bg, wide = self._cfg, self._cbg, self._glyphs.wide
        lo, hi = self._lo, self._hi
        while True:
            if self._wrapnext:
                self._wrapnext = False
                self.col = 0
                self._index()
            r, c = self.row, self.col
            k = cols - c
            if k > n - i:
                k = n - i
            cs = self.chars[r]
            if c and cs[c - 1] in wide:
                cs[c - 1] = ' '
                if c - 1 < lo[r]:
                    lo[r] = c - 1
            cs[c:c + k] = s[i:i + k] if k < n else s
            self.fgs[r][c:c + k] = [fg] * k
            self.bgs[r][c:c + k] = [bg] * k
            if c < lo[r]:
                lo[r] = c
            if c + k > hi[r]:
                hi[r] = c + k
            i += k
            c += k
            if c >= cols:
                self.col = cols - 1
                self._wrapnext = True
            else:
                self.col = c
            if i >= n:
                return

    def _put_mixed(self, s):
        width, run = self._glyphs.width, []
        for ch in s:
            w = width[ch]
            if w == 1:
                run.append(ch)
            elif w == 2:
                if run:
                    self._put(''.join(run))
                    run = []
                self._put_wide(ch)
            if w:
                self._last = ch
        if run:
            self._put(''.join(run))

    def _put_wide(self, ch):
        cols = self.cols
        if cols < 2:
            self._put('?')
            return
        if self._wrapnext or self.col == cols - 1:
            self._wrapnext = False
            self.col = 0
            self._index()
        r, c = self.row, self.col
        cs = self.chars[r]
        if c and cs[c - 1] in self._glyphs.wide:
            cs[c - 1] = ' '
            self._mark(r, c - 1, c)
        cs[c] = ch
        cs[c + 1] = ' '
        self.fgs[r][c:c + 2] = [self._cfg] * 2
        self.bgs[r][c:c + 2] = [self._cbg] * 2
        self._mark(r, c, c + 2)
        if c + 2 >= cols:
            self.col = cols - 1
            self._wrapnext = True
        else:
            self.col = c + 2

    # -- control characters

    def _control(self, c):
        if c == '\r' or c == '\n':   # inside a sequence; the reading loop takes runs of them
            self._line_ends(c)
        elif c == '\x0b' or c == '\x0c':
            self._wrapnext = False
            self._index()
        elif c == '\x08':
            if self._wrapnext:
                self._wrapnext = False
            if self.col > 0:
                self.col -= 1
        elif c == '\t':
            self.col = min(self.cols - 1, (self.col // TAB + 1) * TAB)
        elif '\ud800' <= c <= '\udfff':   # half of a pair: not a character
            self._print('\ufffd')

    def _line_ends(self, run):
        """A run of CR and LF: as many line feeds as it holds, scrolled in one step."""
        self._wrapnext = False
        if '\r' in run:
            self.col = 0
        k = run.count('\n')
        if not k:
            return
        if self.row > self.bottom:   # below the scrolling region: no scroll
            self.row = min(self.rows - 1, self.row + k)
            return
        steps = self.bottom - self.row
        if k <= steps:
            self.row += k
            return
        self.row = self.bottom
        self._scroll(self.top, self.bottom, min(k - steps, self.bottom - self.top + 1))

    def _index(self):
        if self.row == self.bottom:
            self._scroll(self.top, self.bottom, 1)
        elif self.row < self.rows - 1:
            self.row += 1

    def _reverse_index(self):
        if self.row == self.top:
            self._scroll(self.top, self.bottom, -1)
        elif self.row > 0:
            self.row -= 1

    # -- sequences

    def _escape(self, s, j):
        """Reads the sequence that starts with the ESC at j; returns where reading goes on."""
        n = len(s)
        if j + 1 == n:
            return self._wait(s, j, 'esc')
        kind = s[j + 1]
        if kind in ']P_^':
            return self._string(s, j + 2)
        m = (_CSI if kind == '[' else _ESC).match(s, j)
        e = m.end()
        if m.group(2) is None:   # unfinished, or broken off by a character read as usual
            if e == n:
                return self._wait(s, j, 'csi' if kind == '[' else 'esc')
            self._run_controls(m.group(1))
            return e
        body = m.group(1)
        if _C0.search(body):
            body = self._run_controls(body)
        if e - j <= SEQ_LIMIT:
            if kind == '[':
                self._csi(body, m.group(2))
            elif not body:
                self._esc(m.group(2))
        return e

    def _run_controls(self, text):
        """Runs the control characters inside a sequence, as they arrived; returns the rest."""
        for c in _C0.findall(text):
            self._control(c)
        return _C0.sub('', text)

    def _wait(self, s, j, kind):
        """Keeps an unfinished sequence for the next write, or drops it when too long."""
        if len(s) - j <= SEQ_LIMIT:
            self._pending = s[j:]
        else:
            self._run_controls(s[j + 1:])
            self._skip = kind
        return len(s)

    def _resume(self, s):
        """Goes on dropping the sequence a former write left unfinished; returns where text starts."""
        if self._skip == 'str':
            return self._string(s, 0)
        m = (_CSI_REST if self._skip == 'csi' else _ESC_REST).match(s)
        e = m.end()
        self._run_controls(s[:e])
        if m.group(1) is not None or e < len(s):
            self._skip = None
        return e

    def _string(self, s, i):
        """Skips a string sequence from i to its BEL or ESC \\; another escape ends it too."""
        m = _STRING_END.search(s, i)
        if m is None:
            self._skip = 'str'
            return len(s)
        p = m.start()
        if s[p] != '\x1b':
            self._skip = None
            return p + 1
        if p + 1 == len(s):
            self._skip = 'str'
            self._pending = '\x1b'
            return p + 1
        self._skip = None
        return p + 2 if s[p + 1] == '\\' else p

    def _esc(self, final):
        if final == 'M':
            self._wrapnext = False
            self._reverse_index()
        elif final == 'D':
            self._wrapnext = False
            self._index()
        elif final == 'E':
            self.col = 0
            self._wrapnext = False
            self._index()
        elif final == '7':
            self.saved = self._cursor()
        elif final == '8':
            self._restore(self.saved)

    def _cursor(self):
        """The cursor as saving keeps it: position and pen."""
        return (self.row, self.col, self.fg, self.bg, self.bold, self.reverse)

    def _restore(self, saved):
        row, col, self.fg, self.bg, self.bold, self.reverse = saved
        self.row = min(row, self.rows - 1)
        self.col = min(col, self.cols - 1)
        self._wrapnext = False
        self._pen()

    def _answer(self, text):
        if self.reply is None:
            return
        try:
            self.reply(text)
        except Exception as e:
            print('vt: reply failed:', e)

    def _args(self, text):
        a = self._cache.get(text)
        if a is None:
            a = [min(int(p), ARG_MAX) if p.isdigit() else 0 for p in text.split(';')] if text else []
            if len(self._cache) >= CACHE_LIMIT:
                self._cache.clear()
            self._cache[text] = a
        return a

    def _csi(self, params, final):
        if params[:1] in ('<', '=', '>') or _INTERMEDIATE.search(params):
            return   # other terminals' private forms
        if params[:1] == '?':
            if final == 'h' or final == 'l':
                for p in params[1:].split(';'):
                    self._mode(p, final == 'h')
            return
        op = _CSI_OPS.get(final)
        if op is not None:
            op(self, self._args(params))

    def _mode(self, p, on):
        if p == '25':
            self.cursor_on = on
        elif p == '1':
            self.app_cursor = on
        elif p in ('1049', '47', '1047'):
            if on:
                self._alternate_on()
            else:
                self._alternate_off()

    def _alternate_on(self):
        if self.main is not None:
            return   # already there: the saved main screen stays
        self.main = (self.chars, self.fgs, self.bgs, self._cursor())
        self.chars, self.fgs, self.bgs = self._blank_screen()
        self.row = self.col = 0
        self._wrapnext = False
        self._dirty_all()

    def _alternate_off(self):
        if self.main is None:
            return
        self.chars, self.fgs, self.bgs, cursor = self.main
        self.main = None
        self._restore(cursor)
        self._dirty_all()

    # -- CSI operations; a is the list of parameters

    def _move_to(self, row, col):
        self.row = max(0, min(self.rows - 1, row))
        self.col = max(0, min(self.cols - 1, col))
        self._wrapnext = False

    def _cup(self, a):
        row = a[0] if a and a[0] else 1
        col = a[1] if len(a) > 1 and a[1] else 1
        self._move_to(row - 1, col - 1)

    def _cuu(self, a):
        self._move_to(self.row - _count(a), self.col)

    def _cud(self, a):
        self._move_to(self.row + _count(a), self.col)

    def _cuf(self, a):
        self._move_to(self.row, self.col + _count(a))

    def _cub(self, a):
        self._move_to(self.row, self.col - _count(a))

    def _cha(self, a):
        self._move_to(self.row, _count(a) - 1)

    def _vpa(self, a):
        self._move_to(_count(a) - 1, self.col)

    def _cnl(self, a):
        self._move_to(self.row + _count(a), 0)

    def _cpl(self, a):
        self._move_to(self.row - _count(a), 0)

    def _blank(self, r, a, b):
        """Erases cells a .. b-1 of row r in the current background."""
        k = b - a
        if k <= 0:
            return
        self.chars[r][a:b] = ' ' * k
        self.fgs[r][a:b] = [DEFAULT_FG] * k
        self.bgs[r][a:b] = [self._cbg] * k
        self._mark(r, a, b)

    def _ech(self, a):
        self._blank(self.row, self.col, min(self.cols, self.col + _count(a)))

    def _ich(self, a):
        r, c = self.row, self.col
        k = min(_count(a), self.cols - c)
        for arr, fill in ((self.chars, ' '), (self.fgs, DEFAULT_FG), (self.bgs, self._cbg)):
            row = arr[r]
            row[c:c] = [fill] * k
            del row[self.cols:]
        self._mark(r, c, self.cols)

    def _dch(self, a):
        r, c = self.row, self.col
        k = min(_count(a), self.cols - c)
        for arr, fill in ((self.chars, ' '), (self.fgs, DEFAULT_FG), (self.bgs, self._cbg)):
            row = arr[r]
            del row[c:c + k]
            row.extend([fill] * k)
        self._mark(r, c, self.cols)

    def _il(self, a):
        if self.top <= self.row <= self.bottom:
            self._scroll(self.row, self.bottom, -_count(a))

    def _dl(self, a):
        if self.top <= self.row <= self.bottom:
            self._scroll(self.row, self.bottom, _count(a))

    def _su(self, a):
        self._scroll(self.top, self.bottom, min(_count(a), self.rows))

    def _sd(self, a):
        self._scroll(self.top, self.bottom, -min(_count(a), self.rows))

    def _scp(self, a):
        self.saved = self._cursor()

    def _rcp(self, a):
        self._restore(self.saved)

    def _da(self, a):
        if not a or a[0] == 0:
            self._answer('\x1b[?1;2c')

    def _dsr(self, a):
        if a and a[0] == 6:
            self._answer('\x1b[%d;%dR' % (self.row + 1, self.col + 1))
        elif a and a[0] == 5:
            self._answer('\x1b[0n')

    def _el(self, a):
        n = a[0] if a else 0
        if n == 0:
            self._blank(self.row, self.col, self.cols)
        elif n == 1:
            self._blank(self.row, 0, self.col + 1)
        elif n == 2:
            self._blank(self.row, 0, self.cols)

    def _ed(self, a):
        n = a[0] if a else 0
        if n == 0:
            self._blank(self.row, self.col, self.cols)
            for r in range(self.row + 1, self.rows):
                self._blank(r, 0, self.cols)
        elif n == 1:
            for r in range(self.row):
                self._blank(r, 0, self.cols)
            self._blank(self.row, 0, self.col + 1)
        else:
            for r in range(self.rows):
                self._blank(r, 0, self.cols)
            self._move_to(0, 0)

    def _stbm(self, a):
        top = max(1, min(self.rows, a[0] if a and a[0] else 1)) - 1
        bottom = max(1, min(self.rows, a[1] if len(a) > 1 and a[1] else self.rows)) - 1
        if bottom <= top:
            top, bottom = 0, self.rows - 1
        self.top, self.bottom = top, bottom
        self._move_to(0, 0)

    def _rep(self, a):
        if self._last:
            room = self.cols - self.col
            if self._wrapnext:
                room = self.cols
            w = self._glyphs.width.get(self._last, 1)
            self._print(self._last * max(1, min(_count(a), room // max(1, w))))

    def _sgr(self, a):
        if not a:
            a = (0,)
        i, n = 0, len(a)
        while i < n:
            p = a[i]
            i += 1
            if p == 0:
                self.fg, self.bg = DEFAULT_FG, DEFAULT_BG
                self.bold = self.reverse = False
            elif p == 1:
                self.bold = True
            elif p == 7:
                self.reverse = True
            elif p == 22:
                self.bold = False
            elif p == 27:
                self.reverse = False
            elif 30 <= p <= 37:
                self.fg = PALETTE[p - 30 + (8 if self.bold else 0)]
            elif p == 39:
                self.fg = DEFAULT_FG
            elif 40 <= p <= 47:
                self.bg = PALETTE[p - 40]
            elif p == 49:
                self.bg = DEFAULT_BG
            elif 90 <= p <= 97:
                self.fg = PALETTE[p - 90 + 8]
            elif 100 <= p <= 107:
                self.bg = PALETTE[p - 100 + 8]
            elif p == 38 or p == 48:
                color, i = _extended_color(a, i)
                if color is not None:
                    if p == 38:
                        self.fg = color
                    else:
                        self.bg = color
        self._pen()

    def _pen(self):
        if self.reverse:
            self._cfg, self._cbg = self.bg, self.fg
        else:
            self._cfg, self._cbg = self.fg, self.bg

    # -- scrolling

    def _scroll_one(self):
        """The whole screen up by one line: the common line feed at the bottom.
        The top row's lists are blanked and come back in as the bottom row."""
        cols, bg = self.cols, self._cbg
        for arr, fill in ((self.chars, ' '), (self.fgs, DEFAULT_FG), (self.bgs, bg)):
            row = arr.pop(0)
            row[:] = (fill,) * cols
            arr.append(row)
        fresh = bg != DEFAULT_BG
        self._lo.pop(0)
        self._lo.append(0 if fresh else cols)
        self._hi.pop(0)
        self._hi.append(cols if fresh else 0)
        if self._lag < self.rows:
            self._lag += 1

    def _scroll(self, top, bottom, n):
        """Scrolls rows top .. bottom up by n (down when n < 0); the rows that
        come in are blank in the current background."""
        h = bottom - top + 1
        up = n > 0
        k = min(abs(n), h)
        whole = top == 0 and bottom == self.rows - 1
        if whole and up and k == 1 and self._lag >= 0:
            self._scroll_one()
            return
        # A region that holds most of the screen is moved by the grid's fast
        # scroll, and the rows outside it are painted back; a small one is painted.
        fast = not whole and h - k > self.rows - h + k
        if fast or (whole and self._lag and (self._lag > 0) != up):
            self._sync()   # the grid must match before it moves
        cols, bg = self.cols, self._cbg
        at = bottom - k + 1 if up else top
        for arr, fill in ((self.chars, ' '), (self.fgs, DEFAULT_FG), (self.bgs, bg)):
            # the rows that leave are blanked and come back in at the other end
            if up:
                moved = arr[top:top + k]
                del arr[top:top + k]
            else:
                moved = arr[bottom - k + 1:bottom + 1]
                del arr[bottom - k + 1:bottom + 1]
            for row in moved:
                row[:] = (fill,) * cols
            arr[at:at] = moved
        fresh = bg != DEFAULT_BG or not whole   # the grid's own blank rows would be wrong
        for arr, clean, dirty in ((self._lo, cols, 0), (self._hi, 0, cols)):
            if up:
                del arr[top:top + k]
            else:
                del arr[bottom - k + 1:bottom + 1]
            arr[at:at] = [dirty if fresh else clean] * k
        if whole:
            # a scroll of a whole screen or more leaves the grid blank either way
            self._lag = max(-self.rows, min(self.rows, self._lag + (k if up else -k)))
        elif fast:
            self.grid.grid_scroll(k if up else -k)
            for r in range(self.rows):
                if r < top or r > bottom:
                    self._mark(r, 0, cols)
        else:
            for r in range(top, bottom + 1):
                self._mark(r, 0, cols)


def _count(a):
    """The first parameter as a count: missing or 0 counts as 1."""
    return a[0] if a and a[0] else 1


def _extended_color(a, i):
    """The colour of 38 or 48 whose arguments start at i, and where the
    parameters go on; None when they are missing or out of range."""
    n = len(a)
    if i >= n:
        return None, i
    kind = a[i]
    if kind == 5:
        if i + 1 < n and a[i + 1] <= 255:
            return PALETTE[a[i + 1]], i + 2
        return None, min(i + 2, n)
    if kind == 2:
        if i + 3 < n and max(a[i + 1:i + 4]) <= 255:
            return surfer.rgb(a[i + 1], a[i + 2], a[i + 3]), i + 4
        return None, min(i + 4, n)
    return None, i + 1


_CSI_OPS = {
    'H': Terminal._cup, 'f': Terminal._cup,
    'A': Terminal._cuu, 'B': Terminal._cud, 'C': Terminal._cuf, 'D': Terminal._cub,
    'G': Terminal._cha, '`': Terminal._cha, 'd': Terminal._vpa,
    'E': Terminal._cnl, 'F': Terminal._cpl,
    'X': Terminal._ech, '@': Terminal._ich, 'P': Terminal._dch, 'L': Terminal._il, 'M': Terminal._dl,
    'S': Terminal._su, 'T': Terminal._sd, 's': Terminal._scp, 'u': Terminal._rcp,
    'c': Terminal._da, 'n': Terminal._dsr, 'K': Terminal._el, 'J': Terminal._ed,
    'r': Terminal._stbm, 'm': Terminal._sgr, 'b': Terminal._rep,
}
