"""assistant: the app-writing assistant's client against a fake service."""
import json
import re

import pytest

import assistant
import net
import ui
import worldnet
from online_helpers import MemoryPrefs, called, frames, cert, fake, plain_services, services, settle  # noqa: F401


@pytest.fixture
def friend(fake, monkeypatch):
    monkeypatch.setattr(assistant, 'SERVER', fake.url)
    monkeypatch.setattr(worldnet, 'prefs', MemoryPrefs(world_token='tok-f', world_name='ann'))
    ui.clear_crash()
    yield fake
    ui.clear_crash()


@pytest.fixture
def app(tmp_path):
    d = tmp_path / 'rocket'
    (d / 'gfx').mkdir(parents=True)
    (d / 'main.py').write_text('import ship\n')
    (d / 'ship.py').write_bytes(b'X = "caf\xe9"\n')
    (d / 'assets.py').write_text('# made by the art tool\n')
    (d / '.hidden.py').write_text('secret\n')
    (d / 'notes.txt').write_text('not sent\n')
    (d / 'gfx' / 'ship.png').write_bytes(b'p')
    (d / 'gfx' / 'hull.glb').write_bytes(b'g')
    (d / 'sky.PNG').write_bytes(b'p')
    (tmp_path / 'key.py').write_text('private\n')
    (d / 'linked.py').symlink_to(tmp_path / 'key.py')
    return d


def test_generate_sends_the_apps_sources(friend, app):
    ui.note_crash('rocket', 'Traceback: boom')
    r = called(lambda d: assistant.generate('make it faster', 'rocket', str(app), d))
    assert r.ok
    [got] = friend.requests
    assert (got['method'], got['path']) == ('POST', '/api/friend/generate')
    assert got['headers']['content-type'] == 'application/json'
    assert got['headers']['x-world-token'] == 'tok-f'
    body = json.loads(got['body'])
    assert re.fullmatch(r'rocket-\d+-0', body.pop('id'))
    assert body == {'request': 'make it faster', 'app': 'rocket', 'error': 'Traceback: boom',
                    'files': {'main.py': 'import ship\n', 'ship.py': 'X = "caf?"\n',
                              'assets': 'gfx/hull.glb\ngfx/ship.png\nsky.PNG'}}
    assert ui.last_crash() is None   # reported
    assert r.timeout_ms == 360000
    called(lambda d: assistant.generate('again', 'rocket', str(app), d))
    body = json.loads(friend.requests[-1]['body'])
    assert body['id'].endswith('-1') and 'error' not in body


def test_another_apps_crash_stays_waiting(friend, app):
    ui.note_crash('other', 'Traceback: elsewhere')
    called(lambda d: assistant.generate('x', 'rocket', str(app), d))
    assert 'error' not in json.loads(friend.requests[-1]['body'])
    assert ui.last_crash()['app'] == 'other'


def test_one_request_at_a_time(friend, app):
    friend.answer('/health', stall=True)
    seen = []
    first = assistant.health(seen.append)
    assert assistant.art('ship', seen.append) is None
    assert assistant.generate('x', 'rocket', str(app), seen.append) is None
    frames(lambda: friend.requests)
    first.cancel()
    settle()
    assert seen == [first] and [q['path'] for q in friend.requests] == ['/health']
    assert called(lambda d: assistant.art('ship', d)).ok


@pytest.mark.parametrize('token,server,text', [
    ('', None, 'not signed in'),
    ('tok-f', 'plain', worldnet.HTTPS_ONLY),
], ids=['signed-out', 'plain-http'])
def test_refused_requests_send_nothing(friend, plain_services, app, monkeypatch, token, server, text):
    worldnet.prefs.values['world_token'] = token
    if server:
        monkeypatch.setattr(assistant, 'SERVER', plain_services.url)
    for start in (lambda d: assistant.generate('x', 'rocket', str(app), d),
                  lambda d: assistant.art('x', d), lambda d: assistant.health(d),
                  lambda d: assistant.copy_app('x', str(app), d)):
        r = called(start)
        assert (r if isinstance(r, str) else assistant.why(r)) == text
    assert friend.requests == [] and plain_services.requests == []


def test_set_server_drops_the_trailing_slash(monkeypatch):
    monkeypatch.setattr(assistant, 'SERVER', assistant.SERVER)
    assert assistant.set_server('https://friend.example.invalid/') == 'https://friend.example.invalid'
    assert assistant.SERVER == 'https://friend.example.invalid'


def test_art_search_shows_at_most_14_lines(friend):
    friend.answer('/api/friend/art', 200, json_body={'found': '\n'.join('hit %d' % i for i in range(20))})
    r = called(lambda d: assistant.art('space ship', d))
    assert friend.requests[-1]['query'] == 'q=space%20ship&limit=12' and r.timeout_ms == 30000
    assert assistant.found(r) == '\n'.join('hit %d' % i for i in range(14))
    friend.answer('/api/friend/art', 200, body=b'[1]')
    assert assistant.found(called(lambda d: assistant.art('x', d))) == ''


def test_health_shows_160_characters(friend):
    friend.answer('/health', 200, body=b'ok ' * 100)
    r = called(lambda d: assistant.health(d))
    assert assistant.health_text(r) == ('ok ' * 100)[:160] and r.timeout_ms == 20000


@pytest.mark.parametrize('status,answer,error,main', [
    (200, {'files': {'main.py': 'print("hi")\n', '../x.py': 'no'}}, None, 'print("hi")\n'),
    (404, {'detail': 'nope'}, 'there is no app called tetris', None),
    (200, {'files': {'other.py': ''}}, 'the answer holds no main.py', None),
    (200, {'files': ['main.py']}, 'the answer holds no main.py', None),
    (500, {'detail': 'busy'}, 'no luck: busy', None),
], ids=['copied', '404', 'no-main', 'files-not-a-dict', 'failed'])
def test_copy_app(friend, tmp_path, status, answer, error, main):
    friend.answer('/api/friend/apps/tetris', status, json_body=answer)
    dest = tmp_path / 'mytetris'
    assert called(lambda d: assistant.copy_app('tetris', str(dest), d)) == error
    assert friend.requests[-1]['path'] == '/api/friend/apps/tetris'
    if main is None:
        assert not (dest / 'main.py').exists()
    else:
        assert (dest / 'main.py').read_text() == main
        assert sorted(p.name for p in tmp_path.rglob('*')) == ['main.py', 'mytetris']
        assert called(lambda d: assistant.copy_app('tetris', str(dest), d)) == \
            '%s/main.py is already there' % dest


@pytest.mark.parametrize('answer,text', [
    (dict(status=422, json_body={'detail': 'too vague'}), 'no luck: too vague'),
    (dict(status=500, body=b'x' * 300), 'no luck: ' + 'x' * 120),
    (dict(status=503, body=b''), 'no luck: status 503'),
    (dict(stall=True), 'gave up waiting after 360 seconds - the server may be having a hard time '
                       'with that one; try asking for something simpler'),
], ids=['detail', 'text', 'status', 'timed-out'])
def test_why_a_request_failed(friend, app, monkeypatch, answer, text):
    friend.answer('/api/friend/generate', **answer)
    real = net.Request

    def quick(*a):
        r = real(*a[:5], 300)
        r.timeout_ms = a[5]   # what the request asked for
        return r
    monkeypatch.setattr(assistant.net, 'Request', quick)
    r = called(lambda d: assistant.generate('x', 'rocket', str(app), d))
    assert assistant.why(r) == text


def test_out_of_reach(friend, monkeypatch):
    monkeypatch.setattr(assistant, 'SERVER', 'https://127.0.0.1:1')
    r = called(lambda d: assistant.health(d))
    assert (r.error, assistant.why(r)) == ('send: could not connect', 'no luck: no answer from the server')
