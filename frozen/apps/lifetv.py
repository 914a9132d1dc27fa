"""Conway's Game of Life in a 320 x 240 box, each live cell coloured by its age.

On the device the box also goes out as a USB camera through
`vorpa.usb_display`; this build has no USB gadget port, so the life just
runs (the box can still be read with `surfer.fb_image(40, 80, 320, 240)`).
"""
import random
import sys

import surfer
import ui

VX, VY, VW, VH = 40, 80, 320, 240
CELL = 8
COLS, ROWS = VW // CELL, VH // CELL

BG = (18, 18, 24)
INK = (230, 230, 236)
DIM = (130, 130, 144)
FRAME = (255, 120, 40)
DEAD = (6, 6, 12)
AGES = ((255, 240, 80), (255, 180, 40), (255, 110, 40), (230, 60, 60), (190, 40, 120),
        (120, 60, 200), (60, 100, 230), (40, 140, 220))
NO_CAMERA = 'camera: the USB gadget is device-only; the life still runs'


def _rgb(c):
    return surfer.rgb(*c)


def colour_index(age):
    return 0 if age == 0 else min(age, 8)


def step_cells(cells, age):
    """One generation on the torus; returns the new (cells, age)."""
    new_cells, new_age = bytearray(len(cells)), bytearray(len(cells))
    for y in range(ROWS):
        up, down = ((y - 1) % ROWS) * COLS, ((y + 1) % ROWS) * COLS
        row = y * COLS
        for x in range(COLS):
            left, right = (x - 1) % COLS, (x + 1) % COLS
            n = (cells[up + left] + cells[up + x] + cells[up + right] + cells[row + left] +
                 cells[row + right] + cells[down + left] + cells[down + x] + cells[down + right])
            i = row + x
            if cells[i]:
                if n == 2 or n == 3:
                    new_cells[i] = 1
                    new_age[i] = min(255, age[i] + 1)
            elif n == 3:
                new_cells[i] = 1
                new_age[i] = 1
    return new_cells, new_age


class Lifetv(ui.App):
    def build(self):
        self.cells = bytearray(COLS * ROWS)
        self.age = bytearray(COLS * ROWS)
        self.shown = bytearray(COLS * ROWS)
        self.running = True
        self.steps = 0
        self.every = 4
        self.frames = 0
        self.reseed_due = False
        self.palette = [_rgb(DEAD)] + [_rgb(c) for c in AGES]
        s = self.ui
        s.add(surfer.rect(0, 0, ui.W, ui.APP_H, _rgb(BG)))
        s.add(surfer.label('lifetv', 24, 14, _rgb(INK), ui.FONT_BIG))
        s.add(surfer.label('the orange box is the USB camera; nothing else on this screen goes out',
                           24, 52, _rgb(DIM), ui.FONT_SMALL))
        s.add(surfer.rect(VX - 3, VY - 3, VW + 6, VH + 6, _rgb(FRAME)))
        self.box = s.own(surfer.image_new(VW, VH, 0))   # freed when the app quits
        self.sprite = surfer.sprite(self.box, VX, VY)
        s.add(self.sprite)
        s.add(surfer.label('speed', 400, VY, _rgb(INK), ui.FONT_MID))
        self.slider = surfer.slider(400, VY + 28, 300, 36)
        self.slider.value = 0.6
        self.slider.callback = self.set_speed
        s.add(self.slider)
        for i, (text, fn) in enumerate((('reseed', self.ask_reseed), ('pause / run', self.toggle))):
            b = surfer.button(400 + 136 * i, VY + 84, 120, 36, text)
            b.callback = (lambda f: (lambda v: f()))(fn)
            s.add(b)
        self.status = surfer.label('', 400, VY + 140, _rgb(INK), ui.FONT_SMALL)
        s.add(self.status)
        self.camera_text = NO_CAMERA
        start = sys.modules.get('vorpa')
        if start is not None and hasattr(start, 'usb_display'):
            box = start.usb_display(VX, VY, VW, VH, quality=75, fps=60)
            if box:
                x, y, w, h = box
                self.camera_text = "camera: %dx%d at %d,%d - open 'Vorpa 2 Screen' on the computer" % (w, h, x, y)
        self.camera = surfer.label(self.camera_text, VX, VY + VH + 16, _rgb(DIM), ui.FONT_SMALL)
        s.add(self.camera)
        self.seed()

    def seed(self):
        rnd = random.getrandbits
        self.cells = bytearray(1 if rnd(2) == 0 else 0 for _ in range(COLS * ROWS))
        self.age = bytearray(self.cells)
        self.steps = 0
        self.shown = bytearray([255]) * (COLS * ROWS)  # nothing painted yet: all of it goes
        self.paint()
        self.show_status()

    def generation(self):
        self.cells, self.age = step_cells(self.cells, self.age)
        self.steps += 1

    def paint(self):
        changed = False
        for i in range(COLS * ROWS):
            k = colour_index(self.age[i])
            if self.shown[i] != k:
                self.shown[i] = k
                self.box.fill(self.palette[k], (i % COLS) * CELL, (i // COLS) * CELL, CELL, CELL)
                changed = True
        if changed:
            self.box.flush()
            self.sprite.damage()

    def status_text(self):
        return '%d steps, one every %d frame%s%s' % (
            self.steps, self.every, '' if self.every == 1 else 's', '' if self.running else ' - stopped')

    def show_status(self):
        self.status.set_text(self.status_text())

    def set_speed(self, v):
        self.every = 1 + int(round((1 - v) * 11))
        self.show_status()

    def ask_reseed(self):
        self.reseed_due = True

    def toggle(self):
        self.running = not self.running
        self.show_status()

    def frame(self):
        if self.reseed_due:
            self.reseed_due = False
            self.seed()
        if self.running and self.frames % self.every == 0:
            self.generation()
            self.paint()
            if self.steps % 10 == 0:
                self.show_status()
        self.frames += 1
        return True

    def closing(self):
        start = sys.modules.get('vorpa')
        if start is not None and hasattr(start, 'usb_display'):
            start.usb_display()
        return None


app = Lifetv().present()

if __name__ == '__main__':
    ui.run_standalone()
