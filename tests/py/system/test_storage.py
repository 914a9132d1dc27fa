"""fs and appdata: the storage folder and the per-app saved data."""
import os

import pytest

import appdata
import fs
import pyvalues


@pytest.mark.parametrize('platform,env,dirs,want', [
    ('linux', {'VORPA_HOME': '/srv/v'}, [], '/srv/v/'),
    ('linux', {'VORPA_HOME': '/srv/v/'}, [], '/srv/v/'),
    ('linux', {'HOME': '{tmp}'}, ['.local/share'], '{tmp}/.local/share/vorpacc2/'),
    ('linux', {'HOME': '{tmp}'}, [], '{tmp}/Documents/vorpacc2/'),
    ('linux', {}, [], './Documents/vorpacc2/'),
    ('windows', {'VORPA_HOME': 'C:\\Users\\me\\vorpa'}, [], 'C:/Users/me/vorpa/'),
    ('windows', {'USERPROFILE': 'C:\\Users\\me'}, [], 'C:/Users/me/Documents/vorpacc2/'),
    ('windows', {}, [], './Documents/vorpacc2/'),
], ids=['home-set', 'home-with-slash', 'data-folder', 'documents', 'no-home', 'windows-home',
        'windows-profile', 'windows-nothing'])
def test_root(monkeypatch, tmp_path, platform, env, dirs, want):
    for name in ('VORPA_HOME', 'HOME', 'USERPROFILE'):
        monkeypatch.delenv(name, raising=False)
    for k, v in env.items():
        monkeypatch.setenv(k, v.format(tmp=tmp_path))
    for d in dirs:
        (tmp_path / d).mkdir(parents=True)
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(fs, '_platform', platform)
    assert fs.root() == want.format(tmp=tmp_path)


def test_setup_makes_the_folders_and_the_module_path(vorpa, tmp_path):
    root = tmp_path / 'a' / 'b' / 'store'
    code = ('import fs, os, sys\nprint(fs.setup()); fs.setup()\nprint(os.getcwd())\n'
            'print(sys.path[-2:], sys.path.count(fs.root() + "lib"))\nprint(fs.roots())')
    r = vorpa('-c', code, env={'VORPA_HOME': str(root), 'VORPA_SD': str(tmp_path)})
    assert r.stdout.splitlines() == [
        '%s/' % root, str(root), repr(['%s/lib' % root, str(root)]) + ' 1',
        repr(['%s/' % root, '%s/' % tmp_path])]
    assert (root / 'lib').is_dir()


def test_user_library_imports_after_setup(vorpa, tmp_path):
    (tmp_path / 'lib').mkdir()
    (tmp_path / 'lib' / 'mylib.py').write_text('X = 3\n')
    r = vorpa('-c', 'import fs; fs.setup(); import mylib; print(mylib.X)', env={'VORPA_HOME': str(tmp_path)},
              cwd='/')
    assert r.stdout == '3\n', r.stderr


def test_mkdir_and_exists(tmp_path):
    d = str(tmp_path / 'x')
    assert not fs.exists(d)
    fs.mkdir(d)
    fs.mkdir(d)  # already there: nothing happens
    assert fs.exists(d) and os.path.isdir(d)


@pytest.fixture
def store(monkeypatch, tmp_path):
    monkeypatch.setenv('VORPA_HOME', str(tmp_path))
    return tmp_path


def test_save_writes_one_assignment(store):
    assert appdata.save('game', {1: 2})
    assert (store / 'data' / 'game.py').read_text() == (
        '# game - saved by the app. Plain Python: one name, one\n'
        '# value. Edit it or delete it; a broken one is ignored\n'
        '# and the app comes up with its defaults.\n'
        'DATA = {1: 2}\n')
    assert appdata.load('game') == {1: 2}


@pytest.mark.parametrize('obj', [
    {'name': 'x', 'scores': [1, 2.5, -3], 'flags': (True, None), 'raw': b'\x00\xff', 'set': {1}},
    [], 'text with "quotes" and \'apostrophes\'\n', -7,
], ids=['nested', 'empty', 'text', 'negative'])
def test_round_trip(store, obj):
    assert appdata.save('app', obj)
    assert appdata.load('app') == obj


@pytest.mark.parametrize('obj', [print, object(), float('nan'), {1: lambda: 0}],
                         ids=['function', 'object', 'nan', 'nested-function'])
def test_not_saveable(store, capsys, obj):
    assert not appdata.save('app', obj)
    assert capsys.readouterr().out.endswith(' is not saveable (repr must round-trip)\n')
    assert not (store / 'data' / 'app.py').exists()


BROKEN_DATA = [
    (b'DATA = [1, 2\n', 'is broken ('),
    (b'import os\nos.mkdir("ran")\nDATA = 1\n', 'is broken (line 1: only NAME = value'),
    (b'DATA = open("ran", "w")\n', 'is broken (line 1: DATA is not a plain value'),
    (b'DATA = "\xff"\n', 'is broken ('),
    (b'OTHER = 1\n', 'binds no DATA; using defaults'),
]
BROKEN_IDS = ['syntax', 'statement-runs-nothing', 'call-runs-nothing', 'not-utf8', 'no-data']


@pytest.mark.parametrize('text,message', BROKEN_DATA, ids=BROKEN_IDS)
def test_broken_data_gives_the_default(store, capsys, monkeypatch, text, message):
    (store / 'data').mkdir()
    (store / 'data' / 'app.py').write_bytes(text)
    monkeypatch.chdir(store)
    assert appdata.load('app', default='dflt') == 'dflt'
    out = capsys.readouterr().out
    assert out.startswith('appdata: %s/data/app.py ' % store)
    assert message in out
    assert not (store / 'ran').exists()


@pytest.mark.parametrize('text,message', BROKEN_DATA, ids=BROKEN_IDS)
def test_saving_over_broken_data_keeps_it_as_broken(store, capsys, text, message):
    (store / 'data').mkdir()
    (store / 'data' / 'app.py').write_bytes(text)
    assert appdata.save('app', [3])
    assert (store / 'data' / 'app.py.broken').read_bytes() == text
    assert appdata.load('app') == [3]
    assert capsys.readouterr().out == 'appdata: %s/data/app.py did not read; kept as %s/data/app.py.broken\n' % (store, store)
    assert appdata.save('app', [4])          # a good file is written over as before
    assert (store / 'data' / 'app.py.broken').read_bytes() == text


def test_missing_data_gives_the_default(store, capsys):
    assert appdata.load('nothing', 5) == 5
    assert capsys.readouterr().out == ''


def test_interrupted_write_keeps_the_old_data(store, capsys, monkeypatch):
    assert appdata.save('app', [1])
    def interrupted(fd):
        raise OSError(5, 'interrupted')
    with monkeypatch.context() as m:
        m.setattr(fs.os, 'fsync', interrupted)
        assert not appdata.save('app', [2])
    assert capsys.readouterr().out == 'appdata: cannot write %s/data/app.py (interrupted)\n' % store
    assert appdata.load('app') == [1]
    assert sorted(os.listdir(store / 'data')) == ['app.py']


def test_apps_and_forget(store):
    assert appdata.apps() == []
    for name in ('zed', 'alpha'):
        appdata.save(name, 1)
    assert appdata.apps() == ['alpha', 'zed']
    assert appdata.forget('zed') is True
    assert appdata.forget('zed') is False
    assert appdata.apps() == ['alpha']
    assert appdata.path('alpha') == '%s/data/alpha.py' % store


def test_known_hosts_text_reads_without_running(tmp_path):
    # the SSH client's known-hosts file: a comment, then one dict over several lines
    text = ('# Host keys this Vorpa has seen. Delete a line to forget one.\n'
            'HOSTS = {\n'
            "    'box.example': 'SHA256:abc',\n"
            "    '[box.example]:2222': 'SHA256:def',\n"
            '}\n')
    assert pyvalues.parse(text) == {'HOSTS': {'box.example': 'SHA256:abc', '[box.example]:2222': 'SHA256:def'}}
    with pytest.raises(ValueError, match='HOSTS is not a plain value'):
        pyvalues.parse('HOSTS = {k: v for k, v in [(1, 2)]}\n')


def test_a_hand_written_path_reads_without_a_warning(recwarn):
    # an escape the compiler warns about in code is kept as it stands, silently
    assert pyvalues.parse("DIR = 'C:\\music'\n") == {'DIR': 'C:\\music'}
    assert len(recwarn) == 0


@pytest.mark.parametrize('name', ['../../escaped', '../victim/main', 'a/b', '..', '.', '', 'a\\b',
                                  'x\0y', 'up..there', None])
def test_an_app_name_is_one_plain_name(store, name):
    outside = store / 'victim'   # what "data/../victim/main" would reach
    outside.mkdir(exist_ok=True)
    (outside / 'main.py').write_text('kept')
    for call in (lambda: appdata.save(name, 1), lambda: appdata.load(name, 0),
                 lambda: appdata.forget(name), lambda: appdata.path(name)):
        with pytest.raises(ValueError, match='^bad app name '):
            call()
    assert (outside / 'main.py').read_text() == 'kept'
    assert not (store.parent / 'escaped.py').exists()


def test_data_saved_with_a_byte_order_mark_reads(store):
    (store / 'data').mkdir()
    (store / 'data' / 'bom.py').write_bytes(b'\xef\xbb\xbfDATA = [1, 2]\n')
    assert appdata.load('bom') == [1, 2]
