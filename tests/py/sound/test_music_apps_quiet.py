"""Every app of the Music folder opens with its transport stopped (or, for the instruments,
nothing held): the first 2 s after it opens are silent through the real
engine and the disk driver, until Play/RUN."""
import numpy as np

from test_audio_disk import read_raw, run_disk

# The launcher's Music folder.
APPS = ('kavel9001', 'tb303', 'pattern', 'voices', 'midicontrol', 'pedals', 'midimon', 'audioview')


def test_the_first_two_seconds_of_every_music_app_are_silent(tmp_path, monkeypatch):
    monkeypatch.setenv('VORPA_HOME', str(tmp_path))
    raw, out = run_disk(tmp_path, '''
        import os, sys
        os.chdir(os.environ["VORPA_HOME"])
        import surfer, ui
        c_uvo.start()
        surfer.init(ui.W, ui.H)
        for name in %r:
            at = c_uvo.blocks()
            screen = ui.start(name)
            t0 = time.time()
            while time.time() - t0 < 2.0:
                ui.tick()
                time.sleep(0.016)
            print(name, at, c_uvo.blocks())
            screen.quit()
            ui.tick()
            time.sleep(0.2)
    ''' % (APPS,))
    x = np.abs(read_raw(tmp_path, raw)).max(axis=1)
    heard = {}
    for line in out.splitlines():
        name, first, last = line.split()
        span = x[int(first) * 64:int(last) * 64]
        assert len(span) > 1.5 * 44100, name
        heard[name] = int(span.max())
    assert heard == {name: 0 for name in APPS}
