"""The piano-roll sequencer driven through its roll, with a recording synth layer."""
import importlib.util
import os
import subprocess
import sys

import pytest
import ui

from beatfake import layer  # noqa: F401 (fixture)
from uiharness import fw, step  # noqa: F401 (fixture)


@pytest.fixture
def pt(layer):
    s = ui.start('pattern')
    p = sys.modules['pattern']
    yield p
    if ui.running.get(s.name) is s:
        s.quit()


def at(p, st, pitch):
    """The roll point (x, y relative to the roll) of a step and pitch in view."""
    s = p.state
    return p.KEY_W + (st - s['view_x']) * s['zx'] + 2, (s['view_top'] - pitch) * s['zy'] + 2


def draw(p, st, pitch, to=None):
    a = p.app
    x, y = at(p, st, pitch)
    a.press(x, y)
    if to is not None:
        a.move(x + (to - st) * p.state['zx'], y)
    a.release()


def test_pen_adds_resizes_and_trash_removes(pt):
    pt.state['view_x'], pt.state['view_top'] = 0, 65
    draw(pt, 2, 60, to=5)
    assert pt.notes() == [[0, 60, 2, 4]]
    draw(pt, 3, 60, to=3)                 # on the note: a resize
    assert pt.notes() == [[0, 60, 2, 2]]
    pt.app.select_voice(1)
    draw(pt, 2, 60)                       # another voice stacks
    assert len(pt.notes()) == 2 and pt.note_at(2, 60) == [1, 60, 2, 1]
    assert pt.note_at(2, 60, 0) == [0, 60, 2, 2] and pt.note_at(4, 60) is None
    pt.state['tool'] = 'trash'
    draw(pt, 2, 60)
    assert pt.notes() == [[0, 60, 2, 2]]


def test_a_new_note_overlapping_others_of_its_voice_replaces_them(pt):
    pt.notes()[:] = [[0, 60, 0, 2], [0, 60, 4, 4], [0, 60, 9, 1], [1, 60, 3, 4], [0, 62, 3, 4]]
    keep = [0, 60, 1, 8]
    pt.notes().append(keep)
    pt.resolve_overlaps(keep)
    assert pt.notes() == [[0, 60, 9, 1], [1, 60, 3, 4], [0, 62, 3, 4], keep]


def test_dragging_a_new_note_past_the_end_stops_at_the_last_step(pt):
    pt.app.set_zoom(15, 33, 60, 65, pt.KEY_W, pt.ROLL_Y)
    x, y = at(pt, 62, 60)
    pt.app.press(x, y)
    pt.app.move(x + 400, y)
    pt.app.release()
    assert pt.notes() == [[0, 60, 62, 2]]


def test_chord_mode_builds_on_the_nearest_root(pt):
    pt.state.update(chord=True, root=0, ctype=0, view_top=70)
    draw(pt, 0, 66)
    assert sorted(n[1] for n in pt.notes()) == [72, 76, 79]
    assert pt.chord_notes(107, 0, 2) == [108]     # the rest is above the top


def test_a_progression_steps_through_its_chords(pt):
    pt.state.update(prog=1, key=2, kmode=0, pstep=-1)
    got = []
    for _ in range(4):
        pt.prog_step(1)
        got.append((pt._NAMES[pt.state['root']], pt.CHORD_TYPES[pt.state['ctype']][0]))
    assert got == [('A', 'Major'), ('B', 'Minor'), ('G', 'Major'), ('D', 'Major')]
    pt.state['pstep'] = -1
    pt.prog_step(-1)
    assert pt.prog_text() == 'I-V-vi-IV 4/4'


def test_lane_values_top_127_bottom_0_and_erase(pt):
    pt.state['ctrl'] = True
    a = pt.app
    a.ctrl_apply(pt.KEY_W + 5, pt.GRAPH_H, False)
    a.ctrl_apply(pt.KEY_W + 35, pt.ROLL_H, False)
    a.ctrl_apply(pt.KEY_W + 65, pt.GRAPH_H + 99, False)
    lane = pt.state['controls'][0][(0, 0)]
    assert lane == {0: 127, 1: 0, 2: 63}
    for x in (5, 35, 65):
        a.ctrl_apply(pt.KEY_W + x, 300, True)
    assert (0, 0) not in pt.state['controls'][0]


def test_zoom_keeps_the_point_and_the_keys_and_wheel_zoom(pt, layer):
    import surfer
    a = pt.app
    pt.state.update(view_x=10, view_top=70, zx=30, zy=33)
    a.zoom_at(1, pt.KEY_W + 300, pt.ROLL_Y + 99)         # step 20, pitch 67 under it
    assert (pt.state['zx'], pt.state['zy']) == (32, 44)
    assert pt.state['view_x'] == pt.iround(20 - 300 / 32)
    assert pt.state['view_top'] == pt.iround(67 + 99 / 44)
    surfer._key(ui.KEY_TEXT, '-', False, False)
    step(layer.fw)
    assert (pt.state['zx'], pt.state['zy']) == (30, 33)
    surfer._wheel(pt.KEY_W + 100, pt.ROLL_Y + 100, 0, 1)
    step(layer.fw)
    assert pt.state['zx'] == 32


def test_pinching_across_only_changes_the_step_width(pt):
    a = pt.app
    y = pt.ROLL_Y + 100
    a.gest([(300, y), (400, y + 10)])
    a.gest([(250, y), (450, y + 10)])
    assert (pt.state['zx'], pt.state['zy']) == (60, 33)
    a.gest([])
    assert a.pinch is None and pt.notes() == []


def test_the_mini_map_centres_the_view(pt):
    a = pt.app
    a.map_drag(64, 40)
    vs, vr = a.visible_steps(), a.visible_rows()
    assert pt.state['view_x'] == min(64 - vs, max(0, 32 - vs // 2))
    assert pt.state['view_top'] == max(24 + vr - 1, min(108, 108 - 40 + vr // 2))


def test_the_roll_never_starts_before_step_0_on_a_wide_screen(tmp_path):
    code = ('import ui\nui.root()\nimport pattern as P\nbad = []\n'
            'for zx in P.ZX_LEVELS:\n'
            '    P.app.set_zoom(zx, 33, 0, 65, 64, 140)\n'
            '    P.app.set_view(-10, 65)\n'
            '    P.app.set_view(30, 65)\n'
            '    bad += [zx] if P.state["view_x"] < 0 else []\n'
            'print("bad", bad)\nui.quit_all()\n')
    env = dict(os.environ, VORPA_SCREEN='1920x1080', SDL_VIDEODRIVER='dummy',
               SDL_AUDIODRIVER='dummy', VORPA_HOME=str(tmp_path))
    p = subprocess.run([sys.executable, '-c', code], env=env, capture_output=True, text=True,
                       timeout=60, cwd=str(tmp_path))
    assert 'bad []' in p.stdout, p.stderr


def seq_texts(seq, numbers):
    """The slots of a sequence with synth numbers as voice indexes."""
    out = {}
    for i, (tick, period, msgs) in seq.slots.items():
        out[i] = (period, [dict(m, synth=numbers.index(m['synth'])) for m in msgs])
    return out


def test_the_app_writes_what_its_exported_module_writes(pt, layer, fw):
    pt.notes()[:] = [[0, 60, 0, 4], [1, 67, 2, 2], [0, 64, 34, 6], [3, 72, 14, 40]]
    pt.state['lengths'][0] = 32
    pt.state['controls'][0] = {(0, 0): {0: 100}, (1, 1): {2: 64}, (3, 3): {14: 0},
                               (0, 4): {40: 127}}
    pt.snd_pattern()
    app = seq_texts(pt._seq, [s.number for s in pt._synths])
    path = fw.home / 'song1.py'
    path.write_text(pt.export_text('song1', full=True))
    spec = importlib.util.spec_from_file_location('song1', str(path))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    mod.pattern(1)
    group = layer.groups[-1]
    song = seq_texts(group.seqs[0], [s.number for s in group.synths])
    assert song == app
    assert 34 not in app and app[0][0] == 32 * 12
    assert app[22][1] == [{"synth": 3, "note": 72, "vel": 0}]   # the off wraps round the loop


BAD = [
    ('pitch 20 dropped, step 70 clamped', {'PATTERNS': {1: [[0, 20, 0, 1], [1, 60, 70, 5]]}},
     lambda st: st['patterns'][0] == [[1, 60, 63, 1]]),
    ('wrong types everywhere', {'PATTERNS': {1: [['a', 60, 0, 1], [0, 60.5, 0, 1], 7, [0]]},
                                'VOICES': ['x', 999, 5, 6, 7], 'LENGTHS': {1: 'x', 2: 100},
                                'CONTROLS': {1: [[0, 9, 0, 5], [0, 1, 3, float('nan')],
                                                 [0, 1, 2, 300]]},
                                'BPM': float('inf'), 'MASTER': None, '_current': 0},
     lambda st: st['patterns'][0] == [] and st['voices'] == [7, 4, 5, 6]
     and st['lengths'][:2] == [64, 64] and st['controls'][0] == {(0, 1): {2: 127}}
     and st['bpm'] == 120 and st['master'] == 1.0 and st['pattern'] == 0),
    ('pattern keys out of range and lists that are none skipped',
     {'PATTERNS': {0: [[0, 60, 0, 1]], 17: [[0, 61, 0, 1]], 'x': [[0, 62, 0, 1]], 2: 5,
                   3: [[0, 63, 0, 1]]},
      'CONTROLS': {0: [[0, 1, 2, 100]], 2: 'x', 4: [[0, 1, 2, 100]]}, 'LENGTHS': [3]},
     lambda st: [i for i, p in enumerate(st['patterns']) if p] == [2]
     and st['patterns'][2] == [[0, 63, 0, 1]]
     and [i for i, c in enumerate(st['controls']) if c] == [3]
     and st['lengths'] == [64] * 16),
]


@pytest.mark.parametrize('what, ns, check', BAD, ids=[b[0] for b in BAD])
def test_song_values_are_checked(pt, what, ns, check):
    assert check(pt.song_state(ns))


def test_a_bad_import_changes_nothing_and_autosave_round_trips(pt, fw, capsys):
    import beatexport
    before = repr(pt.state)
    bad = fw.home / 'bad.py'
    bad.write_text('PATTERNS = {1: [[0, 60, 0, 1]]}\nexec("print(1)")\n')
    assert not pt.load_song(str(bad))
    assert repr(pt.state) == before and capsys.readouterr().out.startswith('pattern: ')
    draw(pt, 1, 60)
    pt.app.ui.quit()
    ns, err = beatexport.read_song(beatexport.autosave_path('pattern'))
    assert err is None and ns['PATTERNS'] == {1: [[0, 60, 1, 1]]}


def test_touches_on_the_roll_draw_through_the_frame(pt, layer):
    import surfer
    x, y = at(pt, 3, 60)
    surfer._touch(x, pt.ROLL_Y + y, surfer.TOUCH_DOWN)
    step(layer.fw)
    surfer._touch(x + 2 * pt.state['zx'], pt.ROLL_Y + y, surfer.TOUCH_MOVE)
    step(layer.fw)
    surfer._touch(x + 2 * pt.state['zx'], pt.ROLL_Y + y, surfer.TOUCH_UP)
    step(layer.fw)
    assert pt.notes() == [[0, 60, 3, 3]]
    assert pt._seq.slots[3][2][0]['note'] == 60


def test_picking_a_patch_sends_it_and_plays_a_short_note(pt, layer):
    a = pt.app
    a.open_chooser(2)
    a.pick_patch(130)
    s = pt._synths[2]
    assert pt.state['voices'][2] == 130 and s.sent[-2] == {'patch': 130}
    assert s.sent[-1] == {'note': 60, 'vel': 0.7}
    step(layer.fw, 100, 5)
    assert s.sent[-1] == {'note': 60, 'vel': 0}
    assert pt.patch_line(130) == 'DX7 2' and pt.patch_line(256) == 'extra'
    a.close_chooser()


def test_copy_paste_and_clear_take_notes_length_and_lanes(pt):
    a = pt.app
    pt.notes()[:] = [[0, 60, 0, 2]]
    pt.state['controls'][0] = {(0, 3): {0: 10}}
    a.step_length(-1)
    a.copy()
    a.select(5)
    a.paste()
    assert pt.notes() == [[0, 60, 0, 2]] and pt.state['lengths'][5] == 63
    assert pt.state['controls'][5] == {(0, 3): {0: 10}}
    assert pt._seq.slots[0][2][0] == {'synth': pt._synths[0].number, 'pan': 0.079}
    a.clear()
    assert pt.notes() == [] and pt.state['controls'][5] == {} and pt.state['lengths'][5] == 64
    assert not pt._seq.slots
    for _ in range(70):
        a.step_length(-1)
    assert pt.state['lengths'][5] == 1


def test_playhead_bar_label_and_the_shared_tempo(pt, layer):
    a = pt.app
    a.play(True)
    assert {'sequencer_run': 1} in layer.sent and not pt._seq.muted
    for st, text, shown in ((21, '2.2', True), (40, '3.3', False)):
        layer.tick = pt.state['phase'] + st * 12 + 5
        step(layer.fw)
        assert a.bar_text == text
        assert a.playhead_on == shown and a.playhead.x_pos == pt.KEY_W + st * 30
    layer.bpm = 97.0
    step(layer.fw)
    assert pt.state['bpm'] == 97 and a.bpm.value == 97
    a.play(False)
    assert pt._seq.muted and a.bar_text == '1.1' and not a.playhead_on
    pt.snd_panic()
    assert pt._synths[1].sent[-3:] == [{'note': 0, 'vel': 0}, {'num_voices': 0},
                                       {'num_voices': 5, 'patch': 4}]
