"""An app's pictures: found beside the app, decoded once, made into nodes.

`art.node('hero.png', x, y)` gives a filmstrip when the sheet's metadata
(see `anim`) says it has several frames, else a sprite, with the sheet's
hitboxes added either way. Pictures are decoded again only when the file's
size or modification time changed; the old version's image is then
destroyed, so nodes made from it show nothing until made again.
"""
import os
import sys

import anim

_here = None
_cache = {}  # path -> (image, info, hitboxes, (size, mtime))


def here(folder):
    """Search folder first (the app framework calls this for folder apps)."""
    global _here
    _here = folder


def _places():
    if _here:
        yield _here
    try:
        yield os.getcwd()
    except OSError:
        pass
    for p in sys.path:
        if p and not p.startswith('.'):
            yield p


def _folder(name):
    """The first folder holding name, or None."""
    for folder in _places():
        if os.path.exists('%s/%s' % (folder, name)):
            return folder
    return None


def _path(name):
    folder = _folder(name)
    if folder is None:
        raise OSError("no %s in this app's folder" % name)
    return '%s/%s' % (folder, name)


def load(name):
    """The bytes of the app's file name."""
    with open(_path(name), 'rb') as f:
        return f.read()


def _decoded(name):
    import surfer
    path = _path(name)
    st = os.stat(path)
    sig = (st.st_size, st.st_mtime_ns)
    entry = _cache.get(path)
    if entry is not None and entry[3] == sig:
        return entry
    with open(path, 'rb') as f:
        data = f.read()
    try:
        info = anim.info(data)
    except Exception:
        info = None
    try:
        boxes = anim.hitboxes(data)
    except Exception:
        boxes = []
    entry = (surfer.image(data), info, boxes, sig)
    old = _cache.get(path)
    _cache[path] = entry
    if old is not None:
        old[0].destroy()   # images are freed only by destroy: the old version's would stay for good
    return entry


def image(name):
    """The picture as an Image (decoded once per version of the file)."""
    return _decoded(name)[0]


def frames(name):
    """The sheet's frame count, 1 without metadata."""
    info = _decoded(name)[1]
    return info['frames'] if info else 1


def node(name, x=0, y=0):
    """A filmstrip for a sheet of several frames, else a sprite; with the
    file's hitboxes."""
    import surfer
    img, info, boxes, _ = _decoded(name)
    if info and info['frames'] > 1:
        n = surfer.filmstrip(img, img.w // info['frames'], img.h, x, y)
        fps = info.get('fps')
        n.fps = fps if isinstance(fps, (int, float)) and fps > 0 else 10
    else:
        n = surfer.sprite(img, x, y)
    _add_hitboxes(n, boxes)
    return n


MAX_HITBOXES = 32   # what a node holds


def _add_hitboxes(n, boxes):
    # A file may carry what a node cannot take: boxes past the first 32, or
    # numbers that do not fit its 16-bit fields. Those are left out.
    taken = 0
    for b in boxes:
        if taken == MAX_HITBOXES:
            break
        if not all(-32768 <= v <= 32767 for v in b):
            continue
        try:
            n.hitboxes.add(*b)
        except ValueError:
            continue
        taken += 1


def forget(name=None):
    """Drop the decoded copy of name (all of them without a name). Images
    already handed out stay valid."""
    if name is None:
        _cache.clear()
        return
    folder = _folder(name)
    if folder is not None:
        _cache.pop('%s/%s' % (folder, name), None)


def mesh(name, *args):
    """A Mesh from the app's .glb file name; further arguments go to surfer.mesh."""
    import surfer
    return surfer.mesh(load(name), *args)
