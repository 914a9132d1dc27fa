"""The executable started without arguments: the console, the prompt feed,
screenshots, crashes in the frame loop, Ctrl-C, and one run in a real window."""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import VORPA, default_sigint, session_leader

HEADLESS = {'SDL_VIDEODRIVER': 'dummy', 'SDL_AUDIODRIVER': 'dummy', 'VORPA_STDIN': '0',
            'VORPA_SPLASH': '0'}
CONSOLE_BG = (36, 26, 62)
WELCOME = 'Welcome to Vorpa 2'


def start(home, env=None, inspect=None, timeout=60):
    """Runs the system in the storage folder home; inspect is what the
    command-line prompt reads after the frame loop has ended."""
    e = dict(os.environ, VORPA_HOME=str(home), **HEADLESS)
    for k in ('SURF_REPL_FEED', 'SURF_SHOT', 'SURF_SHOT_FRAME', 'SURF_SHOT_QUIT', 'VORPA_SCREEN',
              'MICROPYINSPECT'):
        e.pop(k, None)
    e.update(env or {})
    if inspect is not None:
        e['MICROPYINSPECT'] = '1'
    r = subprocess.run([VORPA], input=inspect.encode() if inspect else None, capture_output=True,
                       env=e, cwd=home, timeout=timeout, preexec_fn=default_sigint)
    # decoded by hand: text mode would turn the mirror's "\r" into line ends
    r.stdout = r.stdout.decode('utf-8', 'replace')
    r.stderr = r.stderr.decode('utf-8', 'replace')
    return r


def console_lines(stdout):
    """What the mirrored console showed, line by line, as a terminal shows it."""
    text = re.sub(r'\r\x1b\[\d+C|\x1b\[2J\x1b\[H', '', stdout)
    lines = []
    for raw in text.replace('\r\n', '\n').split('\n'):
        lines.append(raw.split('\r\x1b[K')[-1].rstrip())
    return lines


def read_ppm(path):
    with open(path, 'rb') as f:
        data = f.read()
    magic, size, depth, pixels = data.split(b'\n', 3)
    w, h = map(int, size.split())
    assert magic == b'P6' and depth == b'255' and len(pixels) == w * h * 3
    return w, h, pixels


MIRROR = 'console.mirror = True\n'


def test_prompt_feed_runs_and_the_loop_ends_at_frame_11(tmp_path):
    feed = ('open("out.txt","w").write(str(6*7))\n'
            'import atexit\n'
            'atexit.register(lambda: open("frames.txt","w").write(str(vorpa.frames)))\n')
    r = start(tmp_path, {'SURF_REPL_FEED': feed})
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith(WELCOME)
    assert (tmp_path / 'out.txt').read_text() == '42'
    assert (tmp_path / 'frames.txt').read_text() == '11'
    assert (tmp_path / 'lib').is_dir()


def test_a_sound_driver_that_does_not_open_leaves_the_system_running_silent(tmp_path):
    feed = 'import synth\nopen("out.txt","w").write(str(synth.Synth(1).number))\n'
    r = start(tmp_path, {'SURF_REPL_FEED': feed, 'SDL_AUDIODRIVER': 'nosuch'})
    assert r.returncode == 0, r.stdout + r.stderr
    said = [l for l in console_lines(r.stdout) if 'without sound' in l]
    assert said == ['Sound driver nosuch did not open: starting without sound.'], r.stdout
    assert (tmp_path / 'out.txt').read_text().isdigit()   # the synths run, silent


def test_prompt_in_the_running_system(tmp_path):
    feed = MIRROR + '1+1\nx = 1\nfor i in range(2):\n    print(i)\n\nx + 6\n'
    r = start(tmp_path, {'SURF_REPL_FEED': feed})
    lines = console_lines(r.stdout)
    first = lines.index('>>> 1+1')
    assert lines[first:first + 11] == ['>>> 1+1', '2', '>>> x = 1', '>>> for i in range(2):',
                                       '...     print(i)', '...', '0', '1', '>>> x + 6', '7', '>>>']


# What the prompt adds to the screen (surfer.screen() or the plain `screen`) is the
# console's: drawn over its text, hidden under an app started later.
PROMPT_NODES = ('surfer.screen().add(surfer.rect(100, 300, 60, 60, surfer.rgb(255, 0, 0)))\n'
                'screen.add(surfer.rect(400, 300, 60, 60, surfer.rgb(0, 255, 0)))\n')


@pytest.mark.parametrize('then, shown', [('', True), ("run('solitaire')\n", False)],
                         ids=['at-the-console', 'under-an-app'])
def test_nodes_made_at_the_prompt_belong_to_the_console(tmp_path, then, shown):
    shot = tmp_path / 's.ppm'
    r = start(tmp_path, {'SURF_REPL_FEED': PROMPT_NODES + then, 'SURF_SHOT': str(shot),
                         'SURF_SHOT_FRAME': '30', 'SURF_SHOT_QUIT': '1'})
    assert r.returncode == 0, r.stdout + r.stderr
    assert 'Traceback' not in r.stdout, r.stdout
    w, _, pixels = read_ppm(shot)
    at = [tuple(pixels[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x, y in ((130, 330), (430, 330))]
    assert (at == [(255, 0, 0), (0, 255, 0)]) == shown, at


@pytest.mark.parametrize('env,size,frame', [
    ({}, (1024, 600), 10),
    ({'SURF_SHOT_FRAME': '3'}, (1024, 600), 3),
    ({'VORPA_SCREEN': '800x480'}, (800, 480), 10),
    ({'VORPA_SCREEN': '1280x720'}, (1280, 720), 10),
    ({'VORPA_SCREEN': '640x480'}, (1024, 600), 10),
    ({'VORPA_SCREEN': '1024x479'}, (1024, 600), 10),
], ids=['default', 'frame-3', 'screen-800x480', 'screen-1280x720', 'below-800-wide', 'below-480-high'])
def test_screenshot_and_quit(tmp_path, env, size, frame):
    shot = tmp_path / 's.ppm'
    r = start(tmp_path, dict(env, SURF_SHOT=str(shot), SURF_SHOT_QUIT='1'),
              inspect='print("frames", vorpa.frames)\n')
    assert r.returncode == 0, r.stderr
    assert 'frames %d' % frame in r.stdout
    refused = 'VORPA_SCREEN=%s refused: the apps need at least 800x480; the screen is 1024x600' % (
        env.get('VORPA_SCREEN'))
    assert (refused in r.stdout.splitlines()) == (size == (1024, 600) and 'VORPA_SCREEN' in env)
    w, h, pixels = read_ppm(shot)
    assert (w, h) == size
    assert tuple(pixels[-3 * w - 3:-3 * w]) != CONSOLE_BG   # the bar's strip is not the console


@pytest.mark.parametrize('frame', ['1', '10'])
def test_a_first_start_leaves_the_examples_whole(tmp_path, frame):
    # They are written beside the start: a start that ends at its first frame waits for them.
    import cc
    r = start(tmp_path, {'SURF_SHOT': str(tmp_path / 's.ppm'), 'SURF_SHOT_FRAME': frame,
                         'SURF_SHOT_QUIT': '1'})
    assert r.returncode == 0, r.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ['examples', 'lib', 's.ppm']
    assert {p.name: p.read_text() for p in (tmp_path / 'examples').iterdir()} == dict(cc.EXAMPLES)


REFERENCE = '''
import sys, surfer
surfer.init(int(sys.argv[1]), int(sys.argv[2]))
f = surfer.font('mono16')
g = surfer.textgrid(int(sys.argv[1]) // f.cell_w, 4, 0xFFFF, surfer.rgb(36, 26, 62), f)
bg = surfer.rgb(36, 26, 62)
for i, line in enumerate(sys.argv[5:]):
    g.set_row(i, line)
if sys.argv[4]:   # the prompt's cursor: one cell in reversed colours
    col, row = map(int, sys.argv[4].split(','))
    g.set_cell(col, row, ' ', bg, 0xFFFF)
surfer.screen().add(g)
surfer.tick()
surfer.screenshot(sys.argv[3])
print(f.cell_h)
'''


def reference_rows(tmp_path, w, h, lines, cursor=None):
    """The console's first rows as a text grid of the console's font and colours
    draws them, with the cursor at (column, row) when given."""
    out = tmp_path / 'ref.ppm'
    e = dict(os.environ, **HEADLESS)
    at = '%d,%d' % cursor if cursor else ''
    r = subprocess.run([VORPA, '-c', REFERENCE, str(w), str(h), str(out), at, *lines],
                       capture_output=True, text=True, env=e, timeout=60)
    assert r.returncode == 0, r.stderr
    cell_h = int(r.stdout)
    _, _, pixels = read_ppm(out)
    return pixels[:w * 3 * cell_h * len(lines)]


def build_line():
    r = subprocess.run([VORPA, '-c', 'import build_info as b; print(b.VERSION, b.TARGET)'],
                       capture_output=True, text=True, timeout=60)
    return WELCOME + ' ' + r.stdout.strip()


def test_screenshot_shows_the_welcome_line(tmp_path):
    shot = tmp_path / 's.ppm'
    r = start(tmp_path, {'SURF_SHOT': str(shot), 'SURF_SHOT_QUIT': '1'})
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[0] == build_line()
    w, h, pixels = read_ppm(shot)
    ref = reference_rows(tmp_path, w, h, [build_line()])
    assert pixels[:len(ref)] == ref


CRASHY = '''
import ui, task
def boom(s):
    raise RuntimeError('frame broke')
s = ui.UIScreen('crashy', frame=boom, quit=lambda s: False)   # refuses to quit
s.present()
shown = [0]
def again():
    shown[0] += 1
    if shown[0] > 3:
        return False
    s.present()
task.every(1, again)
'''


def test_app_crashing_every_frame(tmp_path):
    (tmp_path / 'crashy.py').write_text(CRASHY)
    feed = MIRROR + ('import crashy\n'
                     'vorpa.app_frame = lambda: crashy.shown[0] <= 3 or repl.feed("6*7\\n") or False\n')
    r = start(tmp_path, {'SURF_REPL_FEED': feed})
    assert r.returncode == 0, r.stderr
    out = r.stdout
    assert out.count('crashy crashed:') == 1
    assert out.count('RuntimeError: frame broke') == 1
    assert out.count('... repeating, further copies hidden') == 1
    lines = console_lines(out)
    assert lines.index('42') > lines.index('... repeating, further copies hidden')


def test_crash_outside_an_app(tmp_path):
    feed = MIRROR + ('def bad():\n    raise KeyError("x")\n\n'
                     'vorpa.app_frame = bad\n')
    r = start(tmp_path, {'SURF_REPL_FEED': feed})
    assert r.returncode == 0, r.stderr
    lines = console_lines(r.stdout)
    assert lines.count('crashed:') == 1 and lines.count('... repeating, further copies hidden') == 1


def test_failing_folder_app_points_at_its_source(tmp_path):
    (tmp_path / 'brk').mkdir()
    (tmp_path / 'brk' / 'main.py').write_text('import ui\nui.UIScreen("brk").present()\n1/0\n')
    feed = MIRROR + 'import ui\nui.start("brk")\nprint(ui.last_crash()["app"], ui.apps())\n'
    r = start(tmp_path, {'SURF_REPL_FEED': feed})
    lines = console_lines(r.stdout)
    assert 'ZeroDivisionError: division by zero' in lines
    assert "brk [<UIScreen repl>]" in lines


INTERRUPTS = '''
import os, signal
left = [%d]
def ctrl_c():
    left[0] -= 1
    if left[0] <= 0:
        vorpa.app_frame = None
    os.kill(os.getpid(), signal.SIGINT)

vorpa.app_frame = ctrl_c
'''


@pytest.mark.parametrize('count,shown,ended_early', [
    (1, '^C  (again within 1.5s for serial REPL)', False),
    (2, '^C -> serial REPL (Ctrl-D reboots back into vorpa)', True),
], ids=['once-back-to-the-prompt', 'twice-ends-the-loop'])
def test_ctrl_c_in_a_frame(tmp_path, count, shown, ended_early):
    feed = MIRROR + INTERRUPTS % count
    r = start(tmp_path, {'SURF_REPL_FEED': feed}, inspect='print("frames", vorpa.frames)\n')
    assert r.returncode == 0, r.stderr
    lines = console_lines(r.stdout)
    assert shown in lines
    frames = int(r.stdout.rsplit('frames ', 1)[1].split()[0])
    assert (frames < 11) == ended_early


def test_ctrl_c_goes_to_an_app_that_wants_it(tmp_path):
    (tmp_path / 'keen.py').write_text(textwrap.dedent('''
        import ui, surfer
        got = []
        s = ui.UIScreen('keen', frame=lambda s: got.extend(k[1] for k in surfer.keys()))
        s.wants_interrupt = True
        s.present()
    '''))
    feed = MIRROR + 'import keen\n' + INTERRUPTS % 1 + '\n'
    r = start(tmp_path, {'SURF_REPL_FEED': feed, 'SURF_SHOT': str(tmp_path / 's.ppm'),
                         'SURF_SHOT_FRAME': '20', 'SURF_SHOT_QUIT': '1'},
              inspect='import keen; print("keys", keen.got)\n')
    assert "keys ['\\x03']" in r.stdout, r.stdout
    assert '^C  (again within 1.5s for serial REPL)' not in console_lines(r.stdout)


def test_two_sigints_from_outside_end_the_system(tmp_path):
    e = dict(os.environ, VORPA_HOME=str(tmp_path), SURF_SHOT=str(tmp_path / 'ready.ppm'),
             SURF_SHOT_FRAME='3', **HEADLESS)
    e.pop('SURF_REPL_FEED', None)
    e.pop('SURF_SHOT_QUIT', None)
    p = subprocess.Popen([VORPA], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         env=e, cwd=tmp_path,
                         preexec_fn=default_sigint)
    try:
        for _ in range(3000):
            if (tmp_path / 'ready.ppm').exists() or p.poll() is not None:
                break
            time.sleep(0.01)
        assert p.poll() is None, p.communicate()
        sent = 0
        while p.poll() is None and sent < 20:
            p.send_signal(signal.SIGINT)   # spaced so that each one is handled on its own
            sent += 1
            try:
                p.wait(0.3)
            except subprocess.TimeoutExpired:
                pass
        out, err = p.communicate(timeout=30)
    finally:
        if p.poll() is None:
            p.kill()
    assert sent == 2                  # the first only returned to the prompt
    assert p.returncode == 0, err


XVFB_SCRIPT = r'''
set -e
"$VORPA" &
pid=$!
win=$(xdotool search --sync --class vorpa | head -1)
xdotool windowactivate --sync "$win" || xdotool windowfocus --sync "$win" || true
sleep 0.5
xdotool type --delay 30 'print(6*7)'
xdotool key Return
xdotool type --delay 30 'surfer.screenshot("win.ppm"); import sys; sys.exit(0)'
xdotool key Return
wait $pid
'''


@pytest.mark.skipif(not (shutil.which('xvfb-run') and shutil.which('xdotool')),
                    reason='needs xvfb-run and xdotool (the test profile installs them)')
def test_typing_into_the_real_window(tmp_path):
    e = dict(os.environ, VORPA=VORPA, VORPA_HOME=str(tmp_path), VORPA_STDIN='0', VORPA_SPLASH='0',
             SDL_AUDIODRIVER='dummy')
    for k in ('SDL_VIDEODRIVER', 'SURF_REPL_FEED', 'SURF_SHOT', 'VORPA_SCREEN', 'MICROPYINSPECT'):
        e.pop(k, None)
    r = subprocess.run(['xvfb-run', '-a', '-s', '-screen 0 1280x800x24', 'bash', '-c', XVFB_SCRIPT],
                       capture_output=True, text=True, env=e, cwd=tmp_path, timeout=120)
    assert r.returncode == 0, (r.stdout, r.stderr)
    w, h, pixels = read_ppm(tmp_path / 'win.ppm')
    ref = reference_rows(tmp_path, w, h, [build_line(), '>>> print(6*7)', '42'])
    assert pixels[:len(ref)] == ref


def test_prompt_words(tmp_path):
    feed = MIRROR + ('reboot\nshot\nshot()\n'
                     'try:\n    vorpa.screenshot("shot.png")\nexcept OSError as e:\n    print(e)\n\n'
                     'vorpa.screenshot("app.png", app=True, max_w=256, replace=True)\n'
                     'clear\n')
    r = start(tmp_path, {'SURF_REPL_FEED': feed})
    assert r.returncode == 0, r.stderr
    lines = console_lines(r.stdout)
    assert 'reboot: not on this build - close the window instead' in lines
    assert 'shot: shot.png' in lines and 'shot: shot-1.png' in lines
    assert 'shot.png is already there \u2014 pass replace=True' in lines
    assert "'app.png'" in lines
    assert (tmp_path / 'shot.png').read_bytes()[:8] == b'\x89PNG\r\n\x1a\n'
    w, h = struct.unpack('>II', (tmp_path / 'app.png').read_bytes()[16:24])
    assert (w, h) == (256, 136)    # 1024 x 546 scaled to fit 256 wide
    assert '\x1b[2J\x1b[H' in r.stdout   # clear


# ---------------------------------------------------------------------------
# What the console shows while the system runs


RECORD = ('_seen = []\n'
          '_write = console.write\n'
          'console.write = lambda t: (_seen.append(t), _write(t))[1]\n'
          'import atexit\n'
          'atexit.register(lambda: open("seen.txt", "w").write("".join(_seen)))\n')


def test_output_not_written_by_a_line_reaches_the_console(tmp_path):
    feed = RECORD + ('import task, threading, sys, warnings\n'
                     'task.after(0, lambda: print("from a timer"))\n'
                     'task.after(0, lambda: print("to stderr", file=sys.stderr))\n'
                     'task.after(0, lambda: warnings.warn("careful"))\n'
                     't = threading.Thread(target=lambda: print("from a thread"))\n'
                     't.start(); t.join()\n')   # print writes its end apart: a timer could come between
    r = start(tmp_path, {'SURF_REPL_FEED': feed})
    assert r.returncode == 0, r.stderr
    seen = (tmp_path / 'seen.txt').read_text()
    for text in ('from a timer\n', 'to stderr\n', 'UserWarning: careful', 'from a thread\n'):
        assert text in seen
    assert 'from a timer' in r.stdout and 'to stderr' in r.stderr   # the terminal keeps its copy


def test_a_note_printed_before_the_console_exists_is_shown_on_it(tmp_path):
    (tmp_path / 'vorpa_settings.py').write_text('VOLUME = (\n')
    shot = tmp_path / 's.ppm'
    r = start(tmp_path, {'SURF_SHOT': str(shot), 'SURF_SHOT_QUIT': '1', 'VORPA_SCREEN': '2000x600'})
    assert r.returncode == 0, r.stderr
    note = [line for line in r.stdout.splitlines() if line.startswith('settings: ')][0]
    w, h, pixels = read_ppm(shot)
    ref = reference_rows(tmp_path, w, h, [build_line(), note])
    assert pixels[:len(ref)] == ref


def test_surfer_init_is_refused_while_the_system_owns_the_screen(tmp_path):
    feed = MIRROR + ('try:\n    surfer.init(320, 240)\nexcept RuntimeError as e:\n    print(e)\n\n'
                     'print(surfer.screen() is not None)\n')
    r = start(tmp_path, {'SURF_REPL_FEED': feed})
    lines = console_lines(r.stdout)
    assert ('surfer.init: the system owns the screen; run the script with build/vorpa, or make '
            'an app with ui') in lines
    assert lines[-2:] == ['True', '>>>']


def test_ctrl_c_at_the_prompt_drops_the_half_typed_line(tmp_path):
    feed = MIRROR + INTERRUPTS % 1 + 'half typed'
    r = start(tmp_path, {'SURF_REPL_FEED': feed}, inspect='print("line", repr(vorpa.repl.line))\n')
    assert "line ''" in r.stdout
    lines = console_lines(r.stdout)
    i = lines.index('>>> half typed')
    assert lines[i + 1] == '^C  (again within 1.5s for serial REPL)'


def test_input_reads_lines_typed_at_the_console(tmp_path):
    feed = MIRROR + ('name = input("name? ")\nBob\n'
                     'import sys\nrest = sys.stdin.readline()\nmore text\n'
                     'print(name, repr(rest))\n')
    r = start(tmp_path, {'SURF_REPL_FEED': feed})
    lines = console_lines(r.stdout)
    assert 'name? Bob' in lines and '>>> more text' not in lines
    assert "Bob 'more text\\n'" in lines


SAVER = '''
import ui
s = ui.UIScreen("saver", quit=lambda s: open("closed.txt", "w").write("saved"))
s.present()
open("ready", "w").close()
'''


def terminated_when_ready(tmp_path, feed):
    """Starts the system with the feed typed at its prompt, sends SIGTERM once the feed has
    written the file "ready"; returns the exit status and what it printed."""
    return terminated_together(tmp_path, [(feed, 'ready')])[0]


def terminated_together(tmp_path, runs):
    """terminated_when_ready() of several systems at once on one storage folder: runs holds
    (feed, the file it writes when ready); each is ended once all are ready."""
    e = dict(os.environ, VORPA_HOME=str(tmp_path), **HEADLESS)
    ps = [subprocess.Popen([VORPA], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=dict(e, SURF_REPL_FEED=feed), cwd=tmp_path, preexec_fn=default_sigint)
          for feed, _ in runs]
    try:
        for _ in range(3000):
            if all((tmp_path / ready).exists() for _, ready in runs) or \
                    any(p.poll() is not None for p in ps):
                break
            time.sleep(0.01)
        for p in ps:
            assert p.poll() is None, p.communicate()
        for p in ps:
            p.terminate()
        outs = [p.communicate(timeout=30)[0] for p in ps]
    finally:
        for p in ps:
            if p.poll() is None:
                p.kill()
    return [(p.returncode, out.decode()) for p, out in zip(ps, outs)]


def test_sigterm_quits_the_apps_through_their_closing_hooks(tmp_path):
    status, _ = terminated_when_ready(tmp_path, SAVER)
    assert status == -signal.SIGTERM
    assert (tmp_path / 'closed.txt').read_text() == 'saved'


@pytest.mark.parametrize('ending,env', [
    ('import sys\nsys.exit(0)\n', {}),
    ('', {'SURF_SHOT_FRAME': '20', 'SURF_SHOT_QUIT': '1'}),
], ids=['sys-exit-at-the-prompt', 'screenshot-quit'])
def test_every_end_quits_the_apps_through_their_closing_hooks(tmp_path, ending, env):
    if env:
        env = dict(env, SURF_SHOT=str(tmp_path / 's.ppm'))
    r = start(tmp_path, dict(env, SURF_REPL_FEED=SAVER + ending))
    assert r.returncode == 0, r.stderr
    assert (tmp_path / 'closed.txt').read_text() == 'saved'


TWICE_ON_THE_FIRST_START = '''
import os
if os.path.exists("first"):
    open("second", "w").close()
else:
    open("first", "w").close()
    vorpa.app_frame = ctrl_c

'''


def test_ctrl_d_at_the_serial_prompt_starts_the_system_again(tmp_path):
    import pty
    master, slave = pty.openpty()
    e = dict(os.environ, VORPA_HOME=str(tmp_path), MICROPYINSPECT='1',
             SURF_REPL_FEED=INTERRUPTS % 2 + TWICE_ON_THE_FIRST_START, **HEADLESS)
    e.pop('SURF_SHOT', None)
    p = subprocess.Popen([VORPA], stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         env=e, cwd=tmp_path, preexec_fn=default_sigint)
    os.close(slave)
    try:
        for _ in range(3000):
            if (tmp_path / 'second').exists() or p.poll() is not None:
                break
            if (tmp_path / 'first').exists():
                os.write(master, b'\x04')   # at the serial prompt once it is there
            time.sleep(0.05)
        assert (tmp_path / 'second').exists()
    finally:
        p.kill()
        p.wait()
        os.close(master)


def test_output_of_a_running_line_is_drawn_before_the_line_ends(tmp_path):
    feed = ('import time, task\n'
            'print("marker"); r = console.row; time.sleep(0.1); [0 for _ in range(100000)]; '
            'h = r * surfer.font(vorpa.CONSOLE_FONT).cell_h; a = surfer.fb_read(0, 0, 1024, h)\n'
            'task.after(0, lambda: open("same.txt", "w").write(str(a == surfer.fb_read(0, 0, 1024, h))))\n')
    r = start(tmp_path, {'SURF_REPL_FEED': feed})
    assert r.returncode == 0, r.stderr
    assert (tmp_path / 'same.txt').read_text() == 'True'


def test_a_wrong_setting_does_not_stop_the_start(tmp_path):
    (tmp_path / 'vorpa_settings.py').write_text("CONSOLE_BG = 'red'\n")
    shot = tmp_path / 's.ppm'
    r = start(tmp_path, {'SURF_SHOT': str(shot), 'SURF_SHOT_QUIT': '1'})
    assert r.returncode == 0, r.stderr
    assert 'settings: CONSOLE_BG must be None or a colour' in r.stdout
    w, h, pixels = read_ppm(shot)
    assert tuple(pixels[w * 3 * 300:w * 3 * 300 + 3]) == (33, 24, 57)   # the built-in colour, in RGB565


def test_timers_go_on_while_a_line_waits_for_input(tmp_path):
    feed = RECORD + ('import task\n'
                     'task.after(50, lambda: vorpa.repl.feed("typed by a timer\\n"))\n'
                     'print("got", input("? "))\n')
    r = start(tmp_path, {'SURF_REPL_FEED': feed})
    assert r.returncode == 0, r.stderr
    assert 'got typed by a timer\n' in (tmp_path / 'seen.txt').read_text()


UNSAVED = '''
import surfer, task
e = edit("note.txt")
task.after(100, lambda: [surfer._key(0, c, False, False) for c in "typed "])
vorpa.app_frame = lambda: (vorpa.editor_state() and open("ready", "w").close()) or None
'''


# the editor holding "typed old" unsaved over note.txt's "old"; "ready" is written then
TYPED_UNSAVED = ('import edit as _e\n'
                 'vorpa.editor_state = lambda: any(x.io.editor and x.io.editor.content[0] == '
                 '"typed old" for x in _e._windows)\n' + UNSAVED)


def test_sigterm_keeps_the_editors_unsaved_text_in_a_recovery_file(tmp_path):
    (tmp_path / 'note.txt').write_text('old\n')
    status, out = terminated_when_ready(tmp_path, TYPED_UNSAVED)
    assert status == -signal.SIGTERM
    assert (tmp_path / 'note.txt').read_text() == 'old\n'
    kept = list((tmp_path / 'recovered').iterdir())
    assert len(kept) == 1 and kept[0].name.startswith('note-') and kept[0].suffix == '.txt'
    assert kept[0].read_text() == 'typed old\n'
    note = 'editor: unsaved changes to %s kept in %s' % (tmp_path / 'note.txt', kept[0])
    assert note in out.splitlines()


def _unsaved(word, ready, then=''):
    # TYPED_UNSAVED with word typed instead, writing the file ready once it shows
    return TYPED_UNSAVED.replace('typed', word).replace('"ready"', '"%s"' % ready) + then


# a second window on the same file once the first holds its text, "two " typed in it;
# "ready" once both hold theirs
SECOND_WINDOW = (
    'opened = []\n'
    'def both():\n'
    '    if vorpa.editor_state() and not opened:\n'
    '        opened.append(edit("note.txt"))\n'
    '        task.after(100, lambda: [surfer._key(0, c, False, False) for c in "two "])\n'
    '    if sorted(x.io.editor.content[0] for x in _e._windows if x.io.editor) == ["one old", "two old"]:\n'
    '        open("ready", "w").close()\n'
    '\n'
    'vorpa.app_frame = both\n')


@pytest.mark.parametrize('runs', [
    [(_unsaved('one', 'first') + SECOND_WINDOW, 'ready')],
    [(_unsaved('one', 'ready-one'), 'ready-one'), (_unsaved('two', 'ready-two'), 'ready-two')],
], ids=['two-windows', 'two-systems'])
def test_sigterm_keeps_each_unsaved_copy_of_one_file_in_its_own_recovery_file(tmp_path, runs):
    (tmp_path / 'note.txt').write_text('old\n')
    ends = terminated_together(tmp_path, runs)
    assert [status for status, _ in ends] == [-signal.SIGTERM] * len(runs)
    kept = sorted((tmp_path / 'recovered').iterdir())
    assert sorted(k.read_text() for k in kept) == ['one old\n', 'two old\n']
    notes = [line for _, out in ends for line in out.splitlines() if line.startswith('editor:')]
    assert sorted(notes) == sorted('editor: unsaved changes to %s kept in %s' % (tmp_path / 'note.txt', k)
                                   for k in kept)
    assert (tmp_path / 'note.txt').read_text() == 'old\n'


def _read_until(fd, p, done):
    """What the program writes on the pty, read until done() or its end."""
    import select
    out = bytearray()
    for _ in range(3000):
        if done() or p.poll() is not None:
            break
        if select.select([fd], [], [], 0.02)[0]:
            try:
                out += os.read(fd, 65536)
            except OSError:
                break
    return bytes(out)


@pytest.mark.parametrize('hang_up', ['terminal-closed', 'kill-hup-output-to-a-pipe'])
def test_sighup_keeps_the_editors_unsaved_text_in_a_recovery_file(tmp_path, hang_up):
    import pty
    (tmp_path / 'note.txt').write_text('old\n')
    e = dict(os.environ, VORPA_HOME=str(tmp_path), SURF_REPL_FEED=TYPED_UNSAVED, **HEADLESS)
    del e['VORPA_STDIN']   # the terminal is read as a keyboard too, up to its hangup
    master, slave = pty.openpty()
    to_pipe = hang_up != 'terminal-closed'
    out = subprocess.PIPE if to_pipe else slave
    p = subprocess.Popen([VORPA], stdin=slave, stdout=out, stderr=out, env=e, cwd=tmp_path,
                         preexec_fn=session_leader)
    os.close(slave)
    try:
        _read_until(master, p, (tmp_path / 'ready').exists)
        assert p.poll() is None, p.communicate()
        if to_pipe:
            p.send_signal(signal.SIGHUP)
            printed, _ = p.communicate(timeout=30)
        else:
            os.close(master)
            master = None
            p.wait(timeout=30)
    finally:
        if p.poll() is None:
            p.kill()
        if master is not None:
            os.close(master)
    assert p.returncode == -signal.SIGHUP
    assert (tmp_path / 'note.txt').read_text() == 'old\n'
    kept = list((tmp_path / 'recovered').iterdir())
    assert len(kept) == 1 and kept[0].read_text() == 'typed old\n'
    if to_pipe:
        note = 'editor: unsaved changes to %s kept in %s' % (tmp_path / 'note.txt', kept[0])
        assert note in printed.decode().splitlines()


STDIN_NOTE = 'stdin: this terminal is a keyboard too - type or paste, Enter sends'


def test_started_from_a_terminal_the_first_screen_ends_in_the_prompt(tmp_path):
    import pty
    master, slave = pty.openpty()
    shot = tmp_path / 's.ppm'
    e = dict(os.environ, VORPA_HOME=str(tmp_path), SURF_SHOT=str(shot), SURF_SHOT_QUIT='1',
             **HEADLESS)
    del e['VORPA_STDIN']
    for k in ('SURF_REPL_FEED', 'SURF_SHOT_FRAME', 'VORPA_SCREEN', 'MICROPYINSPECT'):
        e.pop(k, None)
    try:
        r = subprocess.run([VORPA], stdin=slave, capture_output=True, env=e, cwd=tmp_path,
                           timeout=60, preexec_fn=default_sigint)
    finally:
        os.close(slave)
        os.close(master)
    assert r.returncode == 0, r.stderr
    assert STDIN_NOTE in r.stdout.decode()
    w, h, pixels = read_ppm(shot)
    ref = reference_rows(tmp_path, w, h, [build_line(), STDIN_NOTE, '>>>'], cursor=(4, 2))
    assert pixels[:len(ref)] == ref


def test_with_stdin_on_dev_null_no_terminal_is_mentioned(tmp_path):
    e = dict(os.environ, VORPA_HOME=str(tmp_path), SURF_SHOT=str(tmp_path / 's.ppm'),
             SURF_SHOT_QUIT='1', **HEADLESS)
    del e['VORPA_STDIN']
    e.pop('SURF_REPL_FEED', None)
    r = subprocess.run([VORPA], stdin=subprocess.DEVNULL, capture_output=True, text=True, env=e,
                       cwd=tmp_path, timeout=60, preexec_fn=default_sigint)
    assert r.returncode == 0, r.stderr
    assert 'stdin:' not in r.stdout


@pytest.mark.parametrize('printer', [
    'import task; task.after(0, lambda: print("not the line\'s"))',
    'import threading; threading.Thread(target=lambda: print("not the line\'s")).start()',
], ids=['timer', 'thread'])
def test_output_at_the_prompt_draws_the_half_typed_line_again(tmp_path, printer):
    r = start(tmp_path, {'SURF_REPL_FEED': MIRROR + printer + '\nhalf typed'})
    assert r.returncode == 0, r.stderr
    lines = console_lines(r.stdout)
    i = lines.index("not the line's")
    assert lines[i + 1:i + 2] == ['>>> half typed']


def test_the_built_in_names_load_late_yet_no_user_file_shadows_them(tmp_path):
    # socket, json and hashlib are not imported at start any more: the user's files
    # of those names in the storage folder and its lib must still lose to the library.
    # So must those the system itself loads after the first frame: running a line
    # (ast), a traceback, a copy onto itself (shutil) and the modules they import;
    # and the system's own modules it loads while it starts (synth, pysh), the start
    # module itself (vorpa) and the helpers it needs first (micropython).
    (tmp_path / 'lib').mkdir()
    for path in ('json.py', 'lib/socket.py', 'hashlib.py', 'ast.py', 'enum.py', 'traceback.py',
                 'lib/linecache.py', 'tokenize.py', 'contextlib.py', 'functools.py', 'shutil.py',
                 'synth.py', 'lib/pysh.py', 'site.py', 'sitecustomize.py', 'lib/usercustomize.py',
                 'vorpa.py', 'micropython.py', 'vt.py'):
        (tmp_path / path).write_text('raise SystemExit("shadowed")\n')
    feed = (MIRROR + 'import sys\n'
            'loaded = [n for n in ("socket", "json", "hashlib", "net") if n in sys.modules]\n'
            'import socket, json, hashlib, vt\n'
            '1 / 0\n'
            'cp("ast.py", "ast.py")\n'
            'open("out.txt","w").write(repr((loaded, json.dumps([socket.AF_INET > 0]), '
            'hashlib.sha1(b"").hexdigest()[:4], callable(sshclient.forget_host) and callable(vt.Terminal))))\n')
    r = start(tmp_path, {'SURF_REPL_FEED': feed})
    assert r.returncode == 0, r.stdout + r.stderr
    assert (tmp_path / 'out.txt').read_text() == "([], '[true]', 'da39', True)"
    shown = '\n'.join(console_lines(r.stdout))
    assert 'ZeroDivisionError' in shown and 'shadowed' not in shown, shown


def test_the_site_folders_reach_the_prompt_and_a_program(tmp_path):
    # The system's start runs site after its first frame, a program before its
    # code: both find a module of the user's site folder and of a .pth entry there.
    base = tmp_path / 'base'
    site = base / 'lib' / ('python%d.%d' % sys.version_info[:2]) / 'site-packages'
    site.mkdir(parents=True)
    (site / 'sitemod_a.py').write_text('WHERE = "site"\n')
    (tmp_path / 'extra').mkdir()
    (tmp_path / 'extra' / 'pthmod_b.py').write_text('WHERE = "+pth"\n')
    (site / 'extra.pth').write_text(str(tmp_path / 'extra') + '\n')
    env = {'PYTHONUSERBASE': str(base), 'HOME': str(tmp_path)}
    line = 'import sitemod_a, pthmod_b; open("out.txt","w").write(sitemod_a.WHERE + pthmod_b.WHERE)'
    r = start(tmp_path, dict(env, SURF_REPL_FEED=line + '\n'))
    assert r.returncode == 0, r.stdout + r.stderr
    assert (tmp_path / 'out.txt').read_text() == 'site+pth'
    (tmp_path / 'out.txt').unlink()
    r = subprocess.run([VORPA, '-c', line], env=dict(os.environ, **env), cwd=tmp_path,
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert (tmp_path / 'out.txt').read_text() == 'site+pth'
