"""The app framework: launching, presenting, switching and quitting apps,
timers under owner tags, the app limit, failed launches, app discovery."""
import os
import subprocess
import sys
import textwrap
import traceback

import pytest

import surfer
import ui
import uibase
import uiharness
from conftest import VORPA
from uiharness import fw, press, step, write_app  # noqa: F401  (fw is a fixture)

APP = '''
import ui, synth
synth.alloc('voice')
seen = []
s = ui.UIScreen(%r, frame=lambda s: seen.append(synth.current), multi=%r)
s.present()
'''


def test_the_framework_fixture_gives_the_whole_module_path_back(tmp_path):
    # Left trimmed, the path hid the helpers in tests/py from every later test that imports one.
    before = list(sys.path)
    monkeypatch = pytest.MonkeyPatch()
    frames = uiharness.fw.__wrapped__(tmp_path, monkeypatch)
    next(frames)
    assert sys.path[0] == str(tmp_path)
    assert not [p for p in sys.path if os.path.abspath(p or '.').startswith(uiharness.TESTS)]
    next(frames, None)
    monkeypatch.undo()
    assert sys.path == before


def test_start_launches_and_presents(fw):
    write_app(fw.home, 'alpha', APP % ('alpha', False))
    s = ui.start('alpha')
    assert s is ui.current() and s.name == 'alpha' and s.active
    assert ui.apps() == [fw.console, s]
    assert fw.synth.owners() == ['alpha']   # what the import allocated moved to the screen
    assert fw.synth.current is None         # the tag before the launch is back


@pytest.mark.parametrize('multi,names', [
    (False, ['alpha']),
    (True, ['alpha', 'alpha 2']),
], ids=['single-presents-the-first', 'multi-gets-a-second'])
def test_starting_twice(fw, multi, names):
    write_app(fw.home, 'alpha', APP % ('alpha', multi))
    first = ui.start('alpha')
    fw.console.present()
    again = ui.start('alpha')
    assert [s.name for s in ui.apps()[1:]] == names
    assert (again is first) == (not multi) and again is ui.current()


def test_run_takes_a_module(fw):
    write_app(fw.home, 'alpha', APP % ('alpha', False))
    import importlib
    importlib.import_module('alpha')   # the import itself made one screen
    mod = __import__('alpha')
    assert ui.run(mod).name == 'alpha' and len(ui.apps()) == 2


def test_app_written_after_start_is_found(fw):
    assert not ui.is_app('late') and 'late' not in ui.available()
    write_app(fw.home, 'late', 'print("not yet an app")\n')
    assert not ui.is_app('late')
    write_app(fw.home, 'late', APP % ('late', False) + '# longer now\n')
    assert ui.is_app('late') and 'late' in ui.available()
    assert ui.start('late').name == 'late'


def test_app_written_within_the_same_clock_tick_is_launched(fw):
    import importlib
    with pytest.raises(ImportError):
        importlib.import_module('quick')   # the import system now lists the folder
    st = os.stat(fw.home)
    write_app(fw.home, 'quick', APP % ('quick', False))
    os.utime(fw.home, ns=(st.st_atime_ns, st.st_mtime_ns))   # the folder looks unchanged
    assert ui.start('quick').name == 'quick'


def test_launch_imports_the_current_source(fw):
    write_app(fw.home, 'alpha', APP % ('alpha', False) + 's.retitle("one")\n')
    ui.start('alpha').quit()
    write_app(fw.home, 'alpha', APP % ('alpha', False) + 's.retitle("two")\n# changed\n')
    assert ui.start('alpha').subtitle == 'two'


def test_folder_app_names_its_first_screen(fw):
    write_app(fw.home, 'duo', '''
        import ui
        a = ui.UIScreen('whatever')
        b = ui.UIScreen('helper')
        a.present()
    ''', folder=True)
    s = ui.start('duo')
    assert [x.name for x in ui.apps()[1:]] == ['duo', 'helper']
    assert s.name == 'duo' and ui.app_folder('duo') == str(fw.home / 'duo')
    assert ui.repairable('duo') and not ui.repairable('nothing')


def test_failing_folder_app_is_quit_and_reported(fw):
    write_app(fw.home, 'broken', '''
        import ui, synth
        synth.alloc('early voice')
        closed = []
        s = ui.UIScreen('broken', quit=lambda s: closed.append(1) or False)
        synth.alloc('voice')
        s.present()
        raise ValueError('no good')
    ''', folder=True)
    with pytest.raises(ValueError) as e:
        ui.start('broken')
    assert ui.failed_launch(e.value) == 'broken'
    assert ui.apps() == [fw.console] and ui.current() is fw.console
    assert fw.synth.allocs == []                     # released although the quit hook says no
    crash = ui.last_crash()
    assert crash['app'] == crash['name'] == 'broken' and crash['n'] == 1
    assert 'ValueError: no good' in crash['tb']
    ui.clear_crash()
    assert ui.last_crash() is None


def test_launch_failing_before_a_screen_releases_the_launching_tag(fw):
    write_app(fw.home, 'early', 'import synth\nsynth.alloc("v")\nraise OSError("disk")\n')
    with pytest.raises(OSError):
        ui.start('early')
    assert fw.synth.allocs == [] and ui.LAUNCHING in fw.synth.released
    assert ui.failed_launch(OSError()) is None


@pytest.mark.parametrize('source,message', [
    (None, "no app named 'ghost' (no ghost.py or ghost/main.py on the module path)"),
    ('import ui\nimport ghost_helper\nui.UIScreen("ghost").present()\n', "No module named 'ghost_helper'"),
], ids=['no-such-app', 'app-lacking-a-module'])
def test_launch_of_what_is_not_there_says_which(fw, source, message):
    if source is not None:
        write_app(fw.home, 'ghost', source)
    for launch in (ui.start, ui.run):
        with pytest.raises(ModuleNotFoundError) as e:
            launch('ghost')
        assert str(e.value) == message
        assert ui.failed_launch(e.value) == 'ghost'
        if source is None:   # the importer's own frames are left out
            assert e.value.__context__ is None
            assert [f.name for f in traceback.extract_tb(e.value.__traceback__)][-1] == '_launch_named'
    assert ui.apps() == [fw.console]


def test_present_deactivates_and_remembers_order(fw):
    calls = []
    a = ui.UIScreen('a', activate=lambda s: calls.append('+a'), deactivate=lambda s: calls.append('-a'))
    b = ui.UIScreen('b', activate=lambda s: calls.append('+b'))
    a.present()
    b.present()
    b.present()   # already in front: nothing
    assert calls == ['+a', '-a', '+b']
    assert ui._recent[:2] == [a, fw.console]
    b.quit()
    assert ui.current() is a       # the most recent screen still running


@pytest.mark.parametrize('closing,kept', [(False, True), (None, False), (True, False)],
                         ids=['false-keeps-it', 'none-quits', 'true-quits'])
def test_quit_hook_decides(fw, closing, kept):
    s = ui.UIScreen('a', quit=lambda s: closing)
    s.present()
    s.quit()
    assert s.running == kept and (s in ui.apps()) == kept


class Asker:
    """An app whose closing hook keeps it running the first `refusals` times,
    asking its user meanwhile when `asks`."""

    def __init__(self, name, refusals, asks):
        self.refusals, self.asks, self.open = refusals, asks, False
        self.ui = ui.UIScreen(name, quit=self.closing)
        if asks:
            self.ui.asking = lambda: self.open

    def closing(self, s):
        if self.refusals:
            self.refusals -= 1
            self.open = self.asks
            return False
        return None


@pytest.mark.parametrize('refusals,asks,answer,states', [
    (0, False, None, ['closed']),
    (1, False, None, ['closed']),              # refusing without asking holds nothing
    (1, True, 'quit', ['asking', 'asking', 'closed']),
    (1, True, 'keep', ['asking', 'asking', 'kept']),
], ids=['quits', 'refuses-without-asking', 'asks-then-quits', 'asks-then-stays'])
def test_window_close_lets_an_app_ask_first(fw, refusals, asks, answer, states):
    quiet = ui.UIScreen('quiet', quit=lambda s: False)   # older, refuses without asking
    a = Asker('asker', refusals, asks)
    fw.console.present()
    got = [ui.close_step()]
    if got[0] == 'asking':
        assert ui.current() is a.ui and quiet.running   # in front; the older app waits its turn
        got.append(ui.close_step())
        a.open = False
        if answer == 'quit':
            a.ui.quit()
        got.append(ui.close_step())
    assert got == states
    assert a.ui.running == (answer == 'keep') and quiet.running == (answer == 'keep')
    assert fw.console.running


def test_quit_all_tells_closing_hooks_no_one_can_answer(fw):
    seen = []
    ui.UIScreen('a', quit=lambda s: seen.append(ui.ending()) or False)
    ui.quit_all()
    assert seen == [True] and ui.apps() == [fw.console] and not ui.ending()


def test_quit_destroys_group_and_owned_nodes(fw):
    s = ui.UIScreen('a')
    r = s.own(surfer.rect(0, 0, 4, 4))
    s.add(surfer.rect(0, 0, 4, 4), 10, 20)
    s.every(10, lambda: None)
    s.quit()
    assert not hasattr(r, 'x_pos') and not hasattr(s.group, 'x_pos')
    assert s.timers == [] and 'a' in fw.synth.released


def test_hook_that_raises_is_reported_and_the_operation_goes_on(fw, capsys):
    s = ui.UIScreen('a', activate=lambda s: 1 / 0)
    s.present()
    out = capsys.readouterr().out
    assert "a's activate hook crashed:" in out and 'ZeroDivisionError' in out
    assert ui.current() is s and ui.last_crash()['app'] == 'a'


@pytest.mark.parametrize('front,held,keys,quit', [
    ('app', None, [ui.QUIT_KEY], True),
    ('console', None, [ui.QUIT_KEY], False),
    ('app', lambda: True, [ui.QUIT_KEY], False),
    ('app', None, ['x'], False),
], ids=['quits-the-app', 'console-never-quits', 'app-holds-the-key', 'other-text'])
def test_quit_key(fw, front, held, keys, quit):
    s = ui.UIScreen('a')
    if held:
        s.holds_quit_key = held
    (s if front == 'app' else fw.console).present()
    for k in keys:
        press(ui.KEY_TEXT, k)
    step(fw)
    assert s.running != quit


def test_switch_key_cycles_and_other_keys_stay_queued(fw):
    a = ui.UIScreen('a')
    b = ui.UIScreen('b')
    b.present()
    order = []
    for _ in range(3):
        press(ui.KEY_TEXT, 'p')
        press(ui.KEY_TEXT, ui.SWITCH_KEY)
        press(ui.KEY_LEFT)
        step(fw)
        order.append(ui.current().name)
        assert surfer.keys() == []   # presenting drops what was typed for the screen before
    assert order == ['repl', 'a', 'b']
    press(ui.KEY_TEXT, 'p')
    press(ui.KEY_LEFT)
    step(fw)
    assert surfer.keys() == [(0, 'p', False, False), (1, '', False, False)]
    del a


def test_timers_count_only_time_in_front(fw):
    s = ui.UIScreen('a')
    fired = []
    s.every(100, lambda: fired.append(1))
    s.present()
    step(fw, 100)
    assert fired == [1]
    fw.console.present()
    step(fw, 500, 20)           # 10 s in the background
    s.present()
    step(fw, 100)
    assert fired == [1, 1]      # once on return, not a hundred times


def test_long_frame_advances_timers_by_500ms(fw):
    s = ui.UIScreen('a')
    s.present()
    fired = []
    s.after(600, lambda: fired.append('late'))
    s.after(400, lambda: fired.append('soon'))
    step(fw, 2000)
    assert fired == ['soon'] and s.age == 500


@pytest.mark.parametrize('returns,calls', [(None, 3), (False, 1)], ids=['keeps', 'false-stops'])
def test_every_until_false(fw, returns, calls):
    s = ui.UIScreen('a')
    s.present()
    got = []
    s.every(10, lambda: got.append(1) or returns)
    step(fw, 10, 3)
    assert len(got) == calls


def test_timers_and_frames_run_under_the_owner_tag(fw):
    seen = []
    s = ui.UIScreen('tagged', frame=lambda s: seen.append(('frame', fw.synth.current)))
    s.after(0, lambda: seen.append(('timer', fw.synth.current)))
    s.present()
    step(fw)
    assert seen == [('timer', 'tagged'), ('frame', 'tagged')] and fw.synth.current is None


def test_frame_hook_false_quits(fw):
    s = ui.UIScreen('a', frame=lambda s: False)
    s.present()
    step(fw)
    assert not s.running and ui.current() is fw.console


def test_cooldown(fw):
    s = ui.UIScreen('a')
    s.present()
    got = [s.cooldown('fire', 100), s.cooldown('fire', 100), s.cooldown('other', 100)]
    step(fw, 60)
    got.append(s.cooldown('fire', 100))
    step(fw, 60)
    got.append(s.cooldown('fire', 100))
    assert got == [True, False, True, False, True]


@pytest.mark.parametrize('ease,mid', [('linear', 5.0), ('in', 2.5), ('out', 7.5), ('in_out', 5.0)])
def test_tween(fw, ease, mid):
    s = ui.UIScreen('a')
    s.present()
    got = []
    s.tween(0, 10, 160, got.append, ease)
    step(fw, 16, 5)   # 80 ms: half way
    assert got[-1] == pytest.approx(mid)
    step(fw, 16, 6)
    assert got[-1] == 10 and len(got) == 10 and s.timers == []


def test_tween_checks_its_ease_and_jumps_without_time(fw):
    s = ui.UIScreen('a')
    with pytest.raises(ValueError, match="ease is 'linear', 'in', 'out' or 'in_out'"):
        s.tween(0, 1, 100, print, 'bounce')
    got = []
    assert s.tween(0, 1, 0, got.append) is None and got == [1]


def test_app_limit(fw):
    for i in range(ui.MAX_APPS):
        ui.UIScreen('app%d' % i)
    assert ui.full()
    write_app(fw.home, 'alpha', APP % ('alpha', False))
    assert ui.start('alpha') is None and ui.alert_open()
    ui.dismiss_alert()
    with pytest.raises(ui.TooManyApps, match='You can only boot 12 Vorpa apps.'):
        ui.UIScreen('thirteen')
    assert ui.alert_open() and len(ui.apps()) == 13
    with pytest.raises(ui.TooManyApps):
        ui.run('alpha')            # the constructor enforces the limit
    assert 'alpha' not in ui.running and fw.synth.allocs == []


def test_class_app(fw):
    class Counter(ui.App):
        def build(self):
            self.built_under = fw.synth.current
            self.n = 0

        def frame(self):
            self.n += 1
            return self.n < 3

        def closing(self):
            return self.n >= 3

    c = Counter().present()
    assert c.ui.name == 'counter' and c.owner is c.ui and c.built_under == 'counter'
    step(fw, 16, 5)
    assert c.n == 3 and not c.ui.running


def test_smoke_runs_frames_and_restores_the_front(fw):
    write_app(fw.home, 'alpha', APP % ('alpha', False))
    watched = []
    done = []
    ui.smoke('alpha', frames=4, watch=lambda s: watched.append(s.name), done=lambda: done.append(1))
    mod = __import__('alpha')
    assert mod.seen == ['alpha'] * 4 and watched == ['alpha'] and done == [1]
    assert ui.apps() == [fw.console] and ui.current() is fw.console


def test_smoke_of_an_app_that_never_shows_itself(fw):
    write_app(fw.home, 'shy', 'import ui\nui.UIScreen("shy")\n', folder=True)
    with pytest.raises(RuntimeError, match='never showed itself'):
        ui.smoke('shy')
    assert ui.apps() == [fw.console]


@pytest.mark.parametrize('files,names', [
    ({'mine.py': '', 'pkg/__init__.py': '', 'fold/main.py': '', 'plain/x.txt': ''},
     ['fold', 'mine', 'pkg']),
    ({'_private.py': '', '.hidden.py': '', 'notes.txt': '', 'drums_sounds/main.py': '',
      'ui.py': '', 'vorpa.py': '', 'keyring.py': ''}, []),
], ids=['modules-packages-folders', 'left-out'])
def test_modules_listing(fw, files, names):
    for rel, text in files.items():
        p = fw.home / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)
    found = [n for n in ui.modules() if n in names or (fw.home / (n + '.py')).exists()
             or (fw.home / n).is_dir()]
    assert found == names


def test_names_that_are_not_utf8_are_skipped_once(fw, capsys):
    os.makedirs(os.fsencode(str(fw.home)) + b'/bad\xff', exist_ok=True)
    (fw.home / 'good.py').write_text('')
    assert 'good' in ui.modules() and 'good' in ui.modules()
    out = capsys.readouterr().out
    assert out.count('skipped 1 entries whose names are not UTF-8 -- the directory is damaged') == 1


@pytest.mark.parametrize('source,app', [
    ('import ui\ns = ui.UIScreen("x")\n', True),
    ('import ui\nclass X(ui.App):\n    pass\n', True),
    ('"""ui.UIScreen( in a docstring"""\n', False),
    ('# ui.UIScreen( in a comment\n', False),
    ('print(1)\n', False),
], ids=['screen', 'class-app', 'docstring', 'comment', 'plain-module'])
def test_is_app(fw, source, app):
    (fw.home / 'cand.py').write_text(source)
    assert ui.is_app('cand') == app


def test_source_with_bad_bytes_is_reported(fw, capsys):
    (fw.home / 'cand.py').write_bytes(b'import ui\n# caf\xe9 \xff\nui.UIScreen("c")\n')
    assert ui.is_app('cand')
    assert 'cand.py: 2 bytes that are not UTF-8, first on line 2' in capsys.readouterr().out


def test_check_fonts_replaces_missing_faces(fw, monkeypatch, capsys):
    monkeypatch.setattr(uibase, 'FONT_MID', 'no-such-face')
    monkeypatch.setattr(uibase, 'FONT_MONO', 'ui16')   # not fixed-width
    notes = ui.check_fonts()
    assert notes == ["font_mid: no font 'no-such-face', using 'ui16'",
                     "font_mono: no font 'ui16', using 'mono16'"]
    assert ui.FONT_MID == 'ui16' and ui.FONT_MONO == 'mono16'
    assert 'settings: font_mid: no font' in capsys.readouterr().out


@pytest.mark.parametrize('text,pair', [('3-14', (3, 14)), ('3-14+', (3, 14)), ('3.14', None), ('', None)])
def test_version_tuple(text, pair):
    assert ui.version_tuple(text) == pair


METRICS = 'import ui; print(ui.W, ui.H, ui.DPI, ui.SCALE, ui.BAR_H, ui.APP_H, ui.WIDE, ui.TALL)'


@pytest.mark.parametrize('env,out', [
    ({}, '1024 600 169 1.0 54 546 False False'),
    ({'VORPA_SCREEN': '800x480'}, '800 480 169 1.0 54 426 False False'),
    ({'VORPA_SCREEN': '1920X480'}, '1920 480 169 1.0 54 426 True False'),
    ({'VORPA_SCREEN': '800x1280', 'VORPA_DPI': '320'}, '800 1280 320 2.0 108 1172 False True'),
    ({'VORPA_DPI': '240'}, '1024 600 240 1.5 81 519 False False'),
    ({'VORPA_SCREEN': 'big', 'VORPA_DPI': 'many'}, '1024 600 169 1.0 54 546 False False'),
], ids=['defaults', 'screen', 'case-of-x-and-wide', 'tall-dense', 'dpi-steps', 'garbage'])
def test_metrics_from_the_environment(env, out):
    e = dict(os.environ)
    e.pop('VORPA_SCREEN', None)
    e.pop('VORPA_DPI', None)
    e.update(env)
    r = subprocess.run([VORPA, '-c', METRICS], capture_output=True, text=True, env=e, timeout=60)
    assert r.stdout.strip() == out, r.stderr


SCRIPT_APPS = {
    'function-form': '''
        import surfer
        import ui
        s = ui.UIScreen('hello', frame=lambda s: None)
        s.add(surfer.label('Hello', 20, 20))
        s.every(100, lambda: print('tick'))
        s.present()
        s.after(350, s.quit)
        ui.run_standalone()
        ''',
    'class-form': '''
        import surfer
        import ui

        class Hello(ui.App):
            def build(self):
                self.ui.add(surfer.label('Hello', 20, 20))
                self.ui.every(100, lambda: print('tick'))
                self.ui.after(350, self.quit)

            def closing(self):
                print('closing')

        Hello().present()
        ui.run_standalone()
        ''',
}


@pytest.mark.parametrize('form', sorted(SCRIPT_APPS))
def test_an_app_runs_from_a_script(vorpa, tmp_path, form):
    (tmp_path / 'hello.py').write_text(textwrap.dedent(SCRIPT_APPS[form]))
    r = vorpa('hello.py', env={'SDL_VIDEODRIVER': 'dummy', 'SDL_AUDIODRIVER': 'dummy'})
    assert r.returncode == 0, r.stderr
    assert r.stdout.count('tick') >= 2
    assert form == 'function-form' or r.stdout.endswith('closing\n')


@pytest.mark.parametrize('call', [ui.start, ui.run])
def test_an_app_started_by_a_path_is_refused(call):
    with pytest.raises(ValueError, match=r"^bad app name '\.\./elsewhere'$"):
        call('../elsewhere')


# The framework's modules, lowest first: each may import those before it,
# never one after it.
FRAMEWORK = ('uibase', 'appicon', 'vpad', 'uichrome', 'taskbar', 'ui')
LOADED = 'import sys, {0}; print(" ".join(m for m in {1!r} if m in sys.modules))'


@pytest.mark.parametrize('name', FRAMEWORK)
def test_each_framework_module_imports_alone_and_pulls_in_only_those_below(name):
    code = LOADED.format(name, FRAMEWORK)
    r = subprocess.run([VORPA, '-c', code], capture_output=True, text=True, timeout=60,
                       env=dict(os.environ, SDL_VIDEODRIVER='dummy'))
    assert r.returncode == 0, r.stderr
    above = FRAMEWORK[FRAMEWORK.index(name) + 1:]
    assert not set(r.stdout.split()) & set(above), r.stdout


def test_what_is_named_absent_is_not_in_the_build():
    import absent
    named = set(absent.MODULES + absent.APPS)
    assert named.isdisjoint(ui.FROZEN_MODULES)
    assert named.isdisjoint(n for _t, members in ui.FOLDERS for n in members)
