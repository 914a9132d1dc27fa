"""The console: writing at the cursor, wrapping, scrolling, wide characters,
the input row and the mirror on standard output."""
import io

import pytest

from console import Console
from gridcells import Grid

WIDE = '\U0001F600'


def make(cols=10, rows=3):
    grid = Grid(cols, rows)
    con = Console(None, cols, rows, grid=grid)
    con.wide = {WIDE}
    return con, grid


@pytest.mark.parametrize('text,screen,cursor', [
    ('abc', ['abc'], (0, 3)),
    ('abc\nde', ['abc', 'de'], (1, 2)),
    ('0123456789x', ['0123456789', 'x'], (1, 1)),
    ('0123456789\nx', ['0123456789', 'x'], (1, 1)),
    ('a\nb\nc\nd', ['b', 'c', 'd'], (2, 1)),
    ('a\tb', ['a       b'], (0, 9)),
    ('abc\rX', ['Xbc'], (0, 1)),
    ('a' + WIDE + 'b', ['a' + WIDE + ' b'], (0, 4)),
    ('012345678' + WIDE, ['012345678', WIDE], (1, 2)),
    ('odd\udcff.txt', ['odd\ufffd.txt'], (0, 8)),
], ids=['plain', 'newline', 'wraps-at-last-column', 'full-row-then-newline', 'scrolls-at-bottom',
        'tab', 'carriage-return', 'wide-takes-two-cells', 'wide-wraps-before-last-column',
        'name-not-utf8'])
def test_write(text, screen, cursor):
    con, grid = make()
    con.write(text)
    assert grid.text() == screen
    assert (con.row, con.col) == cursor


def test_writes_continue_where_the_last_stopped():
    con, grid = make()
    con.write('ab')
    con.write('cd\n')
    con.write('e')
    assert grid.text() == ['abcd', 'e']


@pytest.mark.parametrize('line,cursor,shown,inverse', [
    ('ab', 2, '>>> ab', (6, 0)),
    ('ab', 0, '>>> ab', (4, 0)),
    ('abcdefghij', 10, 'bcdefghij', (9, 0)),   # the row scrolls to keep the cursor in view
    ('abcdefghij', 3, '>>> abcdef', (7, 0)),
], ids=['end', 'start', 'long-line-at-end', 'long-line-cursor-visible'])
def test_show_input(line, cursor, shown, inverse):
    con, grid = make(10, 3)
    con.show_input('>>> ', line, cursor)
    assert grid.text() == [shown.rstrip()]
    assert grid.inverse == {inverse}


def test_commit_input_writes_the_row_and_moves_on():
    con, grid = make(10, 3)
    con.show_input('>>> ', 'abcdefghij', 10)
    con.commit_input('>>> ', 'abcdefghij')
    assert grid.text() == ['>>> abcdef', 'ghij']
    assert (con.row, con.col) == (2, 0) and not grid.inverse


def test_clear_blanks_and_homes():
    con, grid = make()
    con.write('a\nb\nc')
    con.clear()
    assert grid.text() == [] and (con.row, con.col) == (0, 0)


@pytest.mark.parametrize('action,out', [
    (lambda c: c.write('a\nb'), 'a\r\nb'),
    (lambda c: c.show_input('>>> ', 'ab', 2), '\r\x1b[K>>> ab'),
    (lambda c: c.show_input('>>> ', 'ab', 1), '\r\x1b[K>>> ab\r\x1b[5C'),
    (lambda c: c.commit_input('>>> ', 'ab'), '\r\x1b[K>>> ab\r\n'),
    (lambda c: c.clear(), '\x1b[2J\x1b[H'),
], ids=['write', 'input-line', 'input-cursor', 'commit', 'clear'])
def test_mirror_on_standard_output(action, out):
    con, _ = make()
    con._out = io.StringIO()
    con.mirror = True
    action(con)
    assert con._out.getvalue() == out


def test_mirror_is_off_by_default_and_a_failing_write_turns_it_off():
    con, grid = make()
    assert con.mirror is False

    class Broken:
        def write(self, text):
            raise OSError(5, 'gone')
    con._out = Broken()
    con.mirror = True
    con.write('x')
    assert con.mirror is False and grid.text() == ['x']


def test_output_while_a_line_is_typed_takes_its_row():
    con, grid = make(12, 3)
    con.show_input('>>> ', 'abc', 3)
    con.write('news\n')
    con.show_input('>>> ', 'abc', 3)
    assert grid.text() == ['news', '>>> abc']


def test_on_a_real_grid_the_wide_set_is_the_fonts_and_waits_for_a_character_beyond_ascii():
    import surfer
    import vt
    surfer.init(160, 120)
    con = Console(surfer.screen(), 10, 3, 'mono16')
    con.write('plain text\n')
    assert not isinstance(con.wide, set)   # not learned yet: nothing needed it
    fire = '\U0001F525'
    assert fire in vt.wide_set('mono16')
    con.write('a' + fire + 'b')
    assert con.wide == vt.wide_set('mono16')
    assert (con.row, con.col) == (1, 4)   # the emoji took two cells
