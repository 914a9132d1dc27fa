"""The editor's line store against a plain list: every operation the editor uses, from gaps
at the start, middle and end, errors included, and long random runs of edits."""
import random

import pytest

from pye_lines import Lines

LINES = ['l%d' % i for i in range(10)]


def gap_at(g):
    """A store of LINES whose gap was left before line g by an edit there."""
    c = Lines(LINES)
    c[g:g] = []
    return c


OPS = {
    'read': lambda c: c[3],
    'read last': lambda c: c[-1],
    'read first from the end': lambda c: c[-10],
    'read past the end': lambda c: c[10],
    'read before the start': lambda c: c[-11],
    'slice': lambda c: c[2:7],
    'slice empty': lambda c: c[7:2],
    'slice from the end': lambda c: c[-3:],
    'slice all': lambda c: c[:],
    'slice stepped': lambda c: c[::3],
    'slice reversed': lambda c: c[8:1:-2],
    'write': lambda c: c.__setitem__(4, 'w'),
    'write last': lambda c: c.__setitem__(-1, 'w'),
    'write past the end': lambda c: c.__setitem__(10, 'w'),
    'replace one by two (Enter)': lambda c: c.__setitem__(slice(5, 6), ['a', 'b']),
    'replace two by one (join)': lambda c: c.__setitem__(slice(4, 6), ['ab']),
    'insert by slice': lambda c: c.__setitem__(slice(0, 0), ['n', 'm']),
    'insert at a reversed slice': lambda c: c.__setitem__(slice(6, 2), ['n']),
    'replace from an iterator': lambda c: c.__setitem__(slice(1, 3), iter('xyz')),
    'replace stepped': lambda c: c.__setitem__(slice(0, 10, 5), ['p', 'q']),
    'replace all': lambda c: c.__setitem__(slice(None), ['only']),
    'del': lambda c: c.__delitem__(2),
    'del last': lambda c: c.__delitem__(-1),
    'del past the end': lambda c: c.__delitem__(10),
    'del slice': lambda c: c.__delitem__(slice(3, 8)),
    'del stepped': lambda c: c.__delitem__(slice(None, None, 2)),
    'insert': lambda c: c.insert(3, 'i'),
    'insert from the end': lambda c: c.insert(-2, 'i'),
    'insert far before': lambda c: c.insert(-99, 'i'),
    'insert far after': lambda c: c.insert(99, 'i'),
    'append': lambda c: c.append('z'),
    'extend': lambda c: c.extend(iter(['y', 'z'])),
    'pop': lambda c: c.pop(),
    'pop first': lambda c: c.pop(0),
    'pop past the end': lambda c: c.pop(10),
    'len': len,
    'iterate': list,
    'iterate backwards': lambda c: list(reversed(c)),
    'join': '\n'.join,
    'contains': lambda c: 'l9' in c,
    'equal': lambda c: c == LINES,
    'not equal to a tuple': lambda c: c == tuple(LINES),
}


def outcome(op, c):
    try:
        return op(c), list(c)
    except Exception as e:
        return type(e), list(c)


@pytest.mark.parametrize('gap', [0, 4, 10])
@pytest.mark.parametrize('name', sorted(OPS))
def test_each_operation_does_what_a_list_does(name, gap):
    got = outcome(OPS[name], gap_at(gap))
    assert got == outcome(OPS[name], list(LINES))


def test_an_empty_store_reads_and_pops_as_an_empty_list():
    c = Lines()
    assert (len(c), list(c), c[:], not c) == (0, [], [], True)
    with pytest.raises(IndexError):
        c.pop()
    c.append('a')
    assert c == ['a'] and c[-1] == 'a'


def random_edit(rng, c):
    n = len(c)
    i = rng.randrange(n + 1)
    j = min(n, i + rng.randrange(4))
    kind = rng.randrange(6)
    if kind == 0:
        c[i:j] = ['r%d' % rng.randrange(99) for _ in range(rng.randrange(4))]
    elif kind == 1 and n:
        c[i % n] = 's'
    elif kind == 2:
        c.insert(i, 'i')
    elif kind == 3:
        del c[i:j]
    elif kind == 4 and n:
        return c.pop(i % n)
    else:
        return c[i:j]
    return None


@pytest.mark.parametrize('seed', range(6))
def test_long_runs_of_edits_anywhere_match_a_list(seed):
    store, model = Lines(LINES), list(LINES)
    for step in range(3000):
        a = random_edit(random.Random(seed * 10000 + step), store)
        b = random_edit(random.Random(seed * 10000 + step), model)
        assert a == b
        assert len(store) == len(model)
        if step % 100 == 0:
            assert list(store) == model and store[:] == model
    assert list(store) == model
