"""The engine's parser as the message builder's peer: what `uvo.message`
writes, parsed by the engine and written back by its serializer, keeps every
field (uvo_probe wire)."""
import os
import random
import re
import subprocess
import sys

import pytest

import uvo

PROBE = os.path.join(os.path.dirname(sys.executable), 'tools', 'uvo_probe')

# keyword -> a random value for it
FIELDS = {
    'osc': lambda r: r.randrange(0, 1000),
    'wave': lambda r: r.choice([0, 1, 2, 3, 4, 5, 7, 8, 20]),
    'note': lambda r: r.uniform(0, 127),
    'vel': lambda r: r.choice([0, 1, r.uniform(0, 2), 5e-05]),
    'amp': lambda r: [r.uniform(0, 2), None, r.uniform(0, 1)],
    'freq': lambda r: {'const': r.uniform(20, 20000), 'note': 1},
    'duty': lambda r: r.uniform(0.01, 0.99),
    'feedback': lambda r: r.uniform(0, 1),
    'pan': lambda r: r.uniform(0, 1),
    'volume': lambda r: r.uniform(0, 10),
    'filter_freq': lambda r: [r.uniform(50, 8000), r.uniform(0, 1)],
    'resonance': lambda r: r.uniform(0.5, 16),
    'filter_type': lambda r: r.randrange(0, 7),
    'eg0_type': lambda r: r.randrange(0, 4),
    'chained_osc': lambda r: r.randrange(0, 500),
    'ratio': lambda r: r.uniform(0.1, 8),
    'portamento': lambda r: r.randrange(0, 500),
    'bus': lambda r: r.randrange(0, 16),
}

TOKEN = re.compile(r'(i[A-Za-z]|[A-Za-z])([^A-Za-z]*)')


def fields(text):
    """{letters: [numbers or None]} of one serialized message."""
    out = {}
    for letters, value in TOKEN.findall(text.rstrip('Z')):
        out[letters] = [float(v) if v else None for v in value.split(',')]
    return out


def expected(kw):
    """{letters: [numbers or None]} straight from the keyword values."""
    out = {}
    for k, v in kw.items():
        if isinstance(v, dict):
            coefs = [None] * 10
            for name, x in v.items():
                coefs[uvo._COEF_NAMES.index(name)] = x
            v = coefs
        out[uvo._KW_MAP[k][0]] = [None if x is None else float(x)
                                  for x in (v if isinstance(v, list) else [v])]
    return out


def close(ours, theirs):
    if len(theirs) < len(ours):
        theirs = theirs + [None] * (len(ours) - len(theirs))
    for a, b in zip(ours, theirs):
        if a is None:
            continue
        if b is None or abs(a - b) > 1e-3 * max(1.0, abs(a)):
            return False
    return True


@pytest.mark.parametrize('seed', range(6))
def test_serializer_gives_back_every_field(seed):
    r = random.Random(seed)
    texts, wants = [], []
    for _ in range(40):
        keys = r.sample(sorted(FIELDS), r.randrange(1, 7))
        kw = {k: FIELDS[k](r) for k in keys}
        texts.append(uvo.message(**kw))
        wants.append(expected(kw))
    out = subprocess.run([PROBE, 'wire', ''.join(texts)], capture_output=True, text=True,
                         check=True, timeout=30).stdout.splitlines()
    assert len(out) == len(texts)
    for ours, want, theirs in zip(texts, wants, out):
        got = fields(theirs)
        for letters, values in want.items():
            assert letters in got and close(values, got[letters]), (ours, theirs, letters)
