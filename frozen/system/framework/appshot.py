"""App pictures: a region of the screen as PNG data, scaled down to fit a
limit, and a picture of an app folder's app run for a few frames."""
import os
import sys

import surfer
import ui

FRAMES = 8
MAX_W = None
MAX_H = None


def capture(x=0, y=0, w=None, h=None, max_w=None, max_h=None):
    """PNG bytes of the region, scaled to fit max_w x max_h; None for an empty one."""
    if w is None:
        w = ui.W
    if h is None:
        h = ui.APP_H
    # the framebuffer ends at the screen's edges
    x0, y0 = max(0, int(x)), max(0, int(y))
    x1, y1 = min(ui.W, int(x) + int(w)), min(ui.H, int(y) + int(h))
    w, h = x1 - x0, y1 - y0
    if w <= 0 or h <= 0:
        return None
    scale = 1.0
    if max_w:
        scale = min(scale, max_w / w)
    if max_h:
        scale = min(scale, max_h / h)
    img = surfer.fb_image(x0, y0, w, h)
    out = img
    try:
        if scale < 1:
            out = surfer.image_new(max(1, int(w * scale)), max(1, int(h * scale)))
            surfer.image_scale(out, img)
        return surfer.write_png(out)
    finally:
        if out is not img:
            out.destroy()
        img.destroy()


def looks_like_app(path):
    """True for a folder whose main.py declares an app."""
    try:
        with open(path.rstrip('/') + '/main.py', 'rb') as f:
            text = f.read().decode('utf-8')
    except (OSError, UnicodeDecodeError):
        return False
    return ui._declares_app(text)


def _ident(path):
    try:
        st = os.stat(path)
    except OSError:
        return None
    if not st.st_ino:
        return None
    return (st.st_dev, st.st_ino)


def _same(a, b):
    ia, ib = _ident(a), _ident(b)
    if ia is None or ib is None:
        return os.path.realpath(a) == os.path.realpath(b)
    return ia == ib


def shoot(path, frames=FRAMES):
    """(PNG bytes or None, message): runs the folder's app and photographs it."""
    path = path.rstrip('/') or '/'
    name = os.path.basename(path)
    parent = os.path.dirname(path) or '.'
    added = parent not in sys.path
    if added:
        sys.path.insert(0, parent)
    try:
        folder = ui.app_folder(name)
        if folder is None:
            return None, 'no picture - %s has no main.py to run' % name
        if not _same(folder + '/main.py', path + '/main.py'):
            return None, 'no picture - another %s is in the way (%s)' % (name, folder)
        shot = []

        def watch(screen):
            shot.append(capture(max_w=MAX_W, max_h=MAX_H))
        try:
            ui.smoke(name, frames, compose=True, watch=watch)
        except ui.TooManyApps:
            return None, 'no picture - too many apps are running to start it'
        except Exception as e:
            return None, 'no picture - it did not run (%s: %s)' % (type(e).__name__, e)
        if not shot or not shot[0]:
            return None, 'no picture - nothing was drawn'
        return shot[0], 'ran it and took a picture'
    finally:
        # a folder's own ui.py must not shadow the system's modules afterwards
        if added and parent in sys.path:
            sys.path.remove(parent)
