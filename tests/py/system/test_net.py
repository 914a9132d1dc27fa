"""net: requests finished by callbacks, polled like the frame loop polls them."""
import errno
import time

import pytest

import http_peer
import net
import task


@pytest.fixture(autouse=True)
def no_proxy(monkeypatch):
    for name in ('http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy'):
        monkeypatch.delenv(name, raising=False)


@pytest.fixture(scope='module')
def peer(tmp_path_factory):
    p = http_peer.Peer(str(tmp_path_factory.mktemp('peer')))
    yield p
    p.stop()


def frames(until, limit=20.0):
    """Polls once a 'frame' until until() holds."""
    end = time.monotonic() + limit
    while not until():
        assert time.monotonic() < end, 'never happened'
        net.poll()
        task.poll()
        time.sleep(0.005)


def finish(req):
    frames(lambda: req.finished)
    return req


def test_get_finishes_with_status_headers_and_data(peer):
    seen = []
    r = net.get(peer.url('/ok'), done=lambda q: seen.append(('done', q)))
    r.then(lambda q: seen.append(('then', q)))
    assert not r.done() and repr(r) == '<net GET %s running>' % peer.url('/ok')
    finish(r)
    assert (r.status, r.ok, r.error, r.data, r.text) == (200, True, None, b'hello world', 'hello world')
    assert r.headers == {'content-type': 'text/plain', 'content-length': '11'}
    assert r.progress() == (11, 11)
    assert seen == [('done', r), ('then', r)]
    assert r.value() is r and repr(r) == '<net GET %s 200>' % peer.url('/ok')
    assert net.pending() == 0
    later = []
    r.then(later.append)  # already finished: at once
    assert later == [r]


@pytest.mark.parametrize('path,status,ok,length', [
    ('/missing', 404, False, '8'),
    ('/chunked', 200, True, None),
], ids=['404', 'chunked'])
def test_status_and_length(peer, path, status, ok, length):
    r = finish(net.get(peer.url(path)))
    assert (r.status, r.ok, r.error, r.headers.get('content-length')) == (status, ok, None, length)


def test_post_sends_text_as_utf8_with_the_given_headers(peer):
    r = finish(net.post(peer.url('/echo'), body='{"ä": 1}', headers={'Content-Type': 'application/json'}))
    assert r.json() == {'ä': 1}
    sent = peer.requests[-1]
    assert sent['body'] == '{"ä": 1}'.encode()
    assert ('Content-Type', 'application/json') in sent['headers']


@pytest.mark.parametrize('url,error', [
    ('http://nothing-here.invalid/', 'send: could not find the server'),
    ('http://127.0.0.1:1/', 'send: could not connect'),
], ids=['unresolvable', 'closed-port'])
def test_failure_sets_the_error(url, error):
    r = finish(net.get(url))
    assert (r.error, r.ok, r.status, r.data) == (error, False, None, None)
    assert repr(r) == '<net GET %s %s>' % (url, error)


def test_timeout(peer):
    r = finish(net.get(peer.url('/stall'), timeout_ms=200))
    assert r.error == 'response: timed out'


def test_cancel_fails_the_request_and_calls_back(peer):
    seen = []
    r = net.get(peer.url('/stall'), done=seen.append)
    r.cancel()
    assert (r.finished, r.error, seen) == (True, 'cancelled', [r])
    r.cancel()
    assert seen == [r]
    net.poll()
    assert net.pending() == 0


def test_start_failure_is_an_error_not_an_exception(peer):
    held = [net.get(peer.url('/stall'), timeout_ms=300) for _ in range(16)]
    r = net.get(peer.url('/ok'))
    assert r.finished
    assert r.error == 'could not start the request: %r' % (OSError(errno.EBUSY, 'too many requests'),)
    # Let them time out rather than cancel them: a cancelled worker frees its
    # slot a little later, which the next test could still find busy.
    for h in held:
        finish(h)


def test_raising_callback_is_reported_and_the_rest_still_run(peer, capsys):
    seen = []
    r = net.get(peer.url('/ok'), done=lambda q: 1 / 0)
    r.then(seen.append)
    finish(r)
    assert seen == [r]
    out = capsys.readouterr().out
    assert out.startswith('net: callback raised ZeroDivisionError(')
    assert 'Traceback' in out


def test_into_writes_the_body_to_the_file(peer, tmp_path):
    dest = tmp_path / 'got.txt'
    r = finish(net.get(peer.url('/ok'), into=str(dest)))
    assert r.ok and r.data is None
    assert dest.read_bytes() == b'hello world'
    assert list(tmp_path.iterdir()) == [dest]


@pytest.mark.parametrize('path', ['/missing', '/stall'], ids=['404', 'timeout'])
def test_failed_download_leaves_nothing_and_keeps_an_older_file(peer, tmp_path, path):
    dest = tmp_path / 'song.py'
    fresh = tmp_path / 'fresh.py'
    dest.write_text('the user keeps this')
    for target in (dest, fresh):
        r = finish(net.get(peer.url(path), into=str(target), timeout_ms=200))
        assert not r.ok
    assert dest.read_text() == 'the user keeps this'
    assert sorted(p.name for p in tmp_path.iterdir()) == ['song.py']


def test_into_a_folder_that_is_missing(peer, tmp_path):
    dest = tmp_path / 'no' / 'such' / 'file'
    r = finish(net.get(peer.url('/ok'), into=str(dest)))
    assert r.error.startswith('could not write %s: ' % dest)
    assert not r.ok


def test_task_waiting_on_a_request_receives_it(peer):
    got = []
    def gen():
        got.append((yield net.get(peer.url('/ok'))))
    k = task.run(gen())
    frames(lambda: k.finished)
    assert len(got) == 1 and isinstance(got[0], net.Request) and got[0].text == 'hello world'


@pytest.mark.parametrize('headers', [
    {'X-Key': 'a\r\nX-Evil: 1'},
    {'X-Evil: 1\r\nX-Key': 'a'},
    {'X-Key': 'a\0'},
], ids=['crlf-in-value', 'crlf-in-name', 'nul-in-value'])
def test_header_text_that_would_add_lines_sends_nothing(peer, headers):
    before = len(peer.requests)
    r = net.get(peer.url('/ok'), headers=headers)
    assert r.finished and r.error.startswith('could not start the request: ValueError(')
    time.sleep(0.1)
    assert len(peer.requests) == before


class _NeverDone:
    """A transport whose request never ends and never moves."""
    def __init__(self):
        self.cancelled = []

    def start(self, *args):
        return 7

    def progress(self, rid):
        return (0, -1)

    def poll(self, rid):
        return None

    def cancel(self, rid):
        self.cancelled.append(rid)


def test_own_deadline_ends_a_request_the_transport_never_ends(monkeypatch):
    stub = _NeverDone()
    monkeypatch.setattr(net, 'c_winhttp', stub)
    start = time.monotonic()
    r = finish(net.get('http://example.invalid/', timeout_ms=100))
    assert r.error == 'timed out (0 bytes in)'
    assert stub.cancelled == [7]
    assert time.monotonic() - start < 5
