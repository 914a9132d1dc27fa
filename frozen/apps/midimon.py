"""Every incoming MIDI message as a line: when it came, its bytes, its kind,
its channel and what it means, in the kind's colour.

Pausing stops the log but not the count; "Clear" empties both.
"""
import time

import surfer
import ui

BG = (16, 17, 22)
BAR = (40, 43, 52)
INK = (226, 229, 236)
DIM = (126, 132, 146)
GRID_BG = (12, 13, 17)
BAR_H = 40

NOTE_OFF, NOTE_ON, POLY_TOUCH, CC, PROGRAM, TOUCH, BEND = 128, 144, 160, 176, 192, 208, 224
KIND_NAMES = {NOTE_ON: 'note on', NOTE_OFF: 'note off', CC: 'cc', PROGRAM: 'program',
              BEND: 'bend', TOUCH: 'touch', POLY_TOUCH: 'poly touch'}
KIND_COLOURS = {NOTE_ON: (120, 220, 140), NOTE_OFF: (96, 150, 110), CC: (120, 180, 250),
                PROGRAM: (238, 190, 90), BEND: (210, 140, 240), TOUCH: (240, 150, 130),
                POLY_TOUCH: (240, 150, 130)}
NOTE_NAMES = ('C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B')
CONTROLLERS = {0: 'bank', 1: 'mod wheel', 7: 'volume', 10: 'pan', 11: 'expression',
               64: 'sustain', 65: 'portamento', 71: 'resonance', 74: 'cutoff', 91: 'reverb',
               93: 'chorus', 120: 'all sound off', 121: 'reset all', 123: 'all notes off'}
# (start, width) of each column; the description takes the rest of the row
COL_TIME, COL_BYTES, COL_KIND, COL_CHAN, COL_WHAT = (0, 9), (10, 12), (23, 11), (35, 4), (40, None)
TITLES = ('time', 'bytes', 'kind', 'ch', 'what')
SCROLLBACKS = (10, 4, 2)


def note_name(n):
    return '%s%d' % (NOTE_NAMES[n % 12], n // 12 - 1)


def kind_name(kind):
    return KIND_NAMES.get(kind, '0x%02X' % kind)


def describe(data):
    """The readable part of a message's line."""
    if not data:
        return ''
    kind = data[0] & 0xF0
    a = data[1] if len(data) > 1 else 0
    b = data[2] if len(data) > 2 else None
    if kind == CC:
        name = CONTROLLERS.get(a)
        return 'ctrl %d%s = %d' % (a, ' (%s)' % name if name else '', b or 0)
    if kind == NOTE_ON and b:
        return '%s (%d) vel %d' % (note_name(a), a, b)
    if kind in (NOTE_ON, NOTE_OFF):
        return '%s (%d)%s' % (note_name(a), a, ' [vel 0]' if kind == NOTE_ON else '')
    if kind == POLY_TOUCH:
        return '%s (%d) pressure %d' % (note_name(a), a, b or 0)
    if kind == TOUCH:
        return 'pressure %d' % a
    if kind == PROGRAM:
        return 'program %d' % a
    if kind == BEND:
        return '%+d' % (((b or 0) << 7 | a) - 8192)
    return ''


def fields(data, seconds):
    """The line's five texts: time, bytes, kind, channel, description."""
    kind = data[0] & 0xF0 if data else 0
    return ('%8.3f' % seconds, ' '.join('%02X' % x for x in data), kind_name(kind),
            str((data[0] & 0x0F) + 1) if data else '', describe(data))


class Log:
    """A text grid written one message a row, scrolling once it is full."""

    def __init__(self, grid, cols, rows):
        self.grid, self.cols, self.rows = grid, cols, rows
        self.columns = (COL_TIME, COL_BYTES, COL_KIND, COL_CHAN, (COL_WHAT[0], cols - COL_WHAT[0]))
        self.row = 0
        self.paused = False

    def write(self, texts, ink, colour, bg):
        if self.row >= self.rows:
            self.grid.grid_scroll(1)
            self.row = self.rows - 1
        self.grid.set_cells(0, self.row, ' ' * self.cols, ink, bg)
        for i, ((start, width), text) in enumerate(zip(self.columns, texts)):
            if width > 0 and start < self.cols:
                self.grid.set_cells(start, self.row, text[:width], colour if i == 4 else ink, bg)
        self.row += 1

    def clear(self, ink, bg):
        for r in range(self.rows):
            self.grid.set_cells(0, r, ' ' * self.cols, ink, bg)
        self.row = 0


def _midi():
    try:
        import midi
        return midi
    except ImportError:
        return None


class Midimon(ui.App):
    def build(self):
        rgb = lambda c: surfer.rgb(*c)
        self.ink, self.dim, self.gbg = rgb(INK), rgb(DIM), rgb(GRID_BG)
        self.colours = {k: rgb(c) for k, c in KIND_COLOURS.items()}
        self.count = 0
        self.first_ms = None
        s = self.ui
        s.add(surfer.rect(0, 0, ui.W, ui.APP_H, rgb(BG)))
        s.add(surfer.rect(0, 0, ui.W, BAR_H, rgb(BAR)))
        self.count_text = '0 messages'
        self.counter = surfer.label(self.count_text, 12, 10, self.ink, ui.FONT_MID)
        s.add(self.counter)
        self.pause_text = 'Pause'
        self.pause_button = surfer.button(ui.W - 232, 4, 104, 32, self.pause_text)
        self.pause_button.callback = lambda v: self.toggle_pause()
        s.add(self.pause_button)
        clear = surfer.button(ui.W - 116, 4, 104, 32, 'Clear')
        clear.callback = lambda v: self.clear()
        s.add(clear)
        font = surfer.font(ui.FONT_MONO)
        cw, ch = max(1, font.cell_w), max(1, font.cell_h)
        cols = max(COL_WHAT[0] + 1, (ui.W - 8) // cw)
        header = surfer.textgrid(cols, 1, self.dim, self.gbg, ui.FONT_MONO)
        s.add(header, 4, BAR_H + 4)
        for (start, _), title in zip((COL_TIME, COL_BYTES, COL_KIND, COL_CHAN, COL_WHAT), TITLES):
            header.set_cells(start, 0, title, self.dim, self.gbg)
        top = BAR_H + 8 + ch
        rows = max(1, (ui.APP_H - top - 4) // ch)
        grid = surfer.textgrid(cols, rows, self.ink, self.gbg, ui.FONT_MONO)
        for n in SCROLLBACKS:
            if grid.scrollback(n):
                break
        s.add(grid, 4, top)
        self.log = Log(grid, cols, rows)
        self.log.clear(self.ink, self.gbg)
        self.midi = _midi()
        if self.midi is not None:
            self.midi.add(self.take)

    def take(self, msg):
        data = bytes(msg.data)
        self.count += 1
        self.show_count()
        now = time.ticks_ms()
        if self.first_ms is None:
            self.first_ms = now
        if self.log.paused or not data:
            return
        seconds = time.ticks_diff(now, self.first_ms) / 1000
        colour = self.colours.get(data[0] & 0xF0, self.ink)
        self.log.write(fields(data, seconds), self.ink, colour, self.gbg)

    def toggle_pause(self):
        self.log.paused = not self.log.paused
        self.pause_text = 'Resume' if self.log.paused else 'Pause'
        self.pause_button.label = self.pause_text

    def clear(self):
        self.log.clear(self.ink, self.gbg)
        self.count = 0
        self.show_count()

    def show_count(self):
        self.count_text = '%d message%s' % (self.count, '' if self.count == 1 else 's')
        self.counter.set_text(self.count_text)

    def frame(self):
        # run alone, no start-up loop polls the MIDI input: take it here (inside the
        # system the loop has taken it already, and this finds nothing)
        poll = getattr(self.midi, 'poll', None)
        if poll is not None:
            poll()
        return True

    def closing(self):
        if self.midi is not None:
            self.midi.remove(self.take)
        return None


app = Midimon().present()

if __name__ == '__main__':
    ui.run_standalone()
