"""Exported songs imported by a fresh process, playing on the engine: where
their steps land, the shared downbeat, and a fade cut short by a restart."""
import os
import sys
import textwrap

import songs

HERE = os.path.dirname(songs.__file__)


def run_songs(vorpa, tmp_path, code):
    (tmp_path / 'beat_a.py').write_text(songs.drum_song('beat_a', {1: 12}))
    (tmp_path / 'beat_b.py').write_text(songs.drum_song('beat_b'))
    (tmp_path / 'roll.py').write_text(songs.roll_song('roll'))
    head = textwrap.dedent('''
        import sys, time
        sys.path.insert(0, %r)
        import c_uvo, synth, uvo
        sent = []
        def capture(m):
            sent.append(m)
            c_uvo.send_wire(m)
        uvo.override_send = capture
    ''' % str(tmp_path))
    p = vorpa('-c', head + textwrap.dedent(code),
              env={'SDL_AUDIODRIVER': 'dummy', 'VORPA_HOME': str(tmp_path)})
    assert p.returncode == 0, p.stdout + p.stderr
    return [l for l in p.stdout.splitlines() if not l.startswith('MIDI: no ALSA')]


def test_downbeat_loop_length_and_shared_phase(vorpa, tmp_path):
    out = run_songs(vorpa, tmp_path, '''
        import beat_a, beat_b
        print(beat_a.update())
        beat_a.start()
        print(beat_a.update(), beat_a._phase > synth.seq_tick() - 1, beat_a._loop)
        writes = [m for m in sent if m.startswith('H') and not m.startswith('H0,0,')]
        print(sorted(int(m.split(',')[2].split('n')[0]) for m in writes))
        print(all(m.split(',')[1] == '144' for m in writes))
        time.sleep(0.3)
        beat_b.start()
        print(beat_a._phase == beat_b._phase, beat_b._loop)
        beat_b.pattern(9)
        steps = set()
        for _ in range(40):
            steps.add(beat_a.update())
            time.sleep(0.02)
        print(max(steps) < 12)
        beat_a.release()
        print(beat_a.update(), synth.tags())
    ''')
    assert out[0] == 'None'
    assert out[1] == '0 True 144'
    assert out[2] == '[0, 2, 4, 6, 8, 10]'   # steps 12 and 14 lie past the length
    assert out[3] == 'True'
    assert out[4] == 'True 192'
    assert out[5] == 'beat_b: no pattern 9 (have [1, 2])'
    assert out[6] == 'True'
    assert out[7] == "None ['beat_b']"


def test_fade_out_then_start_keeps_playing(vorpa, tmp_path):
    out = run_songs(vorpa, tmp_path, '''
        import roll
        roll.start()
        time.sleep(0.5)
        c_uvo.levels(); time.sleep(0.1)
        print('%.3f' % c_uvo.levels()[0])
        roll.fade_out(400)
        roll.start()
        time.sleep(1.0)
        c_uvo.levels(); time.sleep(0.1)
        print('%.3f' % c_uvo.levels()[0])
        roll.fade_out(300)
        time.sleep(0.8)
        c_uvo.levels(); time.sleep(0.1)
        print('%.3f' % c_uvo.levels()[0])
    ''')
    playing, restarted, faded = map(float, out)
    assert playing > 0.02
    assert restarted > 0.5 * playing
    assert faded == 0.0


def test_importing_synth_alone_starts_only_the_engine(vorpa, tmp_path):
    p = vorpa('-c', 'import sys, synth, c_uvo\n'
                    'time = __import__("time"); t = c_uvo.seq_tick(); time.sleep(0.2)\n'
                    'print(sorted(m for m in ("vorpa", "ui") if m in sys.modules), '
                    'c_uvo.seq_tick() > t)',
              env={'SDL_AUDIODRIVER': 'dummy', 'VORPA_HOME': str(tmp_path)}, timeout=20)
    assert p.returncode == 0, p.stderr
    assert p.stdout.splitlines()[-1] == '[] True'
