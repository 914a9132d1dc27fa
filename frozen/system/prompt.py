"""The interactive prompt of the console: line editing, history, Tab
completion, blocks, and running Python in a namespace of its own.

A line that ends in ":" opens a block; lines then join it until an empty
line runs the whole block. A line runs as the interactive interpreter runs
it: each expression statement writes its value's repr. Errors never leave
`key`: their tracebacks are written on the console and the prompt stays.
While a line runs, print() writes on the console, and input() and
sys.stdin read lines typed at the console with the prompt's editing.

Keys wait in `pending` until the prompt takes them, one at a time: keys
typed while a line runs are handled after it, in order, unless the line
reads them.
"""
import builtins
import os
import sys

import console as _console

try:
    import surfer
except ImportError:  # pragma: no cover - a build without the display
    surfer = None

PS1 = '>>> '
PS2 = '... '
INDENT = '    '

KEY_TEXT, KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN = 0, 1, 2, 3, 4
KEY_HOME, KEY_END, KEY_BACKSPACE, KEY_DELETE, KEY_ENTER = 7, 8, 9, 10, 11

SD_READ_ONLY = ('the sd card is read-only while your computer holds it: '
                'eject it there, or type unshare\n')


# The prompt's and the frame loop's own code: frames there are left out of a
# line's traceback, before the line's code (running it) and after it (the
# window's interrupt hook that raised a Ctrl-C, a line read for input()).
_OWN_FILES = (__file__, os.path.join(os.path.dirname(__file__), 'vorpa.py'))


def _format(e):
    """The traceback of e without the prompt's own frames."""
    import traceback   # at the first error: it costs the start-up
    te = traceback.TracebackException(type(e), e, e.__traceback__)
    stack = list(te.stack)
    while stack and stack[0].filename in _OWN_FILES:
        stack.pop(0)
    while stack and stack[-1].filename in _OWN_FILES:
        stack.pop()
    te.stack = traceback.StackSummary.from_list(stack)
    return ''.join(te.format())


def _columns(names, width_total):
    """Names in columns (sorted down each column), as lines."""
    width = max(len(n) for n in names) + 2
    ncols = max(1, width_total // width)
    nrows = (len(names) + ncols - 1) // ncols
    lines = []
    for r in range(nrows):
        cells = [names[c * nrows + r] for c in range(ncols) if c * nrows + r < len(names)]
        lines.append(''.join(n.ljust(width) for n in cells).rstrip())
    return lines


class _ConsoleRoot:
    """The screen's root as a line typed at the prompt sees it: what the line
    adds to it goes on the console's screen, hidden with the console (an
    overlay, set with ui.set_overlay, is above everything on purpose)."""

    def __init__(self, root, group):
        object.__setattr__(self, '_root', root)
        object.__setattr__(self, '_group', group)

    def add(self, child):
        self._group.add(child)

    def __getattr__(self, name):
        return getattr(self._root, name)

    def __setattr__(self, name, value):
        setattr(self._root, name, value)

    def __repr__(self):
        return repr(self._root)


def _own_screen(console):
    """Points surfer.screen() at the console's screen for a line; the real
    one to put back, or None when there is nothing to do (a nested line, no
    display, a console without a screen)."""
    real = getattr(surfer, 'screen', None)
    group = getattr(console, 'layer', None)
    if group is None:
        group = getattr(console, 'parent', None)
    if surfer is None or real is None or group is None or isinstance(real, _ConsoleFn):
        return None
    try:
        root = real()
    except RuntimeError:
        return None
    surfer.screen = _ConsoleFn(_ConsoleRoot(root, group))
    return real


class _ConsoleFn:
    def __init__(self, root):
        self.root = root

    def __call__(self):
        return self.root


class Repl:
    def __init__(self, console, namespace=None):
        self.console = console
        self.ns = namespace if namespace is not None else {}
        self.ns.setdefault('__name__', '__main__')
        self.ns.setdefault('__builtins__', builtins)
        self.line = ''
        self.cursor = 0
        self.history = []
        self.block = []
        self._walk = None    # index into history while walking it
        self._edited = ''    # the line being typed before the walk began
        self.pending = []    # keys (kind, text, shift) not yet handled
        self.live = None     # live(fn) runs a line; None: fn() as it is
        self.wait_keys = None  # runs a frame while a line reads; returns the keys typed
        self._answer = None  # the line read, while read_line waits for it
        self._reading = None  # the prompt of read_line while it waits
        self.running = 0     # lines running (a line may read, and so nest)

    def prompt(self):
        if self._reading is not None:
            return self._reading
        return PS2 if self.block else PS1

    def redraw(self):
        self.console.show_input(self.prompt(), self.line, self.cursor)

    def restore(self):
        """After output that was not the typed line's (a timer's, a thread's,
        a note's), the prompt and the half-typed line are drawn again below
        it, as a terminal's line editor does. Nothing while a line runs: its
        output is its own."""
        con = self.console
        if not getattr(con, 'input_lost', False) or (self.running and self._reading is None):
            return
        if con.col:
            con.write('\n')   # output that ended mid-row keeps its row
        self.redraw()

    def feed(self, text):
        """Types text: every "\\n" is an Enter, other characters text keys."""
        for ch in text:
            self.pending.append((KEY_ENTER, '', False) if ch == '\n' else (KEY_TEXT, ch, False))
        self.drain()

    def take(self, keys):
        """Queues keys (kind, text, shift, ...) and handles them."""
        for k in keys:
            self.pending.append((k[0], k[1], k[2] if len(k) > 2 else False))
        self.drain()

    def drain(self):
        """Handles the waiting keys in order; a line that reads takes its own."""
        while self.pending and self._answer is None:
            kind, text, shift = self.pending.pop(0)
            self.key(kind, text, shift)

    def discard(self):
        """Ctrl-C at the prompt: the half-typed line (and block) is dropped."""
        if self.line or self.block:
            self.console.commit_input(self.prompt(), self.line)
        self.line = ''
        self.cursor = 0
        self.block = []
        self._walk = None

    # -- reading a line while a line runs

    def read_line(self, prompt=''):
        """A line typed at the console, with its "\\n"; '' at Ctrl-D on an empty
        line. Frames run while it waits; Ctrl-C raises KeyboardInterrupt."""
        saved = (self.line, self.cursor, self.block, self._walk, self._edited, self._reading,
                 self._answer)
        self.line, self.cursor, self.block, self._walk = '', 0, [], None
        self._reading = prompt
        self._answer = None
        try:
            self.redraw()
            while True:
                while self.pending and self._answer is None:
                    kind, text, shift = self.pending.pop(0)
                    self.key(kind, text, shift)
                if self._answer is not None:
                    return self._answer
                if self.wait_keys is None:
                    return ''   # nobody will ever type: the end of the input
                for k in self.wait_keys():
                    self.pending.append((k[0], k[1], k[2] if len(k) > 2 else False))
                self.restore()
        finally:
            (self.line, self.cursor, self.block, self._walk, self._edited, self._reading,
             self._answer) = saved

    def _answer_with(self, text):
        self._answer = text

    # -- keys

    def key(self, kind, text='', shift=False):
        if kind == KEY_TEXT and text == '\x04' and self._reading is not None:
            if not self.line:
                self.console.commit_input(self._reading, '')
                self._answer_with('')
                return
        if kind == KEY_TEXT:
            if text == '\t':
                self._complete()
            else:
                self._type(text)
        elif kind == KEY_ENTER:
            self._enter()
        elif kind == KEY_BACKSPACE:
            if self.cursor > 0:
                self.line = self.line[:self.cursor - 1] + self.line[self.cursor:]
                self.cursor -= 1
        elif kind == KEY_DELETE:
            self.line = self.line[:self.cursor] + self.line[self.cursor + 1:]
        elif kind == KEY_LEFT:
            self.cursor = max(0, self.cursor - 1)
        elif kind == KEY_RIGHT:
            self.cursor = min(len(self.line), self.cursor + 1)
        elif kind == KEY_HOME:
            self.cursor = 0
        elif kind == KEY_END:
            self.cursor = len(self.line)
        elif kind == KEY_UP:
            self._history(-1)
        elif kind == KEY_DOWN:
            self._history(1)
        else:
            return
        self.redraw()

    def _insert(self, text):
        self.line = self.line[:self.cursor] + text + self.line[self.cursor:]
        self.cursor += len(text)

    def _type(self, text):
        # Pasted text may hold line breaks and tabs.
        parts = text.replace('\r\n', '\n').replace('\r', '\n').split('\n')
        for i, part in enumerate(parts):
            if i:
                self._enter()
            part = part.replace('\t', INDENT)
            self._insert(''.join(c for c in part if c >= ' '))

    def _history(self, step):
        if not self.history:
            return
        if self._walk is None:
            if step > 0:
                return
            self._edited = self.line
            self._walk = len(self.history)
        self._walk += step
        if self._walk < 0:
            self._walk = 0
        if self._walk >= len(self.history):
            self._walk = None
            self.line = self._edited
        else:
            self.line = self.history[self._walk]
        self.cursor = len(self.line)

    def _enter(self):
        line, prompt = self.line, self.prompt()
        self.console.commit_input(prompt, line)
        self.line = ''
        self.cursor = 0
        self._walk = None
        blank = not line.strip()
        if not blank and (not self.history or self.history[-1] != line):
            self.history.append(line)
        if self._reading is not None:
            self._answer_with(line + '\n')
            return
        if self.block and blank:
            source = '\n'.join(self.block)
            self.block = []
            self._run(source)
        elif self.block or line.rstrip().endswith(':'):
            self.block.append(line)
        elif not blank:
            self._run(line)

    # -- completion

    def _resolve(self, dotted):
        parts = dotted.split('.')
        if parts[0] in self.ns:
            obj = self.ns[parts[0]]
        elif hasattr(builtins, parts[0]):
            obj = getattr(builtins, parts[0])
        else:
            return None, False
        for p in parts[1:]:
            try:
                obj = getattr(obj, p)
            except Exception:
                return None, False
        return obj, True

    def candidates(self, word):
        """(tail, sorted names) that could complete the word."""
        if '.' in word:
            head, tail = word.rsplit('.', 1)
            obj, found = self._resolve(head)
            if not found:
                return tail, []
            try:
                names = dir(obj)
            except Exception:
                names = []
        else:
            tail = word
            names = list(self.ns) + dir(builtins)
        hidden = not tail.startswith('_')
        got = set(n for n in names if isinstance(n, str) and n.startswith(tail)
                  and not (hidden and n.startswith('_')))
        return tail, sorted(got)

    def _complete(self):
        import re
        word = re.search(r'[A-Za-z0-9_.]*$', self.line[:self.cursor]).group()
        if not word:
            self._insert(INDENT)  # nothing to complete: indent
            return
        tail, names = self.candidates(word)
        if not names:
            return
        common = os.path.commonprefix(names)
        if len(common) > len(tail):
            self._insert(common[len(tail):])
        elif len(names) > 1:
            self.console.commit_input(self.prompt(), self.line)
            for row in _columns(names, self.console.cols):
                self.console.write(row + '\n')

    # -- running

    def _run(self, source):
        out, inp = sys.stdout, sys.stdin
        # the system's standard output writes on this console and on the terminal: keep it
        if getattr(out, 'console', None) is not self.console:
            sys.stdout = _console.Stream(self.console)
        sys.stdin = LineReader(self)
        hook, sys.displayhook = sys.displayhook, self._show
        screen = _own_screen(self.console)
        self.running += 1
        try:
            if self.live is not None:
                self.live(lambda: self._exec(source))
            else:
                self._exec(source)
        except KeyboardInterrupt as e:
            sys.stdout.write('^C interrupted at:\n' + _format(e))
        except Exception as e:
            self._report(e)
        finally:
            self.running -= 1
            sys.stdout, sys.stdin, sys.displayhook = out, inp, hook
            if screen is not None:
                surfer.screen = screen
        self.console.present()

    def _exec(self, source):
        # as the interactive interpreter: each expression statement shows its value
        import ast   # at the first line run: the start-up need not load it (with enum)
        try:
            tree = ast.parse(source, '<stdin>', 'exec')
        except SyntaxError as e:
            raise e.with_traceback(None)   # the parser's frames are not the line's
        exec(compile(ast.Interactive(tree.body), '<stdin>', 'single'), self.ns)

    def _show(self, value):
        """The prompt's display hook: a value's repr, nothing for None (a bare
        word's repr acts and returns '')."""
        if value is None:
            return
        self.ns['_'] = value
        text = repr(value)
        if text:
            sys.stdout.write(text + '\n')

    def _report(self, e):
        ui = sys.modules.get('ui')
        if ui is not None and isinstance(e, ui.TooManyApps):
            sys.stdout.write('%s\n' % e)
            return
        sys.stdout.write(_format(e))
        usbdisk = sys.modules.get('usbdisk')
        if (isinstance(e, OSError) and e.errno in (2, 19, 30) and usbdisk is not None
                and getattr(usbdisk, 'shared', lambda: False)()):
            sys.stdout.write(SD_READ_ONLY)


class LineReader:
    """sys.stdin while a line runs: lines typed at the console. What was
    written on the console's current row (input()'s prompt) stays in front
    of the line being typed."""

    encoding = 'utf-8'
    errors = 'strict'

    def __init__(self, repl):
        self.repl = repl
        self.closed = False

    def readline(self, size=-1):
        take = getattr(self.repl.console, 'take_row', None)
        line = self.repl.read_line(take() if take is not None else '')
        if size is not None and size >= 0:
            line = line[:size]
        return line

    def read(self, size=-1):
        out = []
        while size is None or size < 0 or sum(len(t) for t in out) < size:
            line = self.readline()
            if not line:
                break
            out.append(line)
        text = ''.join(out)
        return text if size is None or size < 0 else text[:size]

    def readlines(self):
        return list(iter(self.readline, ''))

    def __iter__(self):
        return iter(self.readline, '')

    def isatty(self):
        return False

    def readable(self):
        return True

    def flush(self):
        pass


class Word:
    """A prompt word: acts when called, and also when typed bare (its repr
    performs the action and shows nothing)."""

    def __init__(self, name, fn):
        self.name = name
        self.fn = fn

    def __call__(self, *args, **kwargs):
        return self.fn(*args, **kwargs)

    def __repr__(self):
        self.fn()
        return ''


NOT_IN_BUILD = '%s: not in this build - no %s.py or %s/main.py on the module path\n'

# Words modules add for themselves: name -> make(write), which gives the word
# when a prompt's namespace is built (write prints on that prompt's console).
_added = {}


def add_word(name, make):
    _added[name] = make


def added_words(write):
    return {name: make(write) for name, make in _added.items()}


class LaunchWord(Word):
    """A word that starts an app (`ui.start`); only "settings" takes an argument,
    the name of the page to open at."""

    def __init__(self, app, write):
        Word.__init__(self, app, self._start)
        self.app = app
        self._write = write

    def _start(self, *args):
        if args and self.app != 'settings':
            self._write('%s: takes nothing - just the word\n' % self.app)
            return None
        import ui
        if args:
            ui.ask_settings_page(args[0])
        try:
            ui.start(self.app)
        except ModuleNotFoundError as e:
            if e.name != self.app:
                raise   # a module the app needs is missing: its whole traceback helps
            self._write(NOT_IN_BUILD % (self.app, self.app, self.app))
        return None
