"""The drum machine driven through the app framework, touches and a recording synth layer."""
import math
import os
import sys

import pytest
import surfer
import ui

from beatfake import layer  # noqa: F401 (fixture)
from uiharness import fw, step  # noqa: F401 (fixture)

DOWN, UP = surfer.TOUCH_DOWN, surfer.TOUCH_UP


@pytest.fixture
def kv(layer):
    s = ui.start('kavel9001')
    k = sys.modules['kavel9001']
    assert s is k.app.ui
    yield k
    if ui.running.get(s.name) is s:
        s.quit()


def tap(x, y):
    surfer._touch(x, y, DOWN)
    surfer._touch(x, y, UP)


def pad_xy(ch, st):
    return 396 + 38 * st + 17, 84 + 92 * ch + 44


def slot(k, ch, st):
    return k._seq.slots.get(ch * 16 + st)


def test_demo_pattern_is_written_and_plays_from_the_downbeat(kv, layer):
    rows = kv.state['patterns'][0]
    assert [i for i, v in enumerate(rows[0]) if v] == [0, 4, 8, 12] and rows[0][0] == 2
    assert [i for i, v in enumerate(rows[1]) if v] == [4, 12]
    assert [i for i, v in enumerate(rows[4]) if v] == list(range(0, 16, 2))
    assert not kv.state['playing']
    kv.app.play(True)
    assert kv.state['phase'] == layer.tick + 2 and not kv._seq.muted
    assert {'sequencer_run': 1} in layer.sent
    tick, period, [m] = slot(kv, 0, 0)
    root = kv.SOUNDS[kv.state['channels'][0]['sample']][2]
    assert (tick, period) == (kv.state['phase'], 192)
    assert m == {'synth': kv._synths[0].number, 'note': root, 'vel': pytest.approx(0.8 * 1.5),
                 'pan': 0.5}
    assert slot(kv, 0, 4)[2][0]['vel'] == pytest.approx(0.8)
    assert slot(kv, 0, 1) is None and len(kv._seq.slots) == 4 + 2 + 8
    layer.tick = kv.state['phase'] + 5 * 12 + 3
    step(layer.fw)
    assert kv.app.lit == 5 and kv.app.bar_text == '2.2'
    kv.app.play(False)
    assert kv._seq.muted and kv.app.lit is None and kv.app.bar_text == '1.1'
    assert all(s.sent[-1] == {'note': 0, 'vel': 0} for s in kv._synths)


def test_three_taps_on_a_pad_cycle_hit_accent_off(kv):
    x, y = pad_xy(2, 3)
    got = []
    for _ in range(3):
        tap(x, y)
        got.append((kv.state['patterns'][0][2][3], slot(kv, 2, 3) is not None))
    assert got == [(1, True), (2, True), (0, False)]
    assert slot(kv, 2, 3) is None
    surfer._touch(x, y, DOWN)        # a drag is no tap
    surfer._touch(x + 20, y, UP)
    assert kv.state['patterns'][0][2][3] == 0


def test_length_strip_keeps_steps_past_the_length_dimmed_and_silent(kv):
    tap(396 + 38 * 11 + 10, 60)
    assert kv.state['lengths'][0] == 12
    assert slot(kv, 0, 12) is None and slot(kv, 0, 8)[1] == 144
    assert kv.state['patterns'][0][0][12] == 1
    assert kv.app.pad_colour(0, 12) == kv.PAD_PAST[1]
    assert kv.app.pad_colour(3, 13) == kv.PAD_PAST[0]
    for x in (100, 395):                # left of the strip: nothing
        tap(x, 60)
        assert kv.state['lengths'][0] == 12
    kv.app.set_length(17)
    kv.app.set_length(0)
    assert kv.state['lengths'][0] == 12
    tap(396 + 38 * 15 + 30, 60)
    assert kv.state['lengths'][0] == 16 and slot(kv, 0, 12)[1] == 192


@pytest.mark.parametrize('fn, value, text', [
    ('cut_text', math.log2(16000), 'OPEN'),
    ('cut_text', math.log2(15800.5), 'OPEN'),
    ('cut_text', math.log2(15000), '15.0k'),
    ('cut_text', math.log2(1250), '1.2k'),
    ('cut_text', math.log2(999.5), '999'),
    ('cut_text', math.log2(50), '50'),
    ('pit_text', 0, '+0'),
    ('pit_text', 3.4, '+3'),
    ('pit_text', -2.6, '-3'),
])
def test_knob_value_texts(layer, fw, fn, value, text):
    import kavel9001
    assert getattr(kavel9001, fn)(value) == text


def test_channel_knobs_filter_shuffle_and_reset(kv):
    ks = kv.app.knobs[0]
    ks['cut'].set(math.log2(1000))
    m = slot(kv, 0, 0)[2][0]
    assert (m['filter_type'], m['filter_freq'], m['resonance']) == (1, 1000, pytest.approx(0.7))
    assert ks['cut'].text() == '1.0k'
    ks['pit'].set(99)                   # clamped
    assert kv.state['channels'][0]['pit'] == 24 and ks['pit'].text() == '+24'
    ks['pit']._tap(UP, 0, 0)           # a tap on the value label
    assert kv.state['channels'][0]['pit'] == 0
    kv.app.tap_pad(2, 5)
    kv.app.shuffle.set(0.6)
    assert slot(kv, 2, 5)[0] == kv.state['phase'] + 60 + 3     # odd steps late
    assert slot(kv, 4, 2)[0] == kv.state['phase'] + 24


@pytest.mark.parametrize('bpm, div, ms', [(120, 4, 125), (60, 1, 743), (150, 2, 200)])
def test_echo_sync_follows_the_tempo_and_caps_at_743(kv, bpm, div, ms):
    kv.app.bpm.set(bpm)
    kv.app.echo_sync(div)
    assert kv.state['fx']['echoDelay'] == ms
    assert kv._snd.fx_sent['echo'][1] == ms
    kv.app.echo_sync(div)               # the chosen one again ends it
    assert kv.state['fx']['echoSync'] is None


def test_default_kit_comes_from_the_catalogue(kv):
    rows = kv.sound_rows()
    for ch, name in enumerate(kv.DEFAULT_KIT):
        got = kv.SOUNDS[kv.state['channels'][ch]['sample']][0]
        match = [i for i in rows if name.lower() in kv.SOUNDS[i][0].lower()]
        assert kv.state['channels'][ch]['sample'] == (match[0] if match else rows[0]), got
        assert kv._synths[ch].config['patch_string'] == 'v0w7p%dZ' % kv.SOUNDS[
            kv.state['channels'][ch]['sample']][1]


def test_kit_mode_string_and_messages(kv, capsys):
    text = kv.kit_string()
    c0 = kv.SOUNDS[kv.state['channels'][0]['sample']]
    assert text.startswith('v0w7p%dZio36,0,0,1.80,0,v0n%dl%%vi%%iZZ' % (c0[1], c0[2]))
    assert text.count('io') == 8 and 'io43,0,0,1.80,0,v7n' in text
    kv.use_kit(True)
    kit = kv._kit[0]
    assert kit.config['synth_flags'] == 3 and kit.config['patch_string'] == text
    m = slot(kv, 0, 0)[2][0]
    assert m['synth'] == kit.number and m['note'] == 36
    assert m['vel'] == pytest.approx(0.8 * 1.5 / 1.8) and m['freq'] == pytest.approx(440)
    kv.use_kit(True)
    kv.use_kit(False)
    out = capsys.readouterr().out.splitlines()
    assert out == ['kavel9001: KIT synth %d, notes 36..43' % kit.number,
                   'kavel9001: per-channel instruments']
    assert slot(kv, 0, 0)[2][0]['synth'] == kv._synths[0].number


def test_picking_a_sound_rewrites_the_channel_and_previews(kv):
    kv.app.open_chooser(3)
    pick = kv.sound_rows()[-1]
    kv.app.pick_sound(pick)
    assert kv.state['channels'][3]['sample'] == pick
    assert kv._synths[3].config['patch_string'] == 'v0w7p%dZ' % kv.SOUNDS[pick][1]
    assert kv._synths[3].sent[-1]['note'] == kv.SOUNDS[pick][2]
    kv.app.close_chooser()
    assert not kv.app.chooser.open


# --- export ------------------------------------------------------------------


def test_export_text_reads_back(kv, fw):
    import beatexport
    kv.app.knobs[1]['cut'].set(math.log2(2000))
    kv.state['lengths'][0] = 12
    path = fw.home / 'beats.py'
    path.write_text(kv.export_text('beats'))
    ns, err = beatexport.read_song(str(path))
    assert err is None
    assert ns['BPM'] == 120 and ns['SHUFFLE'] == 0.0 and ns['LENGTHS'] == {1: 12}
    assert [c[0] for c in ns['CHANNELS']] == [kv.SOUNDS[kv.state['channels'][ch]['sample']][0]
                                              for ch in (0, 1, 4)]
    assert ns['CHANNELS'][1][5] == 2000 and ns['CHANNELS'][0][5] is None
    assert ns['PATTERNS'][1][0] == [2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0]
    assert ns['_current'] == 1 and 'FX' not in ns
    text = kv.export_text('beats')
    assert text.startswith('"""beats -- a Kavel 9001 pattern, exported from Vorpa 2.\n')
    assert '\nimport synth\n' in text and text.endswith('\n')


def test_export_text_empty_and_full(kv, fw):
    import beatexport
    kv.app.clear()
    assert kv.export_text('x') is None
    kv.app.select(5)
    path = fw.home / 'full.py'
    path.write_text(kv.export_text('full', full=True))
    ns, err = beatexport.read_song(str(path))
    assert err is None
    assert ns['_current'] == 6 and ns['FX'] == kv.state['fx'] and ns['MASTER'] == 1.0
    assert len(ns['CHANNELS']) == 8 and ns['PATTERNS'] == {}


def test_export_dialog_names_replace_and_failure(kv, fw, monkeypatch):
    import beatui
    d = kv.app.dialog
    d.open()
    d.folder = str(fw.home)
    note = lambda: d.note_text  # noqa: E731
    for bad in ('', '9lives', 'my-beat'):
        d.name.text = bad
        assert d.export() is None and note() == 'a module name: letters, digits, _'
    d.name.text = ' groove.py '
    assert d.export() == str(fw.home / 'groove.py')
    assert note() == 'exported - import groove; groove.start()'
    first = (fw.home / 'groove.py').read_text()
    assert d.export() is None and note() == 'groove.py exists - export again to replace it'
    d.key((ui.KEY_TEXT, 'x', False, False))
    d.key((ui.KEY_BACKSPACE, '', False, False))
    assert d.export() is None and 'exists' in note()   # typing asked again
    kv.app.tap_pad(6, 6)

    def broken(path, text):
        raise OSError(28, 'No space left on device')
    with monkeypatch.context() as m:
        m.setattr(beatui, 'write_module', broken)
        assert d.export() is None
        assert note() == 'could not write: [Errno 28] No space left on device'
    assert (fw.home / 'groove.py').read_text() == first
    assert d.export() is not None and (fw.home / 'groove.py').read_text() != first
    kv.app.clear()
    d.name.text = 'other'
    assert d.export() is None and note() == 'nothing to export - no steps are lit'
    d.key((ui.KEY_ESC, '', False, False))
    assert not d.is_open()


def test_ctrl_q_closes_the_dialog_not_the_app(kv, layer):
    kv.app.dialog.open()
    assert kv.app.holds_quit_key()
    surfer._key(ui.KEY_TEXT, ui.QUIT_KEY, False, True)
    step(layer.fw, n=2)
    assert not kv.app.dialog.is_open() and kv.app.ui.active


# --- loading song files --------------------------------------------------------

GOOD = {'BPM': 100, 'SHUFFLE': 0.2, 'PATTERNS': {2: [[1, 0, 2] + [0] * 13]}, '_current': 2}

BAD_SONGS = [
    # (what, namespace changes, check on the loaded state)
    ('strings everywhere', dict(BPM='fast', SHUFFLE='x', MASTER='loud', FX='wet', LENGTHS='all',
                                _current='one', CHANNELS='kit'),
     lambda st: st['bpm'] == 120 and st['pattern'] == 0 and st['master'] == 1.0),
    ('NaN and infinities', dict(BPM=float('nan'), SHUFFLE=float('inf'), MASTER=-float('inf'),
                                FX={'reverb': float('nan'), 'echo': 0.5}),
     lambda st: st['bpm'] == 120 and st['shuffle'] == 0.0 and st['master'] == 1.0
     and st['fx']['reverb'] == 0.0 and st['fx']['echo'] == 0.5),
    ('out of range', dict(BPM=999, SHUFFLE=3, MASTER=50, LENGTHS={2: 40, 3: -1, 99: 4},
                          _current=40, PATTERNS={0: [[1] * 16], 17: [[1] * 16], 'a': [[1] * 16],
                                                 2: [[5, 'x', -1, float('nan'), 2.5] + [0] * 20]}),
     lambda st: st['bpm'] == 240 and st['shuffle'] == 0.6 and st['master'] == 10
     and st['lengths'][1:3] == [16, 1] and st['pattern'] == 0
     and st['patterns'][1][0] == [1, 0, 1, 0, 1] + [0] * 11
     and not any(any(r) for p in (0, 15) for r in st['patterns'][p])),
    ('ten channels and bad entries', dict(CHANNELS=[('a', 'p', 60, 1, 1, None, 1),
                                                    ('b', 0, 72, 2.0, 'left', None, 1)]
                                          + [('c', 0, 60, 0.5, 0.5, 100, 2)] * 8),
     lambda st: st['channels'][0]['vol'] == 0.8 and st['channels'][1]['vol'] == 1.2
     and st['channels'][1]['pan'] == 0.5 and st['channels'][7]['vol'] == 0.5
     and abs(st['channels'][7]['cut'] - math.log2(100)) < 1e-9),
    ('rows too long', dict(PATTERNS={1: [[1] * 30] * 12}),
     lambda st: all(r == [1] * 16 for r in st['patterns'][0])),
]


@pytest.mark.parametrize('what, change, check', BAD_SONGS, ids=[b[0] for b in BAD_SONGS])
def test_song_values_are_checked_entry_by_entry(kv, what, change, check):
    ns = dict(GOOD, **change)
    new = kv.song_state(ns)
    assert check(new)


@pytest.mark.parametrize('text', [
    'PATTERNS = [1, 2]\n',
    'import os\nos.system("touch pwned")\nPATTERNS = {}\n',
    'PATTERNS = {1: [[1] * 16]}\nBPM = __import__("os").getpid()\n' + '#' * (3 << 20),
    'PATTERNS = {1: \n',
])
def test_a_bad_song_file_changes_nothing(kv, fw, capsys, text):
    before = repr(kv.state)
    path = fw.home / 'bad.py'
    path.write_text(text)
    assert kv.load_song(str(path), quiet=True) is False
    assert repr(kv.state) == before
    assert capsys.readouterr().out.startswith('kavel9001: ')
    assert not (fw.home / 'pwned').exists()


def test_import_loads_and_shows(kv, fw):
    path = fw.home / 'song.py'
    path.write_text('PATTERNS = {3: [%r]}\nBPM = 90\nSHUFFLE = 0.1\n' % ([0, 2] + [0] * 14,) +
                    'CHANNELS = [("x", %d, 65, 1.0, 0.25, 400, 2.0)]\n_current = 3\n'
                    % kv.SOUNDS[kv.state['channels'][0]['sample']][1])
    assert kv.load_song(str(path), quiet=False)
    st = kv.state
    assert st['pattern'] == 2 and st['bpm'] == 90 and st['shuffle'] == 0.1
    assert kv.app.bpm.value == 90 and kv.app.knobs[0]['pan'].value == 0.25
    root = kv.SOUNDS[st['channels'][0]['sample']][2]
    assert st['channels'][0]['pit'] == max(-24, min(24, 65 - root))
    assert kv.app.knobs[0]['cut'].text() == '400'
    assert slot(kv, 0, 1)[2][0]['filter_freq'] == 400


# --- autosave ---------------------------------------------------------------------


def test_autosave_after_an_edit_on_quit_and_at_the_next_start(layer, fw):
    import beatexport
    ui.start('kavel9001')
    k = sys.modules['kavel9001']
    path = beatexport.autosave_path('kavel9001')
    assert not os.path.exists(path)
    k.app.tap_pad(7, 2)
    step(fw, 100, 10)
    assert not os.path.exists(path)       # not yet: 2 s after the last edit
    step(fw, 100, 15)
    ns, err = beatexport.read_song(path)
    assert err is None and ns['PATTERNS'][1][7][2] == 1
    k.app.tap_pad(7, 3)
    k.app.ui.quit()
    ns, err = beatexport.read_song(path)
    assert ns['PATTERNS'][1][7][3] == 1
    assert not k._snd.live
    del sys.modules['kavel9001']
    ui.start('kavel9001')
    k = sys.modules['kavel9001']
    assert k.state['patterns'][0][7][2:4] == [1, 1]


def test_a_broken_autosave_leaves_the_demo(layer, fw):
    import beatexport
    path = beatexport.autosave_path('kavel9001')
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write('PATTERNS = {1: [[0')
    ui.start('kavel9001')
    k = sys.modules['kavel9001']
    assert k.state['patterns'][0][0][0] == 2 and k.state['patterns'][0][4][2] == 1
    k.app.ui.quit()
    with open(path + '.broken') as f:
        assert f.read() == 'PATTERNS = {1: [[0'
    assert beatexport.read_song(path)[1] is None


def test_keys_reach_the_name_only_while_the_dialog_is_open_and_no_picker_is(kv, layer):
    d = kv.app.dialog
    surfer._key(ui.KEY_TEXT, 'z', False, False)
    step(layer.fw)
    d.open()
    surfer._key(ui.KEY_TEXT, 'x', False, False)
    step(layer.fw)
    assert d.name.text == 'beatsx'
    d.pick_folder()
    assert ui.pick_open()
    surfer._key(ui.KEY_TEXT, 'y', False, False)
    step(layer.fw)
    assert d.name.text == 'beatsx'
    ui.dismiss_pick()
    surfer._touch(5, 5, DOWN)            # the dimmed area around the dialog
    surfer._touch(5, 5, UP)
    assert not d.is_open()


def test_copy_paste_and_clear_take_rows_and_length(kv):
    a = kv.app
    kv.state['lengths'][0] = 10
    a.copy()
    a.select(3)
    assert kv.state['patterns'][3] == kv.empty_pattern() and slot(kv, 0, 0) is None
    a.paste()
    assert kv.state['patterns'][3] == kv.state['patterns'][0]
    assert kv.state['patterns'][3] is not kv.state['patterns'][0]
    assert kv.state['lengths'][3] == 10 and slot(kv, 0, 8)[1] == 120
    a.clear()
    assert kv.state['patterns'][3] == kv.empty_pattern() and kv.state['lengths'][3] == 16
    assert not kv._seq.slots


def test_both_apps_are_listed_as_built_in_apps(fw):
    apps = ui.frozen_apps()
    assert 'kavel9001' in apps and 'pattern' in apps and 'beatui' not in apps


def test_the_shared_tempo_shows_on_the_knob_without_firing_it(kv, layer):
    kv.app.echo_sync(4)
    kv.app.autosave.save()
    layer.bpm = 90.0
    step(layer.fw)
    assert kv.state['bpm'] == 90 and kv.app.bpm.text() == 'bpm 90'
    assert kv.state['fx']['echoDelay'] == 166 and kv._snd.fx_sent['echo'][1] == 166
    assert kv.app.autosave.timer is None          # no edit was made
    kv.app.bpm.set(150)                            # turning it sets the shared one
    assert layer.bpm == 150 and kv.state['fx']['echoDelay'] == 100
