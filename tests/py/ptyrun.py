"""Real programs on a pseudo-terminal (TERM=xterm-256color, 80x24) whose
output goes to a vt.Terminal and to libvterm; the terminal's answers go back."""
import fcntl
import os
import pty
import select
import struct
import subprocess
import termios
import time

import vt
from vterm_peer import LIB, VTerm


def _controlling_tty():
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Program:
    def __init__(self, argv, term, cwd=None, env=None, rows=24, cols=80):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack('HHHH', rows, cols, 0, 0))
        e = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': cwd or os.getcwd(),
             'TERM': 'xterm-256color', 'LANG': 'C.UTF-8', 'LC_ALL': 'C.UTF-8'}
        e.update(env or {})
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, cwd=cwd, env=e,
                                     preexec_fn=_controlling_tty, close_fds=True)
        os.close(slave)
        self.fd = master
        self.term = term
        self.peer = VTerm(rows, cols) if LIB is not None else None
        self.dec = vt.Utf8()
        self.log = bytearray()   # every byte the program wrote
        term.reply = self.send

    def send(self, text):
        os.write(self.fd, text.encode() if isinstance(text, str) else text)

    def settle(self, quiet=0.4, timeout=15, until=None):
        """Reads until the program has been quiet for `quiet` seconds (and,
        with until, the screen holds that text); returns False on timeout."""
        end = time.monotonic() + timeout
        last = time.monotonic()
        while time.monotonic() < end:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:   # the program has ended
                    data = b''
                if not data:
                    return until is None or self.shows(until)
                self.log += data
                self.term.write(self.dec.feed(data))
                if self.peer is not None:
                    self.peer.write(data)
                last = time.monotonic()
            elif time.monotonic() - last >= quiet and (until is None or self.shows(until)):
                return True
        return False

    def shows(self, text):
        return any(text in line for line in self.term.text())

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=10)
        os.close(self.fd)
        if self.peer is not None:
            self.peer.close()
