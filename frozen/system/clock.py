"""Wall clock and time zone.

On this build the host keeps the time and the zone, so `local()` is the
host's local time, the offset is 0 and the clock counts as synced. The
`tz_offset` setting (minutes east of UTC) applies only where the host keeps
no zone.
"""
import time

import prefs

MIN_OFFSET = -720
MAX_OFFSET = 840


def host_zone():
    return True


def offset():
    """Minutes east of UTC that `local()` adds (0 with a host zone)."""
    if host_zone():
        return 0
    return int(prefs.get('tz_offset', 0) or 0)


def set_offset(minutes):
    """Stores the offset, clamped to -720..840 minutes, and returns it."""
    m = max(MIN_OFFSET, min(MAX_OFFSET, int(minutes)))
    prefs.set('tz_offset', m)
    return m


def offset_text(minutes=None):
    m = offset() if minutes is None else int(minutes)
    sign = '-' if m < 0 else '+'
    m = abs(m)
    return 'UTC%s%02d:%02d' % (sign, m // 60, m % 60)


def local():
    """The local time as a time tuple."""
    if host_zone():
        return time.localtime()
    return time.gmtime(time.time() + offset() * 60)


def synced():
    return True


def error():
    return None


def sync(done=None):
    """Sets the clock from the network where the host does not; here done(True) at once."""
    if done is not None:
        try:
            done(True)
        except Exception as e:
            print('clock: callback failed (%r)' % (e,))


def poll():
    """Once a frame: nothing to do while the host keeps the time."""
