"""libvterm 0.1.4 (Debian's libvterm0) through ctypes: a reference terminal
for the vt tests and benchmark. It is only loaded here, never linked.

Cell record of that version: six 32-bit code points, a width byte, the
attribute bits (bold 0x01, reverse 0x20) and two 4-byte colours (type byte:
0x01 indexed, 0x02 default foreground, 0x04 default background; then the
index, or red, green and blue). The second cell of a wide character holds
0xFFFFFFFF.
"""
import ctypes

CELL_SIZE = 40
PIECE = 64 * 1024   # larger single writes have crashed this version
BOLD, REVERSE = 0x01, 0x20


class Pos(ctypes.Structure):
    _fields_ = [('row', ctypes.c_int), ('col', ctypes.c_int)]


def _load():
    try:
        lib = ctypes.CDLL('libvterm.so.0')
    except OSError:
        return None
    vp, i = ctypes.c_void_p, ctypes.c_int
    for name, res, args in [
            ('vterm_new', vp, [i, i]), ('vterm_free', None, [vp]),
            ('vterm_set_utf8', None, [vp, i]),
            ('vterm_obtain_screen', vp, [vp]), ('vterm_obtain_state', vp, [vp]),
            ('vterm_screen_enable_altscreen', None, [vp, i]), ('vterm_screen_reset', None, [vp, i]),
            ('vterm_input_write', ctypes.c_size_t, [vp, ctypes.c_char_p, ctypes.c_size_t]),
            ('vterm_screen_get_cell', i, [vp, Pos, vp]),
            ('vterm_state_get_cursorpos', None, [vp, ctypes.POINTER(Pos)])]:
        f = getattr(lib, name)
        f.restype, f.argtypes = res, args
    return lib


LIB = _load()


class Cell:
    __slots__ = ('ch', 'width', 'attrs', 'fg', 'bg')

    def __init__(self, raw):
        cp = int.from_bytes(raw[0:4], 'little')
        self.ch = ' ' if cp in (0, 0xFFFFFFFF) else chr(cp)
        self.width = raw[24]
        self.attrs = int.from_bytes(raw[28:30], 'little')
        self.fg = bytes(raw[32:36])
        self.bg = bytes(raw[36:40])


class VTerm:
    def __init__(self, rows=24, cols=80):
        self.rows, self.cols = rows, cols
        self.vt = LIB.vterm_new(rows, cols)
        LIB.vterm_set_utf8(self.vt, 1)
        self.screen = LIB.vterm_obtain_screen(self.vt)
        LIB.vterm_screen_enable_altscreen(self.screen, 1)
        LIB.vterm_screen_reset(self.screen, 1)
        self.state = LIB.vterm_obtain_state(self.vt)
        self._buf = (ctypes.c_ubyte * CELL_SIZE)()

    def close(self):
        if self.vt:
            LIB.vterm_free(self.vt)
            self.vt = None

    def write(self, data):
        for i in range(0, len(data), PIECE):
            piece = data[i:i + PIECE]
            LIB.vterm_input_write(self.vt, piece, len(piece))

    def cell(self, row, col):
        LIB.vterm_screen_get_cell(self.screen, Pos(row, col), self._buf)
        return Cell(bytes(self._buf))

    def cursor(self):
        p = Pos()
        LIB.vterm_state_get_cursorpos(self.state, ctypes.byref(p))
        return p.row, p.col


def peer_color(c, default, default_flag, bright=False):
    """An RGB565 colour of ours for a libvterm colour."""
    import surfer
    import vt
    if c[0] & default_flag:
        return default
    if c[0] & 0x01:
        return vt.PALETTE[c[1] + 8 if bright and c[1] < 8 else c[1]]
    return surfer.rgb(c[1], c[2], c[3])


def differences(t, v, bold_brightens=False):
    """Cells where a vt.Terminal and libvterm differ, as readable lines. With
    bold_brightens, a bold cell's base foreground counts as the bright one,
    as ours is when the colour came after the bold."""
    import vt
    out = []
    for r in range(v.rows):
        for c in range(v.cols):
            p = v.cell(r, c)
            fg = peer_color(p.fg, vt.DEFAULT_FG, 0x02, bold_brightens and p.attrs & BOLD)
            bg = peer_color(p.bg, vt.DEFAULT_BG, 0x04)
            if p.attrs & REVERSE:
                fg, bg = bg, fg
            ours = t.chars[r][c]
            if ours != p.ch or bg != t.bgs[r][c] or (ours != ' ' and fg != t.fgs[r][c]):
                out.append('%d,%d ours %r %04x/%04x libvterm %r %04x/%04x'
                           % (r, c, ours, t.fgs[r][c], t.bgs[r][c], p.ch, fg, bg))
    if (t.row, t.col) != v.cursor():
        out.append('cursor ours %s libvterm %s' % ((t.row, t.col), v.cursor()))
    return out
