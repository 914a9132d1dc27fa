"""App icons: the app folder's own "icon.png", else the app's cell of the
built-in atlas (or its "_default" cell), as sprites. The caller names the
app's folder (ui.app_folder), None for an app without one."""
import os

import surfer

SIZE = 32

try:
    import _icons
except ImportError:  # a build without the generated icons
    _icons = None

COLS = _icons.COLS if _icons is not None else 1
_atlas = None
_own = {}       # icon path -> (file identity, image)
_bad = set()    # icon paths that did not load (reported once)


def path(folder):
    """The app folder's icon file, whether or not it exists (None without a folder)."""
    return None if folder is None else '%s/icon.png' % folder


def _atlas_image():
    global _atlas
    if _atlas is None and _icons is not None:
        _atlas = surfer.image(_icons.ATLAS)
    return _atlas


def _cell(name):
    if _icons is None:
        return None
    return _icons.INDEX.get(name)


def _own_image(folder):
    p = path(folder)
    if p is None or p in _bad:
        return None
    try:
        st = os.stat(p)
    except OSError:
        return None
    ident = (st.st_mtime_ns, st.st_size)
    known = _own.get(p)
    if known is not None and known[0] == ident:
        return known[1]
    try:
        with open(p, 'rb') as f:
            img = surfer.image(f.read())
    except Exception as e:
        _bad.add(p)
        print('appicon: %s: %s' % (p, e))
        return None
    if img.w != SIZE:
        small = surfer.image_new(SIZE, max(1, img.h * SIZE // max(1, img.w)), 1)
        surfer.image_scale(small, img)
        img.destroy()
        img = small
    if known is not None:
        known[1].destroy()
    _own[p] = (ident, img)
    return img


def have(app, folder=None):
    return _own_image(folder) is not None or _cell(app) is not None


def node(app, x=0, y=0, default=False, folder=None):
    """A sprite of the app's icon at (x, y), or None."""
    img = _own_image(folder)
    if img is not None:
        return surfer.sprite(img, x, y)
    i = _cell(app)
    if i is None and default:
        i = _cell('_default')
    atlas = _atlas_image() if i is not None else None
    if atlas is None:
        return None
    spr = surfer.sprite(atlas, x, y)
    spr.set_src((i % COLS) * SIZE, (i // COLS) * SIZE, SIZE, SIZE)
    return spr
