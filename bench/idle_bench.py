"""What the system costs while nothing happens: the share of one core used by
the prompt at rest and by each app the launcher lists, run on its own
(`vorpa -m NAME`) and left alone.

Run by the executable: build/vorpa bench/idle_bench.py [--summary] [NAME...]

Each process draws in a real window of a private X server (where Xvfb is
installed; else under the caller's drivers), without sound, is left SETTLE
seconds to finish starting, then its CPU time (user and system,
from /proc) is read over WINDOW seconds. The prompt holds to 2 % of a core;
an app's row has no bar, its figure is what its drawing costs at rest.

With --summary one line per process: "idle_NAME percent-of-a-core".
"""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'py'))

SUMMARY = '--summary' in sys.argv[1:]
SETTLE = 3.0
WINDOW = 4.0
PROMPT_BAR = 2.0
TICKS = os.sysconf('SC_CLK_TCK')


def cpu_seconds(pid):
    """User and system time of the process and its threads."""
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def idle_share(args, home, display):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(('SURF_', 'VORPA_', 'MICROPY'))}
    env.update(HOME=home, VORPA_HOME=os.path.join(home, 'store'), VORPA_SPLASH='0',
               SDL_AUDIODRIVER='dummy')
    if display:
        env.pop('SDL_VIDEODRIVER', None)
        env['DISPLAY'] = display
    # the prompt reads its standard input: a pipe that stays open and quiet
    p = subprocess.Popen([sys.executable, *args], stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, cwd=home)
    try:
        time.sleep(SETTLE)
        if p.poll() is not None:
            return None
        c0, t0 = cpu_seconds(p.pid), time.monotonic()
        time.sleep(WINDOW)
        c1, t1 = cpu_seconds(p.pid), time.monotonic()
        return 100.0 * (c1 - c0) / (t1 - t0)
    finally:
        p.kill()
        p.wait()


def launcher_apps():
    code = ('import ui, uichrome\n'
            'print(",".join(n for _, ms in uichrome.launcher_groups(ui.available()) for n in ms))\n')
    r = subprocess.run([sys.executable, '-c', code], capture_output=True, text=True, timeout=60)
    return r.stdout.strip().split(',') if r.returncode == 0 else []


def row(name, share, bar=None):
    if share is None:
        print('idle_%s ended early' % name if SUMMARY else '%-20s ended early' % name, flush=True)
        return bar is None
    if SUMMARY:
        print('idle_%s %.1f' % (name, share), flush=True)
    else:
        print('%-20s %5.1f %% of a core%s' % (
            'idle_' + name, share,
            '' if bar is None else ' (bar %.1f) %s' % (bar, 'ok' if share <= bar else 'SLOW')),
            flush=True)
    return bar is None or share <= bar


def main():
    names = [a for a in sys.argv[1:] if not a.startswith('--')]
    ok = True
    with contextlib.ExitStack() as stack:
        home = stack.enter_context(tempfile.TemporaryDirectory())
        display = None
        if shutil.which('Xvfb'):
            from xserver import xvfb
            display = stack.enter_context(xvfb())
        if not names or 'prompt' in names:
            ok &= row('prompt', idle_share([], home, display), PROMPT_BAR)
        for app in [n for n in names if n != 'prompt'] if names else launcher_apps():
            row(app, idle_share(['-m', app], home, display))
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
