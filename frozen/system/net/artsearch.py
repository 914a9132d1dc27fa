"""The art search service's client, for the atlas app and the pixel editor:
searches a catalogue of game art and fetches its pictures and meshes.

`search` and `pngs` give `done` the finished request, which `page` and
`pictures` read; `glbs` asks for meshes ten at a time and gives `done` what
came of all of them. Everything read from an answer is checked: a hit needs
a path, sizes are whole numbers, and a picture or mesh whose base64 does not
decode to its format counts as missing.
"""
import base64
import binascii
import json

import net
import worldnet

# No art service of ours exists yet; ".invalid" never resolves.
SERVER = 'https://art.vorpa2.invalid'

SEARCH_MS = 20000
PAGE = 28
GLB_BATCH = 10
GLB_MS = 60000
GLB_MAGIC = b'glTF'

# How each view asks for pictures: (size limit, extra fields, time-out in ms).
VIEWS = {
    'tiles': (48, {'anim': True}, 45000),
    'zoom': (128, {}, 25000),
    'save': (256, {'anim': True, 'trim': False}, 20000),
}


def _post(path, body, done, timeout_ms):
    return net.Request('POST', SERVER + path, {'Content-Type': 'application/json'},
                       json.dumps(body), done, timeout_ms)


def search(q, offset=0, limit=PAGE, meshes=False, done=None):
    """One page of hits for q; meshes only with meshes=True."""
    kind = '&kind=3d' if meshes else ''
    url = SERVER + '/api/assets/search?q=%s%s&limit=%d&offset=%d' % (worldnet._q(q), kind, limit, offset)
    return net.get(url, done=done, timeout_ms=SEARCH_MS)


def _count(v):
    return v if type(v) is int and v >= 0 else 0


def _hit(h):
    if not isinstance(h, dict) or not isinstance(h.get('path'), str) or not h['path']:
        return None
    name = h.get('name')
    kind = h.get('kind')
    return {'path': h['path'], 'name': name if isinstance(name, str) else h['path'].rsplit('/', 1)[-1],
            'w': _count(h.get('w')), 'h': _count(h.get('h')),
            'kind': kind if isinstance(kind, str) else '', 'id': worldnet._int(h.get('id'))}


def page(r):
    """{hits, total, bad_id} of a search answer, or None when it failed."""
    j = worldnet._fields(r) if r.ok else None
    if j is None:
        return None
    raw = j.get('hits')
    hits = [x for x in map(_hit, raw if isinstance(raw, list) else []) if x is not None]
    total = j.get('total')
    filters = j.get('filters')
    return {'hits': hits, 'total': total if type(total) is int else len(hits),
            'bad_id': filters.get('bad_id') if isinstance(filters, dict) else None}


def pngs(hits, done=None, view='tiles'):
    """Pictures of hits: every hit's, small, for 'tiles'; the first hit's for
    'zoom' (up to 128 pixels) or 'save' (up to 256, untrimmed)."""
    limit, extra, timeout_ms = VIEWS[view]
    if view == 'tiles':
        body = {'paths': [h['path'] if isinstance(h, dict) else h for h in hits], 'size': limit}
    else:
        h = hits[0]
        body = {'paths': [h['path']], 'size': min(max(h.get('w', 0), h.get('h', 0)), limit)}
    body.update(extra)
    return _post('/api/assets/pngs', body, done, timeout_ms)


def _decoded(table, magic, missing):
    out = {}
    for path, text in (table.items() if isinstance(table, dict) else ()):
        try:
            data = base64.b64decode(text, validate=True) if isinstance(text, str) else b''
        except (binascii.Error, ValueError):
            data = b''
        if data[:len(magic)] == magic:
            out[path] = data
        elif path not in missing:
            missing.append(path)
    return out


def _missing(j):
    m = j.get('missing')
    return [p for p in m if isinstance(p, str)] if isinstance(m, list) else []


def pictures(r):
    """(pngs: path -> PNG bytes, dims, missing paths) of a pngs answer."""
    j = worldnet._fields(r) if r.ok else None
    if j is None:
        return {}, {}, []
    missing = _missing(j)
    found = _decoded(j.get('pngs'), worldnet.PNG_MAGIC, missing)
    dims = j.get('dims')
    return found, dims if isinstance(dims, dict) else {}, missing


def glbs(paths, done):
    """Asks for the meshes of paths, GLB_BATCH at a time, one request after
    the other; done(meshes: path -> glTF binary, missing paths, error), with
    error the last failure's text or None."""
    todo = list(paths)
    meshes, missing = {}, []
    error = [None]

    def next_batch(r=None):
        if r is not None:
            j = worldnet._fields(r) if r.ok else None
            if j is None:
                error[0] = worldnet.why(r) if not r.ok else 'bad answer'
                missing.extend(p for p in batch[0] if p not in missing)
            else:
                missing.extend(p for p in _missing(j) if p not in missing)
                meshes.update(_decoded(j.get('glbs'), GLB_MAGIC, missing))
        if not todo:
            return worldnet._call(done, meshes, missing, error[0])
        batch[0] = todo[:GLB_BATCH]
        del todo[:GLB_BATCH]
        _post('/api/assets/glbs', {'paths': batch[0]}, next_batch, GLB_MS)
    batch = [None]
    next_batch()
