"""worldnet: the sharing service's client against a fake service on 127.0.0.1."""
import io
import json
import os
import random
import subprocess
import tarfile

import pytest

import net
import worldnet
from test_settings import store  # noqa: F401
from online_helpers import (PNG, MemoryPrefs, called, cert, fake, files_under, plain_services,  # noqa: F401
                            services, settle)

TOKEN = 'tok-abc'


@pytest.fixture
def world(fake, monkeypatch):
    """The client pointed at the fake, signed in with TOKEN."""
    monkeypatch.setattr(worldnet, 'SERVER', fake.url)
    p = MemoryPrefs(world_token=TOKEN, world_name='ann')
    monkeypatch.setattr(worldnet, 'prefs', p)
    return p


def last(fake):
    settle()
    return fake.requests[-1]


# ---------------------------------------------------------------------------
# What each call sends

J = 'application/json'

CALLS = [
    ('files', lambda d: worldnet.files(5, 10, 'a b/\u00fc', done=d),
     'GET', '/api/world/files', 'limit=5&offset=10&q=a%20b%2F%C3%BC', None, None, None, 15000),
    ('item', lambda d: worldnet.item(3, d), 'GET', '/api/world/item/3', '', None, None, None, 15000),
    ('shot', lambda d: worldnet.shot(4, d), 'GET', '/api/world/item/4/shot', '', None, None, None, 60000),
    ('icons-as-integers', lambda d: worldnet.icons([1, '2', 'x', None], d),
     'POST', '/api/world/icons', '', None, J, {'ids': [1, 2]}, 15000),
    ('mine-quoted', lambda d: worldnet.mine('x&app=other', d),
     'GET', '/api/world/mine', 'name=x%26app%3Dother', TOKEN, None, None, 15000),
    ('me', lambda d: worldnet.me(d), 'GET', '/api/world/me', '', TOKEN, None, None, 15000),
    ('person-quoted', lambda d: worldnet.person('a/b c', d),
     'GET', '/api/world/person/a%2Fb%20c', '', None, None, None, 15000),
    ('remove', lambda d: worldnet.remove(9, d), 'DELETE', '/api/world/item/9', '', TOKEN, None, None, 15000),
    ('chat', lambda d: worldnet.chat(5, 3, d), 'GET', '/api/world/chat', 'since=5&limit=3',
     None, None, None, 15000),
    ('say', lambda d: worldnet.say('hi', d), 'POST', '/api/world/chat', '', TOKEN, J, {'text': 'hi'}, 15000),
    ('kv-get-quoted', lambda d: worldnet.kv_get('app', 'x&app=other', lambda *a: d(a)),
     'GET', '/api/world/kv', 'app=app&k=x%26app%3Dother', None, None, None, 15000),
    ('kv-all', lambda d: worldnet.kv_all(7, lambda *a: d(a)), 'GET', '/api/world/kv/all', 'limit=7',
     None, None, None, 15000),
    ('kv-set', lambda d: worldnet.kv_set('my app', 'k', [1, 'two'], d),
     'POST', '/api/world/kv', 'app=my%20app&k=k', TOKEN, J, {'value': [1, 'two']}, 15000),
    ('register', lambda d: worldnet.register('bo', 'pw', 'b@x', True, 'hi', d),
     'POST', '/api/world/register', '', None, J,
     {'name': 'bo', 'password': 'pw', 'email': 'b@x', 'mail_ok': True, 'about': 'hi'}, 60000),
    ('register-defaults', lambda d: worldnet.register('bo', 'pw', done=d),
     'POST', '/api/world/register', '', None, J,
     {'name': 'bo', 'password': 'pw', 'email': '', 'mail_ok': False, 'about': ''}, 60000),
    ('login', lambda d: worldnet.login('bo', 'pw', d), 'POST', '/api/world/login', '', None, J,
     {'name': 'bo', 'password': 'pw'}, 60000),
    ('fetch', lambda d: worldnet.fetch(5, d, size=10), 'GET', '/api/world/item/5/download', '',
     None, None, None, 60000),
]


@pytest.mark.parametrize('start,method,path,query,token,ctype,body,timeout',
                         [c[1:] for c in CALLS], ids=[c[0] for c in CALLS])
def test_each_call_sends_its_request(world, fake, start, method, path, query, token, ctype, body,
                                     timeout):
    seen = []
    r = start(seen.append)
    assert isinstance(r, net.Request) and r.timeout_ms == timeout
    settle()
    assert len(seen) == 1
    got = last(fake)
    assert (got['method'], got['path'], got['query']) == (method, path, query)
    assert got['headers'].get('x-world-token') == token
    assert got['headers'].get('content-type') == ctype
    if body is not None:
        assert json.loads(got['body']) == body


def test_set_about_is_plain_text_cut_to_its_limit(world, fake):
    r = worldnet.set_about('\u00e9' * 3000)
    assert r.timeout_ms == 60000
    got = last(fake)
    assert (got['method'], got['path'], got['headers'].get('x-world-token')) == ('POST', '/api/world/about', TOKEN)
    assert 'content-type' not in got['headers']
    assert got['body'] == ('\u00e9' * 2048).encode()
    worldnet.set_about(None)
    assert last(fake)['body'] == b''


def test_signed_out_sends_an_empty_token(world, fake):
    world.values['world_token'] = ''
    worldnet.me()
    assert last(fake)['headers']['x-world-token'] == ''


def test_urls_without_requests(world, fake):
    assert worldnet.icon_url(3) == fake.url + '/api/world/item/3/icon'
    assert worldnet.shot_url(3) == fake.url + '/api/world/item/3/shot'


# ---------------------------------------------------------------------------
# Answers

@pytest.mark.parametrize('status,body,value', [
    (200, b'{"value": 3}', (3, None)),
    (200, b'{}', (None, None)),
    (200, b'not json', (None, 'bad answer')),
    (200, b'[1, 2]', (None, 'bad answer')),
    (404, b'{"detail": "no such key"}', (None, 'no such key')),
    (500, b'oops', (None, 'status 500')),
], ids=['value', 'no-value', 'not-json', 'not-a-dict', 'detail', 'status'])
def test_kv_get_answers(world, fake, status, body, value):
    fake.answer('/api/world/kv', status, body=body)
    assert called(lambda d: worldnet.kv_get('a', 'k', d)) == value


@pytest.mark.parametrize('status,body,value', [
    (200, b'{"kv": [["a", "k", 1]]}', ([['a', 'k', 1]], None)),
    (200, b'{}', ([], None)),
    (200, b'{"kv": "x"}', ([], None)),
    (200, b'\xff', ([], 'bad answer')),
], ids=['list', 'missing', 'not-a-list', 'not-json'])
def test_kv_all_answers(world, fake, status, body, value):
    fake.answer('/api/world/kv/all', status, body=body)
    assert called(lambda d: worldnet.kv_all(done=d)) == value


@pytest.mark.parametrize('status,body,error', [
    (200, b'{}', None),
    (403, b'{"detail": "not yours"}', 'not yours'),
    (502, b'', 'status 502'),
], ids=['stored', 'detail', 'status'])
def test_kv_set_answers(world, fake, status, body, error):
    fake.answer('/api/world/kv', status, body=body)
    assert called(lambda d: worldnet.kv_set('a', 'k', 1, d)) == error


@pytest.mark.parametrize('status,answer,token,name', [
    (200, {'token': 'tok-new', 'name': 'Bo'}, 'tok-new', 'Bo'),
    (200, {'token': 'tok-new'}, 'tok-new', 'bo'),
    (200, {'token': 'tok\r\nX-Evil: 1'}, '', ''),
    (200, {'token': 5}, '', ''),
    (200, {'name': 'Bo'}, '', ''),
    (401, {'detail': 'wrong password', 'token': 'tok-x'}, '', ''),
], ids=['token-and-name', 'given-name', 'crlf-token', 'not-text', 'no-token', 'refused'])
def test_sign_in_answers(world, fake, status, answer, token, name):
    world.values.update(world_token='', world_name='')
    fake.answer('/api/world/login', status, json_body=answer)
    r = called(lambda d: worldnet.login('bo', 'pw', d))
    assert (worldnet.token(), worldnet.whoami(), worldnet.signed_in()) == (token, name, bool(token))
    assert world.saves == (1 if token else 0)
    if answer.get('token') == 'tok\r\nX-Evil: 1':
        assert r.error == worldnet.BAD_TOKEN
    elif status != 200:
        assert worldnet.why(r) == 'wrong password'


@pytest.mark.parametrize('error,status,body,text', [
    ('send: could not connect', None, b'', 'send: could not connect'),
    (None, 404, b'{"detail": "gone"}', 'gone'),
    (None, 404, b'{"detail": 3}', '3'),
    (None, 500, b'[]', 'status 500'),
], ids=['error', 'detail', 'detail-not-text', 'status'])
def test_why(error, status, body, text):
    class R:
        pass
    r = R()
    r.error, r.status, r.data = error, status, body
    r.json = lambda: json.loads(body)
    assert worldnet.why(r) == text


# ---------------------------------------------------------------------------
# Out of reach: done gets the transport's text and nothing local changes

@pytest.fixture(params=['closed-port', 'no-such-host', 'stall', 'drop'])
def unreachable(request, fake, monkeypatch):
    monkeypatch.setattr(worldnet, 'SLOW_MS', 400)
    if request.param == 'closed-port':
        return 'https://127.0.0.1:1', 'send: could not connect'
    if request.param == 'no-such-host':
        return 'https://nonexistent.invalid', 'send: could not find the server'
    for path in ('/api/world/login', '/api/world/item/1/download'):
        if request.param == 'stall':
            fake.answer(path, stall=True)
        else:
            fake.answer(path, 200, body=b'x' * 5000, drop=True)
    return fake.url, None


def test_out_of_reach_changes_nothing(world, unreachable, monkeypatch, tmp_path):
    url, text = unreachable
    monkeypatch.setattr(worldnet, 'SERVER', url)
    r = called(lambda d: worldnet.login('bo', 'pw', d))
    assert not r.ok and r.error and worldnet.why(r) == r.error
    if text:
        assert r.error == text
    assert (worldnet.token(), world.saves) == (TOKEN, 0)
    r = called(lambda d: worldnet.fetch(1, d, dest=str(tmp_path), size=3 << 20))
    assert not r.ok and worldnet.why(r) == r.error
    assert os.listdir(tmp_path) == []


def test_logout_forgets_first_even_out_of_reach(world, monkeypatch):
    monkeypatch.setattr(worldnet, 'SERVER', 'https://127.0.0.1:1')
    r = worldnet.logout()
    assert (world.values['world_token'], world.values['world_name'], world.saves) == ('', '', 1)
    settle()
    assert r.error == 'send: could not connect'


def test_logout_sends_the_old_token_once(world, fake):
    worldnet.logout()
    got = last(fake)
    assert (got['method'], got['path'], got['body']) == ('POST', '/api/world/logout', b'')
    assert got['headers']['x-world-token'] == TOKEN
    assert worldnet.logout() is None  # signed out: nothing to tell
    settle()
    assert len(fake.requests) == 1


# ---------------------------------------------------------------------------
# Refusals send nothing

def _long_folder(tmp_path):
    d = tmp_path / 'app'
    (d / ('x' * 60)).mkdir(parents=True)
    (d / ('x' * 60) / ('y' * 37 + '.py')).write_text('1')  # "app/" + 60 + "/" + 40 = 105 bytes
    return str(d)


REFUSALS = [
    ('space-in-name', lambda t, d: worldnet.upload(str(t), name='my app', done=d), worldnet.NO_SPACES),
    ('not-json-able', lambda t, d: worldnet.kv_set('a', 'k', {1, 2}, d), 'not JSON-able: '),
    ('not-round-trip', lambda t, d: worldnet.kv_set('a', 'k', (1, 2), d), 'not JSON-able: '),
    ('nan', lambda t, d: worldnet.kv_set('a', 'k', float('nan'), d), 'not JSON-able: '),
    ('signed-out', lambda t, d: (worldnet.prefs.set('world_token', ''), worldnet.kv_set('a', 'k', 1, d)),
     'not signed in'),
    ('no-room', lambda t, d: worldnet.fetch(1, d, dest=str(t), size=1 << 60), 'not enough room on the disk'),
    ('101-byte-name', lambda t, d: worldnet.upload(_long_folder(t), done=d), 'path too long for tar: app/'),
    ('no-such-file', lambda t, d: worldnet.upload(str(t / 'missing.py'), done=d), '[Errno 2]'),
]


@pytest.mark.parametrize('start,text', [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_refusals_send_nothing(world, fake, tmp_path, start, text):
    r = called(lambda d: start(tmp_path, d))
    text_got = r if isinstance(r, str) else r.error
    assert text_got.startswith(text)
    if not isinstance(r, str):
        assert (r.ok, r.status, r.json()) == (False, 0, None)
    assert fake.requests == []


SECRET_CALLS = [
    ('login', lambda d: worldnet.login('bo', 'pw', d)),
    ('register', lambda d: worldnet.register('bo', 'pw', done=d)),
    ('me-signed-in', lambda d: worldnet.me(d)),
    ('kv-set', lambda d: worldnet.kv_set('a', 'k', 1, lambda e: d(worldnet._Refused(e)))),
    ('upload', lambda d: worldnet.upload(__file__, done=d)),
    ('upload-as', lambda d: worldnet.upload_as('bo', __file__, done=d, admin_token='adm')),
]


@pytest.mark.parametrize('start', [c[1] for c in SECRET_CALLS], ids=[c[0] for c in SECRET_CALLS])
def test_secrets_go_only_over_https(world, plain_services, monkeypatch, start):
    monkeypatch.setattr(worldnet, 'SERVER', plain_services.url)
    r = called(start)
    assert r.error == worldnet.HTTPS_ONLY
    worldnet.logout()   # forgets, tells nobody
    assert world.values['world_token'] == ''
    settle()
    assert plain_services.requests == []


def test_signed_out_requests_still_go_over_http(world, plain_services, monkeypatch):
    monkeypatch.setattr(worldnet, 'SERVER', plain_services.url)
    world.values['world_token'] = ''
    assert called(lambda d: worldnet.me(d)).status == 200
    assert called(lambda d: worldnet.files(done=d)).status == 200


def test_upload_as_needs_the_admin_token():
    with pytest.raises(ValueError, match='upload_as needs the admin token'):
        worldnet.upload_as('bo', __file__)


# ---------------------------------------------------------------------------
# Uploads

def _app(tmp_path, icon):
    d = tmp_path / 'game'
    (d / 'lib').mkdir(parents=True)
    (d / 'main.py').write_text('print(1)\n')
    (d / 'lib' / 'x.py').write_text('X = 2\n')
    if icon is not None:
        (d / 'icon.png').write_bytes(icon)
    return d


@pytest.mark.parametrize('icon,sent', [
    (PNG, True),
    (PNG + b'\0' * (worldnet.MAX_ICON - len(PNG)), True),
    (PNG + b'\0' * (worldnet.MAX_ICON - len(PNG) + 1), False),
    (b'GIF89a' + b'\0' * 30, False),
    (None, False),
], ids=['png', 'at-the-limit', 'too-big', 'not-png', 'none'])
def test_folder_upload_sends_archive_then_icon_then_shot(world, fake, tmp_path, monkeypatch, icon, sent):
    import build_info
    monkeypatch.setattr(build_info, 'VERSION', '2-77', raising=False)
    d = _app(tmp_path, icon)
    fake.answer('/api/world/upload', 200, json_body={'id': 12})
    r = called(lambda done: worldnet.upload(str(d), 'a game & more', done=done, is_app=True, shot=PNG))
    assert r.ok and r.json() == {'id': 12}
    reqs = fake.requests
    assert [q['path'] for q in reqs] == ['/api/world/upload'] + (['/api/world/item/12/icon'] if sent else []) + \
        ['/api/world/item/12/shot']
    up = reqs[0]
    assert up['query'] == 'name=game&kind=folder&descr=a%20game%20%26%20more&app=1&built_on=2-77'
    assert up['headers']['x-world-token'] == TOKEN and 'content-type' not in up['headers']
    names = tarfile.open(fileobj=io.BytesIO(up['body'])).getnames()
    assert names == sorted(['game/main.py', 'game/lib/x.py'] + (['game/icon.png'] if icon is not None else []))
    if sent:
        assert reqs[1]['body'] == icon
    assert reqs[-1]['body'] == PNG and reqs[-1]['headers']['x-world-token'] == TOKEN


@pytest.mark.parametrize('shot', [b'not a png', PNG + b'\0' * worldnet.MAX_SHOT, None],
                         ids=['not-png', 'too-big', 'none'])
def test_file_upload_without_pictures(world, fake, tmp_path, shot):
    f = tmp_path / 'song.py'
    f.write_bytes(b'\x00\x01 tune')
    fake.answer('/api/world/upload', 200, json_body={'id': 3})
    r = called(lambda done: worldnet.upload(str(f), done=done, shot=shot))
    assert r.json() == {'id': 3}
    [up] = fake.requests
    assert up['query'].startswith('name=song.py&kind=file&descr=&app=0&built_on=')
    assert up['body'] == b'\x00\x01 tune'


@pytest.mark.parametrize('status,answer', [(200, {'id': '12'}), (200, {}), (500, {'id': 12})],
                         ids=['id-not-int', 'no-id', 'failed'])
def test_upload_without_an_id_sends_no_pictures(world, fake, tmp_path, status, answer):
    d = _app(tmp_path, PNG)
    fake.answer('/api/world/upload', status, json_body=answer)
    r = called(lambda done: worldnet.upload(str(d), done=done, shot=PNG))
    assert r.status == status
    assert [q['path'] for q in fake.requests] == ['/api/world/upload']


def test_upload_as_sends_the_admin_token_only(world, fake, tmp_path):
    d = _app(tmp_path, PNG)
    fake.answer('/api/world/admin/upload', 200, json_body={'id': 4})
    called(lambda done: worldnet.upload_as('o&x', str(d), 'd', 'g1', done, admin_token='adm-1'))
    reqs = fake.requests
    assert [q['path'] for q in reqs] == ['/api/world/admin/upload', '/api/world/item/4/icon']
    assert reqs[0]['query'].startswith('owner=o%26x&name=g1&kind=folder&descr=d&app=0&built_on=')
    for q in reqs:
        assert q['headers']['x-admin-token'] == 'adm-1' and 'x-world-token' not in q['headers']


# ---------------------------------------------------------------------------
# Downloads and saving them

def test_small_download_stays_in_memory_and_saves_through_a_temporary(world, fake, tmp_path):
    fake.answer('/api/world/item/2/download', 200, body=b'tune')
    r = called(lambda d: worldnet.fetch(2, d, dest=str(tmp_path), size=4))
    assert (r.data, r.into) == (b'tune', None) and os.listdir(tmp_path) == []
    assert worldnet.save(r, 'a/b?.py', dest=str(tmp_path)) == (True, 'saved ab.py on %s (4 bytes)' % tmp_path)
    assert (tmp_path / 'ab.py').read_bytes() == b'tune'
    assert worldnet.save(r, 'ab.py', dest=str(tmp_path)) == (False, 'ab.py is already there')
    (tmp_path / 'ab.py').unlink()
    (tmp_path / 'ab.py').symlink_to(tmp_path / 'outside')
    assert worldnet.save(r, 'ab.py', dest=str(tmp_path), replace=True)[0]
    assert not (tmp_path / 'outside').exists() and files_under(tmp_path) == ['ab.py']


def test_large_or_unknown_download_is_staged_in_its_own_file(world, fake, tmp_path):
    fake.answer('/api/world/item/1/download', 200, body=b'one' * 1000)
    fake.answer('/api/world/item/2/download', 200, body=b'two' * 1000)
    done = []
    a = worldnet.fetch(1, done.append, dest=str(tmp_path))
    b = worldnet.fetch(2, done.append, dest=str(tmp_path), size=3 << 20)
    settle()
    assert len(done) == 2 and a.into != b.into
    assert sorted(os.listdir(tmp_path)) == sorted(os.path.basename(x) for x in (a.into, b.into))
    assert os.path.basename(a.into).startswith('.wdl-') and a.into.endswith('.part')
    assert worldnet.save(a, 'one.txt', dest=str(tmp_path)) == (True, 'saved one.txt on %s' % tmp_path)
    assert worldnet.save(b, 'two.txt', dest=str(tmp_path))[0]
    assert worldnet.save(b, 'again.txt', dest=str(tmp_path)) == \
        (False, 'cannot save again.txt: the download is no longer there')
    assert files_under(tmp_path) == ['one.txt', 'two.txt']
    assert (tmp_path / 'one.txt').read_bytes() == b'one' * 1000


def test_folder_download_expands_and_refuses_an_existing_folder(world, fake, tmp_path):
    src = _app(tmp_path / 'src', None)
    fake.answer('/api/world/item/8/download', 200, body=worldnet.tar_dir(str(src)))
    dest = tmp_path / 'apps'
    dest.mkdir()
    r = called(lambda d: worldnet.fetch(8, d, dest=str(dest), kind='folder'))
    assert worldnet.save(r, 'game', 'folder', dest=str(dest)) == \
        (True, 'expanded game/ on %s \u2014 2 files' % dest)
    assert files_under(dest) == ['game/lib/x.py', 'game/main.py']
    r = called(lambda d: worldnet.fetch(8, d, dest=str(dest), kind='folder'))
    assert r.into and os.path.exists(r.into)
    assert worldnet.save(r, 'game', 'folder', dest=str(dest)) == (False, 'game/ is already there')
    assert files_under(dest) == ['game/lib/x.py', 'game/main.py']  # staged download removed


def test_save_reports_what_cannot_be_written(world, fake, tmp_path):
    fake.answer('/api/world/item/2/download', 200, body=b'x')
    r = called(lambda d: worldnet.fetch(2, d, size=1))
    ok, text = worldnet.save(r, 'x.py', dest=str(tmp_path / 'no' / 'such'))
    assert not ok and text.startswith('cannot save x.py: [Errno 2]')
    fake.answer('/api/world/item/3/download', 404, json_body={'detail': 'gone'})
    r = called(lambda d: worldnet.fetch(3, d, size=1))
    assert worldnet.save(r, 'x.py', dest=str(tmp_path)) == (False, 'cannot save x.py: gone')


class _Vfs:
    def __init__(self, free):
        self.f_bavail, self.f_frsize = free // 4096, 4096


@pytest.mark.parametrize('size,free,sd,text', [
    (None, 0, False, None),
    (0, 0, False, None),
    (400000, 1 << 20, False, None),
    (500000, 1 << 20, False, 'not enough room on the disk: needs 0.5 MB, 1.0 MB free'),
    (500000, 1 << 20, True, None),  # no reserve on the card
    (1000000, 1 << 20, True, 'not enough room on the SD card: needs 1.0 MB, 1.0 MB free'),
], ids=['unknown', 'empty', 'fits', 'reserve', 'card-fits', 'card-full'])
def test_room_check(monkeypatch, tmp_path, size, free, sd, text):
    card = tmp_path / 'card'
    card.mkdir()
    if sd:
        monkeypatch.setenv('VORPA_SD', str(card))
    else:
        monkeypatch.delenv('VORPA_SD', raising=False)
    monkeypatch.setattr(worldnet.os, 'statvfs', lambda p: _Vfs(free))
    assert worldnet.room_for(size, dest=str(card if sd else tmp_path)) == text


# ---------------------------------------------------------------------------
# Names

@pytest.mark.parametrize('text,quoted', [
    ('a b', 'a%20b'), ('a/b', 'a%2Fb'), ('\u00fc', '%C3%BC'), ('Az09-_.~', 'Az09-_.~'),
    ('x&app=other', 'x%26app%3Dother'), ('\r\n', '%0D%0A'), (12, '12'),
])
def test_q(text, quoted):
    assert worldnet._q(text) == quoted


@pytest.mark.parametrize('name,safe', [
    ('song.py', 'song.py'), ('a/b\\c:d*e?f"g<h>i|j', 'abcdefghij'), ('x\x00\x1fy\x7f', 'xy'),
    ('  .. name .  ', 'name'), ('..', 'untitled'), ('/', 'untitled'), ('', 'untitled'),
    ('n' * 130, 'n' * 120), (None, 'untitled'),
])
def test_safe_name(name, safe):
    assert worldnet.safe_name(name) == safe


def test_bad_name():
    assert (worldnet.bad_name('my app'), worldnet.bad_name('my-app')) == (worldnet.NO_SPACES, None)


# ---------------------------------------------------------------------------
# Tar archives

def test_tar_dir_is_read_by_gnu_tar_and_skips_links(tmp_path):
    d = _app(tmp_path, PNG)
    (d / 'big.bin').write_bytes(bytes(range(256)) * 5)
    secret = tmp_path / 'private'
    secret.mkdir()
    (secret / 'id_rsa').write_text('key')
    (d / 'keys').symlink_to(secret)
    (d / 'key.txt').symlink_to(secret / 'id_rsa')
    data = worldnet.tar_dir(str(d), 'shared')
    assert len(data) % 512 == 0 and data.endswith(bytes(1024))
    (tmp_path / 'a.tar').write_bytes(data)
    listing = subprocess.run(['tar', '-tvf', 'a.tar'], cwd=tmp_path, capture_output=True, text=True,
                             check=True).stdout.splitlines()
    assert [line.split()[-1] for line in listing] == \
        ['shared/big.bin', 'shared/icon.png', 'shared/lib/x.py', 'shared/main.py']
    assert all(line.startswith('-rw-r--r-- 0/0') for line in listing)
    out = tmp_path / 'out'
    out.mkdir()
    subprocess.run(['tar', '-xf', '../a.tar'], cwd=out, check=True)
    for rel in ('big.bin', 'icon.png', 'lib/x.py', 'main.py'):
        assert (out / 'shared' / rel).read_bytes() == (d / rel).read_bytes()


def test_tar_dir_names_up_to_100_bytes(tmp_path):
    d = tmp_path / 'r'
    d.mkdir()
    (d / ('n' * 98)).write_text('x')   # "r/" + 98 = 100 bytes
    assert worldnet.tar_dir(str(d))[:100] == b'r/' + b'n' * 98
    (d / ('n' * 99)).write_text('x')
    with pytest.raises(ValueError, match='path too long for tar: r/n'):
        worldnet.tar_dir(str(d))


def test_untar_reads_gnu_ustar_archives(tmp_path):
    src = _app(tmp_path / 'src', PNG)
    subprocess.run(['tar', '--format=ustar', '-cf', str(tmp_path / 'g.tar'), 'game'], cwd=tmp_path / 'src',
                   check=True)
    dest = tmp_path / 'dest'
    assert worldnet.untar(str(tmp_path / 'g.tar'), str(dest)) == 3
    # the archive's top folder "game" is not the target's name: it stays
    assert files_under(dest) == ['game/icon.png', 'game/lib/x.py', 'game/main.py']
    game = tmp_path / 'game'
    assert worldnet.untar((tmp_path / 'g.tar').read_bytes(), str(game)) == 3
    assert files_under(game) == ['icon.png', 'lib/x.py', 'main.py']
    assert (game / 'lib' / 'x.py').read_bytes() == (src / 'lib' / 'x.py').read_bytes()


def member(name, data=b'', kind=b'0', size=None):
    h = bytearray(512)
    raw = name.encode()
    h[0:len(raw)] = raw
    h[124:136] = b'%011o\0' % len(data) if size is None else size.ljust(12, b'\0')
    h[156:157] = kind
    h[257:263] = b'ustar\0'
    h[148:156] = b' ' * 8
    h[148:156] = b'%06o\0 ' % sum(h)
    return bytes(h) + data + bytes(-len(data) % 512)


def test_untar_keeps_hostile_members_out(tmp_path):
    dest = tmp_path / 'box'
    (dest / 'inside').mkdir(parents=True)
    (dest / 'link').symlink_to(tmp_path)
    (dest / 'file-link').symlink_to(tmp_path / 'victim')
    archive = b''.join([
        member('../escape', b'1'), member('/abs', b'2'), member('c:drive', b'3'),
        member('a/../../escape2', b'4'), member('link/through', b'5'), member('file-link', b'6'),
        member('sym', kind=b'2'), member('dir/', kind=b'5'),
        member('box/top.txt', b'7'), member('inside/./x/../y', b'8'),
        member('empty-size', size=b''), member('ok.txt', b'9'),
    ]) + bytes(1024)
    assert worldnet.untar(archive, str(dest)) == 4
    assert files_under(dest) == ['empty-size', 'file-link', 'inside/x/y', 'ok.txt', 'top.txt']
    assert (dest / 'empty-size').read_bytes() == b''
    assert sorted(os.listdir(tmp_path)) == ['box']


@pytest.mark.parametrize('archive,n,files', [
    (member('a', b'x' * 600)[:700], 0, []),
    (member('a', b'1') + member('b', b'x' * 600)[:900], 1, ['a']),
    (member('a', b'1') + member('b', size=b'12x'), 1, ['a']),
    (member('a', b'1') + member('b', size=b'-1') + member('c', b'3'), 1, ['a']),
    (member('a', b'1')[:300], 0, []),
], ids=['data-ends-early', 'second-ends-early', 'size-not-a-number', 'negative-size', 'short-header'])
def test_untar_stops_at_a_broken_member(tmp_path, archive, n, files):
    assert worldnet.untar(archive, str(tmp_path / 'd')) == n
    assert files_under(tmp_path / 'd') == files


def test_untar_survives_random_and_cut_archives(tmp_path):
    rng = random.Random(32)
    good = b''.join(member('d/f%d' % i, bytes(rng.randrange(256) for _ in range(rng.randrange(1500))))
                    for i in range(4)) + bytes(1024)
    box = tmp_path / 'box'
    for i in range(300):
        data = bytearray(good[:rng.randrange(len(good))])
        for _ in range(rng.randrange(8)):
            if data:
                data[rng.randrange(len(data))] = rng.randrange(256)
        if i % 10 == 0:
            data = bytearray(rng.randrange(256) for _ in range(rng.randrange(3000)))
        worldnet.untar(bytes(data), str(box))
    assert sorted(os.listdir(tmp_path)) == ['box']


# ---------------------------------------------------------------------------
# Where the sign-in lives: the credential store, never a file

SIGN_IN = '''
import sys, time, net, worldnet
worldnet.SERVER = sys.argv[1]
got = []
if sys.argv[2] == 'login':
    worldnet.login('bo', 'pw', got.append)
else:
    got.append(worldnet.logout())
while not got or net.pending():
    net.poll(); time.sleep(0.01)
print(worldnet.signed_in(), worldnet.token(), worldnet.whoami())
'''
NO_BUS = {'DBUS_SESSION_BUS_ADDRESS': 'unix:path=/nonexistent/bus'}


@pytest.fixture
def sign_in(vorpa, fake, cert, tmp_path):
    home, user = tmp_path / 'storage', tmp_path / 'user'
    home.mkdir()
    user.mkdir()
    fake.answer('/api/world/login', 200, json_body={'token': 'tok-kept-1', 'name': 'Bo'})

    def run(what, env):
        e = {'VORPA_HOME': str(home), 'HOME': str(user), 'XDG_CONFIG_HOME': str(user / 'config'),
             'VORPA_CA_FILE': cert[0]}
        e.update(env)
        r = vorpa('-c', SIGN_IN, fake.url, what, env=e)
        assert r.returncode == 0, r.stderr
        return r.stdout

    def in_no_file():
        return not any('tok-kept-1' in p.read_text(errors='replace')
                       for root in (home, user) for p in root.rglob('*') if p.is_file())
    return run, in_no_file


def test_sign_in_is_kept_in_the_credential_store(sign_in, store):
    run, in_no_file = sign_in
    assert run('login', store.env) == 'True tok-kept-1 Bo\n'
    assert store.lookup('world_token') == 'tok-kept-1'
    assert in_no_file()
    assert run('logout', store.env) == 'False  \n'
    assert store.lookup('world_token') is None


def test_without_a_store_the_sign_in_lasts_for_the_run(sign_in):
    run, in_no_file = sign_in
    told, result = run('login', NO_BUS).splitlines()
    assert told.startswith('keyring: world_token is kept for this session only')
    assert result == 'True tok-kept-1 Bo'
    assert in_no_file()
    assert run('logout', NO_BUS) == 'False  \n'


def test_tar_header_fields():
    h = worldnet._header('r/a.py', 5)
    assert (h[:6], h[6:100]) == (b'r/a.py', bytes(94))
    assert [h[a:b] for a, b in ((100, 108), (108, 116), (116, 124), (124, 136), (136, 148))] == \
        [b'0000644\0', b'0000000\0', b'0000000\0', b'00000000005\0', b'00000000000\0']
    assert (h[156:157], h[157:257], h[257:263], h[263:265], h[265:]) == \
        (b'0', bytes(100), b'ustar\0', b'00', bytes(247))
    assert h[154:156] == b'\0 ' and int(h[148:154], 8) == sum(h[:148]) + 8 * 32 + sum(h[156:])


def test_a_long_description_keeps_the_name(world, fake, tmp_path):
    f = tmp_path / 'tune.py'
    f.write_text('1')
    called(lambda d: worldnet.upload(str(f), 'long ' * 600, done=d))
    assert fake.requests[-1]['query'].startswith('name=tune.py&kind=file&descr=long%20long')
    assert fake.requests[-1]['query'].endswith('&app=0&built_on=' + worldnet._q(worldnet.built_on()))


@pytest.mark.parametrize('module,name', [
    ('worldnet', 'SERVER'), ('assistant', 'SERVER'), ('update', 'ORIGIN'), ('artsearch', 'SERVER'),
    ('uvoworld', 'API'),
])
def test_default_hosts_reach_nobody(module, name):
    import importlib
    host = getattr(importlib.import_module(module), name)
    assert host.startswith('https://') and host.endswith('.invalid')
    r = called(lambda d: net.get(host + '/', done=d))
    assert r.error == 'send: could not find the server'
