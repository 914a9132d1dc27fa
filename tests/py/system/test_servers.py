"""Saved SSH servers: the profile store, its repairs, and where passwords go."""
import textwrap

import pytest

import keyring
import secret_service
import servers
import sshclient
from test_sshclient import storage  # noqa: F401 (autouse)


@pytest.fixture
def secrets(monkeypatch):
    kept = {}
    monkeypatch.setattr(keyring, 'get', kept.get)
    monkeypatch.setattr(keyring, 'set', lambda k, v: kept.__setitem__(k, v))
    monkeypatch.setattr(keyring, 'forget', lambda k: kept.pop(k, None))
    return kept


def stored(storage):
    return (storage / 'data' / 'servers.py').read_text()


def test_names_repair_and_replace(secrets):
    servers.save({'name': '', 'host': ' example ', 'user': 'ann'})
    servers.save({'name': 'other', 'host': 'h2', 'port': '2222'})
    assert [p['name'] for p in servers.all()] == ['example', 'other']
    p = servers.save({'host': 'example', 'port': 'abc', 'user': 'bob', 'junk': 1})
    assert p == dict(servers.DEFAULT, name='example', host='example', user='bob')
    assert [(p['name'], p['user']) for p in servers.all()] == [('other', ''), ('example', 'bob')]
    assert servers.get('other')['port'] == 2222 and servers.get('nobody') is None
    assert servers.save({'host': '  '})['name'] == 'server'
    assert [r['name'] for r in servers.remove('other')] == ['example', 'server']


@pytest.mark.parametrize('profile,text', [
    ({'user': 'ann', 'host': 'box', 'port': 22}, 'ann@box'),
    ({'user': 'ann', 'host': 'box', 'port': 2222}, 'ann@box:2222'),
    ({'user': '', 'host': '', 'port': ''}, '?@?'),
])
def test_label(profile, text):
    assert servers.label(profile) == text


@pytest.mark.parametrize('data,names', [
    ("DATA = [1, 2]\n", []), ("DATA = {'list': 5}\n", []), ("DATA = {'list': [\n", []),
    ("DATA = {'list': [3, {'name': 'nohost'}, {'host': 'ok'}]}\n", ['ok']),
], ids=['not-a-mapping', 'list-not-a-list', 'broken', 'bad-records-skipped'])
def test_a_broken_store_reads_as_no_profiles(storage, secrets, data, names):
    (storage / 'data').mkdir()
    (storage / 'data' / 'servers.py').write_text(data)
    assert [p['name'] for p in servers.all()] == names


def test_passwords_live_in_the_keyring(storage, secrets):
    servers.save({'name': 'box', 'host': 'b', 'password': 'hunter2', 'save_password': True})
    assert secrets == {'ssh:box': 'hunter2'}
    assert 'hunter2' not in stored(storage)
    assert servers.get('box')['password'] == 'hunter2'
    servers.save({'name': 'box', 'host': 'b', 'password': 'hunter2', 'save_password': False})
    assert secrets == {} and servers.get('box')['password'] == ''
    servers.save({'name': 'box', 'host': 'b', 'password': 'x', 'save_password': True})
    servers.remove('box')
    assert secrets == {}


def test_an_old_record_with_its_password_moves_it_on_save(storage, secrets):
    (storage / 'data').mkdir()
    (storage / 'data' / 'servers.py').write_text(
        "DATA = {'list': [{'name': 'old', 'host': 'h', 'password': 'inline', 'save_password': True}]}\n")
    p = servers.get('old')
    assert p['password'] == 'inline'
    servers.save(p)
    assert 'inline' not in stored(storage) and secrets == {'ssh:old': 'inline'}


def test_connect_and_needs_password(monkeypatch):
    made = []
    monkeypatch.setattr(sshclient, 'SSH', lambda *a, **k: made.append((a, k)))
    servers.connect({'host': 'h', 'port': '', 'user': 'u', 'password': 'saved', 'key': ''})
    servers.connect({'host': 'h', 'port': 2222, 'key': '/k'}, password='typed')
    assert made == [(('h', 22, 'u'), {'password': 'saved', 'key': None}),
                    (('h', 2222, ''), {'password': 'typed', 'key': '/k'})]
    assert [servers.needs_password(p) for p in ({}, {'key': '/k'}, {'password': 'p'})] == \
        [True, False, False]


def test_a_saved_password_is_in_the_credential_store_and_in_no_file(vorpa, tmp_path):
    store = secret_service.SecretService()
    try:
        home = tmp_path / 'storage'
        home.mkdir()
        code = textwrap.dedent('''
            import servers
            servers.save({"name": "box", "host": "b", "password": "pa55 word", "save_password": True})
            print(servers.get("box")["password"])''')
        r = vorpa('-c', code, env=dict(store.env, VORPA_HOME=str(home)))
        assert (r.returncode, r.stdout) == (0, 'pa55 word\n'), r.stderr
        assert store.lookup('ssh:box') == 'pa55 word'
        assert store.lookup('box') is None
        assert not any(b'pa55' in p.read_bytes() for p in tmp_path.rglob('*') if p.is_file())
    finally:
        store.stop()


def test_entries_of_the_wrong_types_are_skipped_and_the_rest_kept(storage, secrets, capsys):
    import appdata
    good = {'host': 'ok', 'name': 'fine'}
    appdata.save('servers', {'list': [
        {'host': 'h', 'name': 5, 'save_password': True}, good, 'junk',
        {'host': 'p', 'port': 3.5}, {'host': ['x']}, {'host': 'q', 'save_password': 1}]})
    capsys.readouterr()
    assert [p['name'] for p in servers.all()] == ['fine']
    assert capsys.readouterr().out.splitlines() == [
        'servers: saved server 1 skipped (name is not a text)',
        'servers: saved server 3 skipped (not a dict)',
        'servers: saved server 4 skipped (port is not a number from 1 to 65535)',
        'servers: saved server 5 skipped (host is not a text)',
        'servers: saved server 6 skipped (save_password is not True or False)']
    servers.save({'host': 'new'})                 # the others stay in the file, as they were
    assert len(appdata.load('servers')['list']) == 7


def test_a_save_that_fails_is_not_reported_as_saved(storage, secrets, capsys):
    storage.rmdir()
    storage.write_text('a file where the storage folder goes')
    assert servers.save({'host': 'h'}) is None
    assert servers.remove('h') is None
    assert 'appdata: cannot write' in capsys.readouterr().out
