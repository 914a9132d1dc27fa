"""voices: audition the built-in patches.

Two lists, the 128 subtractive patches (0..127) and the 128 FM patches
(128..255); a MIDI channel (the synth of that number, 1..16); and a
three-octave keyboard for several fingers. A picked patch is loaded on the
channel's synth with eight voices, so MIDI input on that channel plays it too.
Quitting gives every channel it loaded back the synth it had before.
"""
import os

import surfer
import ui
import uvo

try:
    from voices_patches import PATCHES
except ImportError:
    PATCHES = ['patch %d' % n for n in range(256)]

try:
    import c_uvo
    SND = bool(c_uvo.start())
except Exception:
    SND = False

KB_Y = 380
KB_H = ui.APP_H - KB_Y
NWHITE = 21
BLACK_H = int(0.58 * KB_H)
VEL = 0.9
NUM_VOICES = 8
ROWH = 30
ROW_TALL = 28
TAP_TRAVEL = 6

C_BG = surfer.rgb(26, 18, 38)
C_TITLE_BAR = surfer.rgb(68, 52, 101)
C_PANEL = surfer.rgb(45, 33, 74)
C_TEXT = surfer.rgb(232, 224, 244)
C_DIM = surfer.rgb(202, 191, 228)
C_TITLE = surfer.rgb(255, 177, 77)
C_ROW = surfer.rgb(23, 16, 43)
C_PICKED = surfer.rgb(255, 140, 26)
C_MARKER = surfer.rgb(122, 107, 163)
C_WHITE = surfer.rgb(232, 228, 240)
C_WHITE_ON = surfer.rgb(255, 177, 77)
C_BLACK = surfer.rgb(23, 16, 43)
C_BLACK_ON = surfer.rgb(255, 140, 26)

WHITE_STEPS = (0, 2, 4, 5, 7, 9, 11)
BLACK_AFTER = {0: 1, 1: 3, 3: 6, 4: 8, 5: 10}   # white key (mod 7) -> the black key's semitone

RIGHT_W = 332      # the channel and octave column
# the two lists share what the right column leaves, up to 330 each (8 apart)
LIST_W = min(330, (ui.W - 4 * 8 - RIGHT_W) // 2)
LIST_X = (8, 16 + LIST_W)
LIST_TITLES = ('Juno-6', 'DX7')
RIGHT_X = 24 + 2 * LIST_W


def send(**kw):
    if SND:
        uvo.send(**kw)


def _font(name):
    try:
        return surfer.font(name)
    except Exception:
        return None


def _label(text, x, y, color, font=None):
    if font is None:
        return surfer.label(text, x, y, color)
    return surfer.label(text, x, y, color, font)


class Keyboard:
    """The keys' rectangles and which touches hold which notes."""

    def __init__(self, parent, width, channel_fn, base_fn):
        self.width = width
        self.channel = channel_fn
        self.base = base_fn
        self.held = {}     # touch id -> note
        self.count = {}    # note -> touches holding it
        self.whites = []   # (x, w, offset, node)
        self.blacks = []
        for i in range(NWHITE):
            x0, x1 = i * width // NWHITE, (i + 1) * width // NWHITE
            node = surfer.rect(x0 + 1, KB_Y + 1, x1 - x0 - 2, KB_H - 2, C_WHITE)
            parent.add(node)
            self.whites.append((x0, x1 - x0, (i // 7) * 12 + WHITE_STEPS[i % 7], node))
        for i in range(NWHITE):
            if i % 7 in BLACK_AFTER and i + 1 < NWHITE:
                x = (i + 1) * width // NWHITE - width // 63
                w = 2 * width // 63
                node = surfer.rect(x, KB_Y, w, BLACK_H, C_BLACK)
                parent.add(node)
                self.blacks.append((x, w, (i // 7) * 12 + BLACK_AFTER[i % 7], node))

    def key_at(self, x, y):
        """(offset from the lowest C, node, is_black), or None off the keyboard."""
        if y < KB_Y or y >= KB_Y + KB_H or x < 0 or x >= self.width:
            return None
        if y < KB_Y + BLACK_H:
            for kx, kw, off, node in self.blacks:
                if kx <= x < kx + kw:
                    return off, node, True
        for kx, kw, off, node in self.whites:
            if kx <= x < kx + kw:
                return off, node, False
        return None

    def note_at(self, x, y):
        k = self.key_at(x, y)
        return None if k is None else self.base() + k[0]

    def _node(self, note):
        off = note - self.base()
        for keys, black in ((self.whites, False), (self.blacks, True)):
            for _, _, o, node in keys:
                if o == off:
                    return node, black
        return None, False

    def _paint(self, note, on):
        node, black = self._node(note)
        if node is not None:
            if black:
                node.set_color(C_BLACK_ON if on else C_BLACK)
            else:
                node.set_color(C_WHITE_ON if on else C_WHITE)

    def press(self, note):
        n = self.count.get(note, 0)
        self.count[note] = n + 1
        if n == 0:
            send(synth=self.channel(), note=note, vel=VEL)
            self._paint(note, True)

    def release(self, note):
        n = self.count.get(note, 0)
        if n <= 0:
            return
        if n == 1:
            del self.count[note]
            send(synth=self.channel(), note=note, vel=0)
            self._paint(note, False)
        else:
            self.count[note] = n - 1

    def frame(self, touches):
        """touches: the compositor's ((id, x, y), ...) of this frame."""
        now = {}
        for tid, x, y in touches:
            note = self.note_at(x, y)
            if note is not None:
                now[tid] = note
        for tid in list(self.held):
            if now.get(tid) != self.held[tid]:
                self.release(self.held.pop(tid))
        for tid, note in now.items():
            if self.held.get(tid) != note:
                self.held[tid] = note
                self.press(note)

    def notes(self):
        return sorted(self.count)

    def silence(self):
        for note in list(self.count):
            self.count[note] = 1
            self.release(note)
        self.held.clear()
        self.count.clear()


class Voices(ui.App):
    def build(self):
        self.channel = 1
        self.patch = 0
        self.octave = 3
        self.frames = 0
        self.kb_result = None
        self.saved = {}          # channel -> its synth's texts before our first load
        self.shot = os.environ.get('SURF_SHOT') or None
        self.big = _font(ui.FONT_BIG)
        g = self.ui.group
        W = ui.W
        g.add(surfer.rect(0, 0, W, ui.APP_H, C_BG))
        g.add(surfer.rect(0, 0, W, 48, C_TITLE_BAR))
        g.add(_label('Voices', 12, 8, C_TITLE, self.big))
        self.name_label = _label(PATCHES[self.patch][:32], 140, 16, C_TEXT)
        g.add(self.name_label)
        self.rows = {}           # patch -> its row's rect
        self.lists = []
        for k, x in enumerate(LIST_X):
            g.add(surfer.rect(x, 52, LIST_W, KB_Y - 8 - 52, C_PANEL))
            g.add(_label(LIST_TITLES[k], x + 12, 60, C_TITLE))
            view = surfer.scrollview(x + 6, 86, LIST_W - 12, KB_Y - 100)
            g.add(view)
            self.lists.append(view)
            for i in range(128):
                self._row(view, 128 * k + i, i)
        self._build_right(g)
        self.keyboard = Keyboard(g, W, lambda: self.channel, self.base)
        self._mark_row(self.patch, True)

    def _row(self, view, patch, i):
        row = surfer.group(0, i * ROWH)
        row.set_clip(LIST_W - 12, ROW_TALL)   # the group answers touches on its rectangle
        plate = surfer.rect(0, 0, LIST_W - 12, ROW_TALL, C_ROW)
        row.add(plate)
        lab = _label(PATCHES[patch][:24], 8, 6, C_DIM)
        row.add(lab)
        down = []

        def touch(kind, x, y):
            if kind == surfer.TOUCH_DOWN:
                down[:] = [x, y]
            elif kind == surfer.TOUCH_UP and down:
                dx, dy = x - down[0], y - down[1]
                del down[:]
                if abs(dx) < TAP_TRAVEL and abs(dy) < TAP_TRAVEL:
                    self.pick(patch)
        row.on_touch = touch
        view.add(row)
        self.rows[patch] = plate

    def _build_right(self, g):
        x = RIGHT_X
        g.add(surfer.rect(x, 52, ui.W - x - 8, KB_Y - 8 - 52, C_PANEL))
        g.add(_label('MIDI channel', x + 12, 60, C_TITLE))
        self.marker = surfer.rect(0, 0, 76, 34, C_MARKER)
        g.add(self.marker)
        self.channel_buttons = []
        for c in range(16):
            bx, by = x + 12 + (c % 4) * 78, 88 + (c // 4) * 40
            text = str(c + 1) + (' dr' if c + 1 == 10 else '')
            self.channel_buttons.append(
                ui.Button(g, bx, by, 70, 28, text, (lambda n: lambda: self.set_channel(n))(c + 1)))
        self._move_marker()
        g.add(_label('octave', x + 12, 252, C_TITLE))
        self.octave_label = _label('C%d' % self.octave, x + 12, 276, C_TEXT, self.big)
        g.add(self.octave_label)
        self.oct_buttons = (ui.Button(g, x + 100, 280, 90, 32, 'oct -', lambda: self.move_octave(-1)),
                            ui.Button(g, x + 200, 280, 90, 32, 'oct +', lambda: self.move_octave(1)))

    def _move_marker(self):
        c = self.channel - 1
        self.marker.x_pos = RIGHT_X + 12 + (c % 4) * 78 - 3
        self.marker.y_pos = 88 + (c // 4) * 40 - 3

    def _mark_row(self, patch, on):
        plate = self.rows.get(patch)
        if plate is not None:
            plate.set_color(C_PICKED if on else C_ROW)

    # -- sound ----------------------------------------------------------------

    def base(self):
        return (self.octave + 1) * 12

    def apply_patch(self):
        if not SND:
            return
        if self.channel not in self.saved:
            self.saved[self.channel] = _synth_state(self.channel)
        send(synth=self.channel, patch=self.patch, num_voices=NUM_VOICES)

    def all_off(self):
        send(synth=self.channel, note=0, vel=0)

    def restore(self):
        """Every channel we loaded gets back what it had (none: no voices)."""
        for channel, texts in sorted(self.saved.items()):
            if texts:
                uvo.send_raw(''.join('i%d%s' % (channel, t) for t in texts))
            else:
                send(synth=channel, num_voices=0)
        self.saved.clear()

    # -- actions --------------------------------------------------------------

    def pick(self, patch):
        self.keyboard.silence()
        self._mark_row(self.patch, False)
        self.patch = patch
        self._mark_row(patch, True)
        self.name_label.set_text(PATCHES[patch][:32])
        self.apply_patch()

    def set_channel(self, channel):
        self.keyboard.silence()
        self.channel = channel
        self._move_marker()
        self.apply_patch()

    def move_octave(self, step):
        new = min(6, max(0, self.octave + step))
        if new != self.octave:
            self.keyboard.silence()
            self.octave = new
            self.octave_label.set_text('C%d' % new)

    # -- hooks ----------------------------------------------------------------

    def frame(self):
        surfer.keys()    # this app takes no keys: drained, ignored
        self.frames += 1
        if self.shot is not None and self.frames == 4:
            self.kb_result = self.check_keyboard()
            print('kb engine: %s' % self.kb_result)
        elif self.shot is not None and self.frames == 10:
            surfer.screenshot(self.shot + '_voices.ppm')
            return False
        else:
            self.keyboard.frame(surfer.touches())
        return True

    def check_keyboard(self):
        """Drives the keyboard with made-up touches; "OK" when each step held
        the notes it should."""
        kb = self.keyboard
        y = KB_Y + KB_H - 10
        x0, w = kb.whites[0][0], kb.whites[0][1]
        steps = [[(1, x0 + w // 2, y)], [(1, x0 + w + w // 2, y)], [(1, x0, KB_Y - 20)],
                 [(1, x0 + w // 2, y), (2, x0 + 4 * w + w // 2, y)], []]
        got = []
        for touches in steps:
            kb.frame(touches)
            got.append(len(kb.count))
        kb.silence()
        return 'OK' if got == [1, 1, 0, 2, 0] else 'FAIL %s' % got

    def deactivate(self):
        self.keyboard.silence()
        self.all_off()

    def closing(self):
        self.keyboard.silence()
        self.all_off()
        if SND:
            self.restore()
        return None


def _synth_state(channel):
    try:
        import synth
        state = getattr(synth, 'uvo_state', None)
        return list(state(channel)) if state is not None else []
    except Exception:
        return []


app = Voices().present()

if __name__ == '__main__':
    ui.run_standalone()
