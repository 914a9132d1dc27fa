"""artsearch: the art search service's client against a fake service."""
import base64
import json

import pytest

import artsearch
from online_helpers import PNG, called, cert, fake, plain_services, services  # noqa: F401

GLB = b'glTF\x02\0\0\0' + b'\0' * 8


@pytest.fixture
def art(fake, monkeypatch):
    monkeypatch.setattr(artsearch, 'SERVER', fake.url)
    return fake


@pytest.mark.parametrize('args,query', [
    (('red ship/2',), 'q=red%20ship%2F2&limit=28&offset=0'),
    (('tree', 56, 12), 'q=tree&limit=12&offset=56'),
    (('tree', 28, 28, True), 'q=tree&kind=3d&limit=28&offset=28'),
], ids=['pictures', 'page', 'meshes'])
def test_search_request(art, args, query):
    r = called(lambda d: artsearch.search(*args, done=d))
    got = art.requests[-1]
    assert (got['method'], got['path'], got['query'], r.timeout_ms) == \
        ('GET', '/api/assets/search', query, 20000)


@pytest.mark.parametrize('answer,want', [
    ({'hits': [{'path': 'a/ship.png', 'name': 'Ship', 'w': 16, 'h': 8, 'kind': '2d', 'id': 4}],
      'total': 90}, {'hits': [{'path': 'a/ship.png', 'name': 'Ship', 'w': 16, 'h': 8, 'kind': '2d', 'id': 4}],
                     'total': 90, 'bad_id': None}),
    ({'hits': [{'path': 'm/tree.glb', 'w': '16', 'id': '4', 'kind': '3d'}, {'name': 'no path'}, 'x', None]},
     {'hits': [{'path': 'm/tree.glb', 'name': 'tree.glb', 'w': 0, 'h': 0, 'kind': '3d', 'id': None}],
      'total': 1, 'bad_id': None}),
    ({'hits': [], 'total': 0, 'filters': {'bad_id': 99}}, {'hits': [], 'total': 0, 'bad_id': 99}),
    ({'hits': 'nope', 'total': '5'}, {'hits': [], 'total': 0, 'bad_id': None}),
], ids=['hit', 'checked-fields', 'bad-id', 'junk'])
def test_page(art, answer, want):
    art.answer('/api/assets/search', 200, json_body=answer)
    assert artsearch.page(called(lambda d: artsearch.search('x', done=d))) == want


def test_page_of_a_failed_search(art):
    art.answer('/api/assets/search', 500, body=b'')
    assert artsearch.page(called(lambda d: artsearch.search('x', done=d))) is None


HIT = {'path': 'a/big.png', 'w': 300, 'h': 40}


@pytest.mark.parametrize('hits,view,body,timeout', [
    (['a.png', {'path': 'b.png'}], 'tiles', {'paths': ['a.png', 'b.png'], 'size': 48, 'anim': True}, 45000),
    ([HIT], 'zoom', {'paths': ['a/big.png'], 'size': 128}, 25000),
    ([{'path': 's.png', 'w': 12, 'h': 30}], 'zoom', {'paths': ['s.png'], 'size': 30}, 25000),
    ([HIT], 'save', {'paths': ['a/big.png'], 'size': 256, 'anim': True, 'trim': False}, 20000),
], ids=['tiles', 'zoom', 'zoom-small', 'save'])
def test_pngs_request_shapes(art, hits, view, body, timeout):
    r = called(lambda d: artsearch.pngs(hits, d, view))
    got = art.requests[-1]
    assert (got['method'], got['path'], got['headers']['content-type']) == \
        ('POST', '/api/assets/pngs', 'application/json')
    assert json.loads(got['body']) == body and r.timeout_ms == timeout


def test_pictures_keep_only_pngs_that_decode(art):
    b64 = base64.b64encode(PNG).decode()
    art.answer('/api/assets/pngs', 200, json_body={
        'pngs': {'a.png': b64, 'b.png': '!!not base64', 'c.png': base64.b64encode(b'GIF8').decode(), 'd.png': 5},
        'dims': {'a.png': [16, 16]}, 'missing': ['e.png', 7]})
    found, dims, missing = artsearch.pictures(called(lambda d: artsearch.pngs(['a.png'], d)))
    assert found == {'a.png': PNG}
    assert dims == {'a.png': [16, 16]}
    assert sorted(missing) == ['b.png', 'c.png', 'd.png', 'e.png']


def test_glbs_asks_ten_at_a_time_until_every_path_was_asked(art):
    paths = ['m/%02d.glb' % i for i in range(23)]
    good = base64.b64encode(GLB).decode()
    art.answer('/api/assets/glbs', 200, json_body={'glbs': {p: good for p in paths[:10]}})
    art.answer('/api/assets/glbs', 500, json_body={'detail': 'overloaded'})
    art.answer('/api/assets/glbs', 200, json_body={'glbs': {paths[20]: good, paths[21]: 'bad!'},
                                                   'missing': [paths[22]]})
    meshes, missing, error = called(lambda d: artsearch.glbs(paths, d))
    assert [json.loads(q['body'])['paths'] for q in art.requests] == [paths[:10], paths[10:20], paths[20:]]
    assert all(q['headers']['content-type'] == 'application/json' for q in art.requests)
    assert sorted(meshes) == paths[:10] + [paths[20]] and meshes[paths[0]] == GLB
    assert sorted(missing) == paths[10:20] + paths[21:]
    assert error == 'overloaded'


def test_glbs_of_nothing(art):
    assert called(lambda d: artsearch.glbs([], d)) == ({}, [], None)
    assert art.requests == []
