"""The editor core driven by scripted keys through a fake io device, with its
output read back by libvterm where the screen matters."""
import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from pyefake import FakeIO, Session  # noqa: E402
import vorpa_pye as pye  # noqa: E402
import vterm_peer  # noqa: E402

E = '\x1b'
D = E + '[3~'   # as the first key of a prompt: clears the default
PY = ['def f(x):', '    return x + 1', '', 'y = f(2)  # two']


@pytest.fixture(autouse=True)
def shared_settings():
    """Settings live on the class; every test starts from the defaults."""
    saved = dict(autoindent='y', case='n', comment_char='# ', find_pattern='', replc_pattern='')
    for k, v in saved.items():
        setattr(pye.Editor, k, v)
    pye.Editor.place_list = []
    pye.Editor.yank_buffer = []
    yield


def screen(v):
    return [''.join(v.cell(r, c).ch for c in range(v.cols)).rstrip() for r in range(v.rows)]


def peer(rows=24, cols=80):
    if vterm_peer.LIB is None:
        pytest.skip('libvterm0 is not installed')
    return vterm_peer.VTerm(rows, cols)


# name, lines, keys, content after, cursor (line, column) after, message part
COMMANDS = [
    ('text', ['ab'], E + '[Fxy', ['abxy'], (0, 4), ''),
    ('up', PY, E + '[B' + E + '[A', PY, (0, 0), ''),
    ('down', PY, E + '[B', PY, (1, 0), ''),
    ('left wraps', PY, E + '[B' + E + '[D', PY, (0, 9), ''),
    ('right wraps', PY, E + '[F' + E + '[C', PY, (1, 0), ''),
    ('right over an indent', PY, E + '[B' + E + '[C', PY, (1, 4), ''),
    ('left over an indent', PY, E + '[B' + E + '[H' + E + '[D', PY, (1, 0), ''),
    ('shift arrows mark', ['abc'], E + '[1;2C' + E + '[1;2C\x18', ['c'], (0, 0), ''),
    ('shift up, down', ['ab', 'cd'], E + '[1;2B' + E + '[1;2A' + E + '[1;2B\x18', ['cd'], (0, 0), ''),
    ('shift left', ['abc'], E + '[F' + E + '[1;2D\x18', ['ab'], (0, 2), ''),
    ('shift-ctrl words', ['ab cd'], E + '[1;6C\x18', [' cd'], (0, 0), ''),
    ('shift-ctrl left', ['ab cd'], E + '[F' + E + '[1;6D\x18', ['ab '], (0, 3), ''),
    ('alt up moves the line', ['a', 'b'], E + '[B' + E + '[1;3A', ['b', 'a'], (0, 0), ''),
    ('alt down', ['a', 'b'], E + '[1;3B', ['b', 'a'], (1, 0), ''),
    ('alt left swaps', ['abc'], E + '[C' + E + '[C' + E + '[1;3D', ['acb'], (0, 1), ''),
    ('alt right swaps', ['abc'], E + '[1;3C', ['bac'], (0, 1), ''),
    ('word left', ['ab cd'], E + '[F' + E + '[1;5D', ['ab cd'], (0, 3), ''),
    ('word right', ['ab cd'], E + '[1;5C' + E + '[1;5C', ['ab cd'], (0, 5), ''),
    ('home to indent', PY, E + '[B' + E + '[H', PY, (1, 4), ''),
    ('home O form, then col 0', PY, E + '[B' + E + 'OH' + E + '[1~', PY, (1, 0), ''),
    ('end', PY, E + '[F', PY, (0, 9), ''),
    ('end again: before the comment', PY, E + '[1;5F' + E + 'OF' + E + '[4~', PY, (3, 8), ''),
    ('page down, up', ['x'] * 60, E + '[6~' + E + '[6~' + E + '[5~', ['x'] * 60, (23, 0), ''),
    ('scroll down keeps the cursor in', ['x'] * 60, (E + '[1;5B') * 30 + E + '[1;5A', ['x'] * 60,
     (34, 0), ''),
    ('first, last line', PY, E + '[1;5F', PY, (3, 0), ''),
    ('ctrl-t, ctrl-b', PY, '\x02\x14', PY, (0, 0), ''),
    ('delete', ['abc'], E + '[3~', ['bc'], (0, 0), ''),
    ('delete joins without indent', ['ab', '   cd'], E + '[F' + E + '[3~', ['abcd'], (0, 2), ''),
    ('backspace', ['abc'], E + '[F\x7f', ['ab'], (0, 2), ''),
    ('backspace a whole indent', ['        x'], E + '[H\x7f', ['    x'], (0, 4), ''),
    ('backspace joins', ['ab', 'cd'], E + '[B\x7f', ['abcd'], (0, 2), ''),
    ('delete word', ['ab  cd'], E + '[3;5~', ['cd'], (0, 0), ''),
    ('delete line', ['a', 'b', 'c'], E + '[B' + E + '[3;2~', ['a', 'c'], (1, 0), ''),
    ('delete the only line', ['a'], E + '[3;2~', [''], (0, 0), ''),
    ('back tab', ['      x'], E + '[H' + E + '[Z', ['    x'], (0, 4), ''),
    ('ctrl-u back tab', ['      x'], E + '[H\x15\x15', ['x'], (0, 0), ''),
    ('tab', ['ab'], E + '[C\t', ['a   b'], (0, 4), ''),
    ('tab indents the mark', ['a', '', 'b'], '\x0c\x02\t', ['    a', '', '    b'], (2, 1), ''),
    ('back tab dedents the mark', ['  a', '      b'], '\x0c\x02' + E + '[Z', ['a', '    b'],
     (1, 1), ''),
    ('enter splits', ['abcd'], E + '[C' + E + '[C\r', ['ab', 'cd'], (1, 0), ''),
    ('enter: LF, indent after colon', ['    if x:  # c'], E + '[F\n', ['    if x:  # c', '        '],
     (1, 8), ''),
    ('quit of an unchanged file', ['a'], '\x11', None, None, ''),
    ('escape escape quits', ['a'], E + E, None, None, ''),
    ('ctrl-c copies the line', ['a', 'b'], '\x03\x16', ['a', 'a', 'b'], (1, 0), ''),
    ('ctrl-x cuts, ctrl-v pastes', ['a', 'b'], '\x18' + E + '[B\x16', ['a', 'b'], (1, 0), ''),
    ('paste over the mark', ['abc'], '\x03' + E + '[F\x0c' + E + '[D' + E + '[D\x16', ['aabc', ''],
     (1, 0), ''),
    ('ctrl-d yanks from undo', ['abc'], E + '[3;2~\x04' + E + '[A\x16', ['abc'], (0, 3), ''),
    ('undo, redo', ['a'], 'xy\x1a\x19', ['xya'], (0, 0), ''),
    ('find', PY, '\x06x\r', PY, (0, 6), ''),
    ('find again', PY, '\x06x\r\x0e', PY, (1, 11), ''),
    ('find: ctrl-v puts the word in', PY, E + '[1;5C' + E + '[C\x06\x16\r', PY, (3, 4), ''),
    ('not found', PY, '\x06zz\r', PY, (0, 0), 'zz not found (again)'),
    ('replace', ['a a a'], '\x08a\r' + D + 'bb\ra', ['bb bb bb'], (0, 0), "'a' replaced 3 times"),
    ('replace quit', ['a a a'], '\x08a\r' + D + 'b\ryq', ['b a a'], (0, 0), "'a' replaced 1 times"),
    ('replace skip', ['a a a'], '\x08a\r' + D + 'b\rnyq', ['a b a'], (0, 0), "'a' replaced 1 times"),
    ('go to line', PY, '\x073\r', PY, (2, 0), ''),
    ('go to line not a number', PY, '\x07x\r', PY, (0, 0), 'invalid literal'),
    ('write as without a folder', ['a'], '\x1c/nonexistent/f\r', ['a'], (0, 0), 'Error'),
    ('read in missing', ['a'], '\x12/nonexistent/f\r', ['a'], (0, 0),
     "Error: file '/nonexistent/f' may not exist"),
    ('next, previous file on one', ['a'], '\x17' + E + '[6;5~' + E + '[5;5~', ['a'], (0, 0), ''),
    ('redraw', ['a'], '\x05', ['a'], (0, 0), ' V2.79-vorpa '),
    ('mark: ctrl-l, ctrl-space', ['abc'], '\x00' + E + '[C\x18', ['c'], (0, 0), ''),
    ('mark off', ['abc'], '\x0c\x0c\x18', [''], (0, 0), ''),
    ('settings', ['a'], '\x01n,y,8,//,y\r', ['a'], (0, 0), ''),
    ('comment', ['  a', '', 'b'], '\x0c\x02\x10', ['  # a', '', '# b'], (2, 1), ''),
    ('uncomment ctrl-_', ['  # a'], '\x1f', ['  a'], (0, 0), ''),
    ('match bracket', ['f(a, (b))'], E + '[C\x0b', ['f(a, (b))'], (0, 8), ''),
    ('match back', ['f(a, (b))'], E + '[F' + E + '[D\x0b', ['f(a, (b))'], (0, 1), ''),
    ('no match', ['f(a'], E + '[C\x0b', ['f(a'], (0, 1), 'No match in 50 lines'),
    ('places', PY, E + '[2;3~' + E + '[1;5F' + E + '[2;3~' + E + '[6;3~' + E + '[5;3~' + E + '[6;3~',
     PY, (0, 0), ''),
    ('previous, next change', ['a', 'b', 'c'], 'x' + E + '[1;5Fy' + E + '[1;3H' + E + '[1;3H',
     ['xa', 'b', 'cy'], (0, 0), ''),
    ('next change', ['a', 'b', 'c'], 'x' + E + '[1;5Fy' + E + '[1;3H' + E + '[1;3F',
     ['xa', 'b', 'cy'], (0, 0), ''),
    ('alt letter acts as ctrl letter', ['a', 'b'], E + 'b', ['a', 'b'], (1, 0), ''),
    ('other controls are ignored', ['a'], '\x1e' + E + '[99~', ['a'], (0, 0), ''),
    ('wheel scrolls', ['x'] * 60, E + '[M' + chr(97) + '!!' + E + '[M' + chr(97) + '!!', ['x'] * 60,
     (10, 0), ''),
    ('click', PY, E + '[M !"', PY, (1, 0), ''),
    ('right click finds', PY, E + '[M"%!', PY, (3, 4), ''),
]


@pytest.mark.parametrize('name,lines,keys,content,cursor,message', COMMANDS,
                         ids=[c[0] for c in COMMANDS])
def test_command(name, lines, keys, content, cursor, message):
    v = peer()
    s = Session([list(lines)], peer=v)
    s.keys(keys)
    if content is None:
        assert s.done
        return
    ed = s.ed
    assert ed.content == content
    assert (ed.cur_line, ed.col if ed.col <= len(ed.content[ed.cur_line]) else ed.vcol) == cursor
    assert message in ed.message
    rows = screen(v)
    assert rows[23].startswith(ed.status_text().rstrip())
    assert rows[ed.row] == ed.content[ed.cur_line][ed.margin:ed.margin + 80].rstrip()
    assert v.cursor() == (ed.row, ed.vcol - ed.margin)
    v.close()


def test_settings_fields():
    s = Session([['a']])
    s.keys('\x01 Yes, y , 8\r')
    assert (pye.Editor.autoindent, pye.Editor.case, s.ed.tab_size) == ('y', 'y', 8)
    s.keys('\x01n,,,;;\r')
    assert (pye.Editor.autoindent, pye.Editor.case, pye.Editor.comment_char) == ('n', 'y', ';;')
    s.keys('\x01,,x\r')
    assert 'invalid literal' in s.ed.message and s.ed.tab_size == 8


def test_screen_matches_buffer_after_scrolling():
    """Scrolled rows (reverse index, line feeds) show what the buffer holds."""
    v = peer()
    lines = ['line %d' % i for i in range(100)]
    s = Session([lines], peer=v)
    for keys in ((E + '[B') * 40, (E + '[A') * 25, E + '[6~', (E + '[1;5B') * 3, (E + '[1;5A') * 7):
        s.keys(keys)
        ed = s.ed
        assert screen(v)[:23] == lines[ed.top_line:ed.top_line + 23]


def test_long_lines_scroll_horizontally():
    v = peer()
    s = Session([['x' * 200 + 'END']], peer=v)
    s.keys(E + '[F')
    ed = s.ed
    assert ed.margin == 203 - 80 + 20
    assert screen(v)[0].endswith('END')
    s.keys(E + '[H')
    assert ed.margin == 0 and screen(v)[0] == 'x' * 80


def test_status_line_forms():
    for cols, text in ((80, '*f.py Row: 1/1 Col: 2  '), (30, '*f.py 1:2  ')):
        s = Session([['']], rows=10, cols=cols)
        s.ed.fname = 'f.py'
        s.keys('a')
        assert s.ed.status_text() == text
    s.ed.message = 'm' * 50
    assert len(s.ed.status_text()) == 29


def test_mark_is_drawn_with_one_extra_blank():
    v = peer()
    s = Session([['abc', 'de']], peer=v)
    s.keys(E + '[C\x0c' + E + '[B')
    assert v.cell(0, 1).bg != v.cell(0, 0).bg
    assert v.cell(0, 3).bg == v.cell(0, 1).bg   # the line end is in the mark
    assert v.cell(1, 0).bg == v.cell(0, 1).bg and v.cell(1, 2).bg == v.cell(0, 0).bg


def test_colours():
    v = peer()
    s = Session([['def f(x):  # c', '    s = "a" + 12']], peer=v)
    s.keys('')
    fg = lambda r, c: bytes(v.cell(r, c).fg[1:4])
    assert fg(0, 0) == bytes((249, 38, 114))   # keyword
    assert fg(0, 4) == bytes((166, 226, 46))   # function name
    assert fg(0, 5) == bytes((253, 151, 31))   # operator
    assert fg(0, 11) == bytes((117, 113, 94))  # comment
    assert fg(1, 8) == bytes((230, 220, 109))  # string
    assert fg(1, 14) == bytes((174, 129, 255))  # number


def test_tokenizers():
    import pye_syntax as sx
    t = sx.tokenize('x = "a\\"b" #c')
    assert (4, 10, sx.C_STRING) in t and (11, 13, sx.C_COMMENT) in t
    assert sx.tokenize("'open")[0] == (0, 5, sx.C_STRING)
    c = sx.tokenize_c('#include <a.h> // x')
    assert c[0] == (0, 15, sx.C_FUNCTION) and c[-1] == (15, 19, sx.C_COMMENT)
    assert sx.tokenize_c('a */ int', True)[:2] == [(0, 4, sx.C_COMMENT), (5, 8, sx.C_KEYWORD)]
    assert sx.tokenize_c('x=/*c*/1;')[1] == (2, 7, sx.C_COMMENT)
    content = ['/* a', 'b', '*/', 'c']
    assert [sx.in_c_comment(content, i) for i in range(4)] == [False, True, True, False]
    assert sx.is_c('a.c') and sx.is_c('a.h') and not sx.is_c('a.cc')


def test_colouring_reads_only_to_the_right_edge(monkeypatch):
    seen = []
    real = pye.tokenize
    monkeypatch.setattr(pye, 'tokenize', lambda s: seen.append(len(s)) or real(s))
    s = Session([['x = 1 ' * 500000]])
    s.keys('a')
    assert seen and max(seen) < 1000
    del seen[:]
    s.keys(E + '[Fb')
    assert seen and max(seen) < 2000
    assert s.ed.content[0].endswith('1 b') and s.ed.margin > 2999000


# -- undo


def test_undo_two_words():
    s = Session([['']])
    s.keys('ab cd')
    steps = []
    for _ in range(3):
        s.keys('\x1a')
        steps.append(s.ed.content[0])
    assert steps == ['ab ', 'ab', '']
    assert s.ed.changed == ''


def test_undo_paste_of_three_lines():
    s = Session([['x', 'hello', 'y']])
    pye.Editor.yank_buffer = ['1', '2', '3']
    s.keys(E + '[B' + E + '[C\x16')
    assert s.ed.content == ['x', 'h1', '2', '3ello', 'y']
    s.keys('\x1a')
    assert s.ed.content == ['x', 'hello', 'y'] and (s.ed.cur_line, s.ed.col) == (1, 1)


def test_undo_groups_and_chains():
    s = Session([['abcdef', 'x']])
    s.keys((E + '[3~') * 3)      # repeated deletes on a line: one step
    assert s.ed.content[0] == 'def'
    s.keys('\x1a')
    assert s.ed.content[0] == 'abcdef'
    s.keys('\x0c' + E + '[C' + 'Z')   # typing over a mark: delete and insert chained
    assert s.ed.content[0] == 'Zcdef'
    s.keys('\x1a')
    assert s.ed.content[0] == 'abcdef'
    s.keys('\x19')
    assert s.ed.content[0] == 'Zcdef'
    s.keys('\x1a')
    s.keys('\x08[a-c]\r' + D + '-\ra')      # replace all: one undo step
    assert s.ed.content[0] == '---def'
    s.keys('\x1a')
    assert s.ed.content == ['abcdef', 'x'] and s.ed.changed == ''


def test_undo_limit_and_redo():
    s = Session([['']], undo=2)    # at least 4
    for ch in 'a b c d e f':
        s.keys(ch + ('\r' if ch == ' ' else ''))
    assert len(s.ed.undo) == 4
    s.keys('\x1a' * 10)
    assert len(s.ed.redo) == 4 and s.ed.undo == []
    s.keys('\x19' * 10)
    assert s.ed.content == ['a ', 'b ', 'c ', 'd ', 'e ', 'f']
    s.keys('\x1a\x1a')
    s.keys('z')                     # a new change empties the redo list
    assert s.ed.redo == []


def test_previous_next_change_jump():
    s = Session([['a', 'b', 'c', 'd']])
    s.keys('1' + E + '[B' + E + '[B2' + E + '[1;5F')
    s.keys(E + '[1;3H')
    assert (s.ed.cur_line, s.ed.col) == (2, 1)
    s.keys(E + '[1;3H')
    assert s.ed.cur_line == 0
    s.keys(E + '[1;3F')
    assert s.ed.cur_line == 2


# -- find, replace, go to


@pytest.mark.parametrize('pattern,cursor,message', [
    ('(', (0, 0), 'Invalid pattern: ('),
    ('^b', (2, 0), ''),          # the search starts after the cursor: not at a line start
    ('c$', (2, 4), ''),
    ('AB', (0, 1), ''),          # case-insensitive by default
    ('q', (0, 0), 'q not found (again)'),
])
def test_find(pattern, cursor, message):
    s = Session([['xab', 'xbab', 'b cc']])
    s.keys('\x06' + pattern + '\r')
    assert (s.ed.cur_line, s.ed.col) == cursor and s.ed.message == message


def test_find_shows_far_lines_in_the_middle():
    s = Session([['a'] * 200 + ['needle'] + ['a'] * 100])
    s.keys('\x06needle\r')
    assert s.ed.cur_line == 200 and s.ed.row == 11


def test_replace_all_in_a_mark():
    s = Session([['a a', 'a a', 'a a']])
    s.keys(E + '[C\x0c' + E + '[B')     # from (0, 1) to (1, 2)
    s.keys('\x08a\r' + D + 'b\ra')
    assert s.ed.content == ['a b', 'b a', 'a a']
    assert s.ed.message == "'a' replaced 2 times"


def test_replace_empty_matches_end():
    s = Session([['ab', 'c']])
    s.keys('\x08^\r' + D + '> \ra')
    assert s.ed.content == ['> ab', '> c'] and s.ed.message == "'^' replaced 2 times"


# -- files


def load(tmp_path, data, name='f.py'):
    p = tmp_path / name
    p.write_bytes(data)
    ed = pye.Editor(4, 50, FakeIO())
    ed.get_file(str(p))
    return ed, p


@pytest.mark.parametrize('data', [
    b'def f():\n\treturn 1\n\n\t\tx = "a  b"\n',
    b'class A:\n\tdef f(self):\n\t\t  pass\n',
    b'no tabs\n    four\n',
    b'',
])
def test_round_trip(tmp_path, data):
    ed, p = load(tmp_path, data)
    assert ed.write_tabs == ('y' if b'\t' in data else 'n')
    ed.put_file(str(p))
    assert p.read_bytes() == (data or b'\n')


def test_tab_writing(tmp_path):
    ed, p = load(tmp_path, b'x\n')
    ed.content = ['        a    b', '   c']
    ed.write_tabs = 'y'
    ed.put_file(str(p))
    assert p.read_bytes() == b'\t\ta    b\n   c\n'
    ed.tab_size = 8
    ed.put_file(str(p))
    assert p.read_bytes() == b'\ta    b\n   c\n'
    ed.write_tabs = 'n'
    ed.put_file(str(p))
    assert p.read_bytes() == b'        a    b\n   c\n'


@pytest.mark.parametrize('data,message,saved', [
    (b'a\nb\xff\n', '1 byte not UTF-8, shown as ? (line 2) - saving writes the ?',
     'saved - 1 byte that was not UTF-8 is now ?'),
    (b'\xfe\xff\n', '2 bytes not UTF-8, shown as ? (line 1) - saving writes the ?',
     'saved - 2 bytes that were not UTF-8 are now ?'),
])
def test_bytes_not_utf8(tmp_path, data, message, saved):
    ed, p = load(tmp_path, data)
    assert ed.message == message
    s = Session([str(p)])
    s.keys('\x13')
    assert s.ed.message == saved
    assert b'?' in p.read_bytes()


CONTROL_TEXT = b'above\na\x1b[2Jb\nc\rd\ne\x00\x00f\n\xc2\x9b2J\nend\n'


@pytest.mark.parametrize('name', ['ctl.txt', 'ctl.py'], ids=['plain', 'coloured'])
def test_control_characters_show_as_one_cell_stand_ins(tmp_path, name):
    p = tmp_path / name
    p.write_bytes(CONTROL_TEXT)
    v = peer()
    s = Session([str(p)], peer=v)
    assert screen(v)[:6] == ['above', 'a[[2Jb', 'cMd', 'e@@f', '[2J', 'end']
    reverse = lambda r, c: (v.cell(r, c).attrs >> 5) & 1
    assert [reverse(1, c) for c in range(6)] == [0, 1, 0, 0, 0, 0]
    assert reverse(2, 1) and reverse(3, 1) and reverse(3, 2) and reverse(4, 0)
    s.keys(E + '[B' + E + '[F')                 # the end of the ESC line: column 6
    assert s.ed.vcol == 6 and v.cursor() == (1, 6)
    s.keys('\x13')
    assert p.read_bytes() == CONTROL_TEXT


@pytest.mark.parametrize('data', [
    CONTROL_TEXT,
    b'progress 10%\rprogress 20%\r\x0c\n',
    bytes(c for c in range(128) if c not in (9, 10, 13, 32)) + b'\n',
    b'\x00' * 300 + b'\n\x7f\x1b\x07\n',
], ids=['escapes-cr-nul', 'cr-and-form-feed-at-line-end', 'binary-ascii', 'nuls-del-bell'])
def test_control_characters_are_saved_byte_for_byte(tmp_path, data):
    ed, p = load(tmp_path, data, 'data.bin')
    ed.put_file(str(p))
    assert p.read_bytes() == data


def test_odd_files(tmp_path):
    ed, _ = load(tmp_path, b'a\r\nb\x00c  \n' + b'x' * 100000)
    assert ed.content == ['a', 'b\x00c', 'x' * 100000]
    os.mkfifo(str(tmp_path / 'fifo'))
    for name in (str(tmp_path / 'fifo'), '/dev/null'):
        ed = pye.Editor(4, 50, FakeIO())
        ed.get_file(name)
        assert ed.message == "Error: file '%s' cannot be read" % name and ed.content == ['']
        assert ed.fname == ''
    ed = pye.Editor(4, 50, FakeIO())
    ed.get_file(str(tmp_path / 'missing'))
    assert ed.message == 'new file: %s' % (tmp_path / 'missing') and ed.content == ['']
    assert ed.fname.endswith('missing')     # a new file keeps its name


def test_folder_listing(tmp_path):
    (tmp_path / 'b.txt').write_text('B\n')
    (tmp_path / 'a.py').write_text('A\n')
    here = os.getcwd()
    s = Session([str(tmp_path)])
    assert s.ed.content == ["Directory '%s'" % tmp_path, '', 'a.py', 'b.txt']
    s.keys((E + '[B') * 3 + '\x0f\r')      # open the entry under the cursor
    assert s.ed.content == ['B'] and s.ed.fname == 'b.txt'
    s.keys('\x11\x11')
    assert s.done and os.getcwd() == here
    s = Session([])
    assert s.ed.content[0] == "Directory '%s'" % here


def test_write_as_asks_before_overwriting(tmp_path):
    (tmp_path / 'other').write_text('keep\n')
    s = Session([['new']])
    os.chdir(tmp_path)
    s.keys('\x13other\r')
    assert 'Overwrite' in s.io.output()[-200:]
    s.keys('n\r')
    assert (tmp_path / 'other').read_text() == 'keep\n' and s.ed.changed == ''
    s.keys('x\x13other\ry\r')
    assert (tmp_path / 'other').read_text() == 'xnew\n' and s.ed.fname == 'other'
    assert s.ed.changed == ''


def test_save_keeps_mode_and_link(tmp_path):
    real = tmp_path / 'real.py'
    real.write_text('a\n')
    os.chmod(str(real), 0o751)
    link = tmp_path / 'link.py'
    link.symlink_to('real.py')
    s = Session([str(link)])
    s.keys('b\x13')
    assert os.path.islink(str(link)) and real.read_text() == 'ba\n'
    assert os.stat(str(real)).st_mode & 0o777 == 0o751
    assert sorted(os.listdir(str(tmp_path))) == ['link.py', 'real.py']


def test_failed_save_keeps_the_old_file(tmp_path):
    """A write that fails under a file size limit leaves the old file whole,
    no temporary file, and the buffer changed."""
    p = tmp_path / 'big.txt'
    p.write_text('old\n')
    code = '''
import os, resource, signal, sys
sys.path.insert(0, %r)
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
from pyefake import Session
s = Session([%r])
s.keys('x' * 2000 + '\\x13')
print(repr(s.ed.message), s.ed.changed, s.ed.fname)
''' % (os.path.dirname(os.path.dirname(os.path.abspath(__file__))), str(p))
    out = subprocess.run([sys.executable, '-c', code], capture_output=True, text=True,
                         timeout=60)
    assert 'File too large' in out.stdout, out.stdout + out.stderr
    assert out.stdout.split()[-2:] == ['*', str(p)]
    assert p.read_text() == 'old\n' and os.listdir(str(tmp_path)) == ['big.txt']


@pytest.mark.parametrize('answer,done,saved', [
    ('\r', False, False), ('n\r', False, False), ('x\r', False, False), ('yes\r', False, False),
    ('y\r', True, False), ('Y\r', True, False), ('f\r', True, False),
])
def test_quit_question(answer, done, saved):
    s = Session([['a'], ['b']])
    s.keys('z\x11' + answer)
    if answer.strip().lower() == 'f':
        assert s.done
    else:
        assert (s.ed.content == ['b']) == done and not s.done


def test_several_files(tmp_path):
    (tmp_path / 'a.txt').write_text('A\n')
    s = Session([str(tmp_path / 'a.txt'), ['B']])
    assert s.ed.content == ['A']
    s.keys('\x17')
    assert s.ed.content == ['B']
    s.keys(E + '[2;3~\x17' + E + '[6;3~')     # a place in the other file
    assert s.ed.content == ['B']
    s.keys('\x11\x11')
    assert s.done and s.result == str(tmp_path / 'a.txt')
    s = Session([['x', 'y']])
    s.keys('\x11')
    assert s.result == ['x', 'y']


def test_no_device(capsys):
    assert pye.run(pye.pye_edit(['x'])) is None
    assert capsys.readouterr().out == 'IO device not defined\n'


def test_an_error_becomes_the_message(monkeypatch):
    s = Session([['abc']])
    monkeypatch.setattr(pye.Editor, 'match_bracket', lambda self: 1 / 0)
    s.keys('\x0bq')
    assert s.ed.message == '' and s.ed.content == ['qabc']
    s.keys('\x0b')
    assert 'ZeroDivisionError' in s.ed.message


def test_utf8_text():
    import ui
    assert ui.utf8_text(b'a\nb') == ('a\nb', 0, 0)
    assert ui.utf8_text(b'a\n\xffb\xfe\n') == ('a\n?b?\n', 2, 2)
    assert ui.utf8_text('é'.encode()) == ('é', 0, 0)


def test_clicks():
    s = Session([['alpha beta', 'gamma']])
    click = lambda x, y: E + '[M ' + chr(33 + x) + chr(33 + y)
    s.keys(click(7, 0) + click(7, 0))      # a double click selects the word
    assert s.ed.mark == (0, 6) and (s.ed.cur_line, s.ed.col) == (0, 10)
    s.keys(click(2, 1))                    # the mark is the far end of the selection
    assert s.ed.mark == (0, 6) and (s.ed.cur_line, s.ed.col) == (1, 2)
    s.keys(click(1, 0))                    # past the mark: the mark moves to the cursor
    assert s.ed.mark == (1, 2) and (s.ed.cur_line, s.ed.col) == (0, 1)
    s.keys(click(1, 0))                    # a second click with a mark acts as mark
    assert s.ed.mark is None
    s.keys(click(40, 1) + click(0, 20))    # past the line end, past the text
    assert (s.ed.cur_line, s.ed.col) == (1, 0)


# Wide characters take two cells; the cursor, the view's scrolling, the mark and
# clicks count cells as the screen does.
def drawn(ch):
    """The character a cell shows for ch (a control character's stand-in)."""
    c = ord(ch)
    if c < 32 or 0x7F <= c <= 0x9F:
        return '?' if c == 0x7F else chr((c & 0x1F) + 0x40)
    return ch


@pytest.mark.parametrize('line, cols', [
    ('a🎵b漢字c', 80),
    ('x\x1by🎵\x00z🎵', 80),
    ('ab🎵' * 15, 20),      # the view scrolls sideways across wide characters
    ('🎵' * 25 + 'end', 21),   # an odd width: a wide character is cut at the margin
], ids=['emoji-and-cjk', 'with-controls', 'scrolled', 'cut-at-the-margin'])
def test_the_cursor_is_drawn_on_the_character_it_is_at(line, cols):
    v = peer(rows=6, cols=cols)
    s = Session([[line, 'next']], rows=6, cols=cols, peer=v)

    def check():
        r, c = v.cursor()
        assert r == 0
        if s.ed.vcol < len(line):
            assert v.cell(r, c).ch == drawn(line[s.ed.vcol]), (s.ed.vcol, s.ed.margin)
        else:
            assert v.cell(r, c).ch == ' ' and c > 0

    for _ in range(len(line)):
        check()
        s.keys(E + '[C')
    check()
    s.keys('X')                 # typing lands where the cursor was seen
    r, c = v.cursor()
    assert s.ed.content[0] == line + 'X' and v.cell(r, c - 1).ch == 'X'
    s.keys(E + '[D')
    for _ in range(len(line)):  # and back, scrolling the other way
        s.keys(E + '[D')
        check()
    assert s.ed.margin == 0


def test_a_wide_character_cut_by_the_view_is_not_drawn_by_halves():
    v = peer(rows=6, cols=21)
    s = Session([['🎵' * 25 + 'end']], rows=6, cols=21, peer=v)
    s.keys(E + '[F')
    row = ''.join(v.cell(0, c).ch for c in range(21))
    assert s.ed.margin % 2 == 1 and row.startswith(' 🎵')
    assert row.rstrip().endswith('end') and v.cursor() == (0, len(row.rstrip()))


def test_a_row_of_wide_characters_that_fills_the_width_ends_at_its_last_cell():
    v = peer(rows=6, cols=20)
    s = Session([['🎵' * 10, 'z']], rows=6, cols=20, peer=v)
    row = lambda: ''.join(v.cell(0, c).ch for c in range(0, 20, 2))
    assert row() == '🎵' * 10
    plain = v.cell(1, 1).bg
    s.keys('\x0c' + E + '[B')        # a mark from the row's start on into the next line
    assert row() == '🎵' * 10 and v.cell(1, 0).ch == 'z'
    assert all(v.cell(0, c).bg != plain for c in range(0, 20, 2))
    assert v.cell(1, 1).bg == plain


def test_the_mark_on_a_scrolled_row_covers_the_cells_of_its_characters():
    v = peer(rows=6, cols=20)
    s = Session([['a🎵b' * 10 + 'c', 'z']], rows=6, cols=20, peer=v)
    s.keys(E + '[C\x0c' + E + '[F' + E + '[D')   # columns 1 .. 30 marked, seen scrolled
    plain = v.cell(1, 1).bg
    r, c = s.ed.row, v.cursor()[1]
    assert s.ed.margin > 0 and v.cell(r, c).ch == 'c'
    # the peer leaves a wide character's second cell in the plain colours
    seen = [x for x in range(20) if x == 0 or v.cell(r, x - 1).width != 2]
    assert [x for x in seen if v.cell(r, x).bg != plain] == [x for x in seen if x < c]


@pytest.mark.parametrize('cell, col', [
    (0, 0), (1, 1), (2, 1), (3, 2), (4, 3), (5, 3), (6, 4), (30, 4),
], ids=['narrow', 'wide-first-half', 'wide-second-half', 'between', 'cjk', 'cjk-second-half',
        'line-end', 'past-the-end'])
def test_a_click_on_a_cell_puts_the_cursor_on_its_character(cell, col):
    s = Session([['a🎵b漢', 'x']])
    s.keys(E + '[B' + E + '[M ' + chr(33 + cell) + '!')
    assert (s.ed.cur_line, s.ed.col) == (0, col)


def test_wide_characters_on_the_status_line():
    v = peer(rows=6, cols=30)
    s = Session([['text']], rows=6, cols=30, peer=v)
    s.keys('\x06🎵ab' + E + '[D')        # a find prompt: the cursor is on the "b"
    assert v.cursor() == (5, 9) and v.cell(5, 9).ch == 'b'
    s.keys('\x03')
    s.ed.fname = '🎵' * 20
    s.keys('x')                          # the status line is cut to its cells
    status = ''.join(v.cell(5, c).ch for c in range(30))
    assert status.startswith('*🎵') and status[29] == ' '


@pytest.mark.parametrize('lines, keys, col, cell', [
    (['a🎵b', 'wxyz'], (E + '[C') * 2 + E + '[B', 3, 3),            # down keeps the screen column
    (['a🎵b', 'wxyz'], E + '[B' + E + '[F' + E + '[A', 3, 4),      # up to the end
    (['abcd', '🎵🎵x'], (E + '[C') * 3 + E + '[B', 1, 2),          # onto a wide character's half
    (['a🎵b', 'x', 'a🎵b🎵'], E + '[F' + (E + '[B') * 2, 3, 4),    # through a short line
], ids=['down', 'up-to-the-end', 'onto-a-wide-half', 'through-a-short-line'])
def test_up_and_down_keep_the_screen_column(lines, keys, col, cell):
    v = peer(rows=6, cols=30)
    s = Session([lines], rows=6, cols=30, peer=v)
    s.keys(keys)
    assert s.ed.vcol == col and v.cursor()[1] == cell


def test_a_zero_width_character_at_the_right_edge_scrolls_the_view():
    v = peer(rows=6, cols=8)
    s = Session([['abcdefgh\u0301x']], rows=6, cols=8, peer=v)
    s.keys((E + '[C') * 8)              # on the accent, which takes no cell of its own
    assert s.ed.vcol == 8 and s.ed.margin > 0 and v.cursor()[1] == 8 - s.ed.margin
