"""The start-up module: importing it runs the whole system.

`main()` opens the screen, prepares storage and settings, starts the
synthesizer and the devices, builds the console screen with its prompt and
then runs the frame loop on the main thread until the window closes (or a
screenshot, a prompt feed or a double Ctrl-C ends it); only then does the
import, and with it the process, end.

Every optional step is guarded: a module this build lacks skips its step
silently, and a step that fails is reported and skipped, so the system
always comes up. An exception in a frame never ends the program: the crash
handler reports it, quits the app that raised it and returns to the console.
"""
import os
import sys
import time

# While the system starts only its own modules and the library are found: a
# file of the user's with one of their names (in the folder the system was
# started from, or the storage folder) must not stand in for one. The user's
# folders join the path again after the first frame.
_user_path = sys.path[:]
_joined = []   # entries that joined the path during the start (the storage folder's)
sys.path[:] = [p for p in _user_path if p == '.frozen']

import console as _console_module  # noqa: E402

# From here on whatever is printed also reaches the console, once it exists
# (the notes printed while the modules below load wait for it).
_tee = (_console_module.Tee(sys.stdout), _console_module.Tee(sys.stderr))
sys.stdout, sys.stderr = _tee

import surfer  # noqa: E402
import clock  # noqa: E402
import task  # noqa: E402
import ui  # noqa: E402


def _optional(name):
    try:
        return __import__(name)
    except ImportError:
        return None


# The handheld's devices and the boot splash are not on this build (absent.MODULES).
midi = _optional('midi')
synth = None
audiodev = None

W, H = ui.W, ui.H
CONSOLE_FONT = ui.FONT_MONO
CONSOLE_BG = surfer.rgb(36, 26, 62)
BOOT_PROF_FRAMES = 400
FS_SYNC_EVERY = 0   # frames between storage flushes; only the browser build needs them
INTERRUPT_MS = 1500
LIVE_MS = 50        # the window is serviced at least this often while a line runs
NO_DISPLAY = 'vorpa: no display; set DISPLAY, or SDL_VIDEODRIVER=dummy to run without a window'
# What Ctrl-C at an idle prompt says: the serial texts when the command-line
# prompt follows the system's end (-i, MICROPYINSPECT), else the plain end.
CTRL_C_AGAIN = ('^C  (again within 1.5s for serial REPL)\n', '^C  (again within 1.5s ends the system)\n')
CTRL_C_END = ('^C -> serial REPL (Ctrl-D reboots back into vorpa)', '^C -> the system ends')
STDIN_NOTE = 'stdin: this terminal is a keyboard too - type or paste, Enter sends'

boot_frames = []
app_frame = None
profile = None
repl_screen = console = repl = prompt = screen = None
frames = 0
frame = None

_crashed_app = None   # the app of the last crash, while crashes follow each other
_crash_repeats = 0
_clean_frame = True
_reader = None
_pad_cursor = None
_feed = None
_shot = None
_shot_frame = 10
_shot_quit = False
_closing = False     # every app has quit for the window's close, or SIGTERM came: the loop ends
_terminated = 0      # the ending signal that came (SIGTERM, SIGHUP)
_close_asked = False  # the window asked to close; the apps are being quit, and may ask first
_close_in_line = False  # the close came while a line ran: the line stops for it
_close_raised = 0    # when the running line was last interrupted for it
_line_stopped = None  # when Ctrl-C last stopped a line run at the prompt
_last_shown = 0      # when the running line's output was last drawn
_typed_ahead = []    # keys typed at the console while a line ran, oldest first


def _fix_uvo_path():
    # A source tree's uvo package must win over any other on the path.
    for i, entry in enumerate(sys.path):
        if entry and os.path.isfile(entry.rstrip('/') + '/uvo/__init__.py'):
            if i:
                sys.path.insert(0, sys.path.pop(i))
            return


_fix_uvo_path()


def _tb(e):
    return ui._tb_text(e)


def build_line():
    try:
        import build_info as b
    except ImportError:
        return 'Welcome to Vorpa 2 build unknown'
    words = ['Welcome to Vorpa 2']
    if getattr(b, 'VERSION', ''):
        words.append(b.VERSION)
    else:
        build = 'build %s' % (b.BUILD,)
        if getattr(b, 'COMMIT', ''):
            build += ' ' + b.COMMIT
        words.append(build)
    if getattr(b, 'TARGET', ''):
        words.append(b.TARGET)
    return ' '.join(words)


# ---------------------------------------------------------------------------
# Host functions
# ---------------------------------------------------------------------------

_ticks_last = None
_ticks_total = 0


def ticks_ms():
    """Milliseconds that never wrap: the sum of the wrapping ticks' steps."""
    global _ticks_last, _ticks_total
    now = time.ticks_ms()
    if _ticks_last is not None:
        _ticks_total += time.ticks_diff(now, _ticks_last)
    _ticks_last = now
    return _ticks_total


def seconds():
    return ticks_ms() / 1000.0


def reboot():
    import fs
    fs.sync()
    return 'not on this build - close the window instead'


def _capture(x, y, w, h, max_w, max_h):
    import appshot
    return appshot.capture(x, y, w, h, max_w, max_h)


def screenshot(path=None, app=False, max_w=None, max_h=None, replace=False):
    """Writes the screen (or the app area) as PNG; returns the path."""
    if path is None:
        path = 'shot.png'
        n = 1
        while os.path.exists(path):
            path = 'shot-%d.png' % n
            n += 1
    elif os.path.exists(path) and not replace:
        raise OSError('%s is already there \u2014 pass replace=True' % path)
    data = _capture(0, 0, ui.W, ui.APP_H if app else ui.H, max_w, max_h)
    if not data:
        raise RuntimeError('nothing to photograph')
    import fs
    fs.write(path, data)
    return path


def usb_display(x=None, y=None, w=None, h=None, quality=75, fps=60):
    """Offers the screen box (x, y, w, h) to a connected computer as a USB
    camera ("Vorpa 2 Screen", JPEG frames); called without a box it stops the
    stream. The camera is the device's USB gadget port, which a desktop does
    not have: here nothing is streamed and the result is None."""
    return None


class UIScreen:
    """The plain group screen kept for old programs: a group on parent (the
    prompt's is on the console's screen)."""

    def __init__(self, parent=None):
        self.group = surfer.group(0, 0)
        self.parent = parent if parent is not None else ui.root()
        self.parent.add(self.group)

    def add(self, el, x=None, y=None):
        if x is not None:
            el.x_pos = x
        if y is not None:
            el.y_pos = y
        self.group.add(el)
        return el

    def remove(self, el):
        el.detach()

    def hide(self):
        self.group.hidden = True

    def present(self):
        self.group.hidden = False
        self.group.detach()
        self.parent.add(self.group)
        return self


# ---------------------------------------------------------------------------
# Start-up
# ---------------------------------------------------------------------------

_BUILTINS = ('time', 'os', 'sys', 'gc', 'socket', 'select', 'json', 'struct', 'math', 'random',
             'binascii', 'hashlib', 're', 'io', 'errno', 'machine', 'network', 'micropython',
             'collections')


class _BuiltinsFirst:
    """Finds the MicroPython built-in names in the system's own modules and
    CPython's library before the module path, so a user's file of that name
    (the storage folder joins the path) cannot shadow one that is imported late."""

    @staticmethod
    def find_spec(name, path=None, target=None):
        if path is not None or name not in _BUILTINS:
            return None
        # importlib.machinery's PathFinder, without importing importlib before the first frame
        from _frozen_importlib_external import PathFinder
        library = [d for f in sys.meta_path for d in getattr(f, 'dirs', ())]
        return PathFinder.find_spec(name, ['.frozen'] + library, target)

    @staticmethod
    def invalidate_caches():
        pass


def _preload():
    # The finder, not an import of each: socket, json and hashlib load at their first use.
    if _BuiltinsFirst not in sys.meta_path:
        sys.meta_path.insert(0, _BuiltinsFirst)


def _lazy(name):
    """The module, loaded at its first attribute read (None where it is absent)."""
    if name in sys.modules:
        return sys.modules[name]
    import importlib.util
    spec = importlib.util.find_spec(name)
    if spec is None or spec.loader is None:
        return None
    spec.loader = importlib.util.LazyLoader(spec.loader)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


def _net_poll():
    # Only a loaded net has requests to advance.
    n = sys.modules.get('net')
    if n is not None:
        n.poll()


def _beside(fn):
    """Runs fn() on a thread of its own, what it raises ignored; the function
    returned waits until it has returned."""
    import _thread
    done = _thread.allocate_lock()
    done.acquire()

    def run():
        try:
            fn()
        except Exception:
            pass
        finally:
            done.release()

    _thread.start_new_thread(run, ())

    def wait():
        with done:
            pass
    return wait


def _examples_written():
    pass


def _boot_notes():
    global _examples_written
    notes = []
    import fs
    import prefs
    try:
        fs.setup()
    except Exception as e:
        notes.append('files: unavailable (%s)' % (e,))
    sd = fs.sd_path() if hasattr(fs, 'sd_path') else None
    if sd:
        try:
            st = os.statvfs(sd)
            notes.append('sd: %s mounted, %d MB free' % (sd, st.f_frsize * st.f_bavail // (1 << 20)))
        except OSError:
            pass
    cc = _optional('cc')
    if cc is not None:
        # A first start's examples wait on the disk (each file flushed): that
        # wait goes on beside the start, up to its first frame.
        _examples_written = _beside(cc.examples)
    prefs._ensure()   # the file now; the credential store at the first secret asked for
    return notes


def _settings(notes):
    global CONSOLE_BG, CONSOLE_FONT
    import prefs
    ui.fonts_from_settings()
    ui.check_fonts()   # its notes are printed, and so reach the console
    ui.chrome_font()
    CONSOLE_FONT = ui.FONT_MONO
    bg = prefs.get('console_bg')
    if bg is not None:
        CONSOLE_BG = bg


def _build_console():
    global repl_screen, console, screen
    import console as _console
    repl_screen = ui.UIScreen('repl')
    font = surfer.font(CONSOLE_FONT)
    cols = max(1, W // max(1, font.cell_w))
    rows = max(1, ui.APP_H // max(1, font.cell_h))
    console = _console.Console(repl_screen.group, cols, rows, CONSOLE_FONT, CONSOLE_BG)
    console.write(build_line() + '\n')
    console.mirror = False   # only the device build mirrors its console
    if _tee is not None:
        for t in _tee:
            t.console = console
            t.drain()
    screen = UIScreen(repl_screen.group)
    console.layer = screen.group
    repl_screen.present()


def _start_synth():
    global synth, audiodev
    c_uvo = _optional('c_uvo')
    if c_uvo is not None and not c_uvo.start():
        console.write('UVO: no RUDuzevo shell detected\n')
    if c_uvo is not None and surfer.screen_keyboard() is not None:
        try:
            c_uvo.audio_in(True)
        except Exception as e:
            print('audio in: %s' % (e,))
    audiodev = _optional('audiodev')
    if audiodev is not None:
        try:
            audiodev.apply_saved()
            audiodev.install()
        except Exception as e:
            print('devices: %s' % (e,))
    synth = _optional('synth')
    if synth is not None:
        import prefs
        synth.reset()
        volume = prefs.get('volume', 1.0)
        if volume != 1.0:
            synth.send(volume=volume)


def _warm_launcher():
    task.run(ui.warm_launcher())


def _clear():
    console.clear()


def _reboot():
    console.write('reboot: %s\n' % reboot())


def _shot_word(*args, **kwargs):
    console.write('shot: %s\n' % screenshot(*args, **kwargs))


def namespace():
    """The prompt's namespace with its words."""
    import prompt as _prompt
    Word = _prompt.Word
    ns = {'__name__': '__main__', 'surfer': surfer, 'screen': screen, 'console': console,
          'vorpa': sys.modules.get(__name__), 'run': ui.run, 'midi': midi}
    pysh = _optional('pysh')
    if pysh is not None:
        ns['pysh'] = pysh
        for w in ('ls', 'pwd', 'cd', 'cat', 'head', 'cp', 'mv', 'rm', 'mkdir', 'rmdir', 'df', 'man'):
            if hasattr(pysh, w):
                ns[w] = getattr(pysh, w)
    ns['clear'] = Word('clear', _clear)
    ns['reboot'] = Word('reboot', _reboot)
    ns['shot'] = Word('shot', _shot_word)
    if synth is not None and 'uvo' in sys.modules:
        ns['uvo'] = sys.modules['uvo']
    _optional('edit')   # the editor adds its words (edit, editor)
    ns.update(_prompt.added_words(console.write))
    for app in ('settings', 'files', 'voices'):   # pixie and atlas: absent.APPS
        ns[app] = _prompt.LaunchWord(app, console.write)
    return ns


# What the system itself imports only after the first frame (running a line,
# a traceback, a copy onto itself, a module loaded at its first use, a pattern,
# the editor's terminal)
_AFTER_FIRST_FRAME = ('ast', 'traceback', 'shutil', 're', 'importlib.util', 'vt')


def _system_path_only():
    """Holds back what joined the module path since the start began."""
    if _user_path is not None:
        _joined.extend(p for p in sys.path if p != '.frozen' and p not in _joined)
        sys.path[:] = [p for p in sys.path if p == '.frozen']


def _user_path_back():
    """The user's folders on the module path again, where they were before the
    start, and those that joined during it (the storage folder's) after them."""
    global _user_path
    if _user_path is not None:
        _system_path_only()
        sys.path[:] = _user_path + [p for p in _joined if p not in _user_path]
        _user_path = None


def _join_site():
    # The site folders and their .pth files, held back while the system starts.
    for finder in sys.meta_path:
        join = getattr(finder, 'join_site', None)
        if join is not None:
            try:
                join()
            except Exception as e:
                _terminal(_tb(e))


def _after_first_frame():
    # What the drawn prompt need not wait for: the modules above, imported
    # while the path holds only the system's own and the library, and the
    # names whose loading costs the start-up ms.
    _examples_written()
    _system_path_only()
    _join_site()
    for name in _AFTER_FIRST_FRAME:
        try:
            __import__(name)
        except ImportError:
            pass
    _user_path_back()
    repl.ns.setdefault('sshclient', _lazy('sshclient'))  # for forget_host after a changed host key


def _start_stdin():
    global _reader
    if os.environ.get('VORPA_STDIN') == '0':
        return
    import termkeys
    r = termkeys.Reader(0)
    if r.ready():
        _reader = r
        if _is_terminal(0):   # a pipe or /dev/null is no keyboard to speak of
            print(STDIN_NOTE)


def _is_terminal(fd):
    try:
        return os.isatty(fd)
    except OSError:
        return False


def _read_env():
    global _feed, _shot, _shot_frame, _shot_quit
    _feed = os.environ.get('SURF_REPL_FEED') or None
    _shot = os.environ.get('SURF_SHOT') or None
    try:
        _shot_frame = int(os.environ.get('SURF_SHOT_FRAME') or 10)
    except ValueError:
        _shot_frame = 10
    _shot_quit = bool(os.environ.get('SURF_SHOT_QUIT'))


def _no_display():
    if os.environ.get('SDL_VIDEODRIVER'):
        return False
    return not (os.environ.get('DISPLAY') or os.environ.get('WAYLAND_DISPLAY'))


def _terminal(text):
    """Writes on the terminal alone (what the console shows already)."""
    out = _tee[0].terminal if _tee is not None else sys.stdout
    try:
        out.write(text)
        out.flush()
    except Exception:
        pass


def _drain_tee():
    if _tee is not None:
        for t in _tee:
            t.drain()


def _on_ending_signal(signum, frame_):
    global _closing, _terminated
    _closing = True
    _terminated = signum
    ui.ending_signal(signum)
    if repl is not None and repl.running:
        raise KeyboardInterrupt


# ---------------------------------------------------------------------------
# While a line runs
# ---------------------------------------------------------------------------


def _live_service():
    """Every LIVE_MS of a running line: the window's events (Ctrl-C interrupts
    at once, a close ends the line), and what the console wrote is drawn."""
    global _close_asked, _close_in_line, _close_raised, _last_shown
    _drain_tee()
    try:
        open_ = surfer._live_frame()
    finally:
        _hold_keys()
    _last_shown = ticks_ms()
    if not open_:
        _close_asked = _close_in_line = True
    if _closing or _close_in_line:
        # once, and again each second the line goes on ignoring it
        now = ticks_ms()
        if not _close_raised or now - _close_raised >= 1000:
            _close_raised = now
            raise KeyboardInterrupt


def _hold_keys():
    # The window's key ring keeps 63 keys: what is typed at the console while a
    # line runs waits here instead, however much it is.
    if repl_screen is not None and ui.current() is repl_screen:
        _typed_ahead.extend(surfer.keys())


def _console_keys():
    """The keys typed at the console: those held while a line ran, then the new ones."""
    global _typed_ahead
    keys, _typed_ahead = _typed_ahead + surfer.keys(), []
    return keys


def _live(fn):
    global _line_stopped, _close_in_line, _close_raised
    import _vorpa
    try:
        return _vorpa.live(fn, _live_service, LIVE_MS)
    except KeyboardInterrupt:
        _line_stopped = ticks_ms()
        raise
    finally:
        _close_in_line = False
        _close_raised = 0


def _console_written():
    # Output of a running line shows as it comes, not only at the next service.
    global _last_shown
    if repl is None or not repl.running:
        return
    now = ticks_ms()
    if now - _last_shown >= LIVE_MS:
        _last_shown = now
        surfer._live_frame(False)


def _wait_keys():
    """A frame while a running line reads a line: the window, timers, tasks
    and requests go on; returns the keys typed."""
    _live_service()
    for poll in (clock.poll, task.poll, _net_poll):
        try:
            poll()
        except Exception as e:
            console.write('crashed:\n' + _tb(e))
    time.sleep(0.016)
    return _console_keys()


def main():
    global repl, prompt, frame, _pad_cursor
    _preload()
    if _no_display():
        print(NO_DISPLAY, file=sys.stderr)
        sys.exit(1)
    surfer.init(W, H)
    surfer._system_screen(True)
    _terminal(build_line() + '\n')   # the console writes its own first line
    notes = _boot_notes()
    _system_path_only()   # the storage folder joined it
    _settings(notes)
    _build_console()
    _start_synth()
    task.reset()
    task.after(1500, _warm_launcher)
    for note in notes:
        console.write(note + '\n')
    import prompt as _prompt
    repl = prompt = _prompt.Repl(console, namespace())
    repl.ns['repl'] = repl
    repl.live = _live
    repl.wait_keys = _wait_keys
    console.on_write = _console_written
    _start_stdin()
    repl.redraw()
    _read_env()
    _pad_cursor = ui.PadCursor()
    ui.release_frame_rate()
    frame = _frame
    caught = ui.catch_ending_signals(_on_ending_signal)
    try:
        _loop()
    finally:
        _examples_written()
        _user_path_back()   # a loop that ended before its first frame
        ui.release_ending_signals(caught)   # the serial prompt ends on them again
        _end()


# ---------------------------------------------------------------------------
# The frame
# ---------------------------------------------------------------------------


def _tick():
    """One frame; False once the system ends (every app quit for the window's close, or SIGTERM)."""
    global _close_asked
    t0 = time.ticks_us()
    front = ui.current()
    if synth is not None and front is not None:
        prev = synth.owner(front.name)
        try:
            alive = surfer.tick()
        finally:
            synth.owner(prev)
    else:
        alive = surfer.tick()
    if not alive:
        _close_asked = True
    if _close_asked and not _close_step():
        return False
    if not alive:
        return not _closing   # the window's frame was not run
    t1 = time.ticks_us()
    _drain_tee()
    console.sync_bar()
    if midi is not None:
        midi.poll()
    if synth is not None:
        synth.tick_poll()
        msg = synth.overload_poll()
        if msg:
            console.write(msg + '\n')
    clock.poll()
    task.poll()
    _net_poll()
    if _reader is not None:
        _reader.tick()
    if audiodev is not None:
        audiodev.poll()
    t2 = time.ticks_us()
    ui.tick()
    t3 = time.ticks_us()
    if frames < BOOT_PROF_FRAMES:
        boot_frames.append([time.ticks_diff(t1, t0), time.ticks_diff(t2, t1), time.ticks_diff(t3, t2)])
    if profile is not None:
        profile(t0, t1, t2, t3)
    if FS_SYNC_EVERY and frames % FS_SYNC_EVERY == 0:
        import fs
        fs.sync()
    if ui.current() is repl_screen and not ui.chrome_grabbing():
        repl.take(_console_keys() + _pad_cursor.poll())
    repl.restore()
    _run_app_frame()
    return not _closing


def _close_step():
    """The window asked to close: the apps quit through their closing hooks,
    newest first. One that asks its user first (the editor's Save / Quit)
    holds the close until it is answered; kept running, it calls the close
    off. False once every app has quit."""
    global _closing, _close_asked
    state = ui.close_step()
    if state == 'closed':
        _closing = True
        return False
    if state == 'kept':
        _close_asked = False
    return True


def _run_app_frame():
    global app_frame
    fn = app_frame
    if fn is not None and fn() is False:
        if app_frame is fn:
            app_frame = None


def _frame():
    global frames, _clean_frame
    if not ui.due():
        return True
    _clean_frame = True
    try:
        alive = _tick()
    except Exception as e:
        _crash(e)
        _clean_frame = False
        alive = True
    if _clean_frame:
        _forget_crash()
    frames += 1
    if _feed is not None and frames == 5:
        repl.feed(_feed)
    if _shot is not None and frames == _shot_frame:
        surfer.screenshot(_shot)
        if _shot_quit:
            return None
    if frames == 1:
        _after_first_frame()
    if _feed is not None and frames > max(10, _shot_frame if _shot is not None else 0):
        if ui.current() is repl_screen or frames > 600:
            return False
    return alive


def _forget_crash():
    global _crashed_app, _crash_repeats
    _crashed_app = None
    _crash_repeats = 0


_NO_APP = object()


def _crash(e):
    """Reports an exception that escaped a frame and quits the app behind it."""
    global _crashed_app, _crash_repeats
    tb = _tb(e)
    name = ui.failed_launch(e)
    launch = name is not None
    app = None
    front = ui.current()
    if name is None and front is not None and front is not repl_screen:
        name, app = front.name, front
        try:
            front.quit()
        except Exception as e2:
            tb = _tb(e2)
    key = name if name is not None else _NO_APP
    if _crashed_app is key:
        _crash_repeats += 1
        if _crash_repeats == 1:
            console.write('... repeating, further copies hidden\n')
            console.present()
    else:
        _crashed_app, _crash_repeats = key, 0
        heading = '%s crashed:\n' % name if name is not None else 'crashed:\n'
        console.write(heading + tb)
        if not console.mirror:
            _terminal(heading + tb)
        base = app.app if app is not None else name
        if not launch:
            ui.note_crash(base, tb, name)   # a failed launch has noted its own
        if base is not None and ui.repairable(base):
            console.write('`fix` and friend will try to repair %s, or `edit("%s/main.py")` '
                          'to look at it yourself.\n' % (base, ui.app_folder(base)))
    repl_screen.present()
    console.present()
    repl.redraw()


def _prompt_follows():
    try:
        import _vorpa
        return _vorpa.prompt_follows()
    except (ImportError, AttributeError):
        return True


def _interrupt(state):
    """Ctrl-C inside a frame; True when the loop should end. Only presses at
    a prompt that was idle count toward the double press that ends the
    system: not those that stop a line, nor those that follow it within
    INTERRUPT_MS (a user hammering Ctrl-C at a runaway line), nor those that
    go to an app."""
    now = ticks_ms()
    front = ui.current()
    if front is not repl_screen and ui.pass_interrupt():
        return False
    idle = front is repl_screen and (_line_stopped is None or now - _line_stopped >= INTERRUPT_MS)
    if idle:
        last, state[0] = state[0], now
        if last is not None and now - last < INTERRUPT_MS:
            return True
    repl_screen.present()
    repl.discard()
    console.write(CTRL_C_AGAIN[0 if _prompt_follows() else 1] if idle else '^C\n')
    repl.redraw()
    return False


def _serial_prompt():
    follows = _prompt_follows()
    print(CTRL_C_END[0 if follows else 1])   # with the serial texts the terminal's prompt is next
    if not follows:
        return
    try:
        import _vorpa
        _vorpa.restart_at_eof(True)
    except (ImportError, AttributeError):
        pass


def _end():
    """The loop is over, however it ended: every app quits through its
    closing hook first."""
    try:
        ui.quit_all()
    except Exception as e:
        _terminal(_tb(e))
    try:
        import fs
        fs.sync()
    except Exception:
        pass
    if _terminated:
        # then ends as the signal always has
        for t in _tee or ():
            t.flush()
        ui.end_by_signal(_terminated)


def _loop():
    state = [None]   # time of the last Ctrl-C
    while True:
        try:
            try:
                if not frame():
                    return
            except KeyboardInterrupt:
                if _closing:
                    return
                if _interrupt(state):
                    _serial_prompt()
                    return
        except KeyboardInterrupt:
            # a second Ctrl-C while the first was being handled
            _serial_prompt()
            return


main()
