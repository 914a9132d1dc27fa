"""The sketch library of the synth board: lists shared sketches and fetches
them to run, and keeps a copy as "sketches/<name>.py" in the storage folder.

A sketch is code that will run, so it is fetched only over https, or from a
path on the library's own host; a name from the library becomes one plain
file name (`worldnet.safe_name`) before anything is saved.
"""
import os

import fs
import net
import worldnet

# No sketch library of ours exists yet; ".invalid" never resolves.
API = 'https://sketches.vorpa2.invalid'

LIST_MS = 25000
FETCH_MS = 25000
LIMIT = 50
TAGS = ('featured', 'official', 'generated', 'display', 'encoder')
NOT_HTTPS = 'not fetched: sketches come only over https'


def files(q='', tag=None, limit=LIMIT, done=None):
    """Lists the newest sketch of each user and sketch, optionally matching
    q and carrying tag ("generated" means the generator's sketches)."""
    terms = ['limit=%d' % limit, 'latest_per_user_env=true', 'item_type=environment']
    if q:
        terms.append('q=' + worldnet._q(q))
    if tag == 'generated':
        terms.append('username=generator')
    elif tag:
        terms.append('tag=' + worldnet._q(tag))
    return net.get(API + '/api/uvoboardworld/files?' + '&'.join(terms), done=done, timeout_ms=LIST_MS)


def _filename(item):
    f = item.get('filename') if isinstance(item, dict) else None
    return f.rsplit('/', 1)[-1] if isinstance(f, str) else ''


def items(r):
    """The answer's sketches: the items whose file name ends in ".py"."""
    j = worldnet._fields(r) if r.ok else None
    raw = j.get('items') if j is not None else None
    return [i for i in (raw if isinstance(raw, list) else []) if _filename(i).endswith('.py')]


def sketch_url(item):
    """Where the item's sketch comes from: an https URL, or a path on API's
    host; None for anything else."""
    u = item.get('download_url') if isinstance(item, dict) else None
    if not isinstance(u, str) or not u:
        return None
    if u.startswith('http'):
        return u if u[:8].lower() == 'https://' else None
    return API.rstrip('/') + '/' + u.lstrip('/')


def fetch(item, done=None):
    """Fetches the item's sketch; done(request)."""
    url = sketch_url(item)
    if url is None:
        return worldnet._refuse(done, NOT_HTTPS)
    return net.get(url, done=done, timeout_ms=FETCH_MS)


def save(name, text):
    """Keeps a sketch as sketches/<name>.py in the storage folder; (ok, message)."""
    if isinstance(name, dict):
        name = _filename(name)
    if isinstance(name, str) and name.endswith('.py'):
        name = name[:-3]
    rel = 'sketches/%s.py' % worldnet.safe_name(name)
    path = fs.root() + rel
    try:
        os.makedirs(fs.root() + 'sketches', exist_ok=True)
        fs.write(path, text if isinstance(text, str) else bytes(text))
    except OSError as e:
        return False, 'cannot save %s: %s' % (rel, e)
    fs.sync()
    return True, 'saved ' + rel
