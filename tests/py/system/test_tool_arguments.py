"""The command-line tools refuse every bad number and missing argument with
their usage line and status 2, before doing any work."""
import os
import subprocess
import sys

import pytest

TOOLS = os.path.join(os.path.dirname(sys.executable), 'tools')
FIB = 'int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }\n'


def run(tmp_path, tool, args, stdin=''):
    (tmp_path / 'script.txt').write_text('0 v0w0f440l1\n')
    (tmp_path / 'prog.c').write_text(FIB)
    args = [a.replace('{dir}', str(tmp_path)) for a in args]
    return subprocess.run([os.path.join(TOOLS, tool), *args], input=stdin, capture_output=True,
                          text=True, timeout=60, cwd=tmp_path)


SCRIPT, WAV = '{dir}/script.txt', '{dir}/out.wav'


@pytest.mark.parametrize('tool,args,stdin', [
    ('uvo_render', ['-s', 'abc', SCRIPT, WAV], ''),
    ('uvo_render', ['-s', '-5', SCRIPT, WAV], ''),
    ('uvo_render', ['-s', '1e999', SCRIPT, WAV], ''),
    ('uvo_render', ['-s', '2x', SCRIPT, WAV], ''),
    ('uvo_render', ['-f', '256', SCRIPT, WAV], ''),
    ('uvo_render', ['-f', 'seven', SCRIPT, WAV], ''),
    ('uvo_render', ['-s'], ''),
    ('uvo_render', [SCRIPT], ''),
    ('uvo_probe', ['wav', '99', '440', '1', WAV], ''),
    ('uvo_probe', ['wav', '0', 'loud', '1', WAV], ''),
    ('uvo_probe', ['wav', '0', '440', '-1', WAV], ''),
    ('uvo_probe', ['wav', '0', '440', '1', WAV, '1', '2'], ''),
    ('uvo_probe', ['wav', '0', '440', '1', WAV, '1', '0.5', 'extra'], ''),
    ('uvo_probe', ['wav', '0', '440', '1'], ''),
    ('uvo_probe', ['blocks', '0', '440', 'many'], ''),
    ('uvo_probe', ['random', '-3'], ''),
    ('uvo_probe', ['random', '3', '4'], ''),
    ('uvo_probe', ['envelope', '9', '10,1', '100', '200'], ''),
    ('uvo_probe', ['envelope', '0', '10,1,20', '100', '200'], ''),
    ('uvo_probe', ['envelope', '0', '10,1x', '100', '200'], ''),
    ('uvo_probe', ['fxpt', 'nope'], ''),
    ('uvo_probe', ['fxpt', 'log2'], '5\nfive\n'),
    ('uvo_probe', ['table'], ''),
    ('uvo_probe', ['wire', 'v0Z', 'v1Z'], ''),
    ('uvo_probe', ['wire', 'v' * 70000], ''),
    ('ccrun', ['{dir}/prog.c', 'fib'], ''),
    ('ccrun', ['{dir}/prog.c', 'fib', '1x'], ''),
    ('ccrun', ['--steps', '-1', '{dir}/prog.c', 'fib', '3'], ''),
    ('ccrun', ['{dir}/prog.c'], ''),
], ids=lambda v: v if isinstance(v, str) and v and '/' not in v else None)
def test_bad_arguments_print_the_usage_line(tmp_path, tool, args, stdin):
    r = run(tmp_path, tool, args, stdin)
    assert r.returncode == 2, (r.stdout, r.stderr)
    assert 'usage: ' + tool in r.stderr
    assert not (tmp_path / 'out.wav').exists()


@pytest.mark.parametrize('tool,args,stdin,out', [
    ('uvo_render', ['-s', '0.01', SCRIPT, WAV], '', ''),
    ('uvo_probe', ['wav', '0', '440', '0.01', WAV, '0.5', '1'], '', ''),
    ('uvo_probe', ['random', '2'], '', None),
    ('uvo_probe', ['fxpt', 'log2'], '8388608\n', '0\n'),
    ('ccrun', ['{dir}/prog.c', 'fib', '10'], '', '55\n'),
    ('ccrun', ['{dir}/prog.c', 'fib', '10', '99'], '', '55\n'),
], ids=['render', 'wav', 'random', 'fxpt', 'ccrun', 'ccrun-extra-argument'])
def test_good_arguments_still_work(tmp_path, tool, args, stdin, out):
    r = run(tmp_path, tool, args, stdin)
    assert r.returncode == 0, r.stderr
    if out is not None:
        assert r.stdout == out
