"""clock: the host keeps time and zone on this build; offsets and their texts."""
import time

import pytest

import clock
import prefs


@pytest.mark.parametrize('minutes,text', [
    (0, 'UTC+00:00'), (60, 'UTC+01:00'), (-90, 'UTC-01:30'), (345, 'UTC+05:45'),
    (840, 'UTC+14:00'), (-720, 'UTC-12:00'), (-5, 'UTC-00:05'),
], ids=['zero', 'hour', 'minus-half', 'quarter', 'max', 'min', 'minus-minutes'])
def test_offset_text(minutes, text):
    assert clock.offset_text(minutes) == text


@pytest.mark.parametrize('given,stored', [(1000, 840), (-1000, -720), (120, 120), (59.9, 59)],
                         ids=['above', 'below', 'inside', 'float'])
def test_set_offset_clamps_and_stores(monkeypatch, given, stored):
    monkeypatch.setattr(prefs, '_values', dict(prefs.DEFAULTS))
    assert clock.set_offset(given) == stored
    assert prefs.get('tz_offset') == stored


def test_host_keeps_the_zone(monkeypatch):
    monkeypatch.setattr(prefs, '_values', dict(prefs.DEFAULTS, tz_offset=300))
    assert clock.host_zone() and clock.synced() and clock.error() is None
    assert clock.offset() == 0 and clock.offset_text() == 'UTC+00:00'
    before = tuple(time.localtime())[:6]
    now = tuple(clock.local())[:6]
    assert before <= now <= tuple(time.localtime())[:6]


def test_sync_answers_at_once(capsys):
    seen = []
    clock.sync(seen.append)
    clock.sync(lambda ok: 1 / 0)
    clock.sync()
    clock.poll()
    assert seen == [True]
    assert capsys.readouterr().out == "clock: callback failed (ZeroDivisionError('division by zero'))\n"
