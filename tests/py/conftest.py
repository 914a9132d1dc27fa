import os
import signal
import subprocess
import sys

import pytest

VORPA = sys.executable  # the executable running these tests


def default_sigint():
    """preexec_fn for children that must see Ctrl-C: a job started in the
    background inherits SIGINT ignored, and an ignored signal stays ignored."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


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
