"""`vorpa -m appwatch NAME` runs the app NAME as the main module, as
`vorpa -m NAME` does, and notes what its user would see: when the window
opened, when the app first drew, how many frames a second it runs, a
screenshot, and which closing hooks ran before the process ended. It writes
them as JSON to APPWATCH_OUT when the app's run is over.

With APPWATCH_CLOSE set it closes the window itself once the frames are
counted (an SDL quit event, what the window's close button sends); else it
writes APPWATCH_OUT + ".counted" then and waits for someone to close it."""
import ctypes
import json
import os
import runpy
import sys
import time

import surfer
import ui

SETTLE = 0.5      # seconds after the first frame before frames are counted
COUNT = 2.0       # seconds frames are counted for
SHOT_FRAME = 30   # frames after the first one the screenshot waits
SDL_QUIT = 0x100


def close_window():
    sdl = ctypes.CDLL('libSDL2-2.0.so.0')
    event = (ctypes.c_uint8 * 64)()
    ctypes.c_uint32.from_buffer(event).value = SDL_QUIT
    sdl.SDL_PushEvent(event)


class Watch:
    def __init__(self, out, close):
        self.out = out
        self.close = close
        self.seen = {'started': time.monotonic(), 'hooks': []}
        self.frames = []    # times of the frames since the app first showed itself
        self.counted = False

    def opened(self, init):
        def wrapped(*args):
            self.seen.setdefault('opened', time.monotonic())
            return init(*args)
        return wrapped

    def ticking(self, tick):
        def wrapped():
            alive = tick()
            if ui.current() is not None:
                self.frame(time.monotonic())
            return alive
        return wrapped

    def frame(self, now):
        self.frames.append(now)
        first = self.frames[0]
        if len(self.frames) == SHOT_FRAME + 1:
            path = self.out + '.ppm'
            self.seen['shot'] = path if surfer.screenshot(path) else None
            self.seen['shot_at'] = now
        if not self.counted and now >= first + SETTLE + COUNT:
            self.counted = True
            self.seen['counted'] = sum(1 for t in self.frames if first + SETTLE <= t < first + SETTLE + COUNT)
            if self.close:
                close_window()
            else:
                open(self.out + '.counted', 'w').close()

    def hooks(self, original):
        def wrapped(screen, which, label):
            if screen.hooks.get(which) is not None:
                self.seen['hooks'].append([screen.name, label])
            return original(screen, which, label)
        return wrapped

    def write(self, error):
        self.seen['first_frame'] = self.frames[0] if self.frames else None
        self.seen['error'] = error
        with open(self.out, 'w') as f:
            json.dump(self.seen, f)


def main():
    name = sys.argv[1]
    watch = Watch(os.environ['APPWATCH_OUT'], bool(os.environ.get('APPWATCH_CLOSE')))
    surfer.init = watch.opened(surfer.init)
    surfer.tick = watch.ticking(surfer.tick)
    ui.UIScreen._hook = watch.hooks(ui.UIScreen._hook)
    sys.argv = sys.argv[1:]
    error = None
    try:
        runpy._run_module_as_main(name)
    except SystemExit as e:
        error = None if e.code in (None, 0) else 'exit %r' % (e.code,)
        raise
    except BaseException as e:
        error = '%s: %s' % (type(e).__name__, e)
        raise
    finally:
        watch.write(error)


if __name__ == '__main__':
    main()
