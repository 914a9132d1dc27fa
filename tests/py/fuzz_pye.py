"""Fuzzing the text editor for FUZZ_SECONDS (default 20): random key-map
input, text, mouse reports and prompt answers on a small buffer. No exception
may leave the editor, the content stays a non-empty list of texts, the cursor
stays in the text, and undoing to the bottom gives back the loaded lines.
Rounds run from fixed seeds, so a failure repeats.

    build/vorpa tests/py/fuzz_pye.py        (run by make test-fuzz)
"""
import os
import sys
import tempfile
import time

from hypothesis import HealthCheck, given, seed, settings
from hypothesis import strategies as st

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pyefake import Session  # noqa: E402
import vorpa_pye as pye  # noqa: E402

# keys that leave the buffer (quit, switch, open, save) are left to the tests
LEAVING = {pye.KEY_QUIT, pye.KEY_NEXT, pye.KEY_PREV, pye.KEY_GET, pye.KEY_WRITE,
           pye.KEY_WRITE_AS, pye.KEY_READ}
SEQS = sorted(k for k, v in pye.KEYMAP.items() if v not in LEAVING and v != pye.KEY_MOUSE)

MOUSE = st.builds(lambda b, x, y: '\x1b[M' + chr(b) + chr(33 + x) + chr(33 + y),
                  st.sampled_from([32, 33, 34, 35, 96, 97]), st.integers(0, 30), st.integers(0, 12))
ANSWER = st.text(alphabet=st.sampled_from(list('aynqf^$.*(\\[1 x,')), max_size=6).map(
    lambda s: s + '\r')
KEY = st.one_of(
    st.sampled_from(SEQS),
    st.text(alphabet=st.sampled_from(list('ab (){}:#\t') + ['\u00e9', '\U0001F40D', '\u6f22',
                                                             '\u0301', '\u200d']),
            min_size=1, max_size=4),
    MOUSE,
    ANSWER,
    st.builds(lambda a: '\x1b' + a, st.sampled_from(list('[Oz1') + ['[1;', '[9'])),
)
BUFFERS = st.lists(st.text(alphabet=st.sampled_from(list('ab  (){}#:\t')
                                                    + ['\u00e9', '\U0001F3B5']),
                           max_size=12), min_size=1, max_size=8)


def run(lines, keys, size):
    pye.Editor.yank_buffer = []
    pye.Editor.place_list = []
    s = Session([list(lines)], rows=size[0], cols=size[1], undo=10000)
    ed = s.ed
    loaded = list(ed.content)
    for k in keys:
        s.keys(k)
        assert not s.done
        assert 'Error' not in ed.message and 'Exception' not in ed.message, (ed.message, keys)
        c = ed.content
        assert isinstance(c, pye.Lines) and c and all(isinstance(x, str) for x in c)
        assert ed.total_lines == len(c)
        assert 0 <= ed.cur_line < len(c)
        assert 0 <= ed.vcol <= len(c[ed.cur_line])
        if not ed.prompting:   # the cursor is drawn in the view, wide characters or not
            assert 0 <= ed.cells_to(ed.cur_line, ed.vcol) - ed.margin < pye.Editor.width, keys
    s.keys('q\x03' * 3)     # ends a sequence, answers a question, leaves a prompt
    assert not s.done and not ed.prompting
    while ed.undo:
        ed.undo_redo(ed.undo, ed.redo)
    assert ed.content == loaded, keys
    assert ed.changed == ''


@settings(max_examples=100, deadline=None, database=None, suppress_health_check=list(HealthCheck))
@given(BUFFERS, st.lists(KEY, min_size=1, max_size=40), st.sampled_from([(24, 80), (6, 30), (3, 8)]))
def check(lines, keys, size):
    run(lines, keys, size)


def main():
    seconds = float(os.environ.get('FUZZ_SECONDS', '20'))
    os.chdir(tempfile.mkdtemp())
    end = time.monotonic() + seconds
    rounds = 0
    while time.monotonic() < end:
        seed(rounds)(check)()
        rounds += 1
    print('fuzz_pye: %d rounds of 100 key runs, no faults' % rounds)


if __name__ == '__main__':
    sys.exit(main())
