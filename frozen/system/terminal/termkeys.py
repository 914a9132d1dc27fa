"""Standard input as a second keyboard: bytes typed or pasted in the terminal
that started the system become key events of the compositor.

`Reader.tick()` runs once a frame and never blocks: it reads only when the
descriptor reports input, stops for good at the end of the input (so a
/dev/null input costs one read, not one per frame), and leaves a terminal
alone while the process runs in the background, where a read would stop the
whole process with SIGTTIN. The terminal keeps its own mode: lines are edited
there and sent with Enter.
"""
import codecs
import collections
import os
import select

KEY_TEXT, KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN = 0, 1, 2, 3, 4
KEY_PGUP, KEY_PGDN, KEY_HOME, KEY_END = 5, 6, 7, 8
KEY_BACKSPACE, KEY_DELETE, KEY_ENTER, KEY_ESC = 9, 10, 11, 12

# Final letter of "ESC [ x" or "ESC O x".
_LETTERS = {'A': KEY_UP, 'B': KEY_DOWN, 'C': KEY_RIGHT, 'D': KEY_LEFT, 'H': KEY_HOME, 'F': KEY_END}
_PARAMS = frozenset('0123456789;')   # ASCII only: str.isdigit() takes other scripts' digits
# Number of "ESC [ n ~".
_TILDES = {1: KEY_HOME, 7: KEY_HOME, 4: KEY_END, 8: KEY_END, 3: KEY_DELETE, 5: KEY_PGUP, 6: KEY_PGDN}

READ_SIZE = 4096
# Keys handed on per tick: the compositor's key queue holds 64 a frame, and
# the window's own keyboard needs room too. The rest wait for later ticks,
# and nothing more is read meanwhile.
KEYS_PER_TICK = 32
# Parameter characters an "ESC [" may carry before it is dropped as noise.
PARAMS_MAX = 16


def _surfer_key(code, text='', shift=False, ctrl=False):
    import surfer
    surfer._key(code, text, shift, ctrl)


class Reader:
    """Turns the bytes of a descriptor into key events given to key(code, text)."""

    def __init__(self, fd=0, key=None):
        self.fd = fd
        self._key = key or _surfer_key
        self._backlog = collections.deque()
        self._discard = False   # inside an over-long "ESC [": skip to its final
        self.closed = False
        self._poll = None
        self._pending = ''      # an escape sequence not yet complete
        self._after_cr = False  # CR LF counts as one Enter
        self._utf8 = codecs.getincrementaldecoder('utf-8')('replace')
        try:
            self._poll = select.poll()
            self._poll.register(fd, select.POLLIN)
            os.fstat(fd)
        except (OSError, ValueError, AttributeError):
            self._poll = None

    def ready(self):
        """True when the input can be polled (and so is worth reading)."""
        return self._poll is not None and not self.closed

    def _in_background(self):
        # A terminal belongs to its foreground process group; anyone else
        # reading it is stopped by the kernel.
        try:
            if not os.isatty(self.fd):
                return False
            return os.tcgetpgrp(self.fd) != os.getpgrp()
        except OSError:
            return False

    def close(self):
        if self._poll is not None:
            try:
                self._poll.unregister(self.fd)
            except (KeyError, ValueError, OSError):
                pass
        self._poll = None
        self.closed = True

    def key(self, code, text):
        self._backlog.append((code, text))

    def _hand_on(self):
        for _ in range(min(KEYS_PER_TICK, len(self._backlog))):
            self._key(*self._backlog.popleft())

    def tick(self):
        """Hands on waiting keys; once none wait, reads what is waiting, if
        anything, and hands on the first of its keys."""
        if self._backlog:
            self._hand_on()
            return
        if not self.ready():
            return
        try:
            events = self._poll.poll(0)
        except OSError:
            self.close()
            return
        if not events:
            return
        flags = events[0][1]
        if flags & select.POLLNVAL:
            self.close()
            return
        if self._in_background():
            return
        try:
            data = os.read(self.fd, READ_SIZE)
        except BlockingIOError:
            return
        except OSError:
            self.close()
            return
        if not data:  # the end of the input: nothing will come again
            self.close()
            self.feed(self._utf8.decode(b'', True))
        else:
            self.feed(self._utf8.decode(data))
        self._hand_on()

    def feed(self, text):
        """Turns decoded text into key events (escape sequences may be split
        across calls)."""
        text = self._pending + text
        self._pending = ''
        run = []
        i = 0
        n = len(text)
        while i < n:
            c = text[i]
            if self._discard:
                i += 1
                self._discard = c in _PARAMS   # the final character ends it
                continue
            if c == '\x1b':
                used = self._escape(text, i, run)
                if used == 0:  # incomplete: wait for the rest
                    self._pending = text[i:]
                    break
                i += used
                continue
            if c == '\n' and self._after_cr:
                self._after_cr = False
                i += 1
                continue
            self._after_cr = c == '\r'
            if c in '\r\n':
                self._flush(run)
                self.key(KEY_ENTER, '')
            elif c in '\x7f\x08':
                self._flush(run)
                self.key(KEY_BACKSPACE, '')
            else:
                run.append(c)
            i += 1
        self._flush(run)
        if self.closed and self._pending:
            # the input ended inside a sequence: a lone ESC is the Escape key
            self._pending = ''
            self.key(KEY_ESC, '')

    def _flush(self, run):
        # Text keys carry at most 7 bytes of UTF-8: one character each is simplest.
        for c in run:
            self.key(KEY_TEXT, c)
        del run[:]

    # Returns the characters used by the sequence at text[i] (0: incomplete).
    def _escape(self, text, i, run):
        n = len(text)
        if i + 1 >= n:
            return 0
        intro = text[i + 1]
        if intro not in '[O':
            self._flush(run)
            self.key(KEY_ESC, '')
            return 1
        j = i + 2
        while j < n and text[j] in _PARAMS:
            j += 1
        if j - (i + 2) > PARAMS_MAX:
            self._flush(run)
            self._discard = True
            return j - i
        if j >= n:
            return 0
        final = text[j]
        self._flush(run)
        if final in _LETTERS:
            self.key(_LETTERS[final], '')
        elif final == '~':
            num = text[i + 2:j].split(';')[0]
            code = _TILDES.get(int(num)) if num else None
            if code is not None:
                self.key(code, '')
        return j + 1 - i
