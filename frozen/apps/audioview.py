"""The sound as pictures: the synthesizer's output (or the audio input) as a
scope, a scrolling peak envelope, a spectrum and a spectrogram, left and
right in a pane each.

Each pane is an image behind a wrapping layer: the scrolling views write
only the newest columns and move the layer's offset. The view watches its
own frame time and draws less (fewer bins, then fewer frames) when frames
run late.
"""
import time
from collections import deque
from itertools import repeat

import surfer
import ui

try:
    import c_uvo
except ImportError:
    c_uvo = None

# a narrow screen narrows the tabs, so the sources and the status line still fit beside them
TAB_W, TAB_H = min(520, ui.W - 440), 30
SOURCE_X = TAB_W + 24
STATUS_X = max(SOURCE_X + 180, min(ui.W - 260, SOURCE_X + 256))
VIEWS = ('Scope', 'Wave', 'Spectrum', 'Spectrogram')
V_SCOPE, V_WAVE, V_SPECTRUM, V_GRAM = range(4)
SOURCES = ('UVO out', 'Audio in')
BINS = 64
GRAM_BINS = 128
SECONDS = 10.0
OVER = 1.15
UNDER = 1.02
HOLD = 5
MIN_DETAIL = 0.12
MIN_ADV = 1
MAX_EVERY = 8
SLOW_FILL_US = 2000
RATE_MS = 250

BG = (8, 9, 12)
PANE = (14, 16, 22)
DIM = (130, 138, 156)
TRACES = ((120, 220, 255), (140, 255, 170))
GRID = (30, 34, 44)
TAB_BG = (20, 22, 30)

NO_UVO = 'no UVO in this build'


def _hot(i):
    t = i / 31
    clamp = lambda v: min(1.0, max(0.0, v))
    return (int(clamp(3 * t) * 255), int(clamp(3 * t - 1) * 255), int(clamp(3 * t - 2) * 255))


HOT = tuple(_hot(i) for i in range(32))


def _limits():
    lim = {}
    if c_uvo is not None:
        try:
            lim = c_uvo.limits()
        except Exception:
            lim = {}
    return int(lim.get('block', 256)) or 256, int(lim.get('rate', 44100)) or 44100


def _ms():
    return time.ticks_ms()


class Audioview(ui.App):
    def build(self):
        self.W = ui.W
        self.pane_h = (ui.APP_H - 42) // 2  # both panes above the task bar
        self.mid = self.pane_h // 2
        self.block, self.rate = _limits()
        self.per_block = self.W / (SECONDS * self.rate / self.block)
        rgb = lambda c: surfer.rgb(*c)
        self.c_pane, self.c_grid = rgb(PANE), rgb(GRID)
        self.c_trace = tuple(rgb(c) for c in TRACES)
        self.c_hot = tuple(rgb(c) for c in HOT)
        s = self.ui
        s.add(surfer.rect(0, 0, ui.W, ui.APP_H, rgb(BG)))
        s.add(surfer.rect(0, 0, ui.W, TAB_H, rgb(TAB_BG)))
        self.tabs = surfer.tabs(0, 0, TAB_W, TAB_H + 4, list(VIEWS), TAB_H)  # a page strip of 4 under the tabs
        self.tabs.callback = self.choose_view
        s.add(self.tabs)
        self.source = surfer.radio(SOURCE_X, 4, list(SOURCES), False)
        self.source.callback = self.choose_source
        s.add(self.source)
        self.status = surfer.label('', STATUS_X, 8, rgb(DIM), ui.FONT_SMALL)
        s.add(self.status)
        self.status_line = ''
        self.images, self.layers = [], []
        for ch in range(2):
            y = 36 + ch * (self.pane_h + 2)
            img = s.own(surfer.image_new(self.W, self.pane_h))   # freed when the app quits
            layer = surfer.layer(img, 0, y, self.W)
            layer.fast_scroll(True)
            s.add(layer)
            s.add(surfer.label('LR'[ch], 6, y + 4, rgb(DIM), ui.FONT_SMALL))
            self.images.append(img)
            self.layers.append(layer)
        self.view = V_SCOPE
        self.cursor = 0
        self.acc = 0.0
        self.gain = 0.05
        self.k = self.scale_to(0.0)
        self.detail = 1.0
        self.every = 1
        self.skip = 0
        self.late = 0
        self.outline = [None, None]
        scale = (self.pane_h - 2) / 255
        # the top row of a bar of each value 0..255, looked up rather than computed per bin
        self.top_of = [self.pane_h - 1 - int(v * scale) for v in range(256)].__getitem__
        self._columns = {}
        self._rows = {}
        self.period = 1000.0 / max(1, ui.HOST_FPS)
        self.wall = self.period
        self.ms = 0.0
        self.last_ms = None
        self.last_blocks = self.blocks_now()
        self.rate_blocks = self.last_blocks
        self.rate_ms = _ms()
        self.blk_rate = 0.0
        self.clear()
        t0 = time.ticks_us()
        self.images[0].fill(self.c_pane)
        self.erase_redraw = time.ticks_diff(time.ticks_us(), t0) > SLOW_FILL_US
        self.clear()
        if c_uvo is None:
            self.show(NO_UVO)

    def show(self, text):
        self.status_line = text
        self.status.set_text(text)

    # -- panes ------------------------------------------------------------

    def clear(self):
        for img, layer in zip(self.images, self.layers):
            img.fill(self.c_pane)
            img.fill(self.c_grid, 0, self.mid, self.W, 1)
            img.flush()
            layer.set_offset(0)
            layer.damage()
        self.cursor = 0
        self.outline = [None, None]
        self.peaks = (0.0, 0.0)  # the Wave view's previous read
        self.flat = [False, False]   # the Scope view's channel shows the flat line
        self.still = [False, False]  # its last draw changed nothing: no damage

    def choose_view(self, i):
        self.view = max(0, min(3, int(i)))
        self.clear()

    def choose_source(self, i):
        if c_uvo is not None:
            c_uvo.tap_source(int(i))
        self.clear()

    def blocks_now(self):
        return c_uvo.blocks() if c_uvo is not None else 0

    # -- the parts of a frame ---------------------------------------------

    def scale_to(self, peak):
        """Auto-gain: a new peak takes over at once, a smaller one eases the gain down."""
        if peak > self.gain:
            self.gain = peak
        else:
            self.gain = 0.985 * self.gain + 0.015 * peak
        self.k = (self.mid - 2) / max(0.05, self.gain)
        return self.k

    def owe(self, blocks):
        """Adds the blocks' pixels to the account; returns the whole pixels to draw now."""
        self.acc += blocks * self.per_block
        n = int(self.acc)
        cap = self.W // 4
        if n > cap:
            self.acc = 0.0
            return cap
        if n < MIN_ADV and self.view in (V_WAVE, V_GRAM):
            return 0
        self.acc -= n
        return n

    def load_control(self):
        if self.wall > self.period * OVER:
            self.late += 1
            if self.late >= HOLD:
                self.late = 0
                if self.detail > MIN_DETAIL:
                    self.detail = max(MIN_DETAIL, 0.7 * self.detail)
                else:
                    self.every = min(MAX_EVERY, self.every + 1)
        else:
            self.late = 0
            if self.wall < self.period * UNDER:
                if self.every > 1:
                    self.every -= 1
                else:
                    self.detail = min(1.0, 1.05 * self.detail)

    def smooth_wall(self, now):
        if self.last_ms is not None:
            interval = time.ticks_diff(now, self.last_ms)
            if 0 <= interval <= 3000:
                self.wall = 0.8 * self.wall + 0.2 * min(interval, 4 * self.period)
        self.last_ms = now

    # -- views ------------------------------------------------------------

    def columns(self, n):
        """The (x, w) strips of n columns at the cursor, split where the image wraps."""
        first = min(n, self.W - self.cursor)
        strips = [(self.cursor, first)]
        if n > first:
            strips.append((0, n - first))
        return strips

    def draw_scope(self, n):
        peak = 0
        for ch in range(2):
            p = c_uvo.scope_draw(self.images[ch], ch == 1, self.k, self.c_trace[ch],
                                 self.c_pane, self.c_grid)
            peak = max(peak, p)
            # a silent trace is the flat line at any gain: drawn again, it changes nothing
            self.still[ch] = p == 0 and self.flat[ch]
            self.flat[ch] = p == 0
        self.scale_to(peak / 32768)

    def draw_wave(self, n):
        # The peaks of this read and of the one before: a read may already take the
        # peaks of blocks that are counted (and owe columns) only in the next frame,
        # which would then find none. Two reads in a row always span a column's blocks.
        now = c_uvo.levels()
        peaks = list(map(max, now, self.peaks))
        self.peaks = now
        self.scale_to(max(peaks))
        for ch in range(2):
            img = self.images[ch]
            h = min(int(peaks[ch] * self.k), self.mid - 2)
            for x, w in self.columns(n):
                img.fill(self.c_pane, x, 0, w, self.pane_h)
                img.fill(self.c_grid, x, self.mid, w, 1)
                if h > 0:
                    img.fill(self.c_trace[ch], x, self.mid - h, w, 2 * h + 1)

    def bar_columns(self, n):
        """(starts, ends) of n bars across the width, kept per n."""
        cols = self._columns.get(n)
        if cols is None:
            W = self.W
            starts = [i * W // n for i in range(n)]
            cols = self._columns[n] = (starts + [W - 1] + starts,
                                       [1] * (n + 1) + [min(W - 1, (i + 1) * W // n) - x + 1
                                                        for i, x in enumerate(starts)])
        return cols

    def outline_of(self, values):
        """The outline from the bottom left along the top of every bar to the bottom right,
        as one-pixel runs (xs, ys, ws, hs): the upright joints, then the level tops."""
        bottom = self.pane_h - 1
        xs, ws = self.bar_columns(len(values))
        tops = list(map(self.top_of, values))
        ys, hs = [], []
        prev = bottom
        for top in tops + [bottom]:  # a plain loop: cheaper here than min/abs over zips
            if prev < top:
                ys.append(prev)
                hs.append(top - prev + 1)
            else:
                ys.append(top)
                hs.append(prev - top + 1)
            prev = top
        return xs, ys + tops, ws, hs + [1] * len(values)

    def draw_spectrum(self, n):
        bins = max(16, int(BINS * self.detail))
        spectra = c_uvo.spectrum(bins)
        for ch in range(2):
            img = self.images[ch]
            prev = self.outline[ch]
            if self.erase_redraw:
                if prev is not None:
                    surfer._fill_runs(img, self.c_pane, *prev)
                    img.fill(self.c_grid, 0, self.mid, self.W, 1)
            else:
                img.fill(self.c_pane)
                img.fill(self.c_grid, 0, self.mid, self.W, 1)
            runs = self.outline_of(spectra[ch])
            surfer._fill_runs(img, self.c_trace[ch], *runs)
            self.outline[ch] = runs

    def gram_rows(self, m):
        """The top of each of m bins, lowest frequency at the bottom, kept per m."""
        rows = self._rows.get(m)
        if rows is None:
            step = self.pane_h / m
            rows = self._rows[m] = [int(self.pane_h - (j + 1) * step) for j in range(m)]
        return rows

    def draw_gram(self, n):
        m = max(8, int(GRAM_BINS * self.detail))
        spectra = c_uvo.spectrum(m)
        rows = self.gram_rows(m)
        h = int(self.pane_h / m) + 1
        hot = self.c_hot
        for ch in range(2):
            fill = self.images[ch].fill
            colours = [hot[v >> 3] for v in spectra[ch]]
            for x, w in self.columns(n):
                deque(map(fill, colours, repeat(x, m), rows, repeat(w, m), repeat(h, m)), 0)

    def draw(self, n):
        (self.draw_scope, self.draw_wave, self.draw_spectrum, self.draw_gram)[self.view](n)
        if self.view in (V_WAVE, V_GRAM):
            self.cursor = (self.cursor + n) % self.W
        for img, layer, still in zip(self.images, self.layers, self.still):
            if still:
                continue
            img.flush()
            if self.view in (V_WAVE, V_GRAM):
                layer.set_offset(self.cursor)
            layer.damage()
        self.still = [False, False]

    def status_text(self):
        return '%.1f/%.1f ms  %.0f blk/s  x%.0f  d%.2f%s' % (
            self.ms, self.wall, self.blk_rate, 1 / max(0.001, self.gain), self.detail,
            '/%d' % self.every if self.every > 1 else '')

    def frame(self):
        now = _ms()
        self.smooth_wall(now)
        if c_uvo is None:
            return True
        self.skip += 1
        if self.every > 1 and self.skip % self.every:
            return True
        t0 = time.ticks_us()
        blocks = self.blocks_now()
        n = self.owe(max(0, blocks - self.last_blocks))
        self.last_blocks = blocks
        if n > 0 or self.view in (V_SCOPE, V_SPECTRUM):
            self.draw(n)
        cost = time.ticks_diff(time.ticks_us(), t0) / 1000
        self.ms = 0.9 * self.ms + 0.1 * cost
        self.load_control()
        elapsed = time.ticks_diff(now, self.rate_ms)
        if elapsed >= RATE_MS:
            self.blk_rate = 0.5 * self.blk_rate + 0.5 * ((blocks - self.rate_blocks) * 1000 / elapsed)
            self.rate_blocks, self.rate_ms = blocks, now
        self.show(self.status_text())
        return True


app = Audioview().present()

if __name__ == '__main__':
    ui.run_standalone()
