"""The console's prompt: running lines and blocks, errors, completion, history, words."""
import types

import pytest

import prompt
from console import Console
from gridcells import Grid

K = prompt


@pytest.fixture
def grid():
    return Grid(60, 12)


@pytest.fixture
def repl(grid):
    return prompt.Repl(Console(None, 60, 12, grid=grid), {})


@pytest.mark.parametrize('typed,screen', [
    ('1+1\n', ['>>> 1+1', '2', '>>>']),
    ('x = 1\n', ['>>> x = 1', '>>>']),
    ('x = 5\nx * 2\n', ['>>> x = 5', '>>> x * 2', '10', '>>>']),
    ('for i in range(2):\n    print(i)\n\n',
     ['>>> for i in range(2):', '...     print(i)', '...', '0', '1', '>>>']),
    ('def f():\n    return 7\n\nf()\n',
     ['>>> def f():', '...     return 7', '...', '>>> f()', '7', '>>>']),
    ('None\n', ['>>> None', '>>>']),
    ('\n\n', ['>>>', '>>>', '>>>']),
    ("'ab'\n", [">>> 'ab'", "'ab'", '>>>']),
    ("print('x' * 65)\n", [">>> print('x' * 65)", 'x' * 60, 'xxxxx', '>>>']),
    ('x = 5; x\n', ['>>> x = 5; x', '5', '>>>']),
    ('1; 2\n', ['>>> 1; 2', '1', '2', '>>>']),
    ('if 1:\n    3\n\n', ['>>> if 1:', '...     3', '...', '3', '>>>']),
    ('7\n_ * 2\n', ['>>> 7', '7', '>>> _ * 2', '14', '>>>']),
], ids=['expression', 'assignment-is-silent', 'names-persist', 'for-block', 'def-block',
        'none-is-silent', 'empty-lines', 'repr-of-text', 'long-output-wraps',
        'after-a-statement', 'each-expression', 'inside-a-block', 'last-value'])
def test_lines_run(repl, grid, typed, screen):
    repl.feed(typed)
    assert grid.text() == screen


@pytest.mark.parametrize('typed,last_lines', [
    ('1/0\n', ['  File "<stdin>", line 1, in <module>', 'ZeroDivisionError: division by zero', '>>>']),
    ('1 +\n', ['SyntaxError: invalid syntax', '>>>']),
    ('undefined_name\n', ["NameError: name 'undefined_name' is not defined", '>>>']),
    ('raise KeyboardInterrupt\n', ['KeyboardInterrupt', '>>>']),
], ids=['exception', 'syntax-error', 'name-error', 'interrupt'])
def test_errors_are_written_and_the_prompt_stays(repl, grid, typed, last_lines):
    repl.feed(typed)
    shown = grid.text()
    assert shown[-len(last_lines):] == last_lines
    # the prompt's own frames are left out, and so are the parser's
    assert not any('prompt.py' in line or 'ast.py' in line for line in shown), shown
    repl.feed('2+3\n')
    assert grid.text()[-2:] == ['5', '>>>']


def test_interrupt_heading(repl, grid):
    repl.feed('raise KeyboardInterrupt\n')
    assert '^C interrupted at:' in grid.text()


def test_too_many_apps_writes_only_its_message(repl, grid):
    import ui
    repl.ns['boom'] = lambda: (_ for _ in ()).throw(ui.TooManyApps('You can only boot 12 Vorpa apps.'))
    repl.feed('boom()\n')
    assert grid.text()[-2:] == ['You can only boot 12 Vorpa apps.', '>>>']


@pytest.mark.parametrize('ns,typed,line', [
    ({'qalpha': 1, 'qalpine': 2}, 'qal\t', 'qalp'),
    ({'alpha': 1}, 'alp\t', 'alpha'),
    ({'thing': types.SimpleNamespace(value=1, valid=2)}, 'thing.val\t', 'thing.val'),
    ({'thing': types.SimpleNamespace(value=1, valid=2)}, 'thing.valu\t', 'thing.value'),
    ({'thing': types.SimpleNamespace(value=1, _secret=2)}, 'thing._se\t', 'thing._secret'),
    ({}, 'prin\t', 'print'),
    ({}, 'x = len(prin\t', 'x = len(print'),
    ({}, 'zzz\t', 'zzz'),
    ({}, 'nothing.at\t', 'nothing.at'),
    ({}, '\t', '    '),
], ids=['common-prefix', 'single-name', 'attributes-ambiguous', 'attribute', 'private-when-asked',
        'builtin', 'word-inside-line', 'no-match', 'unknown-object', 'indent'])
def test_tab_completion(repl, ns, typed, line):
    repl.ns.update(ns)
    repl.feed(typed)
    assert repl.line == line


def test_tab_lists_candidates_in_columns(repl, grid):
    names = ['qz%02d_%s' % (i, 'x' * (i % 5)) for i in range(12)]
    repl.ns.update(dict.fromkeys(names, 0), _qz_hidden=1)
    repl.feed('qz\t')
    shown = grid.text()
    assert shown[0] == '>>> qz' and shown[-1] == '>>> qz' and repl.line == 'qz'
    rows = [line.split() for line in shown[1:-1]]
    width = max(len(n) for n in names) + 2       # 10 + 2: five columns fit in 60
    assert [len(r) for r in rows] == [4, 4, 4]  # 12 names in 5 columns: 3 rows
    assert [r[0] for r in rows] == names[:3]     # sorted down each column
    assert shown[1].index(rows[0][1]) == width


def test_history_walks_and_restores_the_typed_line(repl):
    repl.feed('1\n2\n2\nabc')
    seen = []
    for kind in (K.KEY_UP, K.KEY_UP, K.KEY_UP, K.KEY_DOWN, K.KEY_DOWN, K.KEY_DOWN):
        repl.key(kind, '')
        seen.append(repl.line)
    assert seen == ['2', '1', '1', '2', 'abc', 'abc']
    assert repl.history == ['1', '2']  # a repeated line is kept once


@pytest.mark.parametrize('keys,line,cursor', [
    ([(K.KEY_LEFT, ''), (K.KEY_BACKSPACE, '')], 'ac', 1),
    ([(K.KEY_HOME, ''), (K.KEY_DELETE, '')], 'bc', 0),
    ([(K.KEY_HOME, ''), (K.KEY_TEXT, 'x'), (K.KEY_END, ''), (K.KEY_TEXT, 'y')], 'xabcy', 5),
    ([(K.KEY_RIGHT, ''), (K.KEY_RIGHT, '')], 'abc', 3),
    ([(K.KEY_HOME, ''), (K.KEY_BACKSPACE, ''), (K.KEY_LEFT, '')], 'abc', 0),
    ([(K.KEY_TEXT, 'd\te')], 'abcd    e', 9),
], ids=['backspace', 'delete', 'home-end', 'right-stops', 'left-stops', 'pasted-tab'])
def test_line_editing(repl, keys, line, cursor):
    repl.feed('abc')
    for k in keys:
        repl.key(*k)
    assert (repl.line, repl.cursor) == (line, cursor)


def test_cursor_is_one_reversed_cell(repl, grid):
    repl.feed('abc')
    repl.key(K.KEY_LEFT, '')
    assert grid.inverse == {(6, 0)}
    assert grid.text() == ['>>> abc']


def test_pasted_line_break_runs_the_line(repl, grid):
    repl.key(K.KEY_TEXT, '6*7\n')
    assert grid.text()[-2:] == ['42', '>>>']


def test_words_act_bare_and_called(repl, grid):
    calls = []
    repl.ns['hello'] = prompt.Word('hello', lambda *a: calls.append(a) or print('hi'))
    repl.feed('hello\nhello(1)\n')
    assert calls == [(), (1,)]
    assert grid.text() == ['>>> hello', 'hi', '>>> hello(1)', 'hi', '>>>']


def test_launch_word_refuses_arguments(repl, grid):
    repl.ns['pixie'] = prompt.LaunchWord('pixie', repl.console.write)
    repl.feed('pixie(3)\n')
    assert 'pixie: takes nothing - just the word' in grid.text()


@pytest.mark.parametrize('word', ['atlas', 'pixie'])
def test_launch_word_of_an_app_not_in_this_build_says_so_in_one_line(repl, grid, word):
    repl.ns[word] = prompt.LaunchWord(word, repl.console.write)
    repl.feed(word + '\n')
    shown = grid.text()
    assert shown[0] == '>>> ' + word and shown[-1] == '>>>'
    assert ''.join(shown[1:-1]) == prompt.NOT_IN_BUILD.strip() % (word, word, word)


@pytest.mark.parametrize('typed,shown', [
    ('x = input("name? ")\nBob\nprint(repr(x))\n', ['name? Bob', "'Bob'"]),
    ('try:\n    input("? ")\nexcept EOFError:\n    print("eof")\n\n\x04', ['?', 'eof']),
    ('import sys\nprint(repr(sys.stdin.readline()))\nline one\n', ["'line one\\n'"]),
], ids=['input-with-its-prompt', 'ctrl-d-is-the-end', 'stdin-readline'])
def test_a_running_line_reads_what_is_typed_next(repl, grid, typed, shown):
    repl.feed(typed)
    for line in shown:
        assert line in grid.text()
    assert grid.text()[-1] == '>>>'


def test_a_read_line_is_edited_and_walks_the_history(repl, grid):
    walked = []
    frames = [[(K.KEY_TEXT, 'ab', False), (K.KEY_BACKSPACE, '', False), (K.KEY_UP, '', False)],
              [(K.KEY_DOWN, '', False), (K.KEY_TEXT, 'c', False), (K.KEY_ENTER, '', False)]]

    def wait_keys():   # a frame of the running system: what was typed meanwhile
        walked.append(repl.line)
        return frames.pop(0)
    repl.wait_keys = wait_keys
    repl.feed('earlier\nx = input()\n')
    repl.feed('x\n')
    assert walked == ['', 'x = input()']   # Up brought back the line typed before
    assert grid.text()[-2:] == ["'ac'", '>>>']


def test_keys_after_a_read_line_are_the_prompts_again(repl, grid):
    repl.feed('x = input()\nfirst\ny = 2\nx, y\n')
    assert grid.text()[-2:] == ["('first', 2)", '>>>']


@pytest.mark.parametrize('out,screen', [
    ('from a timer\n', ['>>> 1', '1', 'from a timer', '>>> half']),
    ('no newline', ['>>> 1', '1', 'no newline', '>>> half']),
    ('two\nlines\n', ['>>> 1', '1', 'two', 'lines', '>>> half']),
], ids=['a-line', 'ended-mid-row', 'several-lines'])
def test_output_at_the_prompt_draws_the_prompt_again_below_it(repl, grid, out, screen):
    repl.feed('1\nhalf')
    repl.console.write(out)   # a timer's or a thread's print, not the typed line's
    repl.restore()
    assert grid.text() == screen
    assert (repl.line, repl.console.row) == ('half', len(screen) - 1)
    repl.restore()            # nothing new was written: nothing moves
    assert grid.text() == screen


def test_output_while_input_waits_draws_its_prompt_again(repl, grid):
    said = []
    keys = iter([[(K.KEY_TEXT, 'ab', False)], [], [(K.KEY_ENTER, '', False)]])

    def wait_keys():
        got = next(keys)
        if not got:
            repl.console.write('from a thread\n')
        return got

    repl.wait_keys = wait_keys
    repl.ns['said'] = said
    repl.feed('said.append(input("? "))\n')
    assert said == ['ab'] and grid.text() == ['>>> said.append(input("? "))', 'from a thread',
                                               '? ab', '>>>']


def test_what_a_line_prints_and_shows_reaches_the_terminal_too(repl, grid, monkeypatch):
    import io

    import console
    terminal = io.StringIO()
    tee = console.Tee(terminal)
    tee.console = repl.console
    monkeypatch.setattr('sys.stdout', tee)
    repl.feed("print('a'); 2\n1/0\n")
    assert terminal.getvalue().startswith('a\n2\nTraceback')
    assert terminal.getvalue().endswith('ZeroDivisionError: division by zero\n')
    assert grid.text()[:3] == [">>> print('a'); 2", 'a', '2']
