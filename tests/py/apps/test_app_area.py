"""What the bass-line synth, the card game, the two pattern apps, the NES
console and the settings draw stays whole inside the app area, on the
default screen and on a small one: the bottom lines, the card columns and
the cascade's floor, the sound and patch choosers, the touch controls, the
pattern apps' controls page and every settings page; and that texts keep
apart from each other and from the widgets beside them. Each size runs in
a process of its own, since the screen size is read once at start."""
import json
import os
import subprocess
import sys

import pytest

SIZES = ['1024x600', '800x480']
LEADING = 3   # pixels of a text line's box above and below its letters

PROBE = r'''
import json, sys
import surfer, ui
surfer.init(ui.W, ui.H)
console = ui.UIScreen('repl')
console.present()
name = sys.argv[1]


LABEL = 6   # the node kind of a text label


def box(n):
    return [n.x_pos, n.y_pos, n.w, n.h]


def frames(k=30):
    for _ in range(k):
        surfer.tick()
        ui.tick()


buttons = []
if name == 'tb303':
    # the button widgets draw their text themselves: note what each says
    make_button = surfer.button

    def button(x, y, w, h, text):
        b = make_button(x, y, w, h, text)
        buttons.append((text, b))
        return b
    surfer.button = button
ui.start(name)
frames()
mod = sys.modules[name]
app = getattr(mod, 'app', None) or mod.APP
out = {'W': ui.W, 'APP_H': ui.APP_H, 'boxes': {}}
if name == 'nes':
    out['boxes'] = {'control %d' % i: box(n) for i, (n, _) in enumerate(app._pad_images)}
    app.status.set_text('NTSC 60.0/60.0 fps   video 60.0   2x   pad/arrows, Z=B X=A, C start, '
                        'V select, +/- zoom, r reset, p pal, ^Q quit')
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
    widgets.update(('button ' + t, b) for t, b in buttons)
    out['boxes'].update((k, box(w)) for k, w in widgets.items())
    out['texts'] = [list(r[1:]) for r in surfer._drawn(app.ui.group) if r[0] == LABEL]
    font = surfer.widget_font()
    out['button texts'] = {t: [surfer.text_image(t, 0, font).w, b.w] for t, b in buttons}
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
elif name == 'settings':
    # every page, each within the page panel right of the category list
    right, foot = app.px + app.pw, app.py + app.ph
    for i in range(len(mod.CATEGORIES)):
        app.show(i)
        frames(2)
        out['boxes'].update(('%s %d' % (mod.CATEGORIES[i][0], j), list(r[1:]))
                            for j, r in enumerate(surfer._drawn(app.page_node)))
    out['W'], out['APP_H'] = right, foot
elif len(sys.argv) > 2 and sys.argv[2] == 'controls':
    app.flip()
    frames(2)
    drawn = surfer._drawn(app.pages[1])
    out['boxes'] = {'controls %d' % i: list(r[1:]) for i, r in enumerate(drawn)}
    out['boxes']['page button'] = box(app.page_button)
    out['texts'] = [list(r[1:]) for r in drawn if r[0] == LABEL]
else:
    if name == 'kavel9001':
        # the pads sit in a scroll view, which would clip them unseen
        out['boxes'] = {'pad %d' % i: box(n) for i, n in enumerate(app.pads[0])}
        out['boxes'].update(length=box(app.len_sprite), page=box(app.page_button))
    app.open_chooser(0)
    frames(2)
    ch = app.chooser
    out['boxes'].update(('chooser %d' % i, box(n)) for i, n in enumerate(ch.nodes))
print('PROBE ' + json.dumps(out))
app.ui.quit()
'''


def probe(tmp_path, name, size, *more):
    script = tmp_path / 'probe.py'
    script.write_text(PROBE)
    env = dict(os.environ, SDL_VIDEODRIVER='dummy', SDL_AUDIODRIVER='dummy', VORPA_SCREEN=size,
               VORPA_HOME=str(tmp_path))
    p = subprocess.run([sys.executable, str(script), name, *more], capture_output=True, text=True,
                       env=env, cwd=tmp_path, timeout=120)
    line = [ln for ln in p.stdout.splitlines() if ln.startswith('PROBE ')]
    assert p.returncode == 0 and line, p.stdout + p.stderr
    return json.loads(line[0][6:])


def clashes(texts):
    """Pairs of text boxes that run into each other: on one line (sharing more
    than the few pixels of leading a line box has) and closer than 2 pixels."""
    found = []
    for i, a in enumerate(texts):
        for b in texts[i + 1:]:
            shared = min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1])
            gap = max(b[0] - (a[0] + a[2]), a[0] - (b[0] + b[2]))
            if shared > LEADING and gap < 2:
                found.append((a, b))
    return found


def covered(texts, boxes, round_ones):
    """Texts that run under a widget they are not the text of: under its box,
    or for a round one (knob, selector, lamp) under its circle. A text's
    box loses its leading above and below."""
    found = []
    for t in texts:
        x0, y0, x1, y1 = t[0], t[1] + LEADING, t[0] + t[2], t[1] + t[3] - LEADING
        for k, b in boxes.items():
            if b[0] <= x0 and x1 <= b[0] + b[2] and b[1] <= t[1] and t[1] + t[3] <= b[1] + b[3]:
                continue   # its own text: a button's, or the status line itself
            if k.startswith(round_ones):
                r = b[2] / 2
                cx, cy = b[0] + r, b[1] + r
                dx, dy = max(x0 - cx, 0, cx - x1), max(y0 - cy, 0, cy - y1)
                hit = dx * dx + dy * dy < (r - 1) ** 2
            else:
                hit = x0 < b[0] + b[2] and b[0] < x1 and y0 < b[1] + b[3] and b[1] < y1
            if hit:
                found.append((t, k))
    return found


def outside(got):
    """The boxes that leave the app area: past its foot or either side."""
    return {k: b for k, b in got['boxes'].items()
            if b[1] + b[3] > got['APP_H'] or b[0] < 0 or b[0] + b[2] > got['W']}


@pytest.mark.parametrize('size', SIZES)
@pytest.mark.parametrize('name', ['tb303', 'kavel9001', 'pattern', 'nes', 'settings'])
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


@pytest.mark.parametrize('size', SIZES)
@pytest.mark.parametrize('name', ['kavel9001', 'pattern'])
def test_the_controls_page_is_whole_and_its_texts_apart(tmp_path, name, size):
    got = probe(tmp_path, name, size, 'controls')
    assert outside(got) == {}
    # the master volume's panel is the rightmost: it must be there, not cut off
    assert max(b[0] + b[2] for b in got['boxes'].values()) > got['W'] * 0.9
    assert got['texts'] and clashes(got['texts']) == []


@pytest.mark.parametrize('size', SIZES)
def test_the_bass_line_panel_keeps_its_labels_apart(tmp_path, size):
    got = probe(tmp_path, 'tb303', size)
    assert len(got['texts']) > 60
    assert clashes(got['texts']) == []
    round_ones = ('lamp', 'tempo', 'volume', 'wave', 'patterns', 'mode', 'tuning', 'cutoff',
                  'reso', 'envmod', 'decay', 'accent')
    assert covered(got['texts'], got['boxes'], round_ones) == []
    # a button's text stays on one line inside it ("RUN/STOP" would wrap)
    assert {t: wb for t, wb in got['button texts'].items() if wb[0] + 4 > wb[1]} == {}


@pytest.mark.parametrize('size', SIZES)
def test_the_nes_status_line_clears_the_touch_controls(tmp_path, size):
    got = probe(tmp_path, 'nes', size)
    x, y, w, h = got['boxes']['status']
    assert w > 300
    # the whole line box: its letters sit low in it, right under the buttons
    assert [k for k, b in got['boxes'].items() if k.startswith('control') and
            x < b[0] + b[2] and b[0] < x + w and y < b[1] + b[3] and b[1] < y + h] == []
