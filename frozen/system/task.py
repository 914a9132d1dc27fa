"""Cooperative timers and generator tasks, run once a frame by `poll()`.

Timers are lists [due, fn, args, period, cancelled] kept in the order they
were made; due times are millisecond ticks. A periodic timer's next due time
is its previous one plus the period, so it stays on its grid however late a
frame comes. A task is a generator: it yields an object with `done()` to wait
for it (its `value()`, when it has one, is sent back in), or anything else to
pause for one frame. Nothing raises out of `poll()`: a failing timer, task or
callback is printed and dropped.
"""
import sys
import time


_timers = []
_tasks = []
_polling = False


def _report(text, e):
    print(text % (e,))
    try:
        from traceback import print_exception   # at the first report: it costs the start-up
    except ImportError:  # pragma: no cover - MicroPython
        sys.print_exception(e)
    else:
        print_exception(type(e), e, e.__traceback__, file=sys.stdout)


def _now():
    return time.ticks_ms()


def after(ms, fn, *args):
    """Calls fn(*args) once, ms milliseconds from now; returns the timer."""
    t = [time.ticks_add(_now(), int(ms)), fn, args, 0, False]
    _timers.append(t)
    return t


def soon(fn, *args):
    return after(0, fn, *args)


def every(ms, fn, *args):
    """Calls fn(*args) every ms milliseconds until it returns False or raises."""
    ms = int(ms)
    t = [time.ticks_add(_now(), ms), fn, args, ms, False]
    _timers.append(t)
    return t


def cancel(handle):
    """Stops a timer or a Task; None is ignored."""
    if handle is not None:
        handle[-1] = True


class _Wait:
    def __init__(self, ms):
        self._due = time.ticks_add(_now(), int(ms))

    def done(self):
        return time.ticks_diff(_now(), self._due) >= 0

    def value(self):
        return None


def wait(ms):
    """Something for a task to yield: done once ms milliseconds have passed."""
    return _Wait(ms)


class Task:
    def __init__(self, gen):
        self.gen = gen
        self.waiting = None
        self.result = None
        self.error = None
        self.finished = False
        self.cancelled = False
        self._then = []

    # index -1 is the cancelled flag, so `task.cancel` treats timers and tasks alike
    def __getitem__(self, i):
        if i != -1:
            raise IndexError(i)
        return self.cancelled

    def __setitem__(self, i, v):
        if i != -1:
            raise IndexError(i)
        self.cancelled = bool(v)

    def then(self, fn):
        if self.finished:
            _call_then(fn, self.result)
        else:
            self._then.append(fn)
        return self

    def cancel(self):
        self.cancelled = True

    def done(self):
        return self.finished

    def value(self):
        return self.result

    def __repr__(self):
        state = 'cancelled' if self.cancelled else 'finished' if self.finished else 'running'
        return '<task %s>' % state

    def _finish(self, result=None, error=None):
        self.finished = True
        self.result = result
        self.error = error
        self.waiting = None
        callbacks, self._then = self._then, []
        for fn in callbacks:
            _call_then(fn, result)

    # One step; returns False when the task is over.
    def _step(self):
        w = self.waiting
        if w is not None:
            try:
                if not w.done():
                    return True
            except Exception as e:
                print('task: done() raised %r' % (e,))
                self._finish(error=e)
                return False
        send = None
        if w is not None and hasattr(w, 'value'):
            send = w.value()
        self.waiting = None
        try:
            got = self.gen.send(send)
        except StopIteration as e:
            self._finish(result=e.value)
            return False
        except Exception as e:
            _report('task: died with %r', e)
            self._finish(error=e)
            return False
        if hasattr(got, 'done'):
            self.waiting = got
        return True


def _call_then(fn, result):
    try:
        fn(result)
    except Exception as e:
        print('task: then() raised %r' % (e,))


def run(gen):
    """Runs a generator as a task, one step per poll; returns the Task."""
    t = Task(gen)
    _tasks.append(t)
    return t


def _drop(t):
    # by identity: two timers with the same fields compare equal as lists
    for i, x in enumerate(_timers):
        if x is t:
            del _timers[i]
            return


def _run_timer(t, now):
    due, fn, args, period, cancelled = t
    if cancelled:
        _drop(t)
        return
    if time.ticks_diff(now, due) < 0:
        return
    if period:
        t[0] = time.ticks_add(due, period)
    try:
        keep = fn(*args)
    except Exception as e:
        _report('task: timer raised %r', e)
        keep = False
    if not period or keep is False:
        _drop(t)


def poll():
    """Runs due timers, then one step of every task."""
    global _polling
    if _polling:
        return
    _polling = True
    try:
        now = _now()
        for t in list(_timers):
            _run_timer(t, now)
        for t in list(_tasks):
            if t.cancelled or not t._step():
                _tasks.remove(t)
    finally:
        _polling = False


def pending():
    """(timer count, task count)."""
    return len(_timers), len(_tasks)


def reset():
    """Drops every timer and task."""
    del _timers[:]
    del _tasks[:]
