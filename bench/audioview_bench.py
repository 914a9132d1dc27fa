"""What each audio view costs to draw, beside the scope's native drawing.

Run by the executable: SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy build/vorpa bench/audioview_bench.py [frames]

With a 440 Hz tone playing, draws each view at W 1024 for a number of frames
(the scrolling views 2 columns a frame, about what 60 frames a second owe)
and prints "view ms_per_frame ratio": the ratio is over the scope view's
baseline, one native `scope_draw` per pane. The bar: every view at most 3x.
"""
import sys
import time

import c_uvo
import surfer
import ui

FRAMES = int(sys.argv[1]) if len(sys.argv) > 1 else 300
BAR = 3.0
COLUMNS = 2

surfer.init(1024, ui.H)
c_uvo.start()
c_uvo.send_wire('v100w0f440l1')
time.sleep(0.3)

import audioview  # noqa: E402 (presents itself on import)

app = audioview.app
assert app.W == 1024


def per_frame(fn):
    best = float('inf')
    for _ in range(5):
        t = time.perf_counter()
        for _ in range(FRAMES):
            fn()
        best = min(best, (time.perf_counter() - t) * 1000 / FRAMES)
    return best


def baseline():
    for ch in range(2):
        c_uvo.scope_draw(app.images[ch], ch == 1, app.k, app.c_trace[ch], app.c_pane, app.c_grid)


# best of the rounds, the baseline measured between the views so a busy moment hits both
base = float('inf')
costs = {}
for _ in range(3):
    base = min(base, per_frame(baseline))
    for v, name in enumerate(audioview.VIEWS):
        app.choose_view(v)
        costs[name] = min(costs.get(name, float('inf')), per_frame(lambda: app.draw(COLUMNS)))
print('%-12s %8.4f %6s' % ('scope_draw', base, '1.00'))
worst = 0.0
for name in audioview.VIEWS:
    ms = costs[name]
    worst = max(worst, ms / base)
    print('%-12s %8.4f %6.2f' % (name, ms, ms / base))
print('bar: every view within %.0fx of the scope baseline: %s (worst %.2fx)'
      % (BAR, 'met' if worst <= BAR else 'NOT met', worst))
app.ui.quit()
