"""What the bass-line synth, the card game, the two pattern apps and the NES
console draw at their feet stays whole above the task bar, on the default
screen and on a small one: the bottom lines, the card columns and the
cascade's floor, the sound and patch choosers, the touch controls. Each size runs in a process of its own, since the
screen size is read once at start."""
import json
import os
import subprocess
import sys

import pytest

SIZES = ['1024x600', '800x480']

PROBE = r'''
import json, sys
import surfer, ui
surfer.init(ui.W, ui.H)
console = ui.UIScreen('repl')
console.present()
name = sys.argv[1]


def box(n):
    return [n.x_pos, n.y_pos, n.w, n.h]


def frames(k=30):
    for _ in range(k):
        surfer.tick()
        ui.tick()


ui.start(name)
frames()
mod = sys.modules[name]
app = getattr(mod, 'app', None) or mod.APP
out = {'W': ui.W, 'APP_H': ui.APP_H, 'boxes': {}}
if name == 'nes':
    out['boxes'] = {'control %d' % i: box(n) for i, (n, _) in enumerate(app._pad_images)}
    out['boxes'].update(status=box(app.status), picture=box(app.spr))
    for _ in range(2):
        surfer._key(surfer.KEY_TEXT, '+', False, False)
        frames(2)
    out['boxes']['picture zoomed in'] = box(app.spr)
elif name == 'tb303':
    out['boxes'] = {'status': box(app.status), 'hint': box(app.hint)}
    # the panel squeezes to a small app area: its knobs, selectors, keys and lamps
    widgets = dict(app.sound_knobs, tempo=app.tempo_knob, volume=app.volume_knob,
                   wave=app.wave_sel, patterns=app.pattern_sel, mode=app.mode_sel)
    widgets.update(('key %d' % i, k) for i, k in enumerate(app.key_lit))
    widgets.update(('lamp ' + k, v) for k, v in app.lamps.items())
    out['boxes'].update((k, box(w)) for k, w in widgets.items())
elif name == 'solitaire':
    out['boxes']['status'] = box(app.status)
    # a long column, then a won game's cascade to its end
    cards = list(range(52))
    app.piles = [[] for _ in range(13)]
    app.piles[6] = cards[:19]
    app.down = [7, 0, 0, 0, 0, 0, 0]
    app.relayout()
    col = [box(app.sprites[c]) for c in app.piles[6]]
    out['boxes']['column end'] = col[-1]
    app.piles = [[] for _ in range(13)]
    for f in range(4):
        app.piles[2 + f] = list(range(13 * f, 13 * f + 13))
    app.relayout()
    app.check_win()
    low = 0
    for _ in range(900):
        frames(1)
        for f in app.flying:
            low = max(low, f[0].y_pos + f[0].h)
        if not app.cascade:
            break
    out['cascade low'] = low
    out['cascade ended'] = not app.cascade
    out['boxes'].update(('message %d' % i, box(n)) for i, (n, _) in enumerate(app.message))
else:
    app.open_chooser(0)
    frames(2)
    ch = app.chooser
    out['boxes'] = {'chooser %d' % i: box(n) for i, n in enumerate(ch.nodes)}
print('PROBE ' + json.dumps(out))
app.ui.quit()
'''


def probe(tmp_path, name, size):
    script = tmp_path / 'probe.py'
    script.write_text(PROBE)
    env = dict(os.environ, SDL_VIDEODRIVER='dummy', SDL_AUDIODRIVER='dummy', VORPA_SCREEN=size,
               VORPA_HOME=str(tmp_path))
    p = subprocess.run([sys.executable, str(script), name], capture_output=True, text=True,
                       env=env, cwd=tmp_path, timeout=120)
    line = [ln for ln in p.stdout.splitlines() if ln.startswith('PROBE ')]
    assert p.returncode == 0 and line, p.stdout + p.stderr
    return json.loads(line[0][6:])


def outside(got):
    """The boxes that leave the app area: past its foot or either side."""
    return {k: b for k, b in got['boxes'].items()
            if b[1] + b[3] > got['APP_H'] or b[0] < 0 or b[0] + b[2] > got['W']}


@pytest.mark.parametrize('size', SIZES)
@pytest.mark.parametrize('name', ['tb303', 'kavel9001', 'pattern', 'nes'])
def test_bottom_lines_and_choosers_sit_above_the_task_bar(tmp_path, name, size):
    got = probe(tmp_path, name, size)
    assert got['boxes'] and outside(got) == {}


@pytest.mark.parametrize('size', SIZES)
def test_cards_and_their_cascade_stay_above_the_task_bar(tmp_path, size):
    got = probe(tmp_path, 'solitaire', size)
    assert outside(got) == {}
    assert got['cascade ended'] and 0 < got['cascade low'] <= got['APP_H']
    # the column is squeezed to end just above the status line, not short of it
    end = got['boxes']['column end']
    assert got['APP_H'] - 34 - 4 <= end[1] + end[3] <= got['APP_H'] - 34
