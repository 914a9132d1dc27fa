"""The pattern apps heard through the disk audio driver, in processes of its own."""
import os
import subprocess
import sys
import textwrap

import numpy as np

VORPA = sys.executable
RATE = 44100
BLOCK = 256
START = 'import surfer, ui\nui.root()\nsurfer.frame_rate(60)\n'


def run(tmp_path, code, out='out.raw', shot=None, ok=True):
    env = dict(os.environ, SDL_AUDIODRIVER='disk', SDL_VIDEODRIVER='dummy',
               SDL_DISKAUDIOFILE=str(tmp_path / out), VORPA_HOME=str(tmp_path / 'home'))
    env.pop('SURF_SHOT', None)
    if shot:
        env['SURF_SHOT'] = shot
    p = subprocess.run([VORPA, '-c', START + code], cwd=str(tmp_path), env=env,
                       capture_output=True, text=True, timeout=120)
    if ok:
        assert p.returncode == 0, p.stderr
    return p


def frames(n):
    return 'for _ in range(%d):\n    surfer.tick(); ui.tick()\n' % n


def kick_onsets(path):
    """Onsets of the low band (the kick), in seconds."""
    a = np.fromfile(str(path), dtype=np.int16).reshape(-1, 2).astype(float).mean(1)
    spec = np.fft.rfft(a)
    spec[np.fft.rfftfreq(len(a), 1 / RATE) > 150] = 0
    low = np.fft.irfft(spec, len(a))
    env = np.sqrt(np.convolve(low ** 2, np.ones(1024) / 1024, 'same'))
    hi, lo = env.max() * 0.3, env.max() * 0.08
    found, armed = [], True
    for i in range(0, len(env), 32):
        if armed and env[i] > hi:
            found.append(i / RATE)
            armed = False
        elif env[i] < lo:
            armed = True
    return found


def assert_every_500ms(onsets, count):
    assert len(onsets) >= count, onsets
    gaps = np.diff(onsets)
    assert np.all(np.abs(gaps - 0.5) <= 2 * BLOCK / RATE), gaps


def test_the_shot_flow_writes_both_pages_and_holds_the_beat(tmp_path):
    run(tmp_path, "import runpy\nrunpy.run_module('kavel9001', run_name='__main__')\n",
        shot='k')
    for page in ('k_p1.ppm', 'k_p2.ppm'):
        assert (tmp_path / page).stat().st_size > 100000
    # 58 frames at 60 a second after play: the kicks of steps 1 and 9
    assert_every_500ms(kick_onsets(tmp_path / 'out.raw'), 2)


def test_the_demo_and_its_export_keep_the_same_time(tmp_path):
    run(tmp_path, textwrap.dedent("""
        import kavel9001
        open('beats.py', 'w').write(kavel9001.export_text('beats'))
        kavel9001.app.play(True)
        """) + frames(200) + "ui.quit_all()\n")
    app = kick_onsets(tmp_path / 'out.raw')
    assert_every_500ms(app, 6)
    run(tmp_path, textwrap.dedent("""
        import sys
        sys.path.insert(0, '.')
        import beats
        beats.start()
        """) + frames(200) + "beats.release()\n", out='song.raw')
    song = kick_onsets(tmp_path / 'song.raw')
    assert_every_500ms(song, 6)
    assert abs(np.mean(np.diff(song)) - np.mean(np.diff(app))) < BLOCK / RATE


def test_an_autosave_outlives_a_killed_process(tmp_path):
    p = run(tmp_path, textwrap.dedent("""
        import os, signal
        import kavel9001
        kavel9001.app.tap_pad(7, 2)
        """) + frames(150) + "os.kill(os.getpid(), signal.SIGKILL)\n", ok=False)
    assert p.returncode == -9
    p = run(tmp_path, "import kavel9001\nprint('step', kavel9001.state['patterns'][0][7][2])\n"
            "ui.quit_all()\n")
    assert 'step 1' in p.stdout


def peak_hz(seg):
    n = 8 * len(seg)
    spec = np.abs(np.fft.rfft(seg * np.hanning(len(seg)), n))
    return np.fft.rfftfreq(n, 1 / RATE)[np.argmax(spec)]


def test_a_roll_song_plays_its_pitches_at_their_steps(tmp_path):
    run(tmp_path, textwrap.dedent("""
        import pattern as P
        P.state['voices'][0] = 0
        P.snd_patch(0)
        P.notes()[:] = [[0, 57, 0, 4], [0, 69, 8, 4], [0, 64, 16, 4]]
        P.state['lengths'][0] = 32
        P.app.play(True)
        """) + frames(150) + "ui.quit_all()\n")
    a = np.fromfile(str(tmp_path / 'out.raw'), dtype=np.int16).reshape(-1, 2).astype(float).mean(1)
    env = np.sqrt(np.convolve(a ** 2, np.ones(512) / 512, 'same'))
    start = np.argmax(env > env.max() * 0.1) / RATE
    step = 0.125                        # a sixteenth at 120 bpm

    def seg(k):
        t = start + k * step
        return a[int((t + 0.02) * RATE):int((t + 0.2) * RATE)]
    base = peak_hz(seg(0))
    for k, pitch in ((0, 57), (8, 69), (16, 64)):
        semis = 12 * np.log2(peak_hz(seg(k)) / base)
        assert abs(semis - (pitch - 57)) < 0.3, (k, semis)
    loud = np.sqrt((seg(0) ** 2).mean())
    for k in (6, 14):                   # after each note-off and its release
        assert np.sqrt((seg(k) ** 2).mean()) < loud / 20
