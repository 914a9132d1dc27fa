"""What every module of the app framework reads, below all of them: the
screen's size and density, the fonts, the key codes, the scene's root and
the overlay drawn above everything. It imports none of them."""
import os

import surfer
import prefs

# ---------------------------------------------------------------------------
# Screen metrics
# ---------------------------------------------------------------------------


SMALLEST = (800, 480)   # the smallest screen every app fits


def _screen_from_env():
    w, h, dpi = 1024, 600, 169
    size = os.environ.get('VORPA_SCREEN')
    m = None
    if size:
        import re   # only for a size asked for: re costs the start-up ms
        m = re.match(r'^\s*(\d+)\s*[xX]\s*(\d+)\s*$', size)
    if m and int(m.group(1)) > 0 and int(m.group(2)) > 0:
        if int(m.group(1)) < SMALLEST[0] or int(m.group(2)) < SMALLEST[1]:
            print('VORPA_SCREEN=%sx%s refused: the apps need at least %dx%d; the screen is %dx%d'
                  % (m.group(1), m.group(2), SMALLEST[0], SMALLEST[1], w, h))
        else:
            w, h = int(m.group(1)), int(m.group(2))
    text = (os.environ.get('VORPA_DPI') or '').strip()
    try:
        d = float(text)
        if d > 0:
            dpi = int(d) if d == int(d) else d
    except ValueError:
        pass
    return w, h, dpi


W, H, DPI = _screen_from_env()
SCALE = max(1.0, int(DPI / 160 * 4 + 0.5) / 4)


def px(n):
    """Design points to pixels."""
    return int(n * SCALE + 0.5)


W_PT = int(W / SCALE)
H_PT = int(H / SCALE)
WIDE = W >= 3 * H
TALL = H > W
BAR_H = px(54)
APP_H = H - BAR_H
HOST_FPS = 60

DPAD_DELAY = 22
DPAD_RATE = 3
TAP_SLOP2 = 64       # a tap ends within 8 pixels of where it began

KEY_TEXT, KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN = 0, 1, 2, 3, 4
KEY_PGUP, KEY_PGDN, KEY_HOME, KEY_END = 5, 6, 7, 8
KEY_BACKSPACE, KEY_DELETE, KEY_ENTER, KEY_ESC = 9, 10, 11, 12

# ---------------------------------------------------------------------------
# Fonts: the settings' faces, replaced where this machine lacks them
# ---------------------------------------------------------------------------

FONT_SMALL = prefs.get('font_small')
FONT_MID = prefs.get('font_mid')
FONT_BIG = prefs.get('font_big')
FONT_MONO = prefs.get('font_mono')
FONT_NAMES = ('FONT_SMALL', 'FONT_MID', 'FONT_BIG', 'FONT_MONO')

_FONT_KEYS = (('font_small', 'FONT_SMALL', False), ('font_mid', 'FONT_MID', False),
              ('font_big', 'FONT_BIG', False), ('font_mono', 'FONT_MONO', True))
_chrome_font_set = False


def fonts_from_settings():
    g = globals()
    for key, var, _ in _FONT_KEYS:
        g[var] = prefs.get(key)


def check_fonts():
    """Replaces faces that do not exist (the mono face must be fixed-width);
    returns the notes, each also printed behind "settings: "."""
    g = globals()
    notes = []
    for key, var, mono in _FONT_KEYS:
        faces = surfer.fonts(mono)
        face = g[var]
        if face in faces:
            continue
        default = prefs.DEFAULTS.get(key)
        if default in faces:
            repl = default
        elif faces:
            repl = faces[0]
        else:
            repl = None
        if repl is None:
            note = '%s: no font %r and no replacement' % (key, face)
        else:
            note = '%s: no font %r, using %r' % (key, face, repl)
            g[var] = repl
        print('settings: ' + note)
        notes.append(note)
    return notes


def chrome_font():
    """The widget font becomes the small face, once."""
    global _chrome_font_set
    if _chrome_font_set:
        return
    _chrome_font_set = True
    try:
        surfer.widget_font(FONT_SMALL)
    except Exception as e:
        print('ui: %s' % (e,))


# ---------------------------------------------------------------------------
# The root and the overlay
# ---------------------------------------------------------------------------

_root_node = None
overlay = None               # a group drawn above everything (the on-screen pad)
overlay_tick = None


def root():
    """The scene's root node; opens the display first when nobody has (an app
    run on its own)."""
    global _root_node
    if _root_node is None:
        try:
            _root_node = surfer.screen()
        except RuntimeError:
            surfer.init(W, H)
            _root_node = surfer.screen()
    return _root_node


def reset_root():
    """Forgets the root (the display was closed)."""
    global _root_node
    _root_node = None


def set_overlay(group, tick_fn=None):
    """Makes group the overlay drawn above everything and tick_fn its tick
    (None for both clears it)."""
    global overlay, overlay_tick
    overlay = group
    overlay_tick = tick_fn
    if group is not None:
        group.detach()
        root().add(group)
