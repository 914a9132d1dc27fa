"""A private X server for tests of the real window, and the close request a
window manager sends when the user closes a window."""
import contextlib
import ctypes
import os
import subprocess


@contextlib.contextmanager
def xvfb(screen='1280x800x24'):
    """Runs Xvfb on a free display; yields the display name (":N")."""
    r, w = os.pipe()
    server = subprocess.Popen(['Xvfb', '-displayfd', str(w), '-screen', '0', screen,
                               '-nolisten', 'tcp'], pass_fds=(w,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(w)
    number = b''
    while not number.endswith(b'\n'):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    try:
        yield ':' + number.decode().strip()
    finally:
        server.terminate()
        server.wait(10)


def close_request(display, win):
    """Sends the window WM_DELETE_WINDOW, as a window manager does."""
    x = ctypes.CDLL('libX11.so.6')
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong),
                    ('send_event', ctypes.c_int), ('display', ctypes.c_void_p),
                    ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                    ('format', ctypes.c_int), ('data', ctypes.c_long * 5),
                    ('pad', ctypes.c_long * 16)]

    d = x.XOpenDisplay(display.encode())
    assert d
    try:
        e = ClientMessage()
        e.type = 33   # ClientMessage
        e.window = int(win)
        e.message_type = x.XInternAtom(d, b'WM_PROTOCOLS', 0)
        e.format = 32
        e.data[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
        x.XSendEvent(d, int(win), 0, 0, ctypes.byref(e))
        x.XFlush(d)
    finally:
        x.XCloseDisplay(d)
