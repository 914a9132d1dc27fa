"""The on-screen game pad: a direction pad at the bottom left and four
buttons at the bottom right, fed into game pad 0 for touch displays."""
import surfer
import uibase as base

SIZE = 148
ARM = 48
BTN = 56
GAP = 10
MARGIN = 14
PLATE = 0x2124
INK = 0x6B6D
LIT = 0xDF3E

_CELL = BTN + GAP                 # 66
_DIAMOND = 2 * _CELL + BTN        # 188
_INSET = 12
_MARK = ARM - 2 * _INSET          # 24
_DEAD2 = 0.09
_EDGE = 0.35
_REACH = 1.2
# button: bit, column, row
_BUTTONS = (('A', 1, 2, 1), ('B', 2, 1, 2), ('X', 4, 1, 0), ('Y', 8, 0, 1))

_group = None
_parts = {}
_dpad_sent = 0
_btn_sent = 0


def _origin():
    return MARGIN, base.APP_H - MARGIN - SIZE


def _btn_origin():
    return base.W - MARGIN - _DIAMOND, base.APP_H - MARGIN - _DIAMOND


def on():
    return _group is not None


def show():
    global _group, _dpad_sent, _btn_sent
    if _group is not None:
        return
    g = surfer.group(0, 0)
    x0, y0 = _origin()
    mid = (SIZE - ARM) // 2
    g.add(surfer.rect(x0 + mid, y0, ARM, SIZE, PLATE))
    g.add(surfer.rect(x0, y0 + mid, SIZE, ARM, PLATE))
    _parts.clear()
    far = SIZE - _INSET - _MARK
    for key, mx, my in (('d1', mid + _INSET, _INSET), ('d2', mid + _INSET, far),
                        ('d4', _INSET, mid + _INSET), ('d8', far, mid + _INSET)):
        r = surfer.rect(x0 + mx, y0 + my, _MARK, _MARK, INK)
        g.add(r)
        _parts[key] = r
    bx, by = _btn_origin()
    for letter, bit, col, row in _BUTTONS:
        x, y = bx + col * _CELL, by + row * _CELL
        r = surfer.rect(x, y, BTN, BTN, PLATE)
        g.add(r)
        lab = surfer.label(letter, 0, 0, INK, base.FONT_MID)
        lab.x_pos = x + (BTN - lab.w) // 2
        lab.y_pos = y + (BTN - lab.h) // 2
        g.add(lab)
        _parts['b%d' % bit] = r
    base.root().add(g)
    _group = g
    _dpad_sent = _btn_sent = 0
    base.set_overlay(g, tick)


def _read(touches):
    x0, y0 = _origin()
    cx, cy = x0 + SIZE / 2, y0 + SIZE / 2
    half = SIZE / 2
    bx, by = _btn_origin()
    d = b = 0
    for t in touches:
        tx, ty = t[1], t[2]
        u, v = (tx - cx) / half, (ty - cy) / half
        if abs(u) <= _REACH and abs(v) <= _REACH and u * u + v * v >= _DEAD2:
            if v < -_EDGE:
                d |= 1
            if v > _EDGE:
                d |= 2
            if u < -_EDGE:
                d |= 4
            if u > _EDGE:
                d |= 8
        for _letter, bit, col, row in _BUTTONS:
            x, y = bx + col * _CELL, by + row * _CELL
            if x <= tx < x + BTN and y <= ty < y + BTN:
                b |= bit
    return d, b


def _light(prefix, old, new, off):
    for bit in (1, 2, 4, 8):
        if (old ^ new) & bit:
            part = _parts.get('%s%d' % (prefix, bit))
            if part is not None:
                part.set_color(LIT if new & bit else off)


def _send(d, b):
    global _dpad_sent, _btn_sent
    pad = surfer.pad(0)
    if d != _dpad_sent:
        _light('d', _dpad_sent, d, INK)
        _dpad_sent = d
        pad.set_dpad(d)
    if b != _btn_sent:
        _light('b', _btn_sent, b, PLATE)
        _btn_sent = b
        pad.set_buttons(b)


def tick():
    if _group is None:
        return
    d, b = _read(surfer.touches())
    _send(d, b)


def hide():
    global _group
    if _group is None:
        return
    if base.overlay is _group:
        base.set_overlay(None, None)
    _send(0, 0)
    _group.destroy()
    _group = None
    _parts.clear()


def toggle():
    if _group is None:
        show()
    else:
        hide()
