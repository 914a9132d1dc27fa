"""c_winhttp: requests on worker threads against local HTTP and HTTPS servers."""
import errno
import time

import pytest

import c_winhttp
import http_peer


@pytest.fixture(autouse=True)
def no_proxy(monkeypatch):
    for name in ('http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy'):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.delenv('VORPA_CA_FILE', raising=False)


@pytest.fixture
def peer(tmp_path):
    p = http_peer.Peer(str(tmp_path))
    yield p
    p.stop()


@pytest.fixture(scope='module')
def cert(tmp_path_factory):
    return http_peer.self_signed(str(tmp_path_factory.mktemp('tls')))


@pytest.fixture
def tls_peer(cert, tmp_path):
    p = http_peer.Peer(str(tmp_path), cert)
    yield p
    p.stop()


def wait(rid, limit=20.0):
    """Polls like the frame loop until the result is there."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        r = c_winhttp.poll(rid)
        if r is not None:
            return r
        time.sleep(0.005)
    raise AssertionError('request %d never finished' % rid)


def fetch(url, method='GET', headers='', body=None, timeout_ms=5000):
    return wait(c_winhttp.start(method, url, headers, body, timeout_ms))


def eventually(cond, limit=20.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.005)
    return cond()


@pytest.mark.parametrize('path,want', [
    ('/ok', (200, 'text/plain', 11, b'hello world', None)),
    ('/missing', (404, 'text/plain', 8, b'not here', None)),
    ('/chunked', (200, '', -1, b'one two three', None)),
    ('/badtype', (200, 'text/\ufffd\ufffd', 1, b'x', None)),
], ids=['200', '404-is-no-error', 'chunked-has-no-length', 'content-type-not-utf8'])
def test_response(peer, path, want):
    assert fetch(peer.url(path)) == want


def test_large_body_arrives_whole_and_progress_counts_it(peer):
    rid = c_winhttp.start('GET', peer.url('/big'), '', None, 5000)
    r = wait(rid)
    assert (r[0], r[2], len(r[3])) == (200, 300000, 300000)
    with pytest.raises(ValueError, match='no such request'):
        c_winhttp.progress(rid)


def test_progress_while_the_body_is_missing(peer):
    rid = c_winhttp.start('GET', peer.url('/half'), '', None, 5000)
    assert eventually(lambda: c_winhttp.progress(rid) == (5, 10))
    c_winhttp.cancel(rid)


@pytest.mark.parametrize('url,error', [
    ('http://nothing-here.invalid/', 'send: could not find the server'),
    ('http://127.0.0.1:1/', 'send: could not connect'),
    ('ftp://127.0.0.1/', 'bad url: winhttp error 12006'),
    ('no url at all', 'bad url: winhttp error 12005'),
], ids=['unresolvable', 'closed-port', 'scheme', 'not-a-url'])
def test_failures_come_back_as_error_text(url, error):
    assert fetch(url) == (0, '', -1, b'', error)


@pytest.mark.parametrize('path,error,body', [
    ('/stall', 'response: timed out', b''),
    ('/half', 'body: timed out', b'12345'),
], ids=['no-answer', 'body-stops'])
def test_stalled_server_times_out(peer, path, error, body):
    r = fetch(peer.url(path), timeout_ms=300)
    assert (r[3], r[4]) == (body, error)


def test_seventeenth_request_is_busy(peer):
    ids = [c_winhttp.start('GET', peer.url('/stall'), '', None, 10000) for _ in range(16)]
    assert ids == list(range(16))
    with pytest.raises(OSError) as e:
        c_winhttp.start('GET', peer.url('/ok'), '', None, 1000)
    assert e.value.errno == errno.EBUSY
    assert eventually(lambda: len(peer.requests) == 16)
    for i in ids:
        c_winhttp.cancel(i)
    assert eventually(lambda: peer.hangups == 16)
    # every slot comes back once the workers have seen the cancel
    assert eventually(lambda: _free_slots() == 16)


def _free_slots():
    free = 0
    for i in range(16):
        try:
            c_winhttp.progress(i)
        except ValueError:
            free += 1
    return free


def test_cancel_before_the_end_drops_the_connection(peer):
    rid = c_winhttp.start('GET', peer.url('/stall'), '', None, 10000)
    assert eventually(lambda: len(peer.requests) == 1)
    c_winhttp.cancel(rid)
    assert eventually(lambda: peer.hangups == 1)
    assert eventually(lambda: _free_slots() == 16)


@pytest.mark.parametrize('fn', ['poll', 'progress'])
@pytest.mark.parametrize('rid', [-1, 16, 3], ids=['negative', 'past-the-table', 'free-slot'])
def test_unknown_ids(fn, rid):
    with pytest.raises(ValueError, match='^no such request$'):
        getattr(c_winhttp, fn)(rid)
    assert c_winhttp.cancel(rid) is None


@pytest.mark.parametrize('args', [
    (1, 'http://x/', '', None, 10),
    ('GET', b'http://x/', '', None, 10),
    ('GET', 'http://x/', None, None, 10),
    ('GET', 'http://x/', '', 'text body', 10),
    ('GET', 'http://x/', '', None, 1.5),
    ('GET', 'http://x/', '', None),
], ids=['method', 'url', 'headers', 'str-body', 'float-timeout', 'four-arguments'])
def test_bad_arguments(args):
    with pytest.raises(TypeError):
        c_winhttp.start(*args)
    assert _free_slots() == 16


def _names(request):
    return sorted(k.lower() for k, _ in request['headers'])


@pytest.mark.parametrize('method,headers,body,names', [
    ('GET', '', None, ['host', 'user-agent']),
    ('GET', 'X-One: 1\r\nX-Two: 2\r\n', None, ['host', 'user-agent', 'x-one', 'x-two']),
    ('POST', '', b'{"a": 1}', ['content-length', 'host', 'user-agent']),
    ('POST', 'Content-Type: application/json\r\n', bytearray(b'[]'),
     ['content-length', 'content-type', 'host', 'user-agent']),
    ('PUT', '', None, ['content-length', 'host', 'user-agent']),
    ('POST', '', b'x' * 100000, ['content-length', 'host', 'user-agent']),
], ids=['bare-get', 'given-headers', 'post-body', 'given-content-type', 'put-without-body',
        'large-body-no-expect'])
def test_only_the_callers_headers_are_sent(peer, method, headers, body, names):
    r = fetch(peer.url('/echo'), method, headers, body)
    assert r[4] is None
    seen = peer.requests[-1]
    assert _names(seen) == names
    assert seen['method'] == method
    assert dict((k.lower(), v) for k, v in seen['headers'])['user-agent'] == 'Vorpa2'
    assert seen['body'] == bytes(body or b'')
    assert r[3] == bytes(body or b'')


def test_request_line_is_http_1_1(peer):
    fetch(peer.url('/ok'))
    # http.server keeps HTTP/1.1 connections open; an HTTP/1.0 client would not say Host
    assert ('Host', '127.0.0.1:%d' % peer.port) in peer.requests[-1]['headers']


@pytest.mark.parametrize('tail,path', [
    ('/echo?a b', '/echo?a%20b'),
    ('/echo\r\nX-Evil: 1', '/echo%0D%0AX-Evil:%201'),
    ('/echo/\u00e4', '/echo/%C3%A4'),
    ('/echo?' + 'q' * 2100, '/echo?' + 'q' * 2100),
], ids=['space', 'crlf-stays-in-the-path', 'non-ascii', 'long-query-sent-whole'])
def test_url_is_quoted(peer, tail, path):
    r = fetch(peer.url(tail))
    assert r[4] is None
    seen = peer.requests[-1]
    assert seen['path'] == path
    assert 'x-evil' not in _names(seen)


def test_self_signed_certificate_is_refused(tls_peer):
    r = fetch(tls_peer.url('/ok'))
    assert r[4] == "send: the server's certificate was not accepted"
    assert tls_peer.requests == []


def test_ca_file_override_accepts_it(tls_peer, cert, monkeypatch):
    monkeypatch.setenv('VORPA_CA_FILE', cert[0])
    assert fetch(tls_peer.url('/ok')) == (200, 'text/plain', 11, b'hello world', None)


def test_ca_file_override_still_checks_the_name(monkeypatch, tmp_path):
    other = http_peer.self_signed(str(tmp_path), 'DNS:elsewhere.invalid')
    monkeypatch.setenv('VORPA_CA_FILE', other[0])
    p = http_peer.Peer(str(tmp_path), other)
    try:
        r = fetch(p.url('/ok'))
    finally:
        p.stop()
    assert r[4] == "send: the server's certificate was not accepted"


@pytest.mark.parametrize('method,headers', [
    ('GET\r\nX-Evil: 1', ''),
    ('GET\0', ''),
    ('GET', 'X-Key: a\r\nX-Evil: 1\n'),
    ('GET', 'X-Key: a\rX-Evil: 1\r\n'),
    ('GET', 'X-Key: a\0b\r\n'),
    ('GET', 'X-Key: a\r\n folded\r\n'),
    ('GET', 'no colon\r\n'),
], ids=['crlf-method', 'nul-method', 'bare-lf', 'bare-cr', 'nul-value', 'folded-line', 'no-name'])
def test_text_that_would_add_lines_is_refused(peer, method, headers):
    with pytest.raises(ValueError):
        c_winhttp.start(method, peer.url('/ok'), headers, None, 5000)
    assert _free_slots() == 16
    assert peer.requests == []


def test_time_out_holds_against_a_server_that_trickles(peer):
    start = time.monotonic()
    r = fetch(peer.url('/drip'), timeout_ms=1000)
    assert r[4] == 'body: timed out'
    assert time.monotonic() - start < 10


def test_body_too_big_for_memory_is_refused_before_it_is_read(peer):
    r = fetch(peer.url('/huge'))
    assert (r[0], r[3], r[4]) == (200, b'', 'body too big for memory: use into=')


def test_into_streams_the_body_to_the_file(peer, tmp_path):
    dest = tmp_path / 'big.bin'
    r = wait(c_winhttp.start('GET', peer.url('/big'), '', None, 5000, str(dest)))
    assert (r[0], r[2], r[3], r[4]) == (200, 300000, b'', None)
    assert dest.read_bytes() == b'z' * 300000
    with pytest.raises(FileNotFoundError):
        c_winhttp.start('GET', peer.url('/big'), '', None, 5000, str(tmp_path / 'no' / 'file'))
    assert _free_slots() == 16


def _hops(peer):
    return [(e['method'], e['path'].split('?')[0], e['body']) for e in peer.requests]


@pytest.mark.parametrize('method,code,then', [
    ('POST', 303, ('GET', b'')),
    ('PUT', 303, ('GET', b'')),
    ('POST', 302, ('GET', b'')),
    ('POST', 301, ('GET', b'')),
    ('POST', 307, ('POST', b'data')),
    ('PUT', 308, ('PUT', b'data')),
    ('PUT', 302, ('PUT', b'data')),
], ids=['303-post', '303-put', '302-post', '301-post', '307-keeps', '308-keeps', '302-put-keeps'])
def test_redirect_method(peer, method, code, then):
    r = fetch(peer.url('/go/%d?/echo' % code), method, '', b'data')
    assert (r[0], r[4]) == (200, None)
    assert _hops(peer) == [(method, '/go/%d' % code, b'data'), (then[0], '/echo', then[1])]
    last = dict((k.lower(), v) for k, v in peer.requests[-1]['headers'])
    assert ('content-length' in last) == (then[0] != 'GET')


@pytest.mark.parametrize('host,kept', [('127.0.0.1', True), ('localhost', False)],
                         ids=['same-host-keeps', 'other-host-drops'])
def test_callers_headers_stay_with_their_host(peer, host, kept):
    where = 'http://%s:%d/echo' % (host, peer.port)
    r = fetch(peer.url('/go/302?' + where), headers='X-Api-Key: secret\r\n')
    assert r[4] is None
    first, last = peer.requests
    assert ('X-Api-Key', 'secret') in first['headers']
    assert (('X-Api-Key', 'secret') in last['headers']) == kept


def test_a_chain_that_reached_https_never_goes_back(peer, tls_peer, cert, monkeypatch):
    monkeypatch.setenv('VORPA_CA_FILE', cert[0])
    back = peer.url('/ok')
    up = tls_peer.url('/go/302?' + back)
    r = fetch(peer.url('/go/302?' + up))
    assert (r[0], r[4]) == (302, None)
    assert [e['path'].split('?')[0] for e in peer.requests] == ['/go/302']
    assert [e['path'].split('?')[0] for e in tls_peer.requests] == ['/go/302']


@pytest.mark.parametrize('code', [
    "h.start('GET', 'http://127.0.0.1:9/', '', None, 5000)",
    "h.start('GET', %r, '', None, 60000); raise SystemExit(3)",
], ids=['done-unpolled', 'running'])
def test_exit_with_a_request_open_keeps_the_programs_status(vorpa, peer, code):
    r = vorpa('-c', 'import c_winhttp as h; ' + code.replace('%r', repr(peer.url('/stall'))))
    assert (r.returncode, r.stderr) == (3 if 'SystemExit' in code else 0, '')


def test_a_libcurl_that_does_not_load_fails_the_request_not_the_start(vorpa, tmp_path):
    # libcurl opens at the first request: one that will not load is that request's error
    (tmp_path / 'libcurl.so.4').write_bytes(b'not a library')
    r = vorpa('-c', 'import errno, c_winhttp as h\n'
                    'try:\n    h.start("GET", "http://127.0.0.1:9/", "", None, 5000)\n'
                    'except OSError as e:\n    print(e.errno == errno.ELIBACC, e)\n',
              env={'LD_LIBRARY_PATH': str(tmp_path)})
    assert (r.returncode, r.stdout.strip(), r.stderr) == (
        0, 'True [Errno 79] libcurl.so.4 does not load', ''), r.stderr
