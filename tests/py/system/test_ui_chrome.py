"""The framework's chrome: alerts, the file picker, the launcher panel, the
focus ring of text inputs and the game-pad cursor."""
import os

import pytest

import prefs
import surfer
import ui
import uichrome
from uiharness import fw, press, step, write_app  # noqa: F401  (fw is a fixture)

APP = 'import ui\nui.UIScreen(%r).present()\n'


def tap(x, y):
    surfer._touch(x, y, surfer.TOUCH_DOWN)
    surfer._touch(x, y, surfer.TOUCH_UP)


def test_alert_takes_the_keys_until_dismissed(fw):
    got = []
    s = ui.UIScreen('a', frame=lambda s: got.extend(k[1] for k in surfer.keys()))
    s.present()
    ui.alert('Careful now')
    assert ui.alert_open() and ui.chrome_grabbing()
    press(ui.KEY_TEXT, 'x')
    step(fw)
    assert got == [] and ui.alert_open()
    press(ui.KEY_ENTER)
    step(fw)
    assert not ui.alert_open()
    press(ui.KEY_TEXT, 'y')
    step(fw)
    assert got == ['y']


def test_alert_button_is_tapped(fw):
    ui.alert('Tap OK')
    x = (ui.W - uichrome.ALERT_W) // 2 + uichrome.ALERT_W // 2
    y = (ui.APP_H - uichrome.ALERT_H) // 2 + uichrome.ALERT_H - 16 - 18
    tap(ui.W - 5, 5)      # outside the panel: the alert stays
    assert ui.alert_open()
    tap(x, y)
    assert not ui.alert_open()


@pytest.fixture
def files(fw):
    for rel in ('a.py', 'b.txt', 'c.PY', 'sub/d.py', 'sub/deeper/e.py'):
        p = fw.home / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text('')
    return fw.home


def keys(fw, *codes):
    for c in codes:
        press(c)
    step(fw)


def test_picker_lists_filters_and_picks(fw, files):
    chosen = []
    ui.pick(chosen.append, exts=('.py',), start=str(files), floor=str(files))
    assert ui.pick_open() and uichrome._picker.entries == ['sub/', 'a.py', 'c.PY']
    keys(fw, ui.KEY_DOWN, ui.KEY_DOWN)
    assert ui.pick_path() == str(files / 'a.py')
    keys(fw, ui.KEY_ENTER)
    assert chosen == [str(files / 'a.py')] and not ui.pick_open()


def test_picker_shows_names_that_are_not_utf8_and_picks_their_bytes(fw, files, monkeypatch):
    odd_dir = os.fsencode(str(files)) + b'/dir\xfe'
    os.mkdir(odd_dir)
    open(odd_dir + b'/f\xff.py', 'wb').close()
    drawn = []
    real = surfer.label
    monkeypatch.setattr(surfer, 'label', lambda text, *a: drawn.append(text) or real(text, *a))
    chosen = []
    ui.pick(chosen.append, exts=('.py',), start=os.fsdecode(odd_dir), floor=str(files))
    assert ui.pick_open() and [os.fsencode(e) for e in uichrome._picker.entries] == [b'../', b'f\xff.py']
    assert str(files) + '/dir\ufffd' in drawn and 'f\ufffd.py' in drawn
    keys(fw, ui.KEY_DOWN, ui.KEY_DOWN, ui.KEY_ENTER)
    assert [os.fsencode(p) for p in chosen] == [odd_dir + b'/f\xff.py']


def test_picker_walks_folders_within_its_floor(fw, files):
    chosen = []
    ui.pick(chosen.append, start=str(files / 'sub'), floor=str(files))
    picker = uichrome._picker
    assert picker.entries == ['../', 'deeper/', 'd.py']
    keys(fw, ui.KEY_DOWN, ui.KEY_DOWN, ui.KEY_ENTER)     # into deeper/
    assert picker.folder == str(files / 'sub' / 'deeper')
    keys(fw, ui.KEY_BACKSPACE, ui.KEY_BACKSPACE)
    assert picker.folder == str(files) and '../' not in picker.entries
    keys(fw, ui.KEY_BACKSPACE)
    assert picker.folder == str(files)                    # never above the floor
    keys(fw, ui.KEY_ESC)
    assert not ui.pick_open() and chosen == []


@pytest.mark.parametrize('root_ok,moves,picked', [
    (True, [], ''),
    (False, [], None),
    (False, [ui.KEY_DOWN, ui.KEY_ENTER, ui.KEY_ENTER], 'sub'),
], ids=['the-floor-itself', 'floor-refused', 'a-folder'])
def test_picker_of_folders(fw, files, root_ok, moves, picked):
    chosen = []
    ui.pick(chosen.append, dirs=True, start=str(files), floor=str(files), root_ok=root_ok)
    assert uichrome._picker.entries == ['sub/']
    if moves:
        keys(fw, *moves)
    else:
        uichrome._picker.ok()
    want = [] if picked is None else [str(files / picked) if picked else str(files)]
    assert chosen == want


def test_launcher_groups_apps_and_launches(fw):
    write_app(fw.home, 'zeta', APP % 'zeta')
    write_app(fw.home, 'pixie', APP % 'pixie')
    write_app(fw.home, 'notapp', 'x = 1\n')
    ui.open_launcher()
    launcher = uichrome._launcher
    # the built-in apps' folders come first
    assert launcher.items[-2:] == [('folder', 'Dev'), ('folder', 'Yours')]
    keys(fw, *[ui.KEY_RIGHT] * (len(launcher.items) - 1), ui.KEY_ENTER)
    # built-in apps of no folder (the file manager, the settings) share Yours with zeta
    placed = set(n for _t, members in ui.FOLDERS for n in members)
    yours = sorted(['zeta'] + [n for n in ui.frozen_apps() if n not in placed])
    assert launcher.items == [('back', 'back')] + [('app', n) for n in yours]
    keys(fw, *[ui.KEY_RIGHT] * (1 + yours.index('zeta')), ui.KEY_ENTER)
    assert not ui.launcher_open() and ui.current().name == 'zeta'


def test_launcher_groups_follow_the_setting(fw, monkeypatch):
    monkeypatch.setitem(prefs._values, 'launcher_groups', {'Root': ['zeta'], 'Toys': ['pixie', 'gone']})
    assert ui.launcher_groups(['pixie', 'zeta', 'mine', 'nes']) == [
        ('Root', ['zeta']), ('Games', ['nes']), ('Yours', ['mine']), ('Toys', ['pixie'])]


def test_open_launcher_sees_a_new_app_after_its_scan(fw):
    write_app(fw.home, 'zeta', APP % 'zeta')
    ui.open_launcher()
    write_app(fw.home, 'omega', APP % 'omega')
    ui._run_gen(ui.warm_launcher())
    assert uichrome._launcher.stale
    step(fw)
    # the Yours folder comes after the built-in apps' folders
    keys(fw, *[ui.KEY_RIGHT] * uichrome._launcher.items.index(('folder', 'Yours')), ui.KEY_ENTER)
    assert ('app', 'omega') in uichrome._launcher.items


def test_fields_ring(fw):
    lower = surfer.textinput(10, 80, 200)
    upper = surfer.textinput(10, 20, 200)
    entered, live = [], []
    f = ui.Fields()
    f.add(lower, on_enter=entered.append)
    f.add(upper, live=live.append)
    assert f.current is lower          # the first one added takes the focus
    f.key((ui.KEY_TEXT, '\t', False))
    assert f.current is upper          # ordered by position: upper, lower
    f.key((ui.KEY_TEXT, 'h', False))
    f.key((ui.KEY_TEXT, 'i', False))
    assert upper.text == 'hi' and live == ['h', 'hi']
    f.key((ui.KEY_ENTER, '', False))   # no on_enter: steps on
    assert f.current is lower
    f.key((ui.KEY_TEXT, 'x', False))
    f.key((ui.KEY_ENTER, '', False))
    assert entered == ['x']
    f.key((ui.KEY_TEXT, '\t', True))
    assert f.current is upper
    f.forget(upper)
    assert f.current is lower


def test_pad_cursor_repeats_after_a_delay(fw):
    pad = surfer.pad(1)
    pad.set_dpad(surfer.DPAD_UP | surfer.DPAD_RIGHT)
    cursor = ui.PadCursor()
    fired = [i for i in range(30) for k in cursor.poll() if k[0] == ui.KEY_UP]
    assert fired == [0, ui.DPAD_DELAY, ui.DPAD_DELAY + ui.DPAD_RATE, ui.DPAD_DELAY + 2 * ui.DPAD_RATE]
    pad.set_dpad(0)
    assert cursor.poll() == []
    pad.set_dpad(surfer.DPAD_DOWN)
    assert cursor.poll() == [(ui.KEY_DOWN, '', False, False)]
    pad.reset()


def test_picker_rows_are_tapped(fw, files):
    chosen = []
    ui.pick(chosen.append, start=str(files), floor=str(files))
    x = (ui.W - uichrome.PICK_W) // 2 + 40
    y = (ui.APP_H - uichrome.PICK_H) // 2 + uichrome.PICK_TOP + uichrome.PICK_ROW_H + 12
    tap(x, y)            # the second row, a.py: selected
    assert ui.pick_path() == str(files / 'a.py') and chosen == []
    tap(x, y)            # tapped again: picked
    assert chosen == [str(files / 'a.py')]


@pytest.mark.parametrize('asker,alerted', [('app', True), ('console', False)])
def test_a_secret_kept_for_the_session_only_is_told_where_it_was_asked(fw, monkeypatch, capsys,
                                                                      asker, alerted):
    import keyring
    monkeypatch.setattr(keyring, 'c_keyring', None)
    monkeypatch.setattr(keyring, '_session', {})
    monkeypatch.setattr(keyring, '_told', set())
    if asker == 'app':
        ui.UIScreen('asker').present()
    assert keyring.set('ssh/home', 'pw') is False
    note = keyring.SESSION_ONLY % ('ssh/home', 'no credential store on this build')
    assert ui.alert_open() == alerted
    assert capsys.readouterr().out == ('' if alerted else 'keyring: ' + note + '\n')
    ui.dismiss_alert()
