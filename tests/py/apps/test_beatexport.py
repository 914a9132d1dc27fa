"""Song modules: reading one back without running it, the autosave's
whole-or-nothing writes, module names and what an exported song plays."""
import os
import signal
import subprocess
import sys
import textwrap

import pytest

import beatexport
import songs
from beatfake import layer  # noqa: F401 (fixture)
from uiharness import fw  # noqa: F401 (fixture)


# Under the size cap, but deeper than the parser goes (RecursionError, MemoryError).
CRAFTED = ['PATTERNS = {}\nX = ' + '+'.join(['1'] * 200000) + '\n',
           'PATTERNS = {}\nX = ' + '-' * 100000 + '1\n']


def _write(tmp_path, text, name='song.py'):
    p = tmp_path / name
    if isinstance(text, bytes):
        p.write_bytes(text)
    else:
        p.write_text(text)
    return str(p)


@pytest.mark.parametrize('text, error', [
    ('PATTERNS = {1: []}\nBPM = 90\n', None),
    ('"""doc"""\nimport synth\nPATTERNS = {}\n_loop = 16 * TICK\n\ndef start():\n    boom\n', None),
    ('PATTERNS = [1, 2]\n', 'no PATTERNS in it'),
    ('BPM = 90\n', 'no PATTERNS in it'),
    ('PATTERNS = {}\nimport os\nos.system("touch RAN")\n', 'not a song module (line 2: import os)'),
    ('PATTERNS = {}\nos.system("touch RAN")\n', 'not a song module (line 2: os.system("touch RAN"))'),
    ('PATTERNS = {}\nx.y = 1\n', 'not a song module (line 2: x.y = 1)'),
    ('PATTERNS = {\n', 'not a song module (line 1: '),
    (b'PATTERNS = {1: "\xff"}\n', 'not a song module (not UTF-8 text'),
    ('PATTERNS = {}\n#' + 'x' * (2 << 20) + '\n', 'not a song module (larger than 1048576 bytes)'),
    (CRAFTED[0], 'not a song module (nested too deeply to read)'),
    (CRAFTED[1], 'not a song module (nested too deeply to read)'),
])
def test_read_song(tmp_path, text, error):
    ns, err = beatexport.read_song(_write(tmp_path, text))
    if error is None:
        assert err is None and isinstance(ns['PATTERNS'], dict)
    else:
        assert ns is None and err.startswith(error)
    assert not (tmp_path / 'RAN').exists()


def test_read_song_of_an_exported_beat(tmp_path):
    ns, err = beatexport.read_song(_write(tmp_path, songs.drum_song('beat', {1: 12})))
    assert err is None
    assert ns['TICK'] == 12 and '_loop' not in ns and ns['LENGTHS'] == {1: 12}
    assert ns['CHANNELS'][1][1] == 20
    ns, err = beatexport.read_song(str(tmp_path / 'missing.py'))
    assert ns is None and err.startswith('cannot read: ')


@pytest.mark.parametrize('name, ok', [
    ('', False), ('1beat', False), ('my-beat', False), ('_a1', True), ('beat', True),
    ('for', False), ('None', False), ('synth', False), ('ui', False), ('beatexport', False),
    ('kavel_sounds', False), ('sys', False), ('os', False), ('json', False), ('a b', False),
    ('bé', False),
])
def test_name_ok(name, ok):
    assert beatexport.name_ok(name) is ok


def test_api_lines():
    lines = beatexport.api_lines('funk', 3)
    assert len(lines) == 16
    assert lines[0] == '    import funk'
    assert lines[1] == '    funk.start()            # tempo, pattern 3, playing'
    assert lines[-1] == 'the current step, or None while stopped.'


@pytest.fixture
def home(tmp_path, monkeypatch):
    monkeypatch.setenv('VORPA_HOME', str(tmp_path))
    return tmp_path


def test_autosave_replaces_whole_and_keeps_a_broken_one(home):
    path = beatexport.autosave_path('kavel9001')
    assert path == str(home / 'data' / 'kavel9001_song.py')
    assert beatexport.autosave('kavel9001', songs.drum_song('a'))
    assert beatexport.read_song(path)[1] is None
    with open(path, 'w') as f:
        f.write('PATTERNS = {1: [')   # cut short
    assert beatexport.autosave('kavel9001', songs.drum_song('b'))
    assert open(path + '.broken').read() == 'PATTERNS = {1: ['
    assert beatexport.read_song(path)[0]['PATTERNS']
    assert sorted(os.listdir(home / 'data')) == ['kavel9001_song.py', 'kavel9001_song.py.broken']


@pytest.mark.parametrize('app', ['kavel9001', 'pattern'])
@pytest.mark.parametrize('text', CRAFTED, ids=['sum', 'minus'])
def test_a_crafted_autosave_opens_with_the_demo_and_is_kept(layer, fw, app, text):
    import ui
    ui.start(app)
    demo = repr(sys.modules[app].state['patterns'])
    ui.running[app].quit()
    del sys.modules[app]
    path = beatexport.autosave_path(app)
    with open(path, 'w') as f:
        f.write(text)
    ui.start(app)
    mod = sys.modules[app]
    assert repr(mod.state['patterns']) == demo
    assert not mod.load_song(path)         # the import page says why, changes nothing
    assert repr(mod.state['patterns']) == demo
    ui.running[app].quit()
    with open(path + '.broken') as f:
        assert f.read() == text
    assert beatexport.read_song(path)[1] is None


def test_a_failed_autosave_leaves_the_old_file(home, monkeypatch, capsys):
    assert beatexport.autosave('pattern', songs.drum_song('old'))
    old = open(beatexport.autosave_path('pattern')).read()

    def refuse(a, b):
        raise OSError(28, 'No space left on device')
    monkeypatch.setattr(os, 'replace', refuse)
    assert beatexport.autosave('pattern', songs.drum_song('new')) is False
    assert 'pattern: autosave failed: [Errno 28] No space left on device' in capsys.readouterr().out
    assert open(beatexport.autosave_path('pattern')).read() == old
    assert os.listdir(home / 'data') == ['pattern_song.py']


def test_a_kill_between_write_and_rename_keeps_the_last_autosave(home):
    assert beatexport.autosave('pattern', songs.drum_song('old'))
    old = open(beatexport.autosave_path('pattern')).read()
    code = textwrap.dedent('''
        import os, signal, sys
        sys.path.insert(0, %r)
        import beatexport, songs
        os.replace = lambda a, b: os.kill(os.getpid(), signal.SIGKILL)
        beatexport.autosave('pattern', songs.drum_song('new'))
    ''' % os.path.dirname(songs.__file__))
    p = subprocess.run([sys.executable, '-c', code], env=dict(os.environ), timeout=60)
    assert p.returncode == -signal.SIGKILL
    assert open(beatexport.autosave_path('pattern')).read() == old
    ns, err = beatexport.read_song(beatexport.autosave_path('pattern'))
    assert err is None and ns['_current'] == 1
    assert beatexport.autosave('pattern', songs.drum_song('again'))
    assert 'again' in open(beatexport.autosave_path('pattern')).read()
    assert os.listdir(home / 'data') == ['pattern_song.py']
