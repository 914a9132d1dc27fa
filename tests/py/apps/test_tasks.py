"""The task manager."""
import sys

import pytest

import surfer
import tasks
import ui
from uiharness import fw, step  # noqa: F401  (fw is a fixture)


def start():
    ui.start('tasks')
    return sys.modules['tasks']


def grid_text(grid):
    return sys.modules['tasks'].app.text(grid)


def test_shares():
    prev = {'a': 1000, 'b': 5000}
    recs = [('a', 0, 5, 51000, 0), ('b', 1, 5, 4000, 1), ('new', -1, 3, 90000, 2)]
    got = {r[0]: s for s, r in tasks.shares(prev, recs, 100000)}
    assert got == {'a': 50.0, 'b': 0.0, 'new': 0.0}   # never negative; unseen is 0
    assert [r[0] for s, r in tasks.shares(prev, recs, 100000)][0] == 'a'
    assert all(s == 0 for s, r in tasks.shares(prev, recs, 0))   # no time passed


def test_desktop_lines_and_one_core(fw, monkeypatch):
    mod = start()
    monkeypatch.setattr(surfer, 'cpu', lambda: (37.0,))
    step(fw, 500)
    app = mod.app
    text = grid_text(app.tasks_grid)
    assert text[0].startswith('core 0  37%')
    assert text[2].strip() == 'FreeRTOS tasks are a device thing;'
    assert text[3].strip() == "here the graph is this process's CPU"
    apps = grid_text(app.apps_grid)
    assert apps[1].startswith('  repl') and apps[2].startswith('* tasks')
    assert apps[3].strip() == '2 running, ceiling %d' % ui.MAX_APPS
    assert app.legend_n == 0


def test_task_rows_and_legend(fw, monkeypatch):
    mod = start()
    counters = {'IDLE0': 0, 'audio': 0}
    monkeypatch.setattr(mod, 'task_list', lambda: [
        (n, 0 if n == 'audio' else -1, 5, us, 0) for n, us in counters.items()])
    step(fw, 500)          # both new: 0 %
    text = grid_text(mod.app.tasks_grid)
    assert text[2].split() == ['IDLE0', '-', '5', 'run', '0.0']
    counters['audio'] = 10 ** 9          # far more than a core: still shown, as measured
    counters['late'] = 5
    step(fw, 500)
    text = grid_text(mod.app.tasks_grid)
    assert text[2].split()[0] == 'audio' and float(text[2].split()[-1]) > 0
    assert any(line.split()[:1] == ['late'] and line.split()[-1] == '0.0' for line in text)
    assert mod.app.legend_n == 2     # the idle task is left out


def test_more_apps_than_rows(fw, monkeypatch):
    monkeypatch.setattr(ui, 'MAX_APPS', 40)
    mod = start()
    app = mod.app
    for i in range(app.rows + 2):
        ui.UIScreen('a%d' % i)
    app.draw_apps()
    text = grid_text(app.apps_grid)
    assert len(text) == app.rows and not any('running, ceiling' in t for t in text)
    assert text[-1].startswith('  a%d' % (app.rows - 4))


def test_a_graph_column_per_sample(fw, monkeypatch):
    mod = start()
    app = mod.app
    monkeypatch.setattr(surfer, 'cpu', lambda: (100.0,))
    px = lambda x, y: bytes(memoryview(app.graph).cast('B')[(y * app.graph.stride + 2 * x):][:2])
    top = app.height(100)
    blank = px(1, top)
    for n in range(1, 4):
        step(fw, 500)
        assert app.cursor == 4 * n % app.gw
        assert px(4 * (n - 1) + 1, top) != blank            # the newest column holds the line
    assert px(4 * 3 + 1, top) == blank
    assert app.height(0) == app.gh - 1 and app.height(150) == 1
