import os
import signal
import subprocess
import sys

import pytest

# Tests in one room use helpers and fixtures of another (an app test takes the
# audio helpers of the sound tests), so every room is importable by module name.
_HERE = os.path.dirname(os.path.abspath(__file__))
for _room in ("system", "sound", "apps"):
    _path = os.path.join(_HERE, _room)
    if _path not in sys.path:
        sys.path.insert(0, _path)

VORPA = sys.executable  # the executable running these tests


def default_sigint():
    """preexec_fn for children that must see Ctrl-C: a job started in the
    background inherits SIGINT ignored, and an ignored signal stays ignored."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def session_leader():
    """preexec_fn for a child that leads its own session on the terminal
    given as its stdin, as a shell's job does: the terminal's hangup
    (SIGHUP) reaches it."""
    import fcntl
    import termios
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    default_sigint()


def documentation():
    """The README and the reference under docs/, as one text."""
    root = os.path.join(os.path.dirname(__file__), '..', '..')
    docs = os.path.join(root, 'docs')
    names = [os.path.join(root, 'README.md')] + sorted(
        os.path.join(docs, n) for n in os.listdir(docs) if n.endswith('.md'))
    texts = []
    for name in names:
        with open(name) as f:
            texts.append(f.read())
    return '\n'.join(texts)


@pytest.fixture
def vorpa(tmp_path):
    """Runs the executable with arguments; returns the CompletedProcess."""
    def run(*args, input=None, env=None, cwd=None, timeout=60):
        e = dict(os.environ)
        e.update(env or {})
        return subprocess.run([VORPA, *args], input=input, capture_output=True, text=True,
                              env=e, cwd=cwd or tmp_path, timeout=timeout,
                              preexec_fn=default_sigint)
    return run


@pytest.fixture
def uvo_sent():
    """The wire texts the uvo package sends during a test, none reaching the engine."""
    import uvo
    got = []
    uvo.override_send = got.append
    yield got
    uvo.override_send = None
