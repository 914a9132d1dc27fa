"""The system console: a text-grid terminal on the compositor.

Text is written at a cursor (row, column) into a `surfer` text grid with a
scroll-back; a new line at the bottom scrolls the grid by one row, so rows
that leave the top stay in the grid's history, which the user can drag back
into view. Characters of the wide set (emoji the font does not carry, drawn
from the fallback) fill two cells. The prompt redraws its input line on the
cursor row with `show_input` and ends it with `commit_input`.

With `mirror` set, everything is also written on standard output as a
terminal would want it; a failing write turns mirroring off.

`Tee` stands in for sys.stdout and sys.stderr while the system runs: what
anything prints goes to the terminal as before and onto the console too.
"""
import sys

import fs

try:
    import _thread
except ImportError:  # pragma: no cover
    _thread = None

SCROLLBACK = (10, 4, 2)  # screens of history to ask for, the first that works
TAB = 8
HELD_LIMIT = 1 << 16   # characters other threads may leave waiting
BAR_W = 12


def wide_set(font):
    """The characters that take two cells in a grid of this font."""
    try:
        import vt
        return vt.wide_set(font)
    except ImportError:
        pass
    import surfer
    if isinstance(font, str):
        font = surfer.font(font)
    have = set(font.codepoints())
    wide = set()
    for name in surfer.emoji():
        ch = surfer.emoji(name)
        if ch and len(ch) == 1 and ord(ch) not in have:
            wide.add(ch)
    return wide


class _WideLater:
    """A console's wide set until a character beyond ASCII is asked about:
    then the set is learned and takes this one's place (a start need not
    wait for it)."""

    def __init__(self, console, font):
        self._console, self._font = console, font

    def __contains__(self, ch):
        if ch < '\x80':
            return False   # no emoji is a single ASCII character
        wide = self._console.wide = wide_set(self._font)
        return ch in wide


class Console:
    def __init__(self, parent, cols, rows, font='mono16', bg=0x10A3, fg=0xFFFF, grid=None):
        self.parent = parent
        self.cols = max(1, int(cols))
        self.rows = max(1, int(rows))
        self.fg = fg
        self.bg = bg
        self.row = 0
        self.col = 0
        self.mirror = False
        self.bar = None
        self.layer = None         # a group kept above the grid: what the prompt made
        self._bar_state = None
        self._input_row = False   # the cursor row shows an input line, not output
        self.input_lost = False   # output took the input line's row: the prompt draws it again
        self._committing = False
        self._row_text = ''       # what output wrote on the cursor row so far
        self.on_write = None      # called after each write (the system shows it soon)
        self._out = getattr(sys.stdout, 'terminal', sys.stdout)
        # writes from other threads wait for the main thread (the screen is its alone)
        self._main = _thread.get_ident() if _thread is not None else None
        self._held = []
        self._held_lock = _thread.allocate_lock() if _thread is not None else None
        if grid is None:
            import surfer
            grid = surfer.textgrid(self.cols, self.rows, fg, bg, font)
            self.wide = _WideLater(self, font)
        else:
            self.wide = set()
        self.grid = grid
        for screens in SCROLLBACK:
            if grid.scrollback(screens):
                break
        if parent is not None:
            parent.add(grid)

    # -- standard output

    def _mirror(self, text):
        if not self.mirror:
            return
        try:
            self._out.write(text)
            self._out.flush()
        except Exception:
            self.mirror = False

    # -- writing

    def _newline(self):
        self.col = 0
        if self.row + 1 < self.rows:
            self.row += 1
        else:
            self.grid.grid_scroll(1)

    def _put_run(self, run):
        if run:
            self.grid.set_cells(self.col - len(run), self.row, ''.join(run), self.fg, self.bg)
            del run[:]

    def write(self, text):
        """Writes text at the cursor; "\\n" starts a new line. From another
        thread the text waits for the main thread's next write or `drain()`."""
        text = fs.shown(str(text))
        if not text:
            return
        if self._main is not None and _thread.get_ident() != self._main:
            with self._held_lock:
                if sum(len(t) for t in self._held) < HELD_LIMIT:
                    self._held.append(text)
            return
        if self._held:
            self.drain()
        self._write(text)

    def drain(self):
        """Writes what other threads wrote (on the main thread)."""
        if not self._held or (self._main is not None and _thread.get_ident() != self._main):
            return
        with self._held_lock:
            text = ''.join(self._held)
            del self._held[:]
        self._write(text)

    def _write(self, text):
        if self._input_row:
            # output that arrives while a line is being typed takes its row;
            # the prompt draws the line again below it
            self._input_row = False
            self.input_lost = not self._committing
            self.grid.set_row(self.row, '')
            self.col = 0
            self._row_text = ''
            self._mirror('\r\x1b[K')
        self._mirror(text.replace('\n', '\r\n'))
        cut = max(text.rfind('\n'), text.rfind('\r'))
        self._row_text = text[cut + 1:] if cut >= 0 else self._row_text + text
        run = []
        for ch in text:
            if ch == '\n':
                self._put_run(run)
                self._newline()
                continue
            if ch == '\r':
                self._put_run(run)
                self.col = 0
                continue
            if ch == '\t':
                n = min(TAB - self.col % TAB, max(0, self.cols - self.col))
                run.extend(' ' * n)
                self.col += n
                continue
            width = 2 if ch in self.wide else 1
            if self.col + width > self.cols and self.col > 0:
                self._put_run(run)
                self._newline()
            if width == 2 and self.cols > 1:
                self._put_run(run)
                self.grid.set_cell(self.col, self.row, ch, self.fg, self.bg)
                self.grid.set_cell(self.col + 1, self.row, ' ', self.fg, self.bg)
                self.col += 2
            else:
                run.append(ch)
                self.col += 1
        self._put_run(run)
        if self.on_write is not None:
            self.on_write()

    def take_row(self):
        """What output wrote on the cursor row (a prompt for the line typed
        next); the row is then the input line's."""
        text, self._row_text = self._row_text, ''
        return text

    def _width(self, ch):
        return 2 if ch in self.wide else 1

    def show_input(self, prompt, line, cursor):
        """Rewrites the cursor row with the prompt and the line, the cursor shown
        as one cell in reversed colours. A line longer than the row scrolls so
        that the cursor stays in view."""
        text = prompt + line
        pos = len(prompt) + max(0, min(cursor, len(line)))
        start = 0
        col = sum(self._width(c) for c in text[:pos])
        while col >= self.cols and start < pos:
            col -= self._width(text[start])
            start += 1
        shown = text[start:]
        self.grid.set_row(self.row, shown)
        under = text[pos] if pos < len(text) else ' '
        if col < self.cols:
            self.grid.set_cell(col, self.row, under, self.bg, self.fg)
        self._input_row = True
        self.input_lost = False
        if self.mirror:
            self._mirror('\r\x1b[K' + text)
            if pos < len(text):
                self._mirror('\r\x1b[%dC' % pos if pos else '\r')

    def commit_input(self, prompt, line):
        """Writes the final input row (without a cursor) and starts a new line."""
        self._input_row = True
        self._committing = True
        try:
            self.write(prompt + line + '\n')
        finally:
            self._committing = False

    def clear(self):
        """Blanks every row and homes the cursor."""
        for r in range(self.rows):
            self.grid.set_row(r, '')
        self.row = self.col = 0
        self._input_row = False
        self.input_lost = False
        self._row_text = ''
        self._mirror('\x1b[2J\x1b[H')

    def present(self):
        """Brings the grid (and the bar) to the front of its parent, below the
        layer of what the prompt made."""
        if self.parent is None:
            return
        for node in (self.grid, self.bar, self.layer):
            if node is not None:
                node.detach()
                self.parent.add(node)

    # -- the optional scroll bar over the history

    def set_bar(self, on):
        if on and self.bar is None:
            import surfer
            w = self.grid.w
            self.bar = surfer.scrollbar(w - BAR_W, 0, self.grid.h, True)
            self.bar.callback = self._bar_moved
            if self.parent is not None:
                self.parent.add(self.bar)
            self._bar_state = None
            self.sync_bar()
        elif not on and self.bar is not None:
            self.bar.node.destroy()
            self.bar = None

    def _bar_moved(self, pos):
        history = self.grid.history()
        self.grid.view(max(0, history - int(pos)))
        self._bar_state = (history, self.grid.view())

    def sync_bar(self):
        """Keeps the bar in step with the grid's history and view."""
        if self.bar is None:
            return
        state = (self.grid.history(), self.grid.view())
        if state != self._bar_state:
            self._bar_state = state
            history, view = state
            self.bar.set_range(history + self.rows, self.rows, history - view)


class Stream:
    """A file-like object writing on a console (print lands there)."""

    def __init__(self, console):
        self.console = console

    def write(self, text):
        self.console.write(text)
        return len(text)

    def flush(self):
        pass

    def isatty(self):
        return False


class Tee:
    """A standard stream that also writes on a console once there is one.

    Until then the text waits, up to LIMIT characters, and is written at the
    next `drain()`. A console that mirrors itself on the
    terminal already writes there: the text then goes through it alone.
    """

    LIMIT = 1 << 16

    def __init__(self, terminal):
        self.terminal = terminal
        self.console = None
        self._waiting = []
        self._size = 0
        self._busy = False
        self._lock = _thread.allocate_lock() if _thread is not None else None

    def _terminal(self, text):
        t = self.terminal
        if t is None:
            return
        try:
            t.write(text)
        except Exception:
            pass

    def write(self, text):
        text = fs.shown(str(text))
        c = self.console
        if c is None or not c.mirror:
            self._terminal(text)
        if not text:
            return 0
        if c is None or self._busy:
            self._hold(text)
        else:
            self.drain()
            self._to_console(text)
        return len(text)

    def _hold(self, text):
        if self._lock is not None:
            self._lock.acquire()
        try:
            if self._size < self.LIMIT:
                text = text[:self.LIMIT - self._size]
                self._waiting.append(text)
                self._size += len(text)
        finally:
            if self._lock is not None:
                self._lock.release()

    def _to_console(self, text):
        self._busy = True   # what the console itself prints must not loop back
        try:
            self.console.write(text)
        except Exception:
            pass
        finally:
            self._busy = False

    def drain(self):
        """Writes the text that waited onto the console."""
        if self.console is not None:
            self.console.drain()
        if self.console is None or not self._waiting or self._busy:
            return
        if self._lock is not None:
            self._lock.acquire()
        try:
            text = ''.join(self._waiting)
            del self._waiting[:]
            self._size = 0
        finally:
            if self._lock is not None:
                self._lock.release()
        self._to_console(text)

    def flush(self):
        t = self.terminal
        if t is not None:
            try:
                t.flush()
            except Exception:
                pass

    def isatty(self):
        t = self.terminal
        return bool(t is not None and t.isatty())

    def __getattr__(self, name):
        # encoding, fileno, buffer and the rest are the terminal's
        t = self.__dict__.get('terminal')
        if t is None:
            raise AttributeError(name)
        return getattr(t, name)
