"""MicroPython helpers that the system's Python code calls, on CPython.

Importing this module (the host does it at start-up) also adds the MicroPython
functions of `time` (ticks_ms, ticks_us, ticks_cpu, ticks_diff, ticks_add,
sleep_ms, sleep_us) and `gc` (mem_free, mem_alloc) to those modules.
"""
import gc as _gc
import os as _os
import time as _time

import _vorpa

# Tick counters wrap like the device's: 30-bit values, ticks_diff handles the wrap.
TICKS_PERIOD = 1 << 30
_TICKS_MAX = TICKS_PERIOD - 1
_TICKS_HALF = TICKS_PERIOD // 2


def const(value):
    return value


def native(f):
    return f


viper = native


def opt_level(level=None):
    return 0 if level is None else None


def alloc_emergency_exception_buf(size):
    pass


def heap_lock():
    return 0


def heap_unlock():
    return 0


def schedule(func, arg):
    func(arg)


def _rss_bytes():
    try:
        with open('/proc/self/statm') as f:
            return int(f.read().split()[1]) * _os.sysconf('SC_PAGE_SIZE')
    except (OSError, ValueError, IndexError):
        return 0


def mem_alloc():
    return _rss_bytes()


def mem_free():
    return max(0, _vorpa.heap_size() - _rss_bytes())


def mem_info(verbose=False):
    print('heap: total %d, used %d, free %d' % (_vorpa.heap_size(), mem_alloc(), mem_free()))


def ticks_ms():
    return _time.monotonic_ns() // 1000000 & _TICKS_MAX


def ticks_us():
    return _time.monotonic_ns() // 1000 & _TICKS_MAX


def ticks_cpu():
    return _time.perf_counter_ns() & _TICKS_MAX


def ticks_add(ticks, delta):
    return (ticks + delta) & _TICKS_MAX


def ticks_diff(end, start):
    return ((end - start + _TICKS_HALF) & _TICKS_MAX) - _TICKS_HALF


def sleep_ms(ms):
    if ms > 0:
        _time.sleep(ms / 1000)


def sleep_us(us):
    if us > 0:
        _time.sleep(us / 1000000)


for _name in ('ticks_ms', 'ticks_us', 'ticks_cpu', 'ticks_add', 'ticks_diff', 'sleep_ms', 'sleep_us'):
    if not hasattr(_time, _name):
        setattr(_time, _name, globals()[_name])
if not hasattr(_gc, 'mem_free'):
    _gc.mem_free = mem_free
    _gc.mem_alloc = mem_alloc
del _name
