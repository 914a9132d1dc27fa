"""task: timers on their grid and generator tasks, against a clock the test moves."""
import pytest

import task


class Clock:
    def __init__(self):
        self.ms = 1000

    def __call__(self):
        return self.ms


@pytest.fixture
def clock(monkeypatch):
    c = Clock()
    monkeypatch.setattr(task, '_now', c)
    task.reset()
    yield c
    task.reset()


def test_every_stays_on_its_grid_after_a_late_frame(clock):
    calls = []
    t = task.every(100, lambda: calls.append(clock.ms))
    clock.ms += 350  # a frame 250 ms late
    task.poll()
    assert calls == [1350]
    assert t[0] == 1200  # next due time: previous due + period, not now + period
    clock.ms += 10
    task.poll()
    assert calls == [1350, 1360]
    assert t[0] == 1300


@pytest.mark.parametrize('make,at,want', [
    (lambda f: task.after(50, f, 'a'), [49, 50, 200], [50]),
    (lambda f: task.soon(f, 'a'), [0, 1], [0]),
    (lambda f: task.every(30, f, 'a'), [29, 30, 60, 61], [30, 60]),
], ids=['after', 'soon', 'every'])
def test_timers_fire_when_due(clock, make, at, want):
    fired = []
    make(lambda arg: fired.append(clock.ms - 1000))
    for ms in at:
        clock.ms = 1000 + ms
        task.poll()
    assert fired == want


def test_one_shot_leaves_after_its_call(clock):
    task.after(10, lambda: None)
    assert task.pending() == (1, 0)
    clock.ms += 10
    task.poll()
    assert task.pending() == (0, 0)


@pytest.mark.parametrize('fn,printed', [
    (lambda n: n.append(1) or False, ''),
    (lambda n: 1 / 0, 'task: timer raised ZeroDivisionError('),
], ids=['returns-false', 'raises'])
def test_periodic_timer_stops(clock, capsys, fn, printed):
    n = []
    task.every(10, fn, n)
    for _ in range(3):
        clock.ms += 10
        task.poll()
    assert task.pending() == (0, 0)
    out = capsys.readouterr().out
    assert out.startswith(printed)
    if printed:
        assert 'Traceback' in out
        assert len([line for line in out.splitlines() if line.startswith('task:')]) == 1


def test_cancel_timers_and_tasks(clock):
    fired = []
    t = task.every(10, fired.append, 1)
    def gen():
        while True:
            fired.append(2)
            yield
    k = task.run(gen())
    task.cancel(t)
    task.cancel(k)
    task.cancel(None)
    clock.ms += 10
    task.poll()
    assert fired == []
    assert task.pending() == (0, 0)


def test_task_waits_then_receives_none(clock):
    got = []
    def gen():
        got.append((yield task.wait(500)))
        got.append(clock.ms)
    task.run(gen())
    task.poll()  # starts, yields the wait
    clock.ms += 499
    task.poll()
    assert got == []
    clock.ms += 1
    task.poll()
    assert got == [None, 1500]


def test_task_receives_the_value_of_what_it_waited_on(clock):
    class Box:
        ready = False
        def done(self):
            return self.ready
        def value(self):
            return 'the value'
    box, got = Box(), []
    def gen():
        got.append((yield box))
        return 42
    k = task.run(gen())
    task.poll()
    task.poll()
    assert got == []
    box.ready = True
    results = []
    k.then(results.append)
    task.poll()
    assert got == ['the value'] and results == [42]
    assert (k.finished, k.result, k.done(), k.value()) == (True, 42, True, 42)
    k.then(results.append)  # already finished: at once
    assert results == [42, 42]


def test_plain_yield_pauses_one_frame(clock):
    steps = []
    def gen():
        for i in range(3):
            steps.append(i)
            yield i
    task.run(gen())
    for n in range(1, 4):
        task.poll()
        assert len(steps) == n


@pytest.mark.parametrize('body,printed', [
    ('raise ValueError("boom")', 'task: died with ValueError('),
    ('yield Broken()', 'task: done() raised KeyError('),
], ids=['generator-raises', 'done-raises'])
def test_failing_task_is_reported_and_dropped(clock, capsys, body, printed):
    class Broken:
        def done(self):
            raise KeyError('x')
    ns = {'Broken': Broken, 'task': task}
    exec('def gen():\n    yield\n    %s\n' % body, ns)
    k = task.run(ns['gen']())
    called = []
    k.then(called.append)
    for _ in range(3):
        task.poll()
    assert task.pending() == (0, 0)
    assert k.finished and k.error is not None and called == [None]
    assert capsys.readouterr().out.startswith(printed)


def test_raising_then_callback_is_reported(clock, capsys):
    def gen():
        return 1
        yield
    k = task.run(gen())
    seen = []
    k.then(lambda r: 1 / 0).then(seen.append)
    task.poll()
    assert seen == [1]
    assert capsys.readouterr().out == 'task: then() raised ZeroDivisionError(%r)\n' % 'division by zero'


def test_poll_is_not_reentered(clock):
    depth = []
    def nested():
        depth.append(1)
        task.poll()  # from inside a timer: does nothing
    task.every(10, nested)
    clock.ms += 10
    task.poll()
    assert depth == [1]


def test_timer_made_in_a_callback_waits_for_the_next_poll(clock):
    fired = []
    task.soon(lambda: task.soon(fired.append, 'inner'))
    task.poll()
    assert fired == []
    task.poll()
    assert fired == ['inner']
