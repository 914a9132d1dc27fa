"""The task bar and app icons."""
import pytest

import appicon
import prefs
import surfer
import taskbar
import ui
from uiharness import fw, step, write_app  # noqa: F401  (fw is a fixture)


def tap(x, y, dx=0):
    surfer._touch(x, y, surfer.TOUCH_DOWN)
    surfer._touch(x + dx, y, surfer.TOUCH_UP)


def control(label):
    for rec in taskbar.layout():
        if rec[0] == label:
            return rec
    raise AssertionError('%s not on the bar: %s' % (label, [r[0] for r in taskbar.layout()]))


def tap_control(label, at='middle'):
    _, x, y, w, h, _, _ = control(label)
    tap(x + (w - 6 if at == 'close' else w // 2), y + h // 2)


@pytest.fixture
def bar(fw):
    taskbar._pal = None
    taskbar._page = 0
    taskbar._apps_down = False
    taskbar._bat_shown = False
    taskbar._bat_status = taskbar._bat_next = None
    taskbar._skins.clear()
    taskbar._drop_tinted()
    taskbar.build()
    yield fw
    taskbar._destroy_bar()


@pytest.mark.parametrize('status, cell', [
    (('discharging', 15, False), 21), (('discharging', 5, False), 24),
    (('discharging', 0, False), 23), (('charging', 60, True), 14),
    (('full', 100, False), 18), (('no battery', None, False), 19),
    (('discharging', None, False), 19), (None, None),
    (('discharging', 100, False), 8), (('discharging', 19, False), 22),
    (('charging', 0, True), 9),
])
def test_battery_cell(status, cell):
    assert taskbar.battery_cell(status) == cell


@pytest.mark.parametrize('setting, text, bar_rgb', [
    (None, (16, 16, 16), (192, 192, 192)),
    (0xFFFF, (16, 16, 16), (255, 255, 255)),
    (0x18E3, (240, 240, 240), (24, 28, 24)),
    ('blue', (16, 16, 16), (192, 192, 192)),      # hand-edited: counts as unset
    (70000, (16, 16, 16), (192, 192, 192)),
    (True, (16, 16, 16), (192, 192, 192)),
])
def test_palette(monkeypatch, setting, text, bar_rgb):
    monkeypatch.setitem(prefs._values, 'taskbar_bg', setting)
    pal = taskbar.palette()
    assert pal['text'] == text and pal['bar'] == bar_rgb


def test_palette_arithmetic():
    pal = taskbar.palette(0x18E3)        # (24, 28, 24): dark, so light text
    assert pal['face'] == (19, 22, 19) and pal['light'] == (31, 36, 31)
    assert pal['dark'] == (10, 11, 10) and pal['dim'] == (52, 61, 52)
    pal = taskbar.palette(0xFFFF)
    assert pal['light'] == (255, 255, 255) and pal['dim'] == (89, 89, 89)


def test_a_bad_colour_setting_still_gives_a_bar(bar, monkeypatch):
    monkeypatch.setitem(prefs._values, 'taskbar_bg', [1, 2])
    taskbar._pal = None
    taskbar.build()
    assert control('Apps') and control('settings')


def test_nine_apps_page_by_six(bar):
    screens = [ui.UIScreen('app%d' % i) for i in range(9)]
    for s in screens:
        s.present()
    assert taskbar.per_page() == 6
    names = [r[0] for r in taskbar.layout()]
    assert names[2:] == ['app6', 'app7', 'app8', '<<', 'settings']   # the front app's page
    assert control('app8')[5] and not control('app7')[5]            # the front one is sunken
    tap_control('<<')
    names = [r[0] for r in taskbar.layout()]
    assert names[2:] == ['app%d' % i for i in range(6)] + ['>>', 'settings']
    screens[7].present()
    assert taskbar.page() == 1 and control('app7')[5]
    # the buttons stay in the room left of the controls
    page = control('<<')
    assert all(r[1] + r[3] <= page[1] for r in taskbar.layout() if r[6])


def test_taps_present_quit_and_toggle_the_launcher(bar):
    a, b = ui.UIScreen('alpha'), ui.UIScreen('beta')
    a.present()
    b.present()
    tap_control('alpha')
    assert ui.current() is a
    tap_control('beta', 'close')
    assert 'beta' not in ui.running and ui.current() is a
    a_rec = control('alpha')
    tap(a_rec[1] + 10, a_rec[2] + 10, dx=9)           # moved too far: no tap
    tap_control('REPL')
    assert ui.current() is bar.console
    tap_control('Apps')
    assert ui.launcher_open() and control('Apps')[5]
    tap_control('Apps')                               # the bar is above the launcher's blocker
    assert not ui.launcher_open() and not control('Apps')[5]
    ui.open_launcher()
    tap_control('alpha')                              # any other control closes it first
    assert not ui.launcher_open() and ui.current() is a


def test_retitle_rebuilds_only_on_a_change(bar, monkeypatch):
    s = ui.UIScreen('alpha')
    s.present()
    builds = []
    real = taskbar.build
    monkeypatch.setattr(taskbar, 'build', lambda: (builds.append(1), real()))
    s.retitle('one')
    s.retitle('one')
    assert len(builds) == 1


def test_set_color_repaints_in_place_unless_the_text_flips(bar):
    group = taskbar._bar
    taskbar.set_color(surfer.rgb(200, 200, 230))     # light to light: same text colour
    assert taskbar._bar is group
    taskbar.set_color(surfer.rgb(20, 20, 60))        # light to dark
    assert taskbar._bar is not group and taskbar._pal['text'] == (240, 240, 240)
    surfer.tick()
    px = bytes(memoryview(surfer.fb_image(2, ui.H - 3, 1, 1)).cast('B'))[:2]
    assert int.from_bytes(px, 'little') == surfer.rgb(20, 20, 60)


def bar_pixel():
    surfer.tick()
    px = bytes(memoryview(surfer.fb_image(2, ui.H - 3, 1, 1)).cast('B'))[:2]
    return int.from_bytes(px, 'little')


@pytest.mark.parametrize('first, then', [
    (surfer.rgb(200, 200, 230), surfer.rgb(20, 20, 60)),     # the text flips
    (surfer.rgb(20, 20, 60), surfer.rgb(60, 20, 20)),        # it does not
    (surfer.rgb(20, 20, 60), None),                          # back to the default grey
], ids=['text flips', 'same text', 'unset'])
def test_build_reads_the_setting_not_the_last_colour(bar, monkeypatch, first, then):
    taskbar.set_color(first)
    assert bar_pixel() == first
    monkeypatch.setitem(prefs._values, 'taskbar_bg', then)
    taskbar.build()
    want = surfer.rgb(*taskbar.DEFAULT_BG) if then is None else then
    assert bar_pixel() == want and taskbar._pal == taskbar.palette(then)
    # a button skin made before the change shows the new face colour too
    _, x, y, w, h, _, _ = control('Apps')
    px = bytes(memoryview(surfer.fb_image(x + 4, y + h // 2, 1, 1)).cast('B'))[:2]
    assert int.from_bytes(px, 'little') == surfer.rgb(*taskbar.palette(then)['face'])


def test_battery_shows_once_a_status_is_read(bar, monkeypatch):
    import types
    status = [None]
    monkeypatch.setitem(__import__('sys').modules, 'vorpa',
                        types.SimpleNamespace(console=object(), battery=lambda: status[0]))
    before = taskbar.ctrl_w()
    step(bar, 1100)
    assert taskbar._bat_node is None
    status[0] = ('discharging', 15, False)
    step(bar, 1100)
    assert taskbar._bat_node is not None and taskbar.ctrl_w() > before


def test_clock_reads_at_the_minute(bar, monkeypatch):
    import clock
    now = [(2026, 1, 2, 9, 5, 50, 0, 0, 0)]
    monkeypatch.setattr(clock, 'local', lambda: now[0])
    taskbar.refresh_clock()
    assert taskbar._clock[1] == '09:05'
    now[0] = (2026, 1, 2, 9, 6, 0, 0, 0, 0)
    step(bar, 5000)
    assert taskbar._clock[1] == '09:05'               # not due before the minute
    step(bar, 6000)
    assert taskbar._clock[1] == '09:06'


def png(w, h):
    img = surfer.image_new(w, h, 1)
    img.fill(surfer.rgb(255, 0, 0))
    data = surfer.write_png(img)
    img.destroy()
    return data


def test_icons(fw, capsys):
    appicon._bad.clear()
    write_app(fw.home, 'mine', 'import ui\nui.UIScreen("mine").present()\n', folder=True)
    (fw.home / 'mine' / 'icon.png').write_bytes(png(64, 64))
    write_app(fw.home, 'broken', 'import ui\nui.UIScreen("broken").present()\n', folder=True)
    (fw.home / 'broken' / 'icon.png').write_bytes(b'not a picture')
    def node(app, default=False):
        return appicon.node(app, default=default, folder=ui.app_folder(app))
    n = node('mine')
    assert (n.w, n.h) == (32, 32)
    n = node('files')                                 # an atlas cell
    assert (n.w, n.h) == (32, 32)
    assert node('nobody') is None
    assert node('nobody', default=True) is not None
    assert node('broken') is None and node('broken') is None
    out = capsys.readouterr().out
    assert out.count('appicon: %s/broken/icon.png: ' % fw.home) == 1
    assert appicon.have('mine', ui.app_folder('mine')) and appicon.have('editor')
    assert not appicon.have('broken', ui.app_folder('broken'))


def test_without_button_icons_the_squares_show_letters(bar, monkeypatch, capsys):
    import sys
    monkeypatch.setitem(sys.modules, '_icons', None)      # the import fails
    monkeypatch.setattr(taskbar, '_sq_img', None)
    monkeypatch.setattr(taskbar, '_warned_icons', False)
    taskbar.build()
    taskbar.build()
    out = capsys.readouterr().out
    assert out.count('taskbar: no button icons (') == 1
    assert control('REPL') and control('Apps')          # the console square shows "RE"
