"""uvoworld: the synth board's sketch library against a fake service."""
import pytest

import uvoworld
from online_helpers import called, cert, fake, plain_services, services  # noqa: F401


@pytest.fixture
def lib(fake, monkeypatch):
    monkeypatch.setattr(uvoworld, 'API', fake.url)
    return fake


BASE = 'limit=50&latest_per_user_env=true&item_type=environment'


@pytest.mark.parametrize('args,query', [
    ({}, BASE),
    ({'q': 'bass line'}, BASE + '&q=bass%20line'),
    ({'tag': 'generated'}, BASE + '&username=generator'),
    ({'q': 'pad', 'tag': 'featured'}, BASE + '&q=pad&tag=featured'),
    ({'tag': 'a&b', 'limit': 5}, 'limit=5&latest_per_user_env=true&item_type=environment&tag=a%26b'),
], ids=['plain', 'search', 'generated', 'search-and-tag', 'tag-quoted'])
def test_list_terms_in_order(lib, args, query):
    r = called(lambda d: uvoworld.files(done=d, **args))
    got = lib.requests[-1]
    assert (got['method'], got['path'], got['query'], r.timeout_ms) == \
        ('GET', '/api/uvoboardworld/files', query, 25000)


def test_only_python_sketches_are_listed(lib):
    keep = [{'filename': 'ann/drone.py', 'download_url': '/sketch/1'}, {'filename': 'b.py'}]
    lib.answer('/api/uvoboardworld/files', 200, json_body={'items': keep + [
        {'filename': 'ann/drone.py.txt'}, {'filename': 'py'}, {'filename': 5}, 'x', {}]})
    assert uvoworld.items(called(lambda d: uvoworld.files(done=d))) == keep
    lib.answer('/api/uvoboardworld/files', 200, body=b'<html>')
    assert uvoworld.items(called(lambda d: uvoworld.files(done=d))) == []


@pytest.mark.parametrize('url,fetched', [
    ('/sketch/7', '/sketch/7'),
    ('sketch/8', '/sketch/8'),
    ('FAKE/sketch/9', '/sketch/9'),
    ('http://127.0.0.1:1/sketch/1', None),
    ('httpx:/x', None),
    (None, None),
], ids=['relative', 'relative-no-slash', 'absolute-https', 'plain-http', 'not-a-url', 'none'])
def test_sketches_come_only_over_https(lib, url, fetched):
    if url and url.startswith('FAKE'):
        url = lib.url + url[4:]
    lib.answer('/sketch/7', 200, body=b'print("sketch")\n')
    r = called(lambda d: uvoworld.fetch({'filename': 'x.py', 'download_url': url}, d))
    if fetched is None:
        assert r.error == uvoworld.NOT_HTTPS and lib.requests == []
    else:
        assert lib.requests[-1]['path'] == fetched and r.timeout_ms == 25000


@pytest.mark.parametrize('name,rel', [
    ('drone.py', 'sketches/drone.py'),
    ({'filename': 'ann/../../evil.py'}, 'sketches/evil.py'),
    ('../../x', 'sketches/x.py'),
    ('..', 'sketches/untitled.py'),
], ids=['plain', 'item-name', 'climbing', 'dots'])
def test_saved_names_stay_in_sketches(monkeypatch, tmp_path, name, rel):
    home = tmp_path / 'home'
    monkeypatch.setenv('VORPA_HOME', str(home))
    assert uvoworld.save(name, 'print(1)\n') == (True, 'saved ' + rel)
    assert (home / rel).read_text() == 'print(1)\n'
    assert [p.name for p in tmp_path.iterdir()] == ['home']
    assert [p.relative_to(home).as_posix() for p in home.rglob('*') if p.is_file()] == [rel]
