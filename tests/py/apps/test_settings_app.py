"""The settings app, headless."""
import sys
import types

import pytest

import prefs
import surfer
import ui
import uichrome
from test_servers import secrets  # noqa: F401  (a fixture: no real credential store)
from uiharness import fw, step  # noqa: F401  (fw is a fixture)


class Synth:
    """The synth layer's volume and mixer as the page uses them."""

    def __init__(self):
        self.sent = []
        self.buses = []
        self.rows = [('drums', 1, 1.0, False, False), ('bass', 2, 0.5, True, True)]

    def owner(self, name, retag=None):
        return None

    def release_app(self, name):
        return 0

    def send(self, **kw):
        self.sent.append(kw)

    def mixer(self):
        return list(self.rows)

    def bus_volume(self, name, v):
        self.buses.append((name, v))


@pytest.fixture
def st(fw, secrets, monkeypatch):
    monkeypatch.setenv('VORPA_HOME', str(fw.home) + '/')
    monkeypatch.setattr(prefs, '_values', {})
    monkeypatch.setattr(prefs, '_stored', {})
    monkeypatch.setattr(prefs, '_tried', True)
    monkeypatch.setattr(prefs, '_secrets_tried', True)
    synth = Synth()
    monkeypatch.setitem(sys.modules, 'synth', synth)
    ui.start('settings')
    app = sys.modules['settings'].app
    app.synth = synth
    step(fw)
    return app


def test_pages_by_name(fw, st):
    for name, i in (('colours', 1), ('time', 4), ('devices', 8), ('Fonts', 0)):
        ui.ask_settings_page(name)
        step(fw)
        assert st.page == i and ui.settings_page_asked is None
    assert st.status_text == 'settings live in %s' % prefs.path()


def test_volume_slider(fw, st):
    st.show('synth')
    for pos, vol in ((1.0, 2.0), (0.5, 1.0), (0.333, 0.67)):
        st.volume.value = pos
        st.set_volume(pos)
        assert prefs.get('volume') == vol
        assert st.synth.sent[-1] == {'volume': vol}


def test_the_mixer_is_read_again_every_20_frames(fw, st):
    st.show('synth')
    assert [r['name'] for r in st.mixer_rows] == ['drums', 'bass']
    assert st.mixer_summary == '2 apps on 2 of 15 buses; green means it hears the audio input'
    rows = st.mixer_rows
    st.mixer_rows[0]['slider'].callback(0.75)
    assert st.synth.buses == [('drums', 1.5)]
    st.synth.rows[1] = ('bass', 2, 1.2, True, False)   # a volume moved: updated in place
    step(fw, n=20)
    assert st.mixer_rows is rows and rows[1]['volume'] == 1.2
    st.synth.rows.append(('lead', 3, 1.0, False, False))   # the set changed: rebuilt
    step(fw, n=20)
    assert [r['name'] for r in st.mixer_rows] == ['drums', 'bass', 'lead']
    st.synth.rows[:] = []
    step(fw, n=20)
    assert st.mixer_summary.startswith('nothing else is playing')


def test_a_short_password_sends_nothing(fw, st, monkeypatch):
    calls = []
    world = types.SimpleNamespace(register=lambda *a, **k: calls.append(a),
                                  login=lambda *a, **k: calls.append(a),
                                  me=lambda done: None, why=lambda r: '')
    monkeypatch.setitem(sys.modules, 'worldnet', world)
    st.show('world')
    st.world_fields['username'].text = 'ann'
    st.world_fields['password'].text = '1234567'
    st.register()
    assert st.status_text == 'a username, and a password of at least 8 characters' and not calls
    st.world_fields['password'].text = '12345678'
    st.register()
    assert st.status_text == 'making the account ...' and calls[0][:2] == ('ann', '12345678')


def test_moving_an_app_to_root(fw, st, monkeypatch):
    monkeypatch.setattr(uichrome, 'launcher_apps', ['files', 'settings', 'tasks'])
    st.show('taskbar')
    assert 'tasks' in st.columns['Dev']
    st.pick_app('tasks')
    st.move_app('Root')
    assert prefs.get('launcher_groups')['Root'] == ['tasks']
    assert ui.launcher_groups(['files', 'settings', 'tasks'])[0] == ('Root', ['tasks'])


def test_reboot_arms_and_runs_out(fw, st):
    st.press_reboot()
    assert st.status_text == 'tap again to restart - unsaved settings will be lost'
    step(fw, n=239)
    assert st.armed == 1
    step(fw)
    assert st.status_text == 'reboot: cancelled' and not st.armed
    st.press_reboot()
    st.press_reboot()
    assert st.status_text == 'reboot: only from vorpa (this is a standalone run)'


def test_defaults_keep_the_account_and_are_not_saved(fw, st):
    prefs.set('volume', 1.7)
    prefs.set('world_token', 'tok')
    prefs.set('world_name', 'ann')
    st.save()
    path = prefs.path()
    assert st.status_text == 'written to %s' % path
    before = open(path).read()
    assert 'VOLUME = 1.7' in before and 'tok' not in before      # the token is a secret
    st.defaults()
    assert st.status_text == 'defaults restored - not saved until you press save'
    assert prefs.get('volume') == 1.0 and st.synth.sent[-1] == {'volume': 1.0}
    assert (prefs.get('world_token'), prefs.get('world_name')) == ('tok', 'ann')
    assert open(path).read() == before


def test_colours_page_repaints_the_bar(fw, st, monkeypatch):
    import taskbar
    got = []
    monkeypatch.setattr(taskbar, 'set_color', got.append)
    st.show('colours')
    st.picked(0x1234)
    assert st.status_text == "colour: console is vorpa's (standalone run)"
    assert prefs.get('console_bg') == 0x1234
    st._pick_target('taskbar_bg')
    st.picked(0x8410)
    assert got == [0x8410] and prefs.get('taskbar_bg') == 0x8410


def test_defaults_give_the_bar_its_default_colour_at_once(fw, st):
    import taskbar
    taskbar.build()
    st.show('colours')
    st._pick_target('taskbar_bg')
    st.picked(surfer.rgb(20, 20, 60))
    st.defaults()
    assert prefs.get('taskbar_bg') is None
    assert taskbar._pal == taskbar.palette(None) and taskbar._bar is not None
    surfer.tick()
    px = bytes(memoryview(surfer.fb_image(2, ui.H - 3, 1, 1)).cast('B'))[:2]
    assert int.from_bytes(px, 'little') == surfer.rgb(*taskbar.DEFAULT_BG)
    taskbar._destroy_bar()


def test_the_prompt_word_opens_a_page(fw, st):
    import prompt
    word = prompt.LaunchWord('settings', lambda s: None)
    word._start('colours')
    step(fw)
    assert st.page == 1


def _shot(x, y, w, h):
    img = surfer.fb_image(x, y, w, h)
    try:
        return bytes(memoryview(img).cast('B')), surfer.write_png(img)
    finally:
        img.destroy()


def test_every_page_draws_its_own_screen_under_the_title(fw, st):
    import os
    bodies = []
    for i in range(9):
        st.show(i)
        step(fw)
        surfer.tick()
        title, _ = _shot(24, 12, 160, 24)
        assert len(set(title[k:k + 2] for k in range(0, len(title), 2))) > 2, i   # text, not a plate
        body, png = _shot(0, 60, ui.W, ui.APP_H - 60)
        bodies.append(body)
        if os.environ.get('VORPA_SHOTS'):
            with open('%s/settings-%d.png' % (os.environ['VORPA_SHOTS'], i), 'wb') as f:
                f.write(png)
    assert len(set(bodies)) == 9


@pytest.mark.parametrize('has_splash', [False, True], ids=['this-build', 'with-a-splash'])
def test_the_startup_page_shows_only_what_the_build_has(fw, st, monkeypatch, has_splash):
    settings = sys.modules['settings']
    monkeypatch.setattr(settings, '_has_splash', lambda: has_splash)
    shown = []
    text, button = st.text, st.button
    monkeypatch.setattr(st, 'text', lambda s, *a, **k: shown.append(s) or text(s, *a, **k))
    monkeypatch.setattr(st, 'button', lambda x, y, w, h, label, fn: shown.append(label) or
                        button(x, y, w, h, label, fn))
    st.show(settings.PAGE_INDEX['startup'])
    step(fw)
    if has_splash:
        assert 'show the startup screen' in shown and 'try it' in shown
    else:
        assert shown == ['what Vorpa 2 does as it comes up', settings.NO_SPLASH]
    assert not any('sting app' in t for t in shown)
