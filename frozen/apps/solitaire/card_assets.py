"""The card atlas, drawn once when it is first asked for (the screen must
exist by then: an image cannot be made before it).

Thirteen columns of ranks (ace to king) by four rows of suits (spades,
hearts, diamonds, clubs; hearts and diamonds red), `CARD_W` x `CARD_H` each,
and a patterned back at (0, 4 x CARD_H). Ranks come from the built-in fonts;
suit pips are vector shapes, since no built-in font has the suit symbols.
"""
import surfer

CARD_W, CARD_H = 100, 140
RANKS = ('A', '2', '3', '4', '5', '6', '7', '8', '9', '10', 'J', 'Q', 'K')
PAPER = surfer.rgb(250, 248, 240)
EDGE = surfer.rgb(120, 120, 120)
RED = surfer.rgb(200, 30, 40)
BLACK = surfer.rgb(24, 24, 28)
BACK = surfer.rgb(34, 70, 150)
BACK_LINE = surfer.rgb(90, 130, 210)
RADIUS = 9

# Pip centres for ranks 2..10, as fractions of the pip area.
_L, _C, _R = 0.0, 0.5, 1.0
PIPS = {
    2: [(_C, 0.0), (_C, 1.0)],
    3: [(_C, 0.0), (_C, 0.5), (_C, 1.0)],
    4: [(_L, 0.0), (_R, 0.0), (_L, 1.0), (_R, 1.0)],
    5: [(_L, 0.0), (_R, 0.0), (_C, 0.5), (_L, 1.0), (_R, 1.0)],
    6: [(_L, 0.0), (_R, 0.0), (_L, 0.5), (_R, 0.5), (_L, 1.0), (_R, 1.0)],
    7: [(_L, 0.0), (_R, 0.0), (_C, 0.25), (_L, 0.5), (_R, 0.5), (_L, 1.0), (_R, 1.0)],
    8: [(_L, 0.0), (_R, 0.0), (_C, 0.25), (_L, 0.5), (_R, 0.5), (_C, 0.75), (_L, 1.0), (_R, 1.0)],
    9: [(_L, 0.0), (_R, 0.0), (_L, 1 / 3), (_R, 1 / 3), (_C, 0.5), (_L, 2 / 3), (_R, 2 / 3),
        (_L, 1.0), (_R, 1.0)],
    10: [(_L, 0.0), (_R, 0.0), (_C, 1 / 6), (_L, 1 / 3), (_R, 1 / 3), (_L, 2 / 3), (_R, 2 / 3),
         (_C, 5 / 6), (_L, 1.0), (_R, 1.0)],
}


def is_red(suit):
    return suit in (1, 2)


def _rounded(img, x, y, w, h, r, color):
    img.fill(color, x + r, y, w - 2 * r, h)
    img.fill(color, x, y + r, w, h - 2 * r)
    for cx, cy in ((x + r, y + r), (x + w - r - 1, y + r), (x + r, y + h - r - 1), (x + w - r - 1, y + h - r - 1)):
        img.circle(cx, cy, r, color)


def pip(img, suit, cx, cy, s, flip=False):
    """One suit symbol of height about s centred at (cx, cy); flip turns it over."""
    k = -1 if flip else 1
    color = RED if is_red(suit) else BLACK
    if suit == 2:  # diamond
        img.poly([(cx, cy - 0.55 * s), (cx + 0.4 * s, cy), (cx, cy + 0.55 * s), (cx - 0.4 * s, cy)], color)
    elif suit == 1:  # heart: two lobes over a point
        r = 0.27 * s
        img.circle(cx - 0.24 * s, cy - k * 0.18 * s, r, color)
        img.circle(cx + 0.24 * s, cy - k * 0.18 * s, r, color)
        img.poly([(cx - 0.5 * s, cy - k * 0.1 * s), (cx + 0.5 * s, cy - k * 0.1 * s), (cx, cy + k * 0.52 * s)], color)
    elif suit == 0:  # spade: a heart upside down on a flared stem
        r = 0.25 * s
        img.circle(cx - 0.23 * s, cy + k * 0.12 * s, r, color)
        img.circle(cx + 0.23 * s, cy + k * 0.12 * s, r, color)
        img.poly([(cx - 0.47 * s, cy + k * 0.06 * s), (cx + 0.47 * s, cy + k * 0.06 * s), (cx, cy - k * 0.55 * s)], color)
        img.poly([(cx, cy + k * 0.1 * s), (cx + 0.18 * s, cy + k * 0.55 * s), (cx - 0.18 * s, cy + k * 0.55 * s)], color)
    else:  # club: three leaves on a stem
        r = 0.21 * s
        img.circle(cx, cy - k * 0.26 * s, r, color)
        img.circle(cx - 0.25 * s, cy + k * 0.08 * s, r, color)
        img.circle(cx + 0.25 * s, cy + k * 0.08 * s, r, color)
        img.poly([(cx - 0.06 * s, cy), (cx + 0.06 * s, cy), (cx + 0.17 * s, cy + k * 0.55 * s),
                  (cx - 0.17 * s, cy + k * 0.55 * s)], color)


def _face(img, suit, rank, x, y):
    color = RED if is_red(suit) else BLACK
    _rounded(img, x, y, CARD_W, CARD_H, RADIUS, EDGE)
    _rounded(img, x + 1, y + 1, CARD_W - 2, CARD_H - 2, RADIUS - 1, PAPER)
    label = surfer.text_image(RANKS[rank], color, 'ui16b')
    img.blit(label, x + 5, y + 4)
    img.blit(label, x + CARD_W - 5 - label.w, y + CARD_H - 4 - label.h, 180)
    pip(img, suit, x + 5 + label.w / 2, y + 10 + label.h, 11)
    pip(img, suit, x + CARD_W - 5 - label.w / 2, y + CARD_H - 10 - label.h, 11, True)
    label.destroy()
    n = rank + 1
    if n == 1:
        pip(img, suit, x + CARD_W / 2, y + CARD_H / 2, 46)
    elif n <= 10:
        left, top, w, h = x + 32, y + 24, CARD_W - 64, CARD_H - 48
        for fx, fy in PIPS[n]:
            pip(img, suit, left + fx * w, top + fy * h, 19, fy > 0.5)
    else:
        # Court cards: a framed panel with the letter large and a pip.
        _rounded(img, x + 22, y + 24, CARD_W - 44, CARD_H - 48, 6, color)
        _rounded(img, x + 24, y + 26, CARD_W - 48, CARD_H - 52, 5, PAPER)
        big = surfer.text_image(RANKS[rank], color, 'ui36')
        img.blit(big, x + (CARD_W - big.w) // 2, y + 34)
        big.destroy()
        pip(img, suit, x + CARD_W / 2, y + CARD_H - 46, 20)
        img.bezier([(x + 30, y + 32), (x + 50, y + 46), (x + 70, y + 32)], color, 1.5)


def _back(img, x, y):
    _rounded(img, x, y, CARD_W, CARD_H, RADIUS, EDGE)
    _rounded(img, x + 1, y + 1, CARD_W - 2, CARD_H - 2, RADIUS - 1, PAPER)
    _rounded(img, x + 6, y + 6, CARD_W - 12, CARD_H - 12, 5, BACK)
    # A lattice of curves, clipped to the panel by drawing inside it only.
    left, top, right, bottom = x + 9, y + 9, x + CARD_W - 9, y + CARD_H - 9
    for i in range(0, 6):
        yy = top + i * (bottom - top) / 5
        img.bezier([(left, yy), ((left + right) / 2, yy + 10), (right, yy)], BACK_LINE, 1.5)
    for i in range(0, 5):
        xx = left + i * (right - left) / 4
        img.bezier([(xx, top), (xx + 8, (top + bottom) / 2), (xx, bottom)], BACK_LINE, 1.5)
    img.circle(x + CARD_W / 2, y + CARD_H / 2, 14, PAPER)
    pip(img, 0, x + CARD_W / 2, y + CARD_H / 2, 18)


def draw_atlas():
    img = surfer.image_new(13 * CARD_W, 5 * CARD_H, 1)
    for suit in range(4):
        for rank in range(13):
            _face(img, suit, rank, rank * CARD_W, suit * CARD_H)
    _back(img, 0, 4 * CARD_H)
    img.flush()
    return img


_atlas = None


def atlas():
    """The atlas image, drawn on the first call."""
    global _atlas
    if _atlas is None:
        _atlas = draw_atlas()
    return _atlas


def __getattr__(name):
    # ATLAS stays readable as before, drawn only when first read
    if name == 'ATLAS':
        return atlas()
    raise AttributeError("module 'card_assets' has no attribute %r" % name)
