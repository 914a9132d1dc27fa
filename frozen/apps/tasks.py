"""The task manager: the running apps with their subtitles, the platform's
tasks with their share of a core where it reports them, and a scrolling
graph of the cores' load and of the busiest tasks."""
import time

import surfer
import ui

PERIOD_MS = 500
PX_PER_SAMPLE = 4
LINES = 6
PAD = 10
STATES = ('run', 'ready', 'block', 'susp', 'gone')

BG = (14, 16, 22)
PANEL = (20, 23, 32)
INK = (226, 231, 242)
DIM = (126, 136, 160)
HEAD = (244, 204, 122)
FRONT = (146, 196, 255)
GRID = (40, 46, 62)
CORE0 = (255, 255, 255)
CORES = (190, 196, 210)
TASK_COLOURS = ((255, 99, 71), (80, 200, 120), (96, 160, 255), (255, 200, 60),
                (210, 110, 255), (60, 220, 220), (255, 140, 200), (180, 180, 80))


def _c(rgb):
    return surfer.rgb(*rgb)


def task_list():
    """(name, core, priority, run-time in microseconds, state) records of the
    platform's tasks, or None where the platform keeps them to itself."""
    return None


def shares(prev, records, elapsed_us):
    """[(share %, record)] largest first; a task not in prev (by name) has 0."""
    out = []
    for r in records:
        before = prev.get(r[0])
        if before is None or elapsed_us <= 0:
            share = 0.0
        else:
            share = max(0.0, 100.0 * (r[3] - before) / elapsed_us)
        out.append((share, r))
    out.sort(key=lambda t: -t[0])
    return out


class Tasks(ui.App):
    def build(self):
        W, H = ui.W, ui.APP_H
        self.font = surfer.font(ui.FONT_MONO)
        cw, ch = max(1, self.font.cell_w), max(1, self.font.cell_h)
        self.cw, self.ch = cw, ch
        self.ui.add(surfer.rect(0, 0, W, H, _c(BG)))
        self.acols = max(20, (W // 3 - 20) // cw)
        self.rows = max(6, min(14, (H // 2 - 38) // ch))
        self.tx = 10 + self.acols * cw + 20
        self.tcols = max(30, (W - self.tx - 10) // cw)
        self.shown = {}
        self.apps_grid = self._grid(10, 38, self.acols)
        self.tasks_grid = self._grid(self.tx, 38, self.tcols)
        self.gy = 38 + self.rows * ch + 32
        self.gw = max(PX_PER_SAMPLE, (W - 20) // PX_PER_SAMPLE * PX_PER_SAMPLE)
        self.gh = max(60, H - self.gy - PAD)
        self._label('Vorpa apps', 10, 10, HEAD)
        self._label('FreeRTOS tasks  (share of one core, last %d ms)' % PERIOD_MS, self.tx, 10, HEAD)
        self._label('CPU  white: cores busy %   colours: the busiest tasks', 10, self.gy - 22, HEAD)
        self.readout = self._label('', W // 2, self.gy - 22, INK)
        self.graph = surfer.image_new(self.gw, self.gh)
        self.graph.fill(_c(PANEL))
        for x in range(0, self.gw, PX_PER_SAMPLE):
            self._grid_lines(x)
        self.graph.flush()
        self.ui.own(self.graph)
        self.layer = surfer.layer(self.graph, 10, self.gy, self.gw)
        self.layer.fast_scroll(True)
        self.ui.add(self.layer)
        self.legend = []
        self.legend_n = 0
        for i in range(LINES):
            y = self.gy + 6 + i * (ch + 2)
            sw = surfer.rect(16, y + (ch - 12) // 2, 12, 12, 0)
            lab = surfer.label('', 34, y, _c(INK), ui.FONT_MONO)
            sw.hidden = lab.hidden = True
            self.ui.add(sw)
            self.ui.add(lab)
            self.legend.append((sw, lab))
        self.cursor = 0
        self.colours = {}
        self.last_h = {}      # series -> height drawn in the previous sample
        self.prev = {}
        surfer.cpu()          # the first reading starts the measure
        records = task_list()
        self.prev = {r[0]: r[3] for r in records} if records else {}
        self.last_us = time.ticks_us()
        self.draw_apps()
        self.timer = self.ui.every(PERIOD_MS, self.sample)

    def _grid(self, x, y, cols):
        g = surfer.textgrid(cols, self.rows, _c(INK), _c(PANEL), ui.FONT_MONO)
        self.ui.add(g, x, y)
        return g

    def _label(self, text, x, y, rgb):
        return self.ui.add(surfer.label(text, x, y, _c(rgb), ui.FONT_MONO))

    def _grid_lines(self, x):
        for pct in (25, 50, 75):
            self.graph.fill(_c(GRID), x, self.height(pct), PX_PER_SAMPLE, 1)

    def height(self, pct):
        gh = self.gh
        return (gh - 1) - int((gh - 2) * max(0.0, min(100.0, pct)) / 100)

    def _row(self, grid, cols, row, text, rgb):
        text = text[:cols].ljust(cols)
        grid.set_cells(0, row, text, _c(rgb), _c(PANEL))
        self.shown.setdefault(id(grid), [''] * self.rows)[row] = text

    def text(self, grid):
        """The rows a grid shows."""
        return list(self.shown.get(id(grid), ()))

    def draw_apps(self):
        g, cols, rows = self.apps_grid, self.acols, self.rows
        self._row(g, cols, 0, '  %-14s %s' % ('app', 'second line'), DIM)
        apps = ui.apps()
        front = ui.current()
        shown = apps[:rows - 1]
        r = 1
        for s in shown:
            second = 'game' if s.game else (s.subtitle or '')
            self._row(g, cols, r, '%s %-14s %s' % ('*' if s is front else ' ', s.name[:14], second),
                      FRONT if s is front else INK)
            r += 1
        if len(apps) < rows - 1:
            self._row(g, cols, r, '  %d running, ceiling %d' % (len(apps), ui.MAX_APPS), DIM)
            r += 1
        for k in range(r, rows):
            self._row(g, cols, k, '', INK)

    def sample(self):
        now = time.ticks_us()
        elapsed = time.ticks_diff(now, self.last_us)
        self.last_us = now
        cores = list(surfer.cpu()) or [0.0]
        records = task_list()
        ranked = shares(self.prev, records or (), elapsed)
        self.prev = {r[0]: r[3] for r in records} if records else {}
        self.draw_apps()
        self.draw_tasks(cores, ranked, records is not None)
        self.draw_graph(cores, ranked)

    def draw_tasks(self, cores, ranked, have_list):
        g, cols, rows = self.tasks_grid, self.tcols, self.rows
        readout = '   '.join('core %d %3.0f%%' % (i, p) for i, p in enumerate(cores))
        self.readout.set_text(readout)
        self.readout.x_pos = ui.W - 10 - self.readout.w
        self._row(g, cols, 0, readout, INK)
        self._row(g, cols, 1, '%-18s core prio  state    %%' % 'task', DIM)
        r = 2
        if not have_list:
            self._row(g, cols, 2, '  FreeRTOS tasks are a device thing;', DIM)
            self._row(g, cols, 3, '  here the graph is this process\'s CPU', DIM)
            r = 4
        else:
            for share, (name, core, prio, _us, state) in ranked[:rows - 2]:
                st = STATES[state] if isinstance(state, int) and 0 <= state < len(STATES) else str(state)
                line = '%-18s %4s %4d  %-6s %5.1f' % (name[:18], '-' if core < 0 else core, prio, st,
                                                      share)
                self._row(g, cols, r, line, DIM if name.startswith('IDLE') else INK)
                r += 1
        for k in range(r, rows):
            self._row(g, cols, k, '', INK)

    def _colour(self, name):
        c = self.colours.get(name)
        if c is None:
            c = TASK_COLOURS[len(self.colours) % len(TASK_COLOURS)]
            self.colours[name] = c
        return c

    def draw_graph(self, cores, ranked):
        img, x = self.graph, self.cursor
        img.fill(_c(PANEL), x, 0, PX_PER_SAMPLE, self.gh)
        self._grid_lines(x)
        busiest = [(share, r[0]) for share, r in ranked if not r[0].startswith('IDLE')][:LINES]
        series = [(name, share, self._colour(name)) for share, name in busiest]
        series += [('core%d' % i, p, CORE0 if i == 0 else CORES) for i, p in enumerate(cores)]
        drawn = {}
        for name, pct, rgb in series:
            y1 = self.height(pct)
            y0 = self.last_h.get(name, y1)
            img.line(x, y0, x + PX_PER_SAMPLE, y1, _c(rgb), 2.0)
            drawn[name] = y1
        self.last_h = drawn
        img.flush()
        self.legend_n = min(len(busiest), LINES)
        for i, (sw, lab) in enumerate(self.legend):
            if i < len(busiest):
                share, name = busiest[i]
                sw.set_color(_c(self._colour(name)))
                lab.set_text('%s %.0f%%' % (name, share))
                sw.hidden = lab.hidden = False
            else:
                sw.hidden = lab.hidden = True
        self.cursor = (x + PX_PER_SAMPLE) % self.gw
        self.layer.set_offset(self.cursor)
        self.layer.damage()


app = Tasks().present()

if __name__ == '__main__':
    ui.run_standalone()
