"""Start-up: from exec to the first presented frame with the prompt, in a real
window (a private X server), RUNS runs, median.

Run by the executable: build/vorpa bench/startup_bench.py [--summary]

The system starts with no splash (VORPA_SPLASH=0) and no sound device
(SDL_AUDIODRIVER=dummy); SURF_SHOT with SURF_SHOT_FRAME=1 writes the window's
picture right after the first frame is presented, and the time is taken when
that file appears. Goal: median within 100 ms.

With --summary one line: "startup_ms median min max".
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'py'))

SUMMARY = '--summary' in sys.argv[1:]
RUNS = 10
GOAL_MS = 100.0


def one_start(display):
    with tempfile.TemporaryDirectory() as home:
        shot = os.path.join(home, 'first.ppm')
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(('SURF_', 'VORPA_', 'SDL_VIDEO', 'MICROPY'))}
        env.update(DISPLAY=display, SDL_AUDIODRIVER='dummy', HOME=home, VORPA_HOME=home,
                   VORPA_SPLASH='0', VORPA_STDIN='0', SURF_SHOT=shot, SURF_SHOT_FRAME='1')
        t = time.monotonic()
        p = subprocess.Popen([sys.executable], env=env, cwd=home, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            while not os.path.exists(shot):
                if p.poll() is not None or time.monotonic() - t > 30:
                    return None
                time.sleep(0.0005)
            return (time.monotonic() - t) * 1e3
        finally:
            p.kill()
            p.wait()


def main():
    if not shutil.which('Xvfb'):
        print('startup_bench: Xvfb is not installed; no start-up row')
        return 0
    from xserver import xvfb
    with xvfb() as display:
        one_start(display)   # the first start warms the file cache
        times = [one_start(display) for _ in range(RUNS)]
    if None in times:
        print('startup_bench: the system did not draw its first frame')
        return 1
    median = statistics.median(times)
    if SUMMARY:
        print('startup_ms %.1f %.1f %.1f' % (median, min(times), max(times)))
    else:
        print('startup to the drawn prompt  median %6.1f ms  (min %.1f, max %.1f, %d runs)'
              '  goal %.0f ms %s' % (median, min(times), max(times), RUNS, GOAL_MS,
                                     'ok' if median <= GOAL_MS else 'SLOW'))
    return 0


if __name__ == '__main__':
    sys.exit(main())
