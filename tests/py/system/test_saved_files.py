"""Every kind of saved file through the file layer's safe write and read: a
link planted where the save's temp goes, two writers at once under a reader,
a file that is there but does not read, and a second break."""
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading

import pytest

import appdata
import beatexport
import fs
import keyring
import prefs
import pysh
import pyvalues
import servers
import sshclient
import vorpa_pye

SONG = 'PATTERNS = {}\nV = %r\n'
ROUNDS = 12   # saves per writer


@pytest.fixture
def home(monkeypatch, tmp_path):
    h = tmp_path / 'home'
    monkeypatch.setenv('VORPA_HOME', str(h))
    kept = {}
    monkeypatch.setattr(keyring, 'get', kept.get)
    monkeypatch.setattr(keyring, 'set', lambda k, v: kept.__setitem__(k, v) or True)
    monkeypatch.setattr(keyring, 'forget', lambda k: kept.pop(k, None))
    monkeypatch.setattr(prefs, '_values', dict(prefs.DEFAULTS))
    monkeypatch.setattr(prefs, '_tried', False)
    return h


def _prefs_load():
    prefs._values.clear()
    prefs._values.update(prefs.DEFAULTS)   # as a fresh start has them
    prefs._read_file()
    return prefs.get('wifi_ssid') or None


def _prefs_save(v):
    prefs.set('wifi_ssid', v)
    return prefs.save()


def _song_load():
    ns, err = beatexport.read_song(beatexport.autosave_path('kavel9001'))
    return None if ns is None else ns['V']


# name, its path, save(value) -> ok, load() -> value (None for the default or a refusal)
KINDS = [
    ('settings', prefs.path, _prefs_save, _prefs_load),
    ('app data', lambda: appdata.path('app'), lambda v: appdata.save('app', v),
     lambda: appdata.load('app')),
    ('known hosts', sshclient._known_path, lambda v: sshclient._write_known({'h': v}) or True,
     lambda: sshclient._read_known()[0].get('h')),
    ('saved servers', lambda: appdata.path('servers'),
     lambda v: servers.save({'host': 'h', 'user': v}) is not None,
     lambda: (servers.get('h') or {}).get('user')),
    ('song', lambda: beatexport.autosave_path('kavel9001'),
     lambda v: beatexport.autosave('kavel9001', SONG % v), _song_load),
]
IDS = [k[0] for k in KINDS]


def _text_path():
    return fs.root() + 'notes.py'


def _editor_save(v):
    fs.makedirs(fs.root())
    e = vorpa_pye.Editor()
    e.content = ['V = %r' % v]
    e.put_file(_text_path())
    return True


def _cp_save(v):
    fs.makedirs(fs.root())
    src = fs.root() + '.src-%d' % threading.get_ident()   # a source of each writer's own
    with open(src, 'w') as f:
        f.write('V = %r\n' % v)
    pysh.cp(src, _text_path())
    os.remove(src)
    return True


def _text_load():
    return pyvalues.parse_file(open(_text_path(), 'rb').read())['V']


# the files that are not data files written the same way: what the editor and cp save
WRITES = KINDS + [('editor', _text_path, _editor_save, _text_load),
                  ('cp', _text_path, _cp_save, _text_load)]
WRITE_IDS = [k[0] for k in WRITES]


@pytest.mark.parametrize('name,path,save,load', KINDS, ids=IDS)
def test_a_first_save_makes_the_folders_and_reads_back(home, name, path, save, load):
    assert not home.exists()
    assert save('one') and load() == 'one'
    assert save('two') and load() == 'two'
    folder = os.path.dirname(path())
    assert [n for n in os.listdir(folder) if n.startswith('.')] == []   # no temp left


@pytest.mark.parametrize('name,path,save,load', WRITES, ids=WRITE_IDS)
def test_a_link_planted_at_the_temp_name_is_not_followed(home, monkeypatch, name, path, save, load):
    assert save('one')
    victim = home / 'victim'
    victim.write_text('mine')
    folder, base = os.path.split(path())
    # the first name the save tries is known here; a planted link takes it
    planted = os.path.join(folder, '.%s.%d-%s%s' % (base, os.getpid(), '00' * 4, fs.TEMP))
    os.symlink(str(victim), planted)
    draws = iter([b'\0' * 4])
    monkeypatch.setattr(fs.os, 'urandom', lambda n: next(draws, b'\1' * n))
    assert save('two') and load() == 'two'
    assert victim.read_text() == 'mine' and os.path.islink(planted)


@pytest.mark.parametrize('name,path,save,load', WRITES, ids=WRITE_IDS)
def test_two_writers_at_once_and_a_reader_that_sees_only_whole_files(home, name, path, save, load):
    assert save('x' * 1000)
    p = path()
    stop = []
    seen = []

    def writer(ch):
        for i in range(ROUNDS):
            save(ch * (1000 + i * 997))

    def reader():
        while not stop:
            data = fs.read(p)
            seen.append(data)
    threads = [threading.Thread(target=writer, args=(c,)) for c in 'ab']
    r = threading.Thread(target=reader)
    r.start()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    stop.append(1)
    r.join()
    assert len(seen) > 1
    values = [repr(c * n) for c in 'ab' for n in range(1000, 1000 + ROUNDS * 997, 997)] + [repr('x' * 1000)]
    for data in seen:
        pyvalues.parse_file(data)          # whole, never empty or cut
        assert any(v in data.decode() for v in values), data[:200]
    assert load()[0] in 'ab'
    assert [n for n in os.listdir(os.path.dirname(p)) if n.endswith(fs.TEMP)] == []


@pytest.mark.parametrize('name,path,save,load', KINDS, ids=IDS)
def test_a_file_that_does_not_read_is_kept_and_a_second_break_keeps_the_first(
        home, capsys, name, path, save, load):
    assert save('good')
    p = path()
    os.remove(p)
    os.mkdir(p)                      # unreadable as a file, for root too
    open(os.path.join(p, 'inside'), 'w').close()
    assert load() is None            # the defaults, or a refusal
    assert os.path.isdir(p)          # loading changed nothing
    assert save('new') and load() == 'new'
    assert os.path.isfile(os.path.join(p + '.broken', 'inside'))
    with open(p, 'wb') as f:
        f.write(b'\xff\xfe not text (\n')
    assert load() is None and open(p, 'rb').read().startswith(b'\xff')
    assert save('newer') and load() == 'newer'
    assert os.path.isdir(p + '.broken')                          # the first copy stays
    assert open(p + '.broken.1', 'rb').read().startswith(b'\xff')
    out = capsys.readouterr().out
    if name in ('settings', 'app data', 'saved servers'):
        assert 'kept as %s.broken.1' % p in out


@pytest.mark.parametrize('name,path,save,load', KINDS[:4], ids=IDS[:4])
def test_a_file_larger_than_the_cap_is_kept(home, name, path, save, load):
    assert save('good')
    p = path()
    with open(p, 'ab') as f:
        f.write(b'#' * (fs.LIMIT + 1))
    assert load() is None
    assert os.path.getsize(p) > fs.LIMIT


def test_a_song_larger_than_a_mebibyte_is_refused(home):
    assert beatexport.autosave('kavel9001', SONG % 'x' + '#' * beatexport.MAX_SONG)
    assert _song_load() is None
    assert 'larger than' in beatexport.read_song(beatexport.autosave_path('kavel9001'))[1]


SETPRIV = shutil.which('setpriv')


@pytest.mark.skipif(os.geteuid() != 0 or SETPRIV is None, reason='needs root to become another user')
def test_a_file_its_user_cannot_read_is_kept_as_broken():
    # mode 000 as a user that is not root: settings and app data are set aside, never written over
    tmp_path = pathlib.Path(tempfile.mkdtemp())
    try:
        _unreadable_as_another_user(tmp_path)
    finally:
        shutil.rmtree(tmp_path)


def _unreadable_as_another_user(tmp_path):
    home = tmp_path / 'store'
    (home / 'data').mkdir(parents=True)
    for p in (home / 'vorpa_settings.py', home / 'data' / 'app.py'):
        p.write_text('MINE = 1\n')
        p.chmod(0)
    for d in (tmp_path, home, home / 'data'):
        d.chmod(0o777)
    code = ('import prefs, appdata\nprint(appdata.load("app", "dflt"))\n'
            'prefs.set("volume", 0.5)\nprint(prefs.save(), appdata.save("app", 2))\n')
    r = subprocess.run([SETPRIV, '--reuid=65534', '--regid=65534', '--clear-groups',
                        sys.executable, '-c', code],
                       env=dict(os.environ, VORPA_HOME=str(home), HOME=str(tmp_path)),
                       capture_output=True, text=True, timeout=60)
    lines = r.stdout.splitlines()
    assert 'dflt' in lines and 'True True' in lines, r.stdout + r.stderr
    for p in (home / 'vorpa_settings.py', home / 'data' / 'app.py'):
        kept = p.with_name(p.name + '.broken')
        kept.chmod(0o600)
        assert kept.read_text() == 'MINE = 1\n'
        assert 'kept as %s' % kept in r.stdout
    assert pyvalues.parse_file((home / 'data' / 'app.py').read_bytes())['DATA'] == 2


# -- the known-hosts file: only a missing file is "no hosts"

@pytest.mark.parametrize('text', [b'', b'HOST = {"h": "SHA256:x"}\n', b'HOSTS = []\n'],
                         ids=['empty', 'typo', 'not-a-mapping'])
def test_a_known_hosts_file_without_its_table_refuses(home, text):
    home.mkdir()
    p = sshclient._known_path()
    with open(p, 'wb') as f:
        f.write(text)
    with pytest.raises(sshclient.SSHError, match='cannot read the known-hosts file'):
        sshclient._known_or_refuse()
    assert sshclient.forget_host('h') is False
    assert open(p, 'rb').read() == text


# -- temps of killed saves

def test_temps_of_killed_saves_go_at_the_next_start(tmp_path, vorpa):
    home = tmp_path / 'store'
    (home / 'data').mkdir(parents=True)
    dead = subprocess.run([sys.executable, '-c', 'import os; print(os.getpid())'],
                          capture_output=True, text=True).stdout.strip()
    stale = [home / ('.notes.txt.%s-0123abcd.vtmp' % dead), home / 'data' / ('.app.py.%s-0123abcd.vtmp' % dead),
             home / ('.notes.txt.%s.pyetmp' % dead)]
    live = home / ('.notes.txt.%d-0123abcd.vtmp' % os.getpid())   # a save going on now
    mine = home / '.notes.txt.vtmp'                                 # not a temp's name
    for p in stale + [live, mine]:
        p.write_text('x')
    r = vorpa('-c', 'import fs; fs.setup()', env={'VORPA_HOME': str(home)})
    assert r.returncode == 0, r.stderr
    assert [p.exists() for p in stale] == [False] * 3
    assert live.exists() and mine.exists()


def test_a_failed_write_says_why_and_keeps_the_old_file(tmp_path, monkeypatch):
    p = tmp_path / 'f.txt'
    fs.write(str(p), 'old')
    monkeypatch.setattr(fs.os, 'replace', lambda a, b: (_ for _ in ()).throw(OSError(28, 'No space left')))
    with pytest.raises(OSError, match='No space left.*f.txt'):
        fs.write(str(p), 'new')
    assert p.read_text() == 'old' and os.listdir(tmp_path) == ['f.txt']


def test_write_without_replace_keeps_the_file_there(tmp_path):
    p = str(tmp_path / 'keep.txt')
    fs.write(p, 'first', replace=False)
    with pytest.raises(FileExistsError):
        fs.write(p, 'second', replace=False)
    assert open(p).read() == 'first' and os.listdir(tmp_path) == ['keep.txt']


def test_a_save_killed_half_way_leaves_the_old_file_and_its_temp_goes_at_the_next_start(tmp_path, vorpa):
    home = tmp_path / 'store'
    home.mkdir()
    (home / 'notes.txt').write_text('old\n')
    code = textwrap.dedent('''
        import os, signal
        import fs
        class Half:
            def __init__(self, f):
                self.f = f
            def write(self, data):
                self.f.write(data[:len(data) // 2])
                self.f.flush()
                os.kill(os.getpid(), signal.SIGKILL)
            def __getattr__(self, name):
                return getattr(self.f, name)
        real = fs.writing.open
        fs.writing.open = fs.writing.__enter__ = lambda self: Half(real(self))
        fs.write(fs.root() + 'notes.txt', b'new' * 700000)
    ''')
    p = subprocess.run([sys.executable, '-c', code], env=dict(os.environ, VORPA_HOME=str(home)), timeout=60)
    assert p.returncode == -signal.SIGKILL
    assert (home / 'notes.txt').read_text() == 'old\n'
    assert len([n for n in os.listdir(home) if n.endswith(fs.TEMP)]) == 1
    r = vorpa('-c', 'import fs; fs.setup()', env={'VORPA_HOME': str(home)})
    assert r.returncode == 0, r.stderr
    assert sorted(os.listdir(home)) == ['lib', 'notes.txt']


def test_editor_saves_killed_from_outside_leave_a_whole_file_and_no_temps_after_the_next_start(
        tmp_path, vorpa):
    # the editor saving a 2 MB file over and over, SIGKILLed at random moments
    import random
    home = tmp_path / 'store'
    home.mkdir()
    note = home / 'notes.txt'
    versions = {(c * 2000 + '\n') * 1000 for c in 'abcdefghij'}
    note.write_text(sorted(versions)[0])
    code = textwrap.dedent('''
        import itertools, sys
        import vorpa_pye
        e = vorpa_pye.Editor()
        print('saving', flush=True)
        for c in itertools.cycle('abcdefghij'):
            e.content = [c * 2000] * 1000
            e.put_file(sys.argv[1])
    ''')
    rng = random.Random(45)
    cut = 0   # kills that came half way through a save
    for _ in range(12):
        p = subprocess.Popen([sys.executable, '-c', code, str(note)], stdout=subprocess.PIPE,
                             env=dict(os.environ, VORPA_HOME=str(home)))
        assert p.stdout.readline() == b'saving\n'
        threading.Event().wait(rng.uniform(0.005, 0.15))
        p.send_signal(signal.SIGKILL)
        assert p.wait(timeout=60) == -signal.SIGKILL
        p.stdout.close()
        assert note.read_text() in versions       # old or new, whole
        cut += any(n.endswith(fs.TEMP) for n in os.listdir(home))
    assert cut > 0
    r = vorpa('-c', 'import fs; fs.setup()', env={'VORPA_HOME': str(home)})
    assert r.returncode == 0, r.stderr
    assert sorted(os.listdir(home)) == ['lib', 'notes.txt']
