import os
import subprocess
import sys

import pytest

VORPA = sys.executable  # the executable running these tests


@pytest.fixture
def vorpa(tmp_path):
    """Runs the executable with arguments; returns the CompletedProcess."""
    def run(*args, input=None, env=None, cwd=None, timeout=60):
        e = dict(os.environ)
        e.update(env or {})
        return subprocess.run([VORPA, *args], input=input, capture_output=True, text=True,
                              env=e, cwd=cwd or tmp_path, timeout=timeout)
    return run
