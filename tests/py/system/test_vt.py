"""The terminal emulator: its screen against libvterm's on the same bytes,
the same screen however the bytes are split, the sequences that used to
misbehave, keys, glyph support, and what the grid shows."""
import pytest
import surfer

import vt
from vterm_peer import BOLD, LIB, VTerm, differences

ROWS, COLS = 24, 80
ESC = '\x1b'
CSI = ESC + '['
needs_peer = pytest.mark.skipif(LIB is None, reason='libvterm0 is not installed')


@pytest.fixture(autouse=True)
def scene():
    surfer.init(1024, 600)
    surfer.frame_rate(0)
    yield surfer.screen()


def term(cols=COLS, rows=ROWS, font='mono16'):
    f = surfer.font(font)
    return vt.Terminal(cols * f.cell_w, rows * f.cell_h, font)


def feed(t, data, at=()):
    """Writes bytes through a UTF-8 decoder, cut at the offsets in at."""
    dec = vt.Utf8()
    start = 0
    for cut in list(at) + [len(data)]:
        t.write(dec.feed(data[start:cut]))
        start = cut


def state(t):
    return (t.text(), t.fgs, t.bgs, (t.row, t.col))


# -- against libvterm

FILL = ''.join('line %02d %s\r\n' % (i, 'abcdefghijklmnopqrstuvwxyz0123456789'[:i * 7 % 37])
               for i in range(30))
AT = CSI + '10;20H'
COUNTS = ('', '0', '1', '3', '70000', '9' * 20)


def _streams():
    s = {}
    for final in 'ABCDEFGd`XPLMST@':
        for p in COUNTS:
            s['%s-%s' % (final, p or 'none')] = AT + CSI + p + final + 'Z'
    for p in COUNTS:
        s['rep-%s' % (p or 'none')] = AT + 'x' + CSI + p + 'b'
    for p in ('', '0', '1', '2'):
        s['K-%s' % (p or 'none')] = AT + CSI + p + 'K'
    for p in ('', '0', '1'):
        s['J-%s' % (p or 'none')] = AT + CSI + p + 'J'
    for p in ('', '5;7', '0;0', '70000;70000', '3', ';9', '1;1;1'):
        s['H-%s' % (p or 'none')] = AT + CSI + p + 'H' + 'Z'
        s['f-%s' % (p or 'none')] = AT + CSI + p + 'f' + 'Z'
    for p in ('31', '31;1', '38;5;196', '48;5;244', '38;2;10;20;30', '48;2;1;2;3', '7', '7;27',
              '92;104', '39;49', '0', '', '1;22;33', '38;5', '38;2;1;2', '100;97', '41;7'):
        s['sgr-%s' % (p or 'none')] = AT + CSI + '32;45m' + 'ab' + CSI + p + 'm' + 'Text' + CSI + 'K'
    s.update({
        'wrap': 'x' * 85,
        'wrap-then-crlf': 'y' * 80 + '\r\nz',
        'wrap-then-up': 'y' * 80 + CSI + 'Az',
        'wrap-then-bs': 'y' * 80 + '\bz',
        'wrap-then-tab': 'y' * 80 + '\tz',
        'wrap-then-lf': CSI + '5;1H' + 'y' * 80 + '\nz',
        'wrap-at-bottom': CSI + '24;1H' + 'w' * 170,
        'tabs': '\tA\tB' + CSI + '1;75H' + '\tC\tD',
        'lf-keeps-column': CSI + '5;10H' + 'ab\nc\x0bd\x0ce',
        'bs-at-column-0': 'a\r\b\bz',
        'emoji': 'snake \U0001F40D ok',
        'emoji-at-edge': CSI + '1;79H' + '\U0001F40D\U0001F40Dw',
        'emoji-last-column': CSI + '1;80H' + '\U0001F40Dv',
        'region-lf': CSI + '5;10r' + CSI + '10;1H' + 'scroll\n\n\nmore',
        'region-reverse-index': FILL + CSI + '5;10r' + CSI + '5;1H' + ESC + 'M' + ESC + 'Mup',
        'region-insert-lines': FILL + CSI + '5;10r' + CSI + '7;3H' + CSI + '2L' + 'in',
        'region-delete-lines': FILL + CSI + '5;10r' + CSI + '7;3H' + CSI + '2M' + 'out',
        'region-up-down': FILL + CSI + '5;10r' + CSI + '2S' + CSI + '1T' + 'st',
        'region-huge': FILL + CSI + '5;10r' + CSI + '7H' + CSI + '70000L' + CSI + '70000S',
        'region-outside': FILL + CSI + '5;10r' + CSI + '20;1H' + CSI + '3L' + CSI + '2M' + 'x\n\n\n\n\n\ny',
        'region-bad': FILL + CSI + '10;5r' + CSI + '24;1H\n\nafter',
        'region-top-only': FILL + CSI + '20r' + CSI + '24;1H\n\nafter',
        'region-bottom-only': FILL + CSI + ';5r' + CSI + '5;1H\n\nafter',
        'region-most': FILL + CSI + '2;23r' + CSI + '23;1H' + 'a\nb\nc\nd' + ESC + 'M' * 0,
        'region-most-reverse': FILL + CSI + '2;23r' + CSI + '2;1H' + (ESC + 'M') * 5 + 'top',
        'index-escapes': FILL + CSI + '24;5H' + ESC + 'Dd' + ESC + 'Ee' + CSI + 'H' + ESC + 'Mm',
        'save-restore': AT + ESC + '7' + CSI + 'H' + 'a' + ESC + '8' + 'b',
        'alternate': FILL + AT + CSI + '?1049h' + 'alt\r\n' + CSI + '41mred' + CSI + 'K' + CSI + '?1049l' + 'back',
        'alternate-list': FILL + AT + CSI + '?1049;25h' + CSI + '3;4Halt' + CSI + '?1049l',
        'bce-erase': AT + CSI + '44m' + CSI + '2K' + CSI + '12;40H' + CSI + 'J' + CSI + '2;2H' + CSI + '1K',
        'bce-scroll': CSI + '43m' + '\n' * 30 + CSI + '42m' + CSI + 'H' + ESC + 'M' + ESC + 'M',
        'bce-erase-chars': AT + CSI + '46m' + CSI + '5X' + CSI + '2P' + CSI + '3@',
        'charset-ascii': ESC + '(B' + 'plain' + ESC + ')B' + CSI + 'm',
        'strings': 'a' + ESC + ']0;title\x07b' + ESC + ']2;t' + ESC + '\\c' + ESC + 'Pq#0' + ESC + '\\d',
        'vim-private-sgr': CSI + '31m' + CSI + '>4;2m' + 'red' + CSI + '>c' + CSI + '=5u' + CSI + '<1uz',
        'cursor-style': CSI + '2 q' + 'a',
        'utf8': 'caf\u00e9 \u00fc\u00df \u20ac 5\u00b0',
        'invalid-utf8': 'a\udcffb',
    })
    return s


STREAMS = _streams()
COMPARED = {k: (FILL + v if not v.startswith(FILL) else v) for k, v in STREAMS.items()}


def encoded(text):
    return text.encode('utf-8', 'surrogateescape')


@needs_peer
@pytest.mark.parametrize('name', sorted(COMPARED))
def test_screen_matches_libvterm(name):
    data = encoded(COMPARED[name])
    t, v = term(), VTerm(ROWS, COLS)
    try:
        feed(t, data)
        v.write(data)
        assert differences(t, v) == []
    finally:
        v.close()
        t.close()


def _bold_red(t, v):
    assert t.fgs[0][0] == vt.PALETTE[9]
    p = v.cell(0, 0)
    assert p.attrs & BOLD and tuple(p.fg[:2]) == (1, 1)


def _cleared_and_homed(t, v):
    assert set(''.join(t.text())) == {' '} and (t.row, t.col) == (0, 0)
    assert v.cursor() == (9, 19)


DELIBERATE = [
    ('ed-2-homes', FILL + AT + CSI + '2J', _cleared_and_homed),
    ('ed-3-homes', FILL + AT + CSI + '3J', _cleared_and_homed),
    ('alternate-screen-homes', FILL + AT + CSI + '?1049h' + 'alt',
     lambda t, v: t.text()[0].startswith('alt') and v.cursor() == (9, 22)),
    ('bold-brightens', CSI + '1;31ma', _bold_red),
    ('no-character-sets', ESC + '(0q', lambda t, v: (t.chars[0][0], v.cell(0, 0).ch) == ('q', '\u2500')),
    ('cjk-one-cell', '\u6f22x', lambda t, v: (t.chars[0][1], v.cell(0, 2).ch) == ('x', 'x')),
    ('combining-one-cell', 'e\u0301x', lambda t, v: (t.chars[0][2], v.cell(0, 1).ch) == ('x', 'x')),
    ('wide-character-split-by-a-write', '\U0001F40D' + CSI + '1;2Hx',
     lambda t, v: t.text()[0][:2] == ' x' and v.cell(0, 0).ch == '\U0001F40D'),
    ('csi-s-u', CSI + '5;5H' + CSI + 's' + CSI + 'H' + CSI + 'ux',
     lambda t, v: t.chars[4][4] == 'x' and v.cell(4, 4).ch != 'x'),
]


@needs_peer
@pytest.mark.parametrize('stream,check', [d[1:] for d in DELIBERATE], ids=[d[0] for d in DELIBERATE])
def test_deliberate_differences_from_libvterm(stream, check):
    data = encoded(stream)
    t, v = term(), VTerm(ROWS, COLS)
    try:
        feed(t, data)
        v.write(data)
        assert check(t, v) is not False
    finally:
        v.close()
        t.close()


# -- splits

SMALL_FILL = 'one\r\ntwo \x1b[1mbold\x1b[m\r\nthree\r\n'
NASTY = {
    'long-csi': CSI + '1;' * 20 + '5H' + 'after',
    'long-csi-broken': CSI + '1;' * 20 + '\u00e9after',
    'digits': CSI + '9' * 5000 + 'L' + 'after',
    'c0-inside-csi': 'ab' + CSI + '1\n;5Hc',
    'c0-inside-long-csi': 'ab' + CSI + '1;' * 20 + '\n\t;5Hc',
    'c0-inside-esc': 'a' + ESC + '\nb',
    'broken-csi': CSI + '12\u00e9x',
    'string-ended-by-escape': ESC + ']0;title' + CSI + '31mred',
    'string-to-bel': ESC + ']0;' + 'x' * 600 + '\x07seen',
    'esc-esc': ESC + ESC + '[2Cx',
    'split-utf8': '\u00e9\U0001F40D\u20ac\U0001F600',
    'tput-sgr0': CSI + '31mred' + ESC + '(B' + CSI + 'mplain',
    'esc-at-end': 'x' + ESC,
    'wrap-then-lf-at-bottom': CSI + '24;1H' + 'y' * 80 + '\nz',
    'strings-apc-pm': 'd' + ESC + '_apc' + ESC + '\\e' + ESC + '^pm' + ESC + '\\f',
    'emoji-repeated': '\U0001F40D' + CSI + '3b',
    'csi-at-end': 'x' + CSI + '12',
    'string-cancelled': 'a' + ESC + ']0;title\x18b' + ESC + 'Pq#0\x1ac' + ESC + ']2;x' + CSI + '1m',
    'line-feed-runs': CSI + '24;1H' + '\n' * 40 + 'a\r\n\r\n\n' + CSI + '41m' + '\n\n\r\n' + 'b'
                      + CSI + '5;10r' + CSI + '9;3H' + 'c\n\n\n\n\nd' + CSI + '20;1H' + '\n' * 9 + 'e',
}


@pytest.mark.parametrize('name', sorted(set(STREAMS) | set(NASTY)))
def test_every_two_piece_split_gives_the_same_screen(name):
    data = encoded(SMALL_FILL + (STREAMS.get(name) or NASTY[name]).replace(FILL, SMALL_FILL))
    whole = term()
    feed(whole, data)
    want = state(whole)
    whole.close()
    for cut in range(1, len(data)):
        t = term()
        feed(t, data, [cut])
        got = state(t)
        t.close()
        assert got == want, 'cut at %d of %r' % (cut, data)


# -- behaviours of their own

def test_edge_cases():
    t = term()
    replies = []
    t.reply = replies.append
    t.write('junk' + CSI + '5;5H' + CSI + '2J')
    assert set(''.join(t.text())) == {' '} and (t.row, t.col) == (0, 0)
    t.write(CSI + '1;31mA' + CSI + '38;5;196mB' + CSI + '38;5;244mC')
    assert t.fgs[0][:3] == [surfer.rgb(241, 76, 76), surfer.rgb(255, 0, 0), surfer.rgb(128, 128, 128)]
    t.write(CSI + '3;5H' + CSI + '6n' + CSI + '5n' + CSI + 'c' + CSI + '0c')
    assert replies == [CSI + '3;5R', CSI + '0n', CSI + '?1;2c', CSI + '?1;2c']
    t.write(CSI + 'm' + CSI + 'H' + 'x' + CSI + '2')
    assert t.text()[0][:4] == 'xBC '
    t.write('b')   # the repeat runs once, when its final byte comes
    assert t.text()[0][:4] == 'xxx '


@pytest.mark.parametrize('data', [b'hi', bytearray(b'hi'), 5, None], ids=['bytes', 'bytearray', 'int', 'none'])
def test_write_of_what_is_not_text_is_refused_and_changes_nothing(data):
    t = term()
    t.write(CSI + '2;3H' + CSI + '1')   # a sequence waiting for its final byte
    with pytest.raises(TypeError, match=r'^write takes text, not %s \(vt.Utf8\(\).feed turns bytes into text\)$'
                       % type(data).__name__):
        t.write(data)
    t.write('m' + 'x')
    assert t.text()[1][:4] == '  x ' and (t.row, t.col) == (1, 3)


def test_scroll_region_scrolls_only_its_rows():
    t = term()
    t.write('\r\n'.join('row%d' % i for i in range(ROWS)))
    t.write(CSI + '5;10r')
    assert (t.top, t.bottom, t.row, t.col) == (4, 9, 0, 0)
    t.write(CSI + '10;1H\n')
    shown = [line.rstrip() for line in t.text()]
    assert shown[:4] == ['row0', 'row1', 'row2', 'row3']
    assert shown[4:10] == ['row5', 'row6', 'row7', 'row8', 'row9', '']
    assert shown[10:] == ['row%d' % i for i in range(10, ROWS)]


MISBEHAVED = {
    'tput-sgr0': (CSI + '31mred' + ESC + '(B' + CSI + 'mplain',
                  lambda t: t.text()[0].startswith('redplain ')),
    'vim-4-2m-keeps-red': (CSI + '31mred' + CSI + '>4;2mX', lambda t: t.fgs[0][3] == vt.PALETTE[1]),
    'secondary-da-unanswered': (CSI + '>c' + CSI + '>0c', lambda t: t.replies == []),
    '38-5-out-of-range': (CSI + '32mabc' + CSI + '38;5;256mX' + CSI + '38;5;70000mY',
                          lambda t: t.fgs[0][3:5] == [vt.PALETTE[2], vt.PALETTE[2]]),
    '38-2-out-of-range': (CSI + '32mabc' + CSI + '38;2;1;2;256mX', lambda t: t.fgs[0][3] == vt.PALETTE[2]),
    '48-5-missing': (CSI + '44mabc' + CSI + '48;5mX', lambda t: t.bgs[0][3] == vt.PALETTE[4]),
    'second-1049h': ('main' + CSI + '?1049h' + 'alt1' + CSI + '?1049h' + 'alt2' + CSI + '?1049l',
                     lambda t: t.text()[0].startswith('main ') and t.main is None),
    'huge-insert-lines': ('line1' + CSI + 'H' + CSI + '999999999L',
                          lambda t: set(''.join(t.text())) == {' '}),
    'huge-insert-chars': ('abc' + CSI + 'G' + CSI + '999999999@', lambda t: t.text()[0].strip() == ''),
    'huge-counts': (CSI + '999999999B' + CSI + '999999999C' + 'x' + CSI + '9' * 26 + 'b',
                    lambda t: (t.row, t.col) == (ROWS - 1, COLS - 1) and t.text()[-1].endswith('x')),
    '5000-digits': ('kept' + CSI + '9' * 5000 + 'M after', lambda t: t.text()[0].startswith('kept after ')),
    'repeat-of-nothing': (CSI + '5b', lambda t: t.text()[0].strip() == ''),
    'sequence-of-32-runs': (CSI + '0' * 28 + '5G' + 'x', lambda t: t.chars[0][4] == 'x'),
    'sequence-of-33-is-dropped': (CSI + '0' * 29 + '5G' + 'x', lambda t: t.chars[0][0] == 'x'),
    'private-of-33-is-dropped': (CSI + '?' + '1;' * 14 + '25l', lambda t: t.cursor_on),
    'private-mode-list': ('main' + CSI + '?12;25l' + CSI + '?7;1;1049h',
                          lambda t: not t.cursor_on and t.app_cursor and t.main is not None),
    'lone-surrogate': ('a\ud800b', lambda t: t.text()[0].startswith('a\ufffdb')),
    # CAN and SUB cancel a string: what follows shows again
    'can-ends-osc': ('a' + ESC + ']0;never ended\x18seen', lambda t: t.text()[0].startswith('aseen ')),
    'sub-ends-dcs': ('a' + ESC + 'Pq#0;2\x1aseen', lambda t: t.text()[0].startswith('aseen ')),
    'can-ends-apc': ('a' + ESC + '_x' * 300 + '\x18seen', lambda t: 'seen' in t.text()[0]),
}


@pytest.mark.parametrize('name', sorted(MISBEHAVED))
def test_sequences_that_used_to_misbehave(name):
    stream, check = MISBEHAVED[name]
    t = term()
    t.replies = []
    t.reply = t.replies.append
    t.write(stream)
    assert check(t)


def test_a_run_of_line_ends_moves_as_the_line_ends_one_by_one():
    for stream in (FILL + '\n' * 50 + 'x', FILL + CSI + '44m' + '\r\n' * 7 + 'y\n\r\rz',
                   FILL + CSI + '3;8r' + CSI + '6;4H' + 'p\n\n\n\n\n\n\nq' + CSI + '12;2H' + '\n' * 30 + 'r',
                   FILL + CSI + '24;1H' + 'w' * 80 + '\n\nv'):
        whole, single = term(), term()
        whole.write(stream)
        for ch in stream:
            single.write(ch)
        assert state(whole) == state(single), stream[-40:]
        whole.close()
        single.close()


def test_reply_that_fails_is_reported(capsys):
    t = term()

    def broken(text):
        raise OSError('channel closed')
    t.reply = broken
    t.write(CSI + '6n' + 'still here')
    assert capsys.readouterr().out == 'vt: reply failed: channel closed\n'
    assert t.text()[0].startswith('still here')


def test_argument_cache_is_bounded():
    t = term()
    for i in range(1000):
        t.write(CSI + '%d;1H' % i)
    assert len(t._cache) <= vt.CACHE_LIMIT


@pytest.mark.parametrize('chunks,text', [
    ([b'caf\xc3', b'\xa9'], 'caf\u00e9'),
    ([b'\xf0\x9f', b'\x90', b'\x8d!'], '\U0001F40D!'),
    ([b'a\xffb'], 'a\ufffdb'),
    ([b'\xe2\x82A'], '\ufffd\ufffdA'),
    ([b'\xc0\xaf'], '\ufffd\ufffd'),
    ([b'\xed\xa0\x80'], '\ufffd\ufffd\ufffd'),   # a surrogate's bytes
    ([b'\xf4\x90\x80\x80'], '\ufffd' * 4),      # beyond U+10FFFF
    ([b'\x80\x80x'], '\ufffd\ufffdx'),
], ids=['two-byte', 'four-byte-in-three', 'bad-byte', 'cut-short', 'overlong', 'surrogate',
        'too-large', 'stray-continuations'])
def test_utf8_decoder(chunks, text):
    dec = vt.Utf8()
    assert ''.join(dec.feed(c) for c in chunks) == text


def test_utf8_decoder_keeps_at_most_three_bytes():
    dec = vt.Utf8()
    assert dec.feed(b'\xf0\x9f\x90') == ''
    assert dec.feed(b'\xf0') == '\ufffd\ufffd\ufffd'   # a new lead byte: the three were invalid
    assert dec.feed(b'\x9f\x90\x8d') == '\U0001F40D'


# -- keys

K = vt
TABLE = [
    (K.KEY_UP, '\x1b[A', '\x1b[1;2A', '\x1b[1;5A'),
    (K.KEY_DOWN, '\x1b[B', '\x1b[1;2B', '\x1b[1;5B'),
    (K.KEY_RIGHT, '\x1b[C', '\x1b[1;2C', '\x1b[1;5C'),
    (K.KEY_LEFT, '\x1b[D', '\x1b[1;2D', '\x1b[1;5D'),
    (K.KEY_HOME, '\x1b[H', '\x1b[H', '\x1b[1;5H'),
    (K.KEY_END, '\x1b[F', '\x1b[F', '\x1b[1;5F'),
    (K.KEY_PGUP, '\x1b[5~', '\x1b[5~', '\x1b[5;5~'),
    (K.KEY_PGDN, '\x1b[6~', '\x1b[6~', '\x1b[6;5~'),
    (K.KEY_DELETE, '\x1b[3~', '\x1b[3;2~', '\x1b[3;5~'),
    (K.KEY_BACKSPACE, '\x7f', '\x7f', '\x7f'),
    (K.KEY_ENTER, '\r', '\r', '\r'),
    (K.KEY_ESC, '\x1b', '\x1b', '\x1b'),
]


@pytest.mark.parametrize('kind,plain,shift,ctrl', TABLE, ids=[
    'up', 'down', 'right', 'left', 'home', 'end', 'pgup', 'pgdn', 'delete', 'backspace', 'enter', 'escape'])
def test_key_table(kind, plain, shift, ctrl):
    assert vt.key_bytes(kind, '', False) == plain
    assert vt.key_bytes(kind, '', True) == shift
    assert vt.key_bytes(kind, '', False, True) == ctrl
    assert vt.key_bytes(kind, '', True, True) == shift   # no chord of its own: the shift one
    t = term()
    assert t.key_bytes(kind, '', False, True) == ctrl


def test_text_keys_and_unlisted_keys():
    assert vt.key_bytes(vt.KEY_TEXT, 'a', False) == 'a'
    assert vt.key_bytes(vt.KEY_TEXT, '\t', False) == '\t'
    assert vt.key_bytes(vt.KEY_TEXT, '\t', True) == '\x1b[Z'
    assert vt.key_bytes(vt.KEY_TEXT, '\x03', False, True) == '\x03'
    assert vt.key_bytes(99, 'x', False) == ''


def test_application_cursor_keys():
    t = term()
    plain = {k: vt.key_bytes(k, '', False) for k in (K.KEY_UP, K.KEY_DOWN, K.KEY_RIGHT, K.KEY_LEFT,
                                                      K.KEY_HOME, K.KEY_END, K.KEY_PGUP)}
    t.write(CSI + '?1h')
    got = {k: t.key_bytes(k, '', False) for k in plain}
    assert got == {K.KEY_UP: '\x1bOA', K.KEY_DOWN: '\x1bOB', K.KEY_RIGHT: '\x1bOC', K.KEY_LEFT: '\x1bOD',
                   K.KEY_HOME: '\x1bOH', K.KEY_END: '\x1bOF', K.KEY_PGUP: '\x1b[5~'}
    assert t.key_bytes(K.KEY_UP, '', True) == '\x1b[1;2A'
    assert t.key_bytes(K.KEY_UP, '', False, True) == '\x1b[1;5A'
    assert vt.key_bytes(K.KEY_UP, '', False) == '\x1b[A'   # the module's table stays
    t.write(CSI + '?1l')
    assert {k: t.key_bytes(k, '', False) for k in plain} == plain


# -- glyphs

def test_glyph_support_per_font():
    wide = vt.wide_set('mono16')
    assert '\U0001F40D' in wide and 'A' not in wide and '\u2500' not in wide
    assert vt.wide_set(surfer.font('mono16')) == wide
    t = term(font='bigblue12')
    t.write('\u256d\u2500\u256e \u2713 x\u200by \u2192 \U0001F40D')
    assert t.text()[0].startswith('\u256d\u2500\u256e \u2713 xy \u2192 \U0001F40D ')
    table = vt._glyphs('bigblue12').table
    assert ''.join(t.chars[0][:6]).translate(table) == '\u250c\u2500\u2510 \u221a '
    t.write('\U00010348')   # no font has it and nothing stands in for it
    assert '10348' in vt.unknown()


# -- what the grid shows

def grid_pixels(t):
    surfer.tick()
    return surfer.fb_read(0, 0, t.grid.w, t.grid.h)


@pytest.mark.parametrize('name', ['region-most', 'region-most-reverse', 'bce-scroll', 'alternate',
                                  'emoji-at-edge', 'region-insert-lines', 'wrap-at-bottom',
                                  'line-feed-runs'])
def test_grid_shows_the_screen_after_many_writes(name):
    """Incremental drawing (fast scrolls, painted rows, the cursor) ends as a
    grid painted from scratch would be."""
    data = encoded(COMPARED.get(name) or FILL + NASTY[name])
    t = term()
    for i in range(0, len(data), 97):
        feed(t, data[i:i + 97])
        surfer.tick()
    got = grid_pixels(t)
    chars, fgs, bgs, cursor = [list(r) for r in t.chars], t.fgs, t.bgs, (t.row, t.col)
    table = t._glyphs.table
    t.close()
    fresh = surfer.textgrid(COLS, ROWS, vt.DEFAULT_FG, vt.DEFAULT_BG, 'mono16')
    surfer.screen().add(fresh)
    for r in range(ROWS):
        for c in range(COLS):
            fg, bg = fgs[r][c], bgs[r][c]
            if (r, c) == cursor:
                fg, bg = bg, fg
            fresh.set_cell(c, r, chars[r][c].translate(table), fg, bg)
    surfer.tick()
    assert surfer.fb_read(0, 0, fresh.w, fresh.h) == got
