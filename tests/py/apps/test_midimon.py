"""The MIDI monitor: a description per kind, the log's columns and colours,
counting while paused, scrolling once full, and "Clear"."""
import sys
import types

import pytest
import surfer
import ui

from gridcells import Grid
from uiharness import fw, step  # noqa: F401 (fixture)


class ColourGrid(Grid):
    def __init__(self, cols, rows):
        super().__init__(cols, rows)
        self.fg = {}

    def set_cell(self, col, row, ch, fg=0xFFFF, bg=0):
        super().set_cell(col, row, ch, fg, bg)
        self.fg[(col, row)] = fg


@pytest.fixture
def mon(fw, monkeypatch):
    subs = []
    polls = []
    fake = types.SimpleNamespace(add=lambda f: subs.append(f) or f,
                                 remove=lambda f: f in subs and subs.remove(f),
                                 poll=lambda: polls.append(1))
    monkeypatch.setitem(sys.modules, 'midi', fake)
    sys.modules.pop('midimon', None)
    ui.start('midimon')
    mod = sys.modules['midimon']
    app = mod.app
    assert subs == [app.take]
    app.log = mod.Log(ColourGrid(64, 4), 64, 4)

    def feed(*msgs):
        for data in msgs:
            for f in list(subs):
                f(types.SimpleNamespace(data=bytes(data)))
    fake.polls = polls
    yield mod, app, feed, subs, fw
    sys.modules.pop('midimon', None)


@pytest.mark.parametrize('data, kind, what', [
    ((0xB0, 1, 64), 'cc', 'ctrl 1 (mod wheel) = 64'),
    ((0xB3, 74, 0), 'cc', 'ctrl 74 (cutoff) = 0'),
    ((0xB0, 123, 0), 'cc', 'ctrl 123 (all notes off) = 0'),
    ((0xB0, 20, 5), 'cc', 'ctrl 20 = 5'),
    ((0x90, 60, 100), 'note on', 'C4 (60) vel 100'),
    ((0x90, 61, 0), 'note on', 'C#4 (61) [vel 0]'),
    ((0x80, 0, 64), 'note off', 'C-1 (0)'),
    ((0xA0, 69, 33), 'poly touch', 'A4 (69) pressure 33'),
    ((0xD0, 90), 'touch', 'pressure 90'),
    ((0xC0, 5), 'program', 'program 5'),
    ((0xE0, 0x00, 0x40), 'bend', '+0'),
    ((0xE0, 0x7F, 0x7F), 'bend', '+8191'),
    ((0xE0, 0x00, 0x00), 'bend', '-8192'),
    ((0xF8,), '0xF0', ''),
    ((0xF0, 0x7E, 0x01, 0xF7), '0xF0', ''),
])
def test_a_description_per_kind(mon, data, kind, what):
    mod = mon[0]
    assert mod.kind_name(data[0] & 0xF0) == kind
    assert mod.describe(bytes(data)) == what


def test_lines_are_cut_to_their_columns_in_the_kind_colour(mon):
    mod, app, feed, _, fw = mon
    feed((0xB1, 7, 100))
    fw.clock.advance(1500)
    feed((0x95, 60, 1), bytes([0xF0] + [0x11] * 40 + [0xF7]))
    lines = app.log.grid.text()
    assert lines[0] == '   0.000  B1 07 64     cc          2    ctrl 7 (volume) = 100'
    assert lines[1].startswith('   1.500  95 3C 01     note on     6    C4 (60) vel 1')
    assert lines[2][10:22] == 'F0 11 11 11 ' and lines[2][23:27] == '0xF0'
    grid = app.log.grid
    assert grid.fg[(40, 0)] == surfer.rgb(*mod.KIND_COLOURS[mod.CC])
    assert grid.fg[(40, 1)] == surfer.rgb(*mod.KIND_COLOURS[mod.NOTE_ON])
    assert grid.fg[(0, 1)] == surfer.rgb(*mod.INK)


def test_paused_still_counts_and_full_log_scrolls(mon):
    mod, app, feed, _, fw = mon
    feed((0xC0, 1))
    assert app.count_text == '1 message'
    app.toggle_pause()
    assert app.pause_text == 'Resume'
    feed((0xC0, 2), (0xC0, 3))
    assert app.count_text == '3 messages' and len(app.log.grid.text()) == 1
    app.toggle_pause()
    assert app.pause_text == 'Pause'
    feed(*[(0xC0, n) for n in range(10, 15)])
    grid = app.log.grid
    assert grid.scrolled == 2
    assert [line[40:] for line in grid.text()] == ['program %d' % n for n in range(11, 15)]
    app.clear()
    assert app.count_text == '0 messages' and grid.text() == [] and app.log.row == 0
    feed((0xC0, 99))
    assert grid.text()[0][40:] == 'program 99'


def test_it_polls_the_input_itself_and_quitting_unsubscribes(mon):
    mod, app, feed, subs, fw = mon
    step(fw, 16, 3)
    assert len(sys.modules['midi'].polls) == 3
    app.ui.quit()
    assert subs == []
