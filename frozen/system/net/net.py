"""HTTP and HTTPS requests that never block a frame, finished by callbacks.

A `Request` starts at once on a worker thread of `c_winhttp` and joins the
live list; `poll()`, called once a frame, advances every live request and
drops the finished ones. A finished request has `status`, `headers` (lower-case
names), `data` and `error`; its then-callbacks, the `done` argument first, are
called with the request. Failures never raise: they set `error`.
"""
import json
import sys
import time

import c_winhttp
import fs

try:
    from traceback import print_exception as _print_exception
except ImportError:  # pragma: no cover - MicroPython
    _print_exception = None

TIMEOUT_MS = 15000

_live = []


def _report(text, e):
    print(text % (e,))
    if _print_exception:
        _print_exception(type(e), e, e.__traceback__, file=sys.stdout)


class Request:
    def __init__(self, method, url, headers=None, body=None, done=None, timeout_ms=None, into=None):
        self.method = method
        self.url = url
        self.status = None
        self.headers = {}
        self.data = None
        self.error = None
        self.finished = False
        self.into = into
        self._then = [done] if done is not None else []
        self.req_headers = headers or {}
        self.body = body.encode('utf-8') if isinstance(body, str) else body
        self.timeout_ms = TIMEOUT_MS if timeout_ms is None else timeout_ms
        self.deadline = time.ticks_add(time.ticks_ms(), self.timeout_ms)
        self.received = 0
        self.total = None
        self._id = None
        self._partial = None  # the file being written for `into`
        _live.append(self)
        try:
            lines = ''.join('%s: %s\r\n' % (_header_text(k), _header_text(v))
                            for k, v in self.req_headers.items())
            # With `into` the body streams into a temporary file next to it.
            if into is not None:
                self._partial = fs.writing(into)
                self._partial.open().close()   # the worker fills it by name
            self._id = c_winhttp.start(method, url, lines, self.body, self.timeout_ms,
                                       None if into is None else self._partial.tmp)
        except OSError as e:
            if e.filename is not None:
                self._fail('could not write %s: %s' % (into, e))
            else:
                self._fail('could not start the request: %r' % (e,))
        except Exception as e:
            self._fail('could not start the request: %r' % (e,))

    # -- what callers use

    def done(self):
        return self.finished

    def value(self):
        return self

    def then(self, fn):
        if self.finished:
            _call(fn, self)
        else:
            self._then.append(fn)
        return self

    @property
    def text(self):
        try:
            return (self.data or b'').decode('utf-8')
        except UnicodeError:
            return ''

    def json(self):
        return json.loads(self.text)

    @property
    def ok(self):
        return self.error is None and self.status is not None and 200 <= self.status < 300

    def progress(self):
        """(bytes received, total from Content-Length or None)."""
        return self.received, self.total

    def cancel(self):
        if self.finished:
            return
        if self._id is not None:
            c_winhttp.cancel(self._id)
            self._id = None
        self._fail('cancelled')

    def __repr__(self):
        state = self.error or self.status or ('finished' if self.finished else 'running')
        return '<net %s %s %s>' % (self.method, self.url, state)

    # -- the transport

    def _advance(self):
        got, total = c_winhttp.progress(self._id)
        if got != self.received:
            self.deadline = time.ticks_add(time.ticks_ms(), self.timeout_ms)
        self.received, self.total = got, (None if total < 0 else total)
        r = c_winhttp.poll(self._id)
        if r is None:
            # The worker times out each stage itself and names it; the
            # deadline ends a request whose worker has not, a time-out later.
            if self.timeout_ms > 0 and time.ticks_diff(
                    time.ticks_ms(), time.ticks_add(self.deadline, self.timeout_ms)) >= 0:
                self._fail('timed out (%d bytes in)' % self.received)
            return
        self._id = None
        status, ctype, length, body, error = r
        if error:
            return self._fail(error)
        self.status = status
        self.headers['content-type'] = ctype
        if length >= 0:
            self.headers['content-length'] = str(length)
        if self.into is None:
            self.data = body
        elif self.ok:
            self._keep_into()
        self._finish()

    def _keep_into(self):
        # The body came in under a temporary name: a failed or refused
        # download never replaces or removes a file that was there before.
        try:
            self._partial.commit()
            self._partial = None
        except OSError as e:
            self._fail('could not write %s: %s' % (self.into, e))

    def _close(self):
        if self._id is not None:
            c_winhttp.cancel(self._id)
            self._id = None

    def _finish(self):
        if self.finished:
            return
        self.finished = True
        self._close()
        if self._partial:
            self._partial.abandon()
            self._partial = None
        callbacks, self._then = self._then, []
        for fn in callbacks:
            _call(fn, self)

    def _fail(self, text):
        if self.finished:
            return
        self.error = text
        self._finish()


def _header_text(x):
    # One header line each: a CR, LF or NUL would let a value add lines.
    x = str(x)
    if '\r' in x or '\n' in x or '\0' in x:
        raise ValueError('header name or value holds a CR, LF or NUL: %r' % (x,))
    return x


def _call(fn, req):
    try:
        fn(req)
    except Exception as e:
        _report('net: callback raised %r', e)


def get(url, headers=None, done=None, timeout_ms=None, into=None):
    return Request('GET', url, headers, None, done, timeout_ms, into)


def post(url, body=None, headers=None, done=None, timeout_ms=None):
    return Request('POST', url, headers, body, done, timeout_ms)


def poll():
    """Advances every live request; finished ones leave the list."""
    for r in list(_live):
        if not r.finished:
            try:
                r._advance()
            except Exception as e:
                r._fail(repr(e))
        if r.finished:
            try:
                _live.remove(r)
            except ValueError:
                pass


def pending():
    """The number of live requests."""
    return len(_live)
