"""Patience with one deck: Klondike (draw one or three, unlimited passes) and Golf.

Drag runs of cards with a finger or the mouse, tap a card to send it home,
tap the stock to deal, undo as far back as you like. `_view` holds the
game's operations so other code (and tests) can drive a game.
"""
import random
import time

import surfer
import ui
import card_assets
from card_assets import CARD_W, CARD_H

# 22 between columns where the screen is wide enough, less on a narrow one
GAP = max(2, min(22, (ui.W - 7 * CARD_W) // 8))
STEP = CARD_W + GAP
LEFT = (ui.W - (7 * CARD_W + 6 * GAP)) // 2
TOP = 44
TABLEAU_Y = TOP + CARD_H + 20
FAN_DOWN = 12
FAN_UP = 24
WASTE_FAN = 20
# The bottom line of the columns, the status line and the cascade's floor: 34
# pixels above the foot of the app area (the task bar covers the screen below it)
BOTTOM = ui.APP_H - 34
TAP_SLOP = 8
GOLF_COLS, GOLF_ROWS = 7, 5
STOCK, WASTE = 0, 1
FOUNDATIONS = range(2, 6)
COLUMNS = range(6, 13)
LAUNCH_VX = (-7, -5, -4, 4, 5, 7)

FELT = surfer.rgb(24, 104, 62)
DARK_FELT = surfer.rgb(18, 84, 50)
SLOT = surfer.rgb(16, 78, 47)
SLOT_EDGE = surfer.rgb(52, 140, 92)
INK = surfer.rgb(236, 240, 236)
DIM = surfer.rgb(150, 190, 165)
GOLD = surfer.rgb(255, 214, 120)

_view = {}


def suit(card):
    return card // 13


def rank(card):
    return card % 13


def is_red(card):
    return suit(card) in (1, 2)


def stacks(card, onto):
    """card may lie on onto: one rank lower and the other colour."""
    return rank(onto) == rank(card) + 1 and is_red(card) != is_red(onto)


def golf_neighbours(a, b):
    return abs(rank(a) - rank(b)) == 1


def _tick_seed():
    """Milliseconds mixed with the sequencer's tick (0 without c_uvo)."""
    try:
        import c_uvo
        tick = c_uvo.seq_tick()
    except Exception:
        tick = 0
    return time.ticks_ms() ^ (tick << 7)


def shuffled(seed):
    deck = list(range(52))
    rng = random.Random(seed)
    for i in range(51, 0, -1):
        j = rng.randint(0, i)
        deck[i], deck[j] = deck[j], deck[i]
    return deck


def pile_xy(p):
    """Where pile p's first card lies."""
    if p == STOCK:
        return LEFT, TOP
    if p == WASTE:
        return LEFT + STEP, TOP
    if p in FOUNDATIONS:
        return LEFT + (p - 2 + 3) * STEP, TOP
    return LEFT + (p - 6) * STEP, TABLEAU_Y


_clicker = []


def click(pitch=70, vol=0.25):
    """A short filtered-noise click through the synth layer; silent without one."""
    try:
        import synth
        import uvo
        if not _clicker:
            _clicker.append(synth.Oscs(1, tag='solitaire'))
        _clicker[0].send(0, wave=uvo.NOISE, freq=pitch * 40, vel=vol, filter_type=uvo.FILTER_LPF,
                         filter_freq=pitch * 90, resonance=1.4, bp0='0,1,%d,0,10,0' % 45)
    except Exception:
        pass


class Solitaire(ui.App):
    def build(self):
        self.piles = [[] for _ in range(13)]
        self.down = [0] * 7
        self.history = []
        self.stats = {'moves': 0, 'deals': 0, 'draw': 3, 'won': False, 'game': 'klondike', 'fan': 0}
        self.games = 0
        self.scores = {}
        self.drag = None
        self.flying = []        # [sprite, x, y, vx, vy]
        self.cascade = False
        self.launches = 0
        self.frames = 0
        self.message = []       # (node, image) of a win or stuck message
        self.message_lines = []
        s = self.ui
        table = surfer.rect(0, 0, ui.W, ui.APP_H, FELT)
        table.on_touch = self.touch
        self.table = table
        s.add(table)
        s.add(surfer.rect(0, 0, ui.W, 36, DARK_FELT))
        self.slot_image = s.own(surfer.image_new(CARD_W, CARD_H, 1))   # freed when the app quits
        self._draw_slot(self.slot_image)
        self.slots = []
        for p in range(13):
            x, y = pile_xy(p)
            n = surfer.sprite(self.slot_image, x, y)
            n.on_touch = self.touch  # every leaf of the table takes touches
            s.add(n)
            self.slots.append(n)
        fx, fy = pile_xy(2)
        self.golf_label = surfer.label('foundation', fx + 4, fy + CARD_H // 2 - 8, DIM, 'ui16')
        self.golf_label.on_touch = self.touch
        s.add(self.golf_label)
        self.layer, self.sprites = self._card_group(52)
        # A lifted run is shown by these, above every card: raising the
        # touched sprite itself would detach it and lose the touch.
        self.drag_layer, self.drag_sprites = self._card_group(13)
        self.status = surfer.label('', LEFT, BOTTOM + 10, INK, 'ui16')
        self.status.on_touch = self.touch
        s.add(self.status)
        self.title = surfer.label('solitaire', LEFT, 8, GOLD, 'ui16b')
        s.add(self.title)
        bx = ui.W - LEFT
        self.buttons = {}
        for key, label, w in (('draw', 'draw 3', 90), ('game', 'game: klondike', 160),
                              ('undo', 'undo', 80), ('new', 'new game', 110)):
            bx -= w + 8
            b = surfer.button(bx, 2, w, 32, label)
            b.callback = (lambda k: (lambda v: self.press(k)))(key)
            s.add(b)
            self.buttons[key] = b
        _view.update(relayout=self.relayout, piles=lambda: self.piles, check_win=self.check_win,
                     app=lambda: self, deal=self.deal, undo=self.undo, do_move=self.do_move,
                     new_game=self.new_game)
        self.ui.kv_get('high_scores', self._got_scores)
        self.new_game()

    def _card_group(self, count):
        """A group of count hidden card sprites, added to the screen."""
        group, sprites = surfer.group(0, 0), []
        self.ui.add(group)
        for _ in range(count):
            n = surfer.sprite(card_assets.atlas(), 0, 0)
            n.set_src(0, 4 * CARD_H, CARD_W, CARD_H)
            n.hidden = True
            n.on_touch = self.touch
            group.add(n)
            sprites.append(n)
        return group, sprites

    def _draw_slot(self, img):
        img.circle(8, 8, 8, SLOT_EDGE)
        img.circle(CARD_W - 9, 8, 8, SLOT_EDGE)
        img.circle(8, CARD_H - 9, 8, SLOT_EDGE)
        img.circle(CARD_W - 9, CARD_H - 9, 8, SLOT_EDGE)
        img.fill(SLOT_EDGE, 8, 0, CARD_W - 16, CARD_H)
        img.fill(SLOT_EDGE, 0, 8, CARD_W, CARD_H - 16)
        img.fill(SLOT, 3, 3, CARD_W - 6, CARD_H - 6)
        img.flush()

    def _got_scores(self, value, err=None):
        if isinstance(value, dict):
            self.scores = value

    # --- rules ------------------------------------------------------------

    def golf(self):
        return self.stats['game'] == 'golf'

    def face_up(self, p, i):
        if p == STOCK:
            return False
        if p in COLUMNS:
            return i >= self.down[p - 6]
        return True

    def run_from(self, p, i):
        """How many cards can be lifted from index i of pile p (0: none)."""
        pile = self.piles[p]
        if not 0 <= i < len(pile) or not self.face_up(p, i) or p == STOCK:
            return 0
        top = len(pile) - 1
        if self.golf():
            return 1 if p in COLUMNS and i == top else 0
        if p in COLUMNS:
            for k in range(i, top):
                if not stacks(pile[k + 1], pile[k]):
                    return 0
            return top - i + 1
        return 1 if i == top else 0

    def accepts(self, dst, cards):
        pile = self.piles[dst]
        first = cards[0]
        if self.golf():
            return dst == WASTE and len(cards) == 1 and bool(pile) and golf_neighbours(first, pile[-1])
        if dst in FOUNDATIONS:
            if len(cards) != 1:
                return False
            if not pile:
                return rank(first) == 0
            return suit(pile[-1]) == suit(first) and rank(first) == rank(pile[-1]) + 1
        if dst in COLUMNS:
            if not pile:
                return rank(first) == 12
            return self.face_up(dst, len(pile) - 1) and stacks(first, pile[-1])
        return False

    # --- game operations ----------------------------------------------------

    def new_game(self, seed=None):
        if seed is None:
            seed = _tick_seed() ^ (self.games * 2654435761)
        seed = (seed ^ 24301) & 0x7FFFFFFF
        self.games += 1
        deck = shuffled(seed)
        self._stop_cascade()
        self.clear_message()
        self.piles = [[] for _ in range(13)]
        if self.golf():
            self.down = [0] * 7
            for c in range(GOLF_COLS):
                for _ in range(GOLF_ROWS):
                    self.piles[6 + c].append(deck.pop())
            self.piles[STOCK] = deck
            self.piles[WASTE].append(self.piles[STOCK].pop())
            fan = 1
        else:
            for c in range(7):
                for _ in range(c + 1):
                    self.piles[6 + c].append(deck.pop())
            self.down = list(range(7))
            self.piles[STOCK] = deck
            fan = 0
        self.history = []
        self.stats.update(moves=0, deals=0, won=False, fan=fan)
        self.relayout()

    def do_move(self, src, dst, n=1):
        cards = self.piles[src][-n:]
        del self.piles[src][-n:]
        self.piles[dst].extend(cards)
        fan = self.stats['fan']
        if src == WASTE and not self.golf():
            self.stats['fan'] = max(1, fan - 1)
        flipped = False
        if src in COLUMNS:
            c = src - 6
            if self.down[c] > 0 and len(self.piles[src]) == self.down[c]:
                self.down[c] -= 1
                flipped = True
        self.history.append((n, src, dst, flipped, fan))
        self.stats['moves'] += 1
        self.relayout()
        click(64 if dst in COLUMNS else 90)
        self.check_win()

    def deal(self):
        stock, waste = self.piles[STOCK], self.piles[WASTE]
        fan = self.stats['fan']
        if stock:
            k = 1 if self.golf() else min(self.stats['draw'], len(stock))
            for _ in range(k):
                waste.append(stock.pop())
            self.stats['fan'] = k
            self.history.append((k, STOCK, WASTE, False, fan))
            self.stats['moves'] += 1
        elif waste and not self.golf():
            stock.extend(reversed(waste))
            del waste[:]
            self.stats['fan'] = 0
            self.stats['deals'] += 1
            self.history.append((0, STOCK, WASTE, False, fan))
            self.stats['moves'] += 1
        else:
            return
        self.relayout()
        click()
        if self.golf():
            self.check_win()

    def undo(self):
        if not self.history:
            return
        n, src, dst, flipped, fan = self.history.pop()
        stock, waste = self.piles[STOCK], self.piles[WASTE]
        if src == STOCK and n == 0:      # a recycle: the stock goes back to the waste
            waste.extend(reversed(stock))
            del stock[:]
            self.stats['deals'] -= 1
        elif src == STOCK:
            for _ in range(n):
                stock.append(waste.pop())
        else:
            if flipped:
                self.down[src - 6] += 1
            cards = self.piles[dst][-n:]
            del self.piles[dst][-n:]
            self.piles[src].extend(cards)
        self.stats['fan'] = fan
        self.stats['moves'] += 1
        self.stats['won'] = False
        self._stop_cascade()
        self.clear_message()
        self.relayout()
        click(50)

    def stuck(self):
        """Golf with the stock empty and no column top going on the waste."""
        if self.piles[STOCK]:
            return False
        return not any(self.piles[p] and self.accepts(WASTE, self.piles[p][-1:]) for p in COLUMNS)

    def check_win(self):
        if self.stats['won'] or self.message:
            return
        if self.golf():
            if not any(self.piles[p] for p in COLUMNS):
                self.record_win()
                self.show_message('Round complete!  %d moves' % self.stats['moves'])
                for i in range(4):
                    self.ui.after(90 * i, click, 60 + 8 * i)
            elif self.stuck():
                left = sum(len(self.piles[p]) for p in COLUMNS)
                self.show_message('Stuck  -  %d left' % left)
            return
        if all(len(self.piles[p]) == 13 for p in FOUNDATIONS):
            self.record_win()
            self.cascade = True
            self.launches = 0
            self.frames = 0

    def record_win(self):
        self.stats['won'] = True
        user = ui.world_user()
        if not user:
            return
        self.scores[user] = self.scores.get(user, 0) + 1
        self.ui.kv_set('high_scores', self.scores)

    def best_line(self):
        if not ui.world_user() or not self.scores:
            return None
        best = sorted(self.scores.items(), key=lambda kv: (-kv[1], kv[0]))[:3]
        return 'world wins:  ' + '    '.join('%s %d' % kv for kv in best)

    # --- messages and the cascade --------------------------------------------

    def show_message(self, text):
        self.clear_message()
        lines = [text]
        best = self.best_line()
        if best:
            lines.append(best)
        w, h = 520, 60 + 30 * (len(lines) - 1)
        x, y = (ui.W - w) // 2, (ui.APP_H - h) // 2
        panel = surfer.rect(x, y, w, h, DARK_FELT)
        panel.on_touch = self.touch
        self.ui.add(panel)
        self.message = [(panel, None)]
        self.message_lines = lines
        for i, line in enumerate(lines):
            img = surfer.text_image(line, GOLD if i == 0 else INK, 'ui28' if i == 0 else 'ui16')
            lab = surfer.sprite(img, x + (w - img.w) // 2, y + 14 + 36 * i)
            lab.on_touch = self.touch
            self.ui.add(lab)
            self.message.append((lab, img))

    def clear_message(self):
        for n, img in self.message:
            n.destroy()
            if img is not None:
                img.destroy()
        self.message = []
        self.message_lines = []

    def _stop_cascade(self):
        self.cascade = False
        for f in self.flying:
            f[0].hidden = True
        self.flying = []

    def _launch(self):
        fullest = max(FOUNDATIONS, key=lambda p: len(self.piles[p]))
        if not self.piles[fullest]:
            return False
        card = self.piles[fullest].pop()
        x, _ = pile_xy(fullest)
        n = self.sprites[card]
        n.detach()
        self.layer.add(n)
        vx = LAUNCH_VX[self.launches % len(LAUNCH_VX)]
        self.launches += 1
        self.flying.append([n, float(x), float(TOP), vx, -2.0])
        return True

    def frame(self):
        if not self.cascade:
            return True
        if self.frames % 3 == 0:
            self._launch()
        self.frames += 1
        for f in self.flying:
            n = f[0]
            f[4] += 1.15
            f[1] += f[3]
            f[2] += f[4]
            if f[2] + CARD_H > BOTTOM:
                f[2] = BOTTOM - CARD_H
                f[4] = -f[4] * 0.8
                if -f[4] < 2:
                    f[4] = -6.0
            if f[1] < -CARD_W or f[1] > ui.W:
                n.hidden = True
                f[0] = None
                continue
            n.x_pos, n.y_pos = int(f[1]), int(f[2])
        self.flying = [f for f in self.flying if f[0] is not None]
        if not self.flying and not any(self.piles[p] for p in FOUNDATIONS):
            self.cascade = False
            self.show_message('You win!  %d moves' % self.stats['moves'])
        return True

    # --- layout -------------------------------------------------------------

    def column_offsets(self, p):
        """y offsets of a column's cards from its top, squeezed to end above BOTTOM."""
        pile = self.piles[p]
        offs, y = [], 0
        for i in range(len(pile)):
            offs.append(y)
            y += FAN_UP if self.face_up(p, i) else FAN_DOWN
        if offs and TABLEAU_Y + offs[-1] + CARD_H > BOTTOM:
            room = BOTTOM - CARD_H - TABLEAU_Y
            offs = [o * room // offs[-1] for o in offs]
        return offs

    def card_places(self):
        """(card, x, y, face up) of every card on show, in drawing order."""
        out = []
        for p in range(13):
            pile = self.piles[p]
            x, y = pile_xy(p)
            if p == WASTE:
                fan = min(self.stats['fan'], len(pile))
                start = len(pile) - fan
                for k, card in enumerate(pile[start:]):
                    out.append((card, x + k * WASTE_FAN, y, True))
            elif p in COLUMNS:
                for i, o in enumerate(self.column_offsets(p)):
                    out.append((pile[i], x, y + o, self.face_up(p, i)))
            else:
                for i, card in enumerate(pile):
                    out.append((card, x, y, self.face_up(p, i)))
        return out

    def relayout(self):
        golf = self.golf()
        for p in FOUNDATIONS:
            self.slots[p].hidden = golf
        self.golf_label.hidden = not golf
        for n in self.sprites + self.drag_sprites:
            n.hidden = True
        self.shown = set()
        for card, x, y, up in self.card_places():
            self.shown.add(card)
            n = self.sprites[card]
            if up:
                n.set_src(rank(card) * CARD_W, suit(card) * CARD_H, CARD_W, CARD_H)
            else:
                n.set_src(0, 4 * CARD_H, CARD_W, CARD_H)
            n.x_pos, n.y_pos = x, y
            n.hidden = False
            n.detach()
            self.layer.add(n)
        # Widgets' labels are write-only: what they show is kept here too.
        self.labels = {'game': 'game: %s' % self.stats['game'], 'draw': 'draw %d' % self.stats['draw']}
        for key, text in self.labels.items():
            self.buttons[key].label = text
        self.buttons['draw'].hidden = golf
        self.draw_shown = not golf
        moves = self.stats['moves']
        if golf:
            left = sum(len(self.piles[p]) for p in COLUMNS)
            self.status_text = '%d moves   %d in stock   %d left' % (moves, len(self.piles[STOCK]), left)
        else:
            self.status_text = '%d moves   %d passes' % (moves, self.stats['deals'])
        self.status.set_text(self.status_text)

    # --- touch ----------------------------------------------------------------

    def card_at(self, x, y):
        """(pile, index) of the card under (x, y); (pile, None) on an empty
        place; None elsewhere."""
        def inside(px, py):
            return px <= x < px + CARD_W and py <= y < py + CARD_H
        for p in COLUMNS:
            px, py = pile_xy(p)
            offs = self.column_offsets(p)
            for i in range(len(offs) - 1, -1, -1):
                if inside(px, py + offs[i]):
                    return p, i
            if not offs and inside(px, py):
                return p, None
        wx, wy = pile_xy(WASTE)
        fan = max(1, min(self.stats['fan'], len(self.piles[WASTE])))
        if wx <= x < wx + CARD_W + (fan - 1) * WASTE_FAN and wy <= y < wy + CARD_H:
            pile = self.piles[WASTE]
            return (WASTE, len(pile) - 1) if pile else (WASTE, None)
        for p in [STOCK] + ([] if self.golf() else list(FOUNDATIONS)):
            if inside(*pile_xy(p)):
                pile = self.piles[p]
                return (p, len(pile) - 1) if pile else (p, None)
        return None

    def pile_at(self, x, y):
        """The pile whose place holds (x, y), for drops."""
        slot = (x - LEFT + GAP // 2) // STEP
        if not 0 <= slot < 7:
            return None
        if y >= TABLEAU_Y - 10:
            return 6 + slot
        if TOP - 10 <= y < TOP + CARD_H + 10:
            if slot == 0:
                return STOCK
            if slot == 1:
                return WASTE
            if slot >= 3:
                return 2 + slot - 3
        return None

    def touch(self, kind, x, y):
        if kind == surfer.TOUCH_DOWN:
            if self.cascade:
                self._stop_cascade()
                for p in FOUNDATIONS:
                    del self.piles[p][:]
                self.show_message('You win!  %d moves' % self.stats['moves'])
                return
            if self.message:
                self.clear_message()
                self.relayout()
                return
            self.drag = self._press(x, y)
        elif kind == surfer.TOUCH_MOVE:
            d = self.drag
            if d is None or d['n'] == 0:
                return
            if not d['moved'] and (x - d['x0']) ** 2 + (y - d['y0']) ** 2 < TAP_SLOP ** 2:
                return
            d['moved'] = True
            for k, n in enumerate(d['sprites']):
                n.x_pos = x - d['dx']
                n.y_pos = y - d['dy'] + k * FAN_UP
        elif kind == surfer.TOUCH_UP:
            d, self.drag = self.drag, None
            if d is not None:
                self._release(d, x, y)

    def _press(self, x, y):
        hit = self.card_at(x, y)
        if hit is None:
            return None
        p, i = hit
        d = {'src': p, 'i': i, 'n': 0, 'x0': x, 'y0': y, 'moved': False, 'sprites': []}
        if i is None:
            return d
        n = self.run_from(p, i)
        if n:
            d['n'] = n
            cards = self.piles[p][i:i + n]
            first = self.sprites[cards[0]]
            d['dx'], d['dy'] = x - first.x_pos, y - first.y_pos
            for k, c in enumerate(cards):  # lifted above everything else
                src, s = self.sprites[c], self.drag_sprites[k]
                s.set_src(rank(c) * CARD_W, suit(c) * CARD_H, CARD_W, CARD_H)
                s.x_pos, s.y_pos = src.x_pos, src.y_pos
                s.hidden = False
                src.hidden = True
                d['sprites'].append(s)
        return d

    def _release(self, d, x, y):
        src, n = d['src'], d['n']
        if not d['moved']:
            if src == STOCK:
                self.deal()
                return
            if n == 1:
                card = self.piles[src][-1:]
                targets = [WASTE] if self.golf() else list(FOUNDATIONS)
                for t in targets:
                    if t != src and self.accepts(t, card):
                        self.do_move(src, t, 1)
                        return
            self.relayout()
            return
        if n:
            first = d['sprites'][0]
            dst = self.pile_at(first.x_pos + CARD_W // 2, first.y_pos + CARD_H // 2)
            cards = self.piles[src][-n:]
            if dst is not None and dst != src and self.accepts(dst, cards):
                self.do_move(src, dst, n)
                return
        self.relayout()

    # --- buttons ----------------------------------------------------------------

    def press(self, key):
        if key == 'new':
            self.new_game()
        elif key == 'undo':
            self.undo()
        elif key == 'game':
            self.stats['game'] = 'golf' if self.stats['game'] == 'klondike' else 'klondike'
            self.new_game()
        elif key == 'draw':
            self.stats['draw'] = 1 if self.stats['draw'] == 3 else 3
            self.relayout()

    def closing(self):
        _view.clear()
        return None


app = Solitaire().present()

if __name__ == '__main__':
    ui.run_standalone()
