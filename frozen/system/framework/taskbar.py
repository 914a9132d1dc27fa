"""The task bar along the bottom of the screen: the Apps square, the console
square, a button per running app (paged when they do not fit) and, at the
right, the settings plate with the shared-disk, Wi-Fi and battery
indicators and the clock. One palette, from the `taskbar_bg` setting,
paints all of it. Main thread only. ui loads it and tells it the running
apps and how to start one (`attach`)."""
import sys
import time

import surfer
import prefs
import uibase as base
import uichrome

_registry = {}


def attach(apps, current, start, app_folder, ask_settings_page):
    """The app registry's side: the screens in launch order, the front one,
    starting an app, an app's folder and asking the settings app for a page."""
    _registry.update(apps=apps, current=current, start=start, app_folder=app_folder,
                     ask_settings_page=ask_settings_page)


BTN_H = 40
LINE_H = 14
PAD = 4
SLOT_W = 156
MIN_SLOT_W = 96
SLOTS = 6
PAGE_W = 52
CLOSE_W = 18
CLOSE_HIT = 40
ICON = 22
ICON_PAD = 8
SQ = 40
SQ_PAD = 8
SQ_ICON = 24
BAT_W = 34
EDGE = 1
BAT_CELLS = 25
BAT_LOW = 10
BAT_RED = 20
BAT_POLL_MS = 1000
DEFAULT_BG = (192, 192, 192)
CLOSE_RGB = (196, 32, 32)
CHARGE_RGB = (40, 170, 60)
LOW_RGB = (210, 40, 40)

_bar = None          # the bar's group
_layout = []
_skins = {}          # (w, h, sunken, plate) -> image
_pal = None
_page = 0
_last_front = None
_apps_down = False
_apps_sq = None      # (sprite, icon node, x, y) of the Apps square
_plates = []         # rects painted in the bar colour
_clock = None        # (label, text)
_clock_next = 0
_glyphs = {}         # key -> (image, painter, args): drawn in the palette's colours
_wifi_node = None
_wifi_state = None
_disk_state = None
_bat_node = None
_bat_status = None
_bat_shown = False
_bat_next = None
_sq_img = None
_warned_icons = False


def _rgb(c):
    return surfer.rgb(c[0], c[1], c[2])


def _unpack(packed):
    return (((packed >> 11) & 31) * 255 // 31, ((packed >> 5) & 63) * 255 // 63,
            (packed & 31) * 255 // 31)


def _times(c, k):
    return tuple(min(255, int(v * k)) for v in c)


def _setting():
    v = prefs.get('taskbar_bg')
    # a hand-edited setting that is no colour counts as unset
    if isinstance(v, bool) or not isinstance(v, int) or not 0 <= v <= 0xFFFF:
        return None
    return v


def palette(packed=None):
    """The bar's colours as RGB tuples: bar, face, light, dark, text, dim."""
    if packed is None:
        packed = _setting()
    base = DEFAULT_BG if packed is None else _unpack(packed)
    lum = (299 * base[0] + 587 * base[1] + 114 * base[2]) // 1000
    light_bg = lum > 128
    return {'bar': _times(base, 1.0), 'face': _times(base, 0.8), 'light': _times(base, 1.3),
            'dark': _times(base, 0.42),
            'text': (16, 16, 16) if light_bg else (240, 240, 240),
            'dim': _times(base, 0.35 if light_bg else 2.2)}


def _p(name):
    return _rgb(_pal[name])


# ---------------------------------------------------------------------------
# Skins
# ---------------------------------------------------------------------------


def _paint_skin(img, sunken, plate):
    w, h = img.w, img.h
    img.fill(_p('bar' if plate else 'face'))
    top, bottom = ('dark', 'light') if sunken else ('light', 'dark')
    img.fill(_p(top), 0, 0, w, 2)
    img.fill(_p(top), 0, 0, 2, h)
    img.fill(_p(bottom), 0, h - 2, w, 2)
    img.fill(_p(bottom), w - 2, 0, 2, h)
    img.flush()


def _skin(w, h, sunken=False, plate=False):
    key = (w, h, bool(sunken), bool(plate))
    img = _skins.get(key)
    if img is None:
        img = surfer.image_new(max(1, w), max(1, h))
        _paint_skin(img, sunken, plate)
        _skins[key] = img
    return img


def panel_skin(w, h, foot=True):
    """A panel image in the bar's colours (bar fill; with foot a dark bottom and right edge)."""
    if _pal is None:
        _set_palette(palette())
    img = surfer.image_new(max(1, w), max(1, h))
    img.fill(_p('bar'))
    img.fill(_p('light'), 0, 0, w, 2)
    img.fill(_p('light'), 0, 0, 2, h)
    if foot:
        img.fill(_p('dark'), 0, h - 2, w, 2)
        img.fill(_p('dark'), w - 2, 0, 2, h)
    img.flush()
    return img


# ---------------------------------------------------------------------------
# Indicators
# ---------------------------------------------------------------------------


def battery_cell(status):
    """The battery strip's cell for a status (state, percent, charging); None for none."""
    if status is None:
        return None
    try:
        state, percent, charging = status
    except (TypeError, ValueError):
        return 19
    if state == 'no battery' or percent is None:
        return 19
    if state == 'full':
        return 18
    e = 0 if percent <= 0 else max(1, min(8, (int(percent) * 8 + 50) // 100))
    if charging:
        return 9 + e
    if percent < BAT_LOW:
        return 23 + min(e, 1)
    if percent < BAT_RED:
        return 20 + min(e, 2)
    return e


def _clear(img):
    """Makes an ARGB image fully transparent."""
    m = memoryview(img).cast('B')
    m[:] = bytes(len(m))


def _paint_battery(img):
    w, h = base.px(BAT_W), base.px(ICON)
    _clear(img)
    ink = _p('text')
    body_w, body_h = w - base.px(6), h - base.px(8)
    by = (h - body_h) // 2
    for cell in range(BAT_CELLS):
        x0 = cell * w + base.px(2)
        img.fill(ink, x0, by, body_w, body_h)
        img.fill(_p('bar'), x0 + 2, by + 2, body_w - 4, body_h - 4)
        nub = max(2, body_h // 3)
        img.fill(ink, x0 + body_w, by + (body_h - nub) // 2, base.px(2), nub)
        if cell <= 17:
            eighths = cell if cell <= 8 else cell - 9
            colour = _rgb(CHARGE_RGB)
        elif cell == 18:
            eighths, colour = 8, _rgb(CHARGE_RGB)
        elif cell == 19:
            eighths, colour = 0, 0
        elif cell <= 22:
            eighths, colour = cell - 20, _rgb(LOW_RGB)
        else:
            eighths, colour = cell - 23, _rgb(LOW_RGB)
        inner = body_w - 6
        fill_w = inner * eighths // 8
        if cell >= 20 and fill_w < 2:
            fill_w = 2 if eighths else 0
        if cell >= 23:   # critical: the outline turns red too
            img.fill(_rgb(LOW_RGB), x0, by, body_w, 2)
            img.fill(_rgb(LOW_RGB), x0, by + body_h - 2, body_w, 2)
        if fill_w:
            img.fill(colour, x0 + 3, by + 3, fill_w, body_h - 6)
        if 9 <= cell <= 18:
            cx, cy = x0 + body_w // 2, h // 2
            img.poly([(cx + 2, by - 1), (cx - 5, cy + 1), (cx, cy + 1), (cx - 2, by + body_h + 1),
                      (cx + 5, cy - 1), (cx, cy - 1)], ink)
        if cell == 19:
            img.line(x0, by + body_h, x0 + body_w, by, ink, 2.0)
    img.flush()


def battery_image():
    """The strip of battery cells, BAT_W x ICON each, in the bar's colours."""
    if _pal is None:
        _set_palette(palette())
    return _glyph('battery', base.px(BAT_W) * BAT_CELLS, base.px(ICON), _paint_battery)


def _glyph(key, w, h, paint, *args):
    entry = _glyphs.get(key)
    if entry is None:
        img = surfer.image_new(w, h, 1)
        paint(img, *args)
        entry = _glyphs[key] = (img, paint, args)
    return entry[0]


def _paint_wifi(img, on):
    s = img.w
    _clear(img)
    ink = _p('text') if on else _p('dim')
    cx, cy = s // 2, s - base.px(4)
    for r in (s * 0.75, s * 0.5):
        img.bezier([(cx - r, cy - r * 0.55), (cx, cy - r * 1.25), (cx + r, cy - r * 0.55)], ink,
                   2.0 * base.SCALE)
    img.circle(cx, cy - 1, max(2, s // 10), ink)
    if not on:
        red = _rgb(CLOSE_RGB)
        img.line(s * 0.55, s * 0.5, s - 2, s - 2, red, 2.0 * base.SCALE)
        img.line(s - 2, s * 0.5, s * 0.55, s - 2, red, 2.0 * base.SCALE)
    img.flush()


def _wifi_image(on):
    return _glyph(('wifi', bool(on)), base.px(ICON), base.px(ICON), _paint_wifi, bool(on))


def _paint_disk(img):
    s = img.w
    _clear(img)
    ink = _p('text')
    y0 = s // 4
    img.fill(ink, 1, y0, s - 2, s - 2 * y0)
    img.fill(_p('bar'), 3, y0 + 2, s - 6, s - 2 * y0 - 4)
    img.fill(ink, s - 7, s - y0 - 5, 3, 2)
    img.flush()


def _paint_apps(img):
    _clear(img)
    ink = _p('text')
    cell = img.w // 3
    dot = max(2, cell - base.px(2))
    for j in range(3):
        for i in range(3):
            img.fill(ink, i * cell + 1, j * cell + 1, dot, dot)
    img.flush()


def _apps_image():
    return _glyph('apps', base.px(SQ_ICON), base.px(SQ_ICON), _paint_apps)


def _disk_image():
    return _glyph('disk', base.px(ICON), base.px(ICON), _paint_disk)


def _startup():
    """The start-up module when it is running, else None."""
    v = sys.modules.get('vorpa')
    return v if v is not None and getattr(v, 'console', None) is not None else None


def wifi_on():
    v = _startup()
    w = getattr(v, 'wifi', None) if v is not None else None
    if w is None:
        return True     # the host's networking: nothing to show as down
    try:
        fn = getattr(w, 'connected', None) or getattr(w, 'isconnected', None)
        return True if fn is None else bool(fn())
    except Exception:
        return True


def disk_shared():
    v = _startup()
    d = getattr(v, 'usbdisk', None) if v is not None else None
    if d is None:
        return False
    try:
        fn = getattr(d, 'shared', None)
        return bool(fn()) if fn is not None else False
    except Exception:
        return False


def _read_battery():
    v = _startup() or sys.modules.get('vorpa')
    fn = getattr(v, 'battery', None) if v is not None else None
    if fn is None:
        return None
    try:
        return fn()
    except Exception:
        return ('no battery', None, False)


# ---------------------------------------------------------------------------
# Geometry
# ---------------------------------------------------------------------------


def _fonts():
    big = base.SCALE > 1
    return (base.FONT_MID if big else base.FONT_SMALL), (base.FONT_BIG if big else base.FONT_MID)


def _text_w(text, font):
    lab = surfer.label(text, 0, 0, 0, font)
    w = lab.w
    lab.destroy()
    return w


def _sq_w():
    return base.px(SQ) + 2 * base.px(SQ_PAD)


def _keyboard_squares():
    if sys.platform == 'emscripten':
        return False
    try:
        return surfer.screen_keyboard() is not None
    except Exception:
        return False


def ctrl_w():
    """The width of the settings plate at the right."""
    _, clock_font = _fonts()
    w = base.px(ICON_PAD) + base.px(ICON) + base.px(ICON_PAD)
    if _disk_state:
        w += base.px(ICON) + base.px(ICON_PAD)
    if _bat_shown:
        w += base.px(BAT_W) + base.px(ICON_PAD)
    return w + _text_w('00:00', clock_font) + base.px(ICON_PAD)


def apps_x():
    """Where the first app button starts: after the "Apps" square and the
    console's square; an app run on its own has no console, and no square
    for it."""
    squares = 2 if _console() is not None else 1
    return base.px(EDGE) + squares * (_sq_w() + base.px(PAD))


def _console():
    order = _registry['apps']()
    return order[0] if order and order[0].app == 'repl' else None


def _others():
    order = _registry['apps']()
    return order[1:] if _console() is not None else [s for s in order if s.app != 'repl']


def _room(pages_button):
    right = base.W - base.px(EDGE) - ctrl_w() - base.px(PAD)
    if _keyboard_squares():
        right -= 2 * (_sq_w() + base.px(PAD))
    if pages_button:
        right -= base.px(PAGE_W) + base.px(PAD)
    return max(0, right - apps_x())


def _fit_count(room):
    return max(1, min(SLOTS, room // (base.px(MIN_SLOT_W) + base.px(PAD))))


def per_page():
    n = len(_others())
    k = _fit_count(_room(False))
    return k if n <= k else _fit_count(_room(True))


def page():
    return _page


def layout():
    """(label or app name, x, y, w, h, sunken, has close) of every drawn control."""
    return list(_layout)


def _elide(text, w, font):
    if _text_w(text, font) <= w:
        return text
    lo, hi = 0, len(text)
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if _text_w(text[:mid] + '.', font) <= w:
            lo = mid
        else:
            hi = mid - 1
    return text[:lo] + '.'


# ---------------------------------------------------------------------------
# Building
# ---------------------------------------------------------------------------


def tappable(node, w, h, action, keep_launcher=False):
    """Makes node (a group) call action on a tap within 8 pixels."""
    node.set_clip(w, h)
    down = []

    def touch(kind, x, y):
        if kind == surfer.TOUCH_DOWN:
            down[:] = [(x, y)]
        elif kind == surfer.TOUCH_UP and down:
            (x0, y0), = down
            del down[:]
            if (x - x0) ** 2 + (y - y0) ** 2 < base.TAP_SLOP2:
                if not keep_launcher:
                    uichrome.close_launcher()
                action()
    node.on_touch = touch
    return node


def _record(label, x, y, w, h, sunken, close):
    _layout.append((label, x, y + base.H - base.BAR_H, w, h, sunken, close))


def _square_icons():
    global _sq_img, _warned_icons
    if _sq_img is None:
        try:
            import _icons
            _sq_img = surfer.image(_icons.SQUARE_PNG)
        except Exception as e:
            if not _warned_icons:
                _warned_icons = True
                print('taskbar: no button icons (%s)' % (e,))
            _sq_img = False
    return _sq_img or None


def _square(bar, x, y, label, icon, sunken, action, keep_launcher=False):
    w, h = _sq_w(), base.px(BTN_H)
    g = surfer.group(x, y)
    spr = surfer.sprite(_skin(w, h, sunken), 0, 0)
    g.add(spr)
    icons = _square_icons()
    node = None
    if icon == 'apps':
        # drawn in the text colour, so it reads on any bar colour
        node = surfer.sprite(_apps_image(), 0, 0)
        node.x_pos = (w - node.w) // 2 + (1 if sunken else 0)
        node.y_pos = (h - node.h) // 2 + (1 if sunken else 0)
    elif icons is not None and icon is not None:
        import _icons
        node = surfer.sprite(icons, 0, 0)
        node.set_src(_icons.SQUARES[icon] * _icons.SQ, 0, _icons.SQ, _icons.SQ)
        node.x_pos = (w - _icons.SQ) // 2 + (1 if sunken else 0)
        node.y_pos = (h - _icons.SQ) // 2 + (1 if sunken else 0)
    else:
        font, _ = _fonts()
        node = surfer.label(label[:2], 0, 0, _p('text'), font)
        node.x_pos = (w - node.w) // 2 + (1 if sunken else 0)
        node.y_pos = (h - node.h) // 2 + (1 if sunken else 0)
    g.add(node)
    tappable(g, w, h, action, keep_launcher)
    bar.add(g)
    _record(label, x, y, w, h, sunken, False)
    return spr, node, x, y


def _app_button(bar, s, x, y, w, h, sunken):
    import appicon
    font, _ = _fonts()
    g = surfer.group(x, y)
    g.add(surfer.sprite(_skin(w, h, sunken), 0, 0))
    off = 1 if sunken else 0
    tx = base.px(PAD) + off
    icon = None
    try:
        icon = appicon.node(s.app, 0, 0, default=True, folder=_registry['app_folder'](s.app))
    except Exception as e:
        print('taskbar: %s' % (e,))
    if icon is not None:
        icon.x_pos = base.px(PAD) + off
        icon.y_pos = (h - icon.h) // 2 + off
        g.add(icon)
        tx += icon.w + base.px(PAD)
    close_x = w - base.px(CLOSE_W) - base.px(PAD)
    text_w = max(0, close_x - tx - base.px(PAD))
    line = base.px(LINE_H)
    ty = (h - 2 * line) // 2 + off
    g.add(surfer.label(_elide(s.name, text_w, font), tx, ty, _p('text'), font))
    if s.subtitle:
        g.add(surfer.label(_elide(s.subtitle, text_w, font), tx, ty + line, _p('dim'), font))
    tappable(g, w, h, s.present)
    # the close cross, with a touch area wider than its mark
    cw = base.px(CLOSE_W)
    cross = surfer.image_new(cw, cw, 1)
    red = _rgb(CLOSE_RGB)
    cross.line(3, 3, cw - 3, cw - 3, red, 2.0 * base.SCALE)
    cross.line(cw - 3, 3, 3, cw - 3, red, 2.0 * base.SCALE)
    cross.flush()
    _owned_images.append(cross)
    hit_w = min(base.px(CLOSE_HIT), w // 2)
    hit = surfer.group(w - hit_w, 0)
    hit.add(surfer.sprite(cross, hit_w - cw - base.px(PAD), (h - cw) // 2))
    tappable(hit, hit_w, h, s.quit)
    g.add(hit)
    bar.add(g)
    _record(s.name, x, y, w, h, sunken, True)


_owned_images = []


def _destroy_bar():
    global _bar, _apps_sq, _wifi_node, _bat_node, _clock
    if _bar is not None:
        _bar.destroy()
    _bar = None
    _apps_sq = _wifi_node = _bat_node = _clock = None
    del _plates[:]
    del _layout[:]
    for img in _owned_images:
        img.destroy()
    del _owned_images[:]


def _drop_tinted():
    # indicator images drawn in the old text colour
    for img, _paint, _args in _glyphs.values():
        img.destroy()
    _glyphs.clear()


def _set_palette(pal):
    global _pal
    _pal = pal


def _build():
    global _bar, _page, _last_front, _apps_sq, _wifi_node, _bat_node, _clock, _clock_next
    _destroy_bar()
    if _pal is None:
        _set_palette(palette())
    bar_h = base.BAR_H
    bar = surfer.group(0, base.H - bar_h)
    bar.set_clip(base.W, bar_h)
    bar.on_touch = lambda kind, x, y: uichrome.close_launcher() if kind == surfer.TOUCH_UP else None
    plate = surfer.rect(0, 0, base.W, bar_h, _p('bar'))
    bar.add(plate)
    _plates.append((plate, 'bar'))
    top = surfer.rect(0, 0, base.W, 2, _p('light'))
    bar.add(top)
    _plates.append((top, 'light'))
    _bar = bar
    h = base.px(BTN_H)
    y = (bar_h - h) // 2
    x = base.px(EDGE)
    _apps_sq = _square(bar, x, y, 'Apps', 'apps', _apps_down, uichrome.toggle_launcher, True)
    x += _sq_w() + base.px(PAD)
    console = _console()
    front = _registry['current']()
    if console is not None:
        _square(bar, x, y, 'REPL', 'repl', front is console, console.present)
    # app buttons, paged
    others = _others()
    n = len(others)
    per = per_page()
    pages = max(1, (n + per - 1) // per)
    if front is not _last_front and front in others:
        _page = others.index(front) // per
    _last_front = front
    _page = max(0, min(_page, pages - 1))
    room = _room(pages > 1)
    count = min(per, n) or 1
    bw = min(base.px(SLOT_W), room // count - base.px(PAD))
    x = apps_x()
    for s in others[_page * per:(_page + 1) * per]:
        _app_button(bar, s, x, y, bw, h, s is front)
        x += bw + base.px(PAD)
    right = base.W - base.px(EDGE) - ctrl_w()
    if pages > 1:
        label = '<<' if pages == 2 and _page == 1 else '>>'
        px_ = right - base.px(PAD) - base.px(PAGE_W)
        if _keyboard_squares():
            px_ -= 2 * (_sq_w() + base.px(PAD))
        _text_square(bar, px_, y, base.px(PAGE_W), h, label, _flip)
    if _keyboard_squares():
        kx = right - base.px(PAD) - 2 * (_sq_w() + base.px(PAD)) + base.px(PAD)
        _text_square(bar, kx, y, _sq_w(), h, 'kb', _toggle_keyboard)
        _text_square(bar, kx + _sq_w() + base.px(PAD), y, _sq_w(), h, 'pd', _toggle_pad)
    _controls(bar, right, y, ctrl_w(), h)
    _clock_next = 0
    refresh_clock()
    base.root().add(bar)


def _text_square(bar, x, y, w, h, label, action):
    font, _ = _fonts()
    g = surfer.group(x, y)
    g.add(surfer.sprite(_skin(w, h), 0, 0))
    lab = surfer.label(label, 0, 0, _p('text'), font)
    lab.x_pos, lab.y_pos = (w - lab.w) // 2, (h - lab.h) // 2
    g.add(lab)
    tappable(g, w, h, action)
    bar.add(g)
    _record(label, x, y, w, h, False, False)


def _flip():
    global _page
    per = per_page()
    pages = max(1, (len(_others()) + per - 1) // per)
    _page = (_page + 1) % pages
    _build()


def _toggle_keyboard():
    try:
        surfer.screen_keyboard(not surfer.screen_keyboard())
    except Exception as e:
        print('taskbar: %s' % (e,))


def _toggle_pad():
    import vpad
    vpad.toggle()


def _open_settings(page=None):
    if page is not None:
        _registry['ask_settings_page'](page)
    try:
        _registry['start']('settings')
    except Exception as e:
        print('taskbar: %s' % (e,))


def _controls(bar, x, y, w, h):
    global _wifi_node, _bat_node, _clock
    g = surfer.group(x, y)
    g.add(surfer.sprite(_skin(w, h, False, True), 0, 0))
    tappable(g, w, h, _open_settings)
    cx = base.px(ICON_PAD)
    iy = (h - base.px(ICON)) // 2
    if _disk_state:
        d = surfer.group(cx, iy)
        d.add(surfer.sprite(_disk_image(), 0, 0))
        tappable(d, base.px(ICON), base.px(ICON), lambda: _open_settings('devices'))
        g.add(d)
        _record('disk', x + cx, y + iy, base.px(ICON), base.px(ICON), False, False)
        cx += base.px(ICON) + base.px(ICON_PAD)
    _wifi_node = surfer.sprite(_wifi_image(_wifi_state is not False), cx, iy)
    g.add(_wifi_node)
    cx += base.px(ICON) + base.px(ICON_PAD)
    if _bat_shown:
        cell = battery_cell(_bat_status)
        _bat_node = surfer.sprite(battery_image(), cx, iy)
        _bat_node.set_src((cell or 0) * base.px(BAT_W), 0, base.px(BAT_W), base.px(ICON))
        g.add(_bat_node)
        cx += base.px(BAT_W) + base.px(ICON_PAD)
    _, clock_font = _fonts()
    lab = surfer.label('--:--', cx, 0, _p('text'), clock_font)
    lab.y_pos = (h - lab.h) // 2
    g.add(lab)
    _clock = [lab, '--:--']
    bar.add(g)
    _record('settings', x, y, w, h, False, False)


def build():
    """Destroys the bar and builds it again in the colour the setting holds now;
    a failure leaves no bar."""
    _adopt(palette())
    _rebuild()


def _adopt(pal):
    """Takes a palette read from the setting: skins and indicator images drawn in
    the old one are repainted, or dropped when the text colour changed."""
    old = _pal
    if pal == old:
        return
    _set_palette(pal)
    for (w, h, sunken, plate), img in _skins.items():
        _paint_skin(img, sunken, plate)
    if old is None or old['text'] != pal['text']:
        _drop_tinted()
    else:
        for img, paint, args in _glyphs.values():
            paint(img, *args)


def _rebuild():
    try:
        _build()
    except Exception as e:
        print('taskbar: %s' % (e,))
        try:
            _destroy_bar()
        except Exception:
            pass


def front():
    if _bar is not None:
        _bar.detach()
        base.root().add(_bar)


def set_apps_down(on):
    global _apps_down
    on = bool(on)
    if on == _apps_down:
        return
    _apps_down = on
    if _apps_sq is None:
        return
    spr, icon, x, y = _apps_sq
    spr.set_image(_skin(_sq_w(), base.px(BTN_H), on))
    shift = 1 if on else -1
    icon.x_pos += shift
    icon.y_pos += shift
    _layout[:] = [(r[0], r[1], r[2], r[3], r[4], on, r[6]) if r[0] == 'Apps' else r
                  for r in _layout]


def set_color(packed):
    """Applies a new bar colour: repainted in place unless the text colour flips."""
    new = palette(packed)
    flips = _pal is None or _pal['text'] != new['text'] or _bar is None
    _adopt(new)
    if flips:
        _rebuild()
        return
    for rect, which in _plates:
        rect.set_color(_p(which))
    _bar.damage()


def refresh_clock():
    """Redraws the clock when its text changed; reads it again at the next minute."""
    global _clock_next
    now = time.ticks_ms()
    if _clock is None:
        return
    try:
        import clock
        t = clock.local()
        text = '%02d:%02d' % (t[3], t[4])
        secs = t[5]
    except Exception:
        text, secs = '--:--', 0
    if text != _clock[1]:
        _clock[0].set_text(text)
        _clock[1] = text
    _clock_next = time.ticks_add(now, max(1000, (60 - secs) * 1000))


def tick():
    global _wifi_state, _disk_state, _bat_status, _bat_shown, _bat_next
    if _bar is None:
        return
    now = time.ticks_ms()
    on = wifi_on()
    if on != _wifi_state:
        _wifi_state = on
        if _wifi_node is not None:
            _wifi_node.set_image(_wifi_image(on))
    shared = disk_shared()
    if shared != bool(_disk_state):
        _disk_state = shared
        build()
        return
    if _bat_next is None or time.ticks_diff(now, _bat_next) >= 0:
        _bat_next = time.ticks_add(now, BAT_POLL_MS)
        status = _read_battery()
        if status is not None:
            _bat_status = status
            if not _bat_shown:
                _bat_shown = True
                build()
                return
            if _bat_node is not None:
                cell = battery_cell(status)
                _bat_node.set_src((cell or 0) * base.px(BAT_W), 0, base.px(BAT_W), base.px(ICON))
    if _clock is not None and time.ticks_diff(now, _clock_next) >= 0:
        refresh_clock()
