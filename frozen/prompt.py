"""The interactive prompt of the console: line editing, history, Tab
completion, blocks, and running Python in a namespace of its own.

A line that ends in ":" opens a block; lines then join it until an empty
line runs the whole block. A line is first tried as an expression (its
result's repr is written) and else run as statements. Errors never leave
`key`: their tracebacks are written on the console and the prompt stays.
While a line runs, print() writes on the console.
"""
import builtins
import os
import re
import sys
import traceback

import console as _console

PS1 = '>>> '
PS2 = '... '
INDENT = '    '

KEY_TEXT, KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN = 0, 1, 2, 3, 4
KEY_HOME, KEY_END, KEY_BACKSPACE, KEY_DELETE, KEY_ENTER = 7, 8, 9, 10, 11

SD_READ_ONLY = ('the sd card is read-only while your computer holds it: '
                'eject it there, or type unshare\n')

_WORD = re.compile(r'[A-Za-z0-9_.]*$')


def _format(e, skip=1):
    """The traceback of e without the prompt's own frames."""
    tb = e.__traceback__
    for _ in range(skip):
        if tb is not None:
            tb = tb.tb_next
    return ''.join(traceback.format_exception(type(e), e, tb))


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

    def prompt(self):
        return PS2 if self.block else PS1

    def redraw(self):
        self.console.show_input(self.prompt(), self.line, self.cursor)

    def feed(self, text):
        """Types text: every "\\n" is an Enter, other characters text keys."""
        for ch in text:
            if ch == '\n':
                self.key(KEY_ENTER, '')
            else:
                self.key(KEY_TEXT, ch)

    # -- keys

    def key(self, kind, text='', shift=False):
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
        word = _WORD.search(self.line[:self.cursor]).group()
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
        out = sys.stdout
        sys.stdout = _console.Stream(self.console)
        try:
            self._exec(source)
        except KeyboardInterrupt as e:
            self.console.write('^C interrupted at:\n' + _format(e, 2))
        except Exception as e:
            self._report(e)
        finally:
            sys.stdout = out
        self.console.present()

    def _exec(self, source):
        try:
            code = compile(source, '<stdin>', 'eval')
        except SyntaxError:
            code = None
        if code is not None:
            result = eval(code, self.ns)
            if result is not None:
                text = repr(result)
                if text:
                    self.console.write(text + '\n')
            return
        exec(compile(source, '<stdin>', 'exec'), self.ns)

    def _report(self, e):
        ui = sys.modules.get('ui')
        if ui is not None and isinstance(e, ui.TooManyApps):
            self.console.write('%s\n' % e)
            return
        self.console.write(_format(e, 2))
        usbdisk = sys.modules.get('usbdisk')
        if (isinstance(e, OSError) and e.errno in (2, 19, 30) and usbdisk is not None
                and getattr(usbdisk, 'shared', lambda: False)()):
            self.console.write(SD_READ_ONLY)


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
            ui.settings_page_asked = args[0]  # the settings app shows it at its next frame
        ui.start(self.app)
        return None
