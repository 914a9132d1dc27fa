"""The surfer module's binding cost and a Python-driven scene.

Run by the executable: build/vorpa bench/surfer_bench.py [seconds per figure]

Prints one line per setter, "name ns_per_call plain_ns ratio" (ratio = the
setter's time over a plain Python attribute assignment in the same loop),
then the frames per second of 1000 moving sprites drawn into memory (no
window, no pacing): every frame moves each sprite from Python and ticks.
"""
import sys
import time

import surfer

SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 0.5
W, H = 1024, 600
SPRITES = 1000


class Plain:
    pass


def per_call(loop, n):
    """Best nanoseconds per call of loop(n) over a few runs of about SECONDS / 4."""
    best = float('inf')
    deadline = time.perf_counter() + SECONDS
    while True:
        t = time.perf_counter()
        loop(n)
        best = min(best, (time.perf_counter() - t) / n * 1e9)
        if time.perf_counter() > deadline:
            return best


def plain_assign(n):
    o = Plain()
    for i in range(n):
        o.x = i


def make_setters(spr):
    def x_pos(n):
        s = spr
        for i in range(n):
            s.x_pos = i & 511

    def set_src(n):
        f = spr.set_src
        for i in range(n):
            f(i & 7, 0, 8, 8)

    def tween(n):
        f = spr.tween
        for i in range(n):
            f('x_pos', i & 511, 250)

    def tween_keywords(n):
        f = spr.tween
        for i in range(n):
            f('x_pos', i & 511, ms=250, ease='out')

    def opacity(n):
        s = spr
        for i in range(n):
            s.opacity = (i & 255) / 255

    return [('node.x_pos = v', x_pos), ('node.opacity = v', opacity), ('node.set_src(...)', set_src),
            ('node.tween(...)', tween), ('node.tween(..., ms=, ease=)', tween_keywords)]


def ball():
    img = surfer.image_new(16, 16, 1)
    img.circle(8, 8, 7.5, (surfer.rgb(255, 200, 40), 230))
    img.circle(8, 8, 7.5, (0, 255), 1.0)
    return img


def moving_sprites():
    """Frames per second of SPRITES sprites that each move every frame."""
    root = surfer.screen()
    img = ball()
    sprites, velocity = [], []
    for i in range(SPRITES):
        s = surfer.sprite(img, (i * 37) % (W - 16), (i * 53) % (H - 16))
        root.add(s)
        sprites.append(s)
        velocity.append([(i % 7) - 3 or 1, (i % 5) - 2 or 1])
    surfer.frame_rate(0)
    frames = 0
    start = time.perf_counter()
    while time.perf_counter() - start < SECONDS * 4:
        for s, v in zip(sprites, velocity):
            x, y = s.x_pos + v[0], s.y_pos + v[1]
            if not 0 <= x <= W - 16:
                v[0] = -v[0]
            if not 0 <= y <= H - 16:
                v[1] = -v[1]
            s.x_pos, s.y_pos = x, y
        surfer.tick()
        frames += 1
    return frames / (time.perf_counter() - start)


def main():
    surfer._memory_display()
    surfer.init(W, H)
    spr = surfer.sprite(surfer.image_new(16, 16), 0, 0)
    surfer.screen().add(spr)
    n = 20000
    plain = per_call(plain_assign, n)
    print(f'{"plain attribute assignment":32s} {plain:8.1f} ns')
    for name, loop in make_setters(spr):
        ns = per_call(loop, n)
        print(f'{name:32s} {ns:8.1f} ns {plain:8.1f} ns  x{ns / plain:5.2f}  ({1e9 / ns / 1e6:.2f} M calls/s)')
    spr.destroy()
    print(f'{SPRITES} moving sprites, memory display: {moving_sprites():.1f} frames/s')


main()
