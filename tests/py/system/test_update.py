"""update: the version manifest and the download, against a fake update host."""
import os
import tempfile

import pytest

import build_info
import update
from online_helpers import called, cert, fake, plain_services, services, settle  # noqa: F401

KEY = 'linux-' + os.uname().machine


@pytest.fixture
def host(fake, monkeypatch):
    monkeypatch.setattr(update, 'ORIGIN', fake.url)
    monkeypatch.setattr(build_info, 'VERSION', '2-50')
    return fake


@pytest.mark.parametrize('status,body,want', [
    (200, b'{"version": "2-51"}', dict(ok=True, newer=True, latest='2-51', error=None)),
    (200, b'{"version": "2-50"}', dict(ok=True, newer=False, latest='2-50')),
    (200, b'{"version": "3-1+"}', dict(ok=True, newer=True, latest='3-1+')),
    (200, b'{"version": "2.1.0"}', dict(ok=True, newer=False, latest='2.1.0')),
    (200, b'{"targets": {}}', dict(ok=True, newer=False, latest='')),
    (200, b'{"version": 7}', dict(ok=True, newer=False, latest='')),
    (200, b'not json', dict(ok=False, newer=False, error='the manifest did not parse', manifest=None)),
    (200, b'["2-99"]', dict(ok=False, error='the manifest did not parse')),
    (404, b'{}', dict(ok=False, newer=False, error='HTTP 404')),
], ids=['newer', 'same', 'major', 'unreadable-version', 'no-version', 'version-not-text', 'not-json',
        'not-a-dict', '404'])
def test_check(host, status, body, want):
    host.answer('/latest.json', status, body=body)
    got = called(lambda d: update.check(d))
    assert got['mine'] == '2-50'
    for k, v in want.items():
        assert got[k] == v, k
    [r] = host.requests
    assert (r['method'], r['path']) == ('GET', '/latest.json')


def test_check_out_of_reach(monkeypatch):
    monkeypatch.setattr(update, 'ORIGIN', 'https://nonexistent.invalid')
    got = called(lambda d: update.check(d))
    assert (got['ok'], got['error']) == (False, 'send: could not find the server')


def test_mine_is_empty_without_a_version(monkeypatch):
    monkeypatch.setattr(build_info, 'VERSION', '')
    assert update.mine() == ''


@pytest.mark.parametrize('manifest,url', [
    ({'targets': {KEY: {'file': 'files/v2-51.zip', 'sha256': 'ab'}}}, '/files/v2-51.zip'),
    ({'targets': {'windows': {'file': 'w.zip'}}}, None),
    ({'targets': {KEY: {'sha256': 'ab'}}}, None),
    ({'targets': {KEY: 'files/v.zip'}}, None),
    ({'targets': ['x']}, None),
    ({}, None),
], ids=['ours', 'no-target', 'no-file', 'entry-not-a-dict', 'targets-not-a-dict', 'no-targets'])
def test_zip_url(host, manifest, url):
    assert update.zip_url(manifest) == (None if url is None else host.url + url)


def test_download_goes_into_a_private_folder(host):
    host.answer('/files/v.zip', 200, body=b'PK zip bytes')
    manifest = {'targets': {KEY: {'file': 'files/v.zip'}}}
    a = called(lambda d: update.download(manifest, d))
    b = called(lambda d: update.download(manifest, d))
    assert a.ok and os.path.basename(a.into) == 'vorpa2-update.zip'
    assert os.path.dirname(a.into) != os.path.dirname(b.into)
    assert os.path.dirname(a.into).startswith(tempfile.gettempdir() + '/')
    assert open(a.into, 'rb').read() == b'PK zip bytes'
    assert oct(os.stat(os.path.dirname(a.into)).st_mode & 0o777) == '0o700'
    assert not os.path.exists('/tmp/vorpa2-update.zip')
    for r in (a, b):
        os.remove(r.into)
        os.rmdir(os.path.dirname(r.into))


def test_failed_download_leaves_nothing(host):
    host.answer('/files/v.zip', 404, body=b'no')
    r = called(lambda d: update.download({'targets': {KEY: {'file': 'files/v.zip'}}}, d))
    assert not r.ok and not os.path.exists(os.path.dirname(r.into))


def test_download_without_a_target(host):
    with pytest.raises(ValueError, match="no download for target '%s'" % KEY):
        update.download({'targets': {}}, print)
    settle()
    assert host.requests == []
