"""Every app the launcher lists, as its user meets it: started inside the
running system at two screen sizes (whole on screen, above the task bar,
quit with Ctrl-Q through its closing hook), and started on its own with
`vorpa -m NAME` (draws, runs at the system's frame rate, ends cleanly when
its window closes, writes nothing outside the storage folder).

The apps run in a few processes started once for the module: one system per
screen size, running every app in turn (appcheck.py), and one process per
app on its own (appwatch.py) under the dummy driver and again in a real
window of a private X server, several at a time. Screenshots of each land
in the build folder under appshots/."""
import concurrent.futures
import json
import os
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

import pytest

from conftest import VORPA, default_sigint

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHOTS = os.path.join(os.path.dirname(VORPA), 'appshots')
SIZES = ['1024x600', '800x480', '1280x720']
HEADLESS = {'SDL_VIDEODRIVER': 'dummy', 'SDL_AUDIODRIVER': 'dummy', 'VORPA_STDIN': '0',
            'VORPA_SPLASH': '0'}
PARALLEL = 4
HAVE_X = bool(shutil.which('Xvfb') and shutil.which('xdotool'))

# Apps meant to draw past the app area (under the task bar), with the reason.
DRAWS_PAST_THE_APP_AREA = {}

# Faults mended elsewhere; drop a mark once its mend has landed.
KNOWN = {}


def launcher_apps():
    """The apps the launcher lists in this build, folder by folder, as a new
    user's launcher lists them."""
    code = ('import ui, uichrome\n'
            'print(",".join(n for _, ms in uichrome.launcher_groups(ui.available()) for n in ms))\n')
    with tempfile.TemporaryDirectory() as home:
        r = subprocess.run([VORPA, '-c', code], capture_output=True, text=True, timeout=60,
                           cwd=home, env=clean_env(home, home))
    assert r.returncode == 0, r.stderr
    return r.stdout.strip().split(',')


def clean_env(home, store, **extra):
    e = {k: v for k, v in os.environ.items()
         if not k.startswith(('SURF_', 'VORPA_', 'APPCHECK_', 'APPWATCH_', 'MICROPY'))}
    e.update(HEADLESS, HOME=str(home), VORPA_HOME=str(store), **extra)
    return e


APPS = launcher_apps()


def marked(kind, name):
    reason = KNOWN.get((kind, name))
    marks = [pytest.mark.xfail(reason=reason, strict=False)] if reason else []
    return pytest.param(name, marks=marks, id=name)


# ---------------------------------------------------------------------------
# Screenshots
# ---------------------------------------------------------------------------


def read_ppm(path):
    with open(path, 'rb') as f:
        magic, size, _depth, pixels = f.read().split(b'\n', 3)
    w, h = map(int, size.split())
    return w, h, pixels


def ppm_to_png(src, dst):
    """Keeps a screenshot as PNG, for a person to look at; the pixel count."""
    w, h, pixels = read_ppm(src)
    rows = b''.join(b'\0' + pixels[y * w * 3:(y + 1) * w * 3] for y in range(h))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    with open(dst, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows, 6)) + chunk(b'IEND', b''))


def colours(path):
    _, _, pixels = read_ppm(path)
    return len(set(pixels[i:i + 3] for i in range(0, len(pixels), 3 * 97)))


# ---------------------------------------------------------------------------
# The runs
# ---------------------------------------------------------------------------


def run_system(tmp, size):
    """Every app in turn inside one running system; appcheck's findings."""
    home = tmp / ('system-' + size)
    home.mkdir()
    out = home / 'check.json'
    feed = 'import sys; sys.path.insert(0, %r); import appcheck; appcheck.install(vorpa)\n' % TESTS
    env = clean_env(home, home, SURF_REPL_FEED=feed, APPCHECK_APPS=','.join(APPS),
                    APPCHECK_OUT=str(out), APPCHECK_SHOTS=str(home))
    if size != SIZES[0]:
        env['VORPA_SCREEN'] = size
    r = subprocess.run([VORPA], capture_output=True, env=env, cwd=home, timeout=300,
                       preexec_fn=default_sigint)
    assert r.returncode == 0 and out.exists(), r.stdout.decode('utf-8', 'replace')[-4000:]
    found = json.loads(out.read_text())
    for name in APPS:
        shot = home / (name + '.ppm')
        if shot.exists():
            ppm_to_png(shot, os.path.join(SHOTS, size, name + '.png'))
    return found


def run_alone(tmp, name, display=None):
    """`vorpa -m NAME` through appwatch: (process, findings, folders it may not write)."""
    base = tmp / ('alone-' + name)
    for d in ('home', 'store', 'cwd', 'watch'):
        (base / d).mkdir(parents=True)
    shutil.copy(os.path.join(TESTS, 'appwatch.py'), base / 'watch')
    out = base / 'watch' / 'seen.json'
    env = clean_env(base / 'home', base / 'store', MICROPYPATH=str(base / 'watch'),
                    APPWATCH_OUT=str(out))
    if display is None:
        env['APPWATCH_CLOSE'] = '1'
    else:
        env.pop('SDL_VIDEODRIVER')
        env['DISPLAY'] = display
    p = subprocess.Popen([VORPA, '-m', 'appwatch', name], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, env=env, cwd=base / 'cwd', preexec_fn=default_sigint)
    return p, out, base


def finish_alone(p, out, base, name, timeout=60):
    try:
        text, _ = p.communicate(timeout=timeout)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    seen = json.loads(out.read_text()) if out.exists() else None
    shot = out.with_suffix('.json.ppm')
    if shot.exists():
        ppm_to_png(shot, os.path.join(SHOTS, 'alone', name + '.png'))
    return {'status': p.returncode, 'output': text.decode('utf-8', 'replace')[-4000:],
            'seen': seen, 'base': base, 'shot': shot}


@pytest.fixture(scope='module')
def runs(tmp_path_factory):
    """Starts every run at once (a few at a time); each test waits for its own."""
    tmp = tmp_path_factory.mktemp('every_app')
    pool = concurrent.futures.ThreadPoolExecutor(PARALLEL)
    systems = {size: pool.submit(run_system, tmp, size) for size in SIZES}
    alone = {name: pool.submit(lambda n: finish_alone(*run_alone(tmp, n), n), name) for name in APPS}
    x11 = {name: pool.submit(run_in_a_real_window, tmp, name) for name in APPS} if HAVE_X else {}
    yield {'system': systems, 'alone': alone, 'x11': x11}
    pool.shutdown(wait=True, cancel_futures=True)


# ---------------------------------------------------------------------------
# Inside the system
# ---------------------------------------------------------------------------


def outside(r, w, app_h):
    _kind, x, y, rw, rh = r
    return x < 0 or y < 0 or x + rw > w or y + rh > app_h


@pytest.mark.parametrize('size', SIZES)
@pytest.mark.parametrize('name', [marked('system', n) for n in APPS])
def test_inside_the_system(runs, name, size):
    found = runs['system'][size].result()
    got = found['apps'][name]
    assert 'error' not in got, got['error']
    assert got['front']
    w, app_h = found['W'], found['APP_H']
    if name not in DRAWS_PAST_THE_APP_AREA:
        past = [r for r in got['drawn'] if outside(r, w, app_h)]
        assert past == [], 'drawn outside %dx%d (kind, x, y, w, h): %r' % (w, app_h, past)
    assert got['bar'] and all(r[2] >= app_h for r in got['bar']), 'the task bar went'
    assert got['quit'] and got['closing_hook'] and got['front_after']


@pytest.mark.parametrize('size', SIZES)
@pytest.mark.parametrize('panel', ['picker', 'alert', 'launcher'])
def test_the_chrome_panels_fit_above_the_task_bar(runs, panel, size):
    found = runs['system'][size].result()
    drawn = found['panels'][panel]
    assert isinstance(drawn, list), drawn
    assert drawn, 'nothing drawn'
    past = [r for r in drawn if outside(r, found['W'], found['APP_H'])]
    assert past == [], 'drawn outside %dx%d (kind, x, y, w, h): %r' % (found['W'], found['APP_H'], past)


# ---------------------------------------------------------------------------
# On its own
# ---------------------------------------------------------------------------


def written(base):
    """Files the run left in its home and current folders (the storage folder may change)."""
    return sorted(os.path.relpath(os.path.join(d, f), base)
                  for where in ('home', 'cwd') for d, dirs, files in os.walk(base / where)
                  for f in files + [x for x in dirs if not os.listdir(os.path.join(d, x))])


def check_alone(got):
    seen = got['seen']
    assert seen is not None, got['output']
    assert seen['error'] is None, got['output']
    assert 'opened' in seen and seen['first_frame'] is not None, 'no window or no frame: ' + got['output']
    assert seen['shot_at'] - seen['opened'] <= 2.0, 'nothing drawn within 2 s'
    assert colours(got['shot']) > 1, 'the window stayed one colour'
    assert 100 <= seen['counted'] <= 140, '%d frames in 2 s' % seen['counted']
    assert got['status'] == 0, got['output']
    assert any(label == 'closing' for _, label in seen['hooks']), 'no closing hook ran'
    assert written(got['base']) == []
    check_bar_alone(seen['bar'], got['shot'])


def check_bar_alone(bar, shot):
    """With no console there is no console square, and no empty slot where
    it would be: the app buttons follow the "Apps" square, on screen too."""
    labels = [r[0] for r in bar]
    assert labels[0] == 'Apps' and 'REPL' not in labels, labels
    _, x, y, w, h, _, _ = bar[0]
    buttons = [r for r in bar if r[6]]     # the app buttons have a close cross
    assert buttons and buttons[0][1] - (x + w) < w // 2, bar
    sw, _, pixels = read_ppm(shot)

    def at(px, py):
        i = (py * sw + px) * 3
        return pixels[i:i + 3]
    plate = at(x + w + 1, y + h // 2)      # the gap after the square
    slot = x + w + w // 2                  # where the console's square would be
    assert any(at(slot, py) != plate for py in range(y, y + h)), 'an empty slot after "Apps"'


@pytest.mark.parametrize('name', [marked('alone', n) for n in APPS])
def test_on_its_own(runs, name):
    check_alone(runs['alone'][name].result())


def run_in_a_real_window(tmp, name):
    """`vorpa -m NAME` in a private X server, closed by a window manager's
    close request once its frames are counted."""
    from xserver import close_request, xvfb
    with xvfb() as display:
        p, out, base = run_alone(tmp / 'x11', name, display)
        win = subprocess.run(['xdotool', 'search', '--sync', '--class', 'vorpa'], capture_output=True,
                             text=True, timeout=30, env=dict(os.environ, DISPLAY=display)).stdout.split()
        if not win:
            p.kill()
        counted = out.with_name(out.name + '.counted')
        deadline = time.monotonic() + 30
        while win and not counted.exists() and p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        if win:
            close_request(display, win[0])
        got = finish_alone(p, out, base, name + '-x11')
        got['window'] = bool(win)
        return got


@pytest.mark.skipif(not HAVE_X, reason='needs Xvfb and xdotool (the test profile installs them)')
@pytest.mark.parametrize('name', [marked('x11', n) for n in APPS])
def test_on_its_own_in_a_real_window(runs, name):
    got = runs['x11'][name].result()
    assert got['window'], 'no window opened'
    check_alone(got)


# ---------------------------------------------------------------------------
# Memory given back
# ---------------------------------------------------------------------------

CYCLES = 30
GROWTH_PER_CYCLE = 6144   # bytes: caches and history may grow a little, images may not


def test_opening_and_quitting_every_app_gives_its_memory_back(tmp_path):
    """Each app opened and quit 30 times (after a warm-up) inside one system:
    the heap grows by no more than a few KB a cycle."""
    out = tmp_path / 'cycles.json'
    feed = 'import sys; sys.path.insert(0, %r); import appcheck; appcheck.install(vorpa)\n' % TESTS
    env = clean_env(tmp_path, tmp_path, SURF_REPL_FEED=feed, APPCHECK_APPS=','.join(APPS),
                    APPCHECK_OUT=str(out), APPCHECK_CYCLES=str(CYCLES))
    r = subprocess.run([VORPA], capture_output=True, env=env, cwd=tmp_path, timeout=300,
                       preexec_fn=default_sigint)
    assert r.returncode == 0 and out.exists(), r.stdout.decode('utf-8', 'replace')[-4000:]
    apps = json.loads(out.read_text())['apps']
    assert {n: a['error'] for n, a in apps.items() if 'error' in a} == {}
    grew = {n: a['growth'] // CYCLES for n, a in apps.items() if a['growth'] > GROWTH_PER_CYCLE * CYCLES}
    assert grew == {}, 'bytes a cycle: %r' % grew


# ---------------------------------------------------------------------------
# A screenshot of every app on its own
# ---------------------------------------------------------------------------


def test_every_app_on_its_own_takes_the_screenshot_asked_and_ends(tmp_path):
    """SURF_SHOT, SURF_SHOT_FRAME and SURF_SHOT_QUIT act in `vorpa -m NAME` as in the system."""
    runs = {}
    for name in APPS:
        base = tmp_path / name
        base.mkdir()
        env = clean_env(base, base, SURF_SHOT=str(base / 'shot.ppm'), SURF_SHOT_FRAME='5',
                        SURF_SHOT_QUIT='1')
        runs[name] = subprocess.Popen([VORPA, '-m', name], stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, env=env, cwd=base,
                                      preexec_fn=default_sigint)
    failed = {}
    for name, p in runs.items():
        try:
            out, _ = p.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
        shot = tmp_path / name / 'shot.ppm'
        if p.returncode != 0 or not shot.exists() or read_ppm(shot)[:2] != (1024, 600):
            failed[name] = (p.returncode, shot.exists(), out.decode('utf-8', 'replace')[-600:])
    assert failed == {}
