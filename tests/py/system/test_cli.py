"""The executable's command line: options, exit status, module path, console repair."""
import os
import re
import signal
import subprocess
import sys
import time

import pytest

from conftest import VORPA, default_sigint, documentation


@pytest.mark.parametrize('args,status,out,err', [
    (['-c', 'print(1+1)'], 0, '2\n', ''),
    (['-c', 'raise SystemExit(3)'], 3, '', ''),
    (['-c', 'raise SystemExit'], 0, '', ''),
    (['-c', 'raise SystemExit("bye")'], 1, '', 'bye'),
    (['-c', '1/0'], 1, '', 'ZeroDivisionError'),
    (['-h'], 0, 'usage:', ''),
    (['--version'], 0, 'Vorpa 2', ''),
    (['-z'], 1, '', 'usage:'),
    (['-c'], 1, '', 'usage:'),
    (['-X', 'heapsize=12q', '-c', 'pass'], 1, '', 'heapsize=12q'),
    (['-X', 'bogus', '-c', 'pass'], 1, '', 'bogus'),
    (['-X', 'heapsize=64m', '-c', 'print(7)'], 0, '7\n', ''),
    (['-X', 'heapsize=2M', '-c', 'pass'], 0, '', ''),
    (['-X', 'heapsize=8wM', '-c', 'pass'], 0, '', ''),
    (['-X', 'emit=bytecode', '-c', 'pass'], 0, '', ''),
    (['-O', '-c', 'assert False; print("skipped")'], 0, 'skipped\n', ''),
    (['-c', 'import sys; print(sys.argv)', 'x', '-y'], 0, "['-c', 'x', '-y']\n", ''),
], ids=['print', 'exit-code', 'exit-none', 'exit-text', 'traceback', 'help', 'version',
        'unknown-option', 'missing-argument', 'bad-heapsize', 'bad-x-option', 'heapsize-m',
        'heapsize-M', 'heapsize-words', 'emit-bytecode', 'optimise', 'argv-after-c'])
def test_command_line(vorpa, args, status, out, err):
    r = vorpa(*args)
    assert r.returncode == status, r.stderr
    assert r.stdout.startswith(out) if out else r.stdout == ''
    assert err in r.stderr


def test_heapsize_is_recorded(vorpa):
    r = vorpa('-X', 'heapsize=2M', '-c', 'import _vorpa, gc; print(_vorpa.heap_size(), gc.mem_free() >= 0)')
    assert r.stdout == '2097152 True\n'


def test_script_argv_and_path(vorpa, tmp_path):
    (tmp_path / 'sub').mkdir()
    (tmp_path / 'sub' / 't.py').write_text('import sys\nprint(sys.argv)\nprint(sys.path[:3])\n')
    r = vorpa('sub/t.py', 'a', 'b', env={'HOME': '/home/u'})
    lines = r.stdout.splitlines()
    assert lines[0] == "['sub/t.py', 'a', 'b']"
    assert lines[1] == repr([str(tmp_path / 'sub'), '.frozen', '/home/u/.micropython/lib'])


def test_path_has_no_standard_library(vorpa):
    r = vorpa('-c', 'import sys, json; print(sys.path)', env={'HOME': '/h'})
    assert r.stdout == "['', '.frozen', '/h/.micropython/lib']\n"


def test_micropypath_replaces_user_entries(vorpa):
    r = vorpa('-c', 'import sys; print(sys.path)', env={'MICROPYPATH': '/x:/y'})
    assert r.stdout == "['', '.frozen', '/x', '/y']\n"


def test_user_library_module_imports(vorpa, tmp_path):
    lib = tmp_path / 'lib'
    lib.mkdir()
    (lib / 'mine.py').write_text('VALUE = 41 + 1\n')
    r = vorpa('-c', 'import mine; print(mine.VALUE)', env={'MICROPYPATH': str(lib)})
    assert r.stdout == '42\n', r.stderr


@pytest.mark.parametrize('folder', ['', 'lib'])
def test_m_finds_a_module_in_the_storage_folder_from_anywhere(vorpa, tmp_path, folder):
    """Where the launcher's "Yours" folder looks: the storage folder and its lib."""
    store = tmp_path / 'store'
    (store / folder).mkdir(parents=True, exist_ok=True)
    (store / folder / 'bounce.py').write_text('print("bounced", __name__)\n')
    r = vorpa('-m', 'bounce', env={'VORPA_HOME': str(store)}, cwd='/')
    assert (r.returncode, r.stdout) == (0, 'bounced __main__\n'), r.stderr


def test_no_bytecode_written(vorpa, tmp_path):
    (tmp_path / 'helper.py').write_text('X = 1\n')
    (tmp_path / 'main.py').write_text('import helper\n')
    assert vorpa('main.py').returncode == 0
    assert not (tmp_path / '__pycache__').exists()


def test_frozen_module_from_any_folder(vorpa, tmp_path):
    r = vorpa('-c', 'import build_info; print(build_info.TARGET, build_info.__file__)', cwd='/')
    assert r.stdout == 'linux-x86_64 .frozen/build_info.py\n'


def test_frozen_module_runs_as_main(vorpa):
    r = vorpa('-m', 'build_info')
    assert r.returncode == 0, r.stderr


def test_build_info_fields(vorpa):
    r = vorpa('-c', 'import build_info as b; print(type(b.VERSION).__name__, type(b.BUILD).__name__, len(b.COMMIT) > 0)')
    assert r.stdout == 'str int True\n'


def test_frozen_traceback_shows_source_line(vorpa):
    r = vorpa('-c', 'import micropython; micropython.ticks_diff(None, 1)')
    assert r.returncode == 1
    assert 'File ".frozen/micropython.py"' in r.stderr
    assert 'return ((end - start' in r.stderr


def test_micropython_helpers(vorpa):
    r = vorpa('-c', 'import time\n'
                    'a = time.ticks_ms(); time.sleep_ms(20); d = time.ticks_diff(time.ticks_ms(), a)\n'
                    'print(15 <= d < 2000, time.ticks_diff(time.ticks_add(5, -10), 5))\n'
                    'print(time.ticks_diff(1, (1 << 30) - 1))\n'
                    'from micropython import const; print(const(3))')
    assert r.stdout == 'True -10\n2\n3\n', r.stderr


def test_inspect_env_goes_to_prompt(vorpa):
    r = vorpa('-c', 'x=5', input='print(x)\n', env={'MICROPYINSPECT': '1'})
    assert r.returncode == 0
    assert r.stdout.strip().endswith('5')


def test_prompt_after_error_with_i(vorpa):
    r = vorpa('-i', '-c', 'y = 2; 1/0', input='print(y * 3)\n')
    assert '6' in r.stdout
    assert 'ZeroDivisionError' in r.stderr


def test_prompt_exit_status(vorpa):
    r = vorpa('-i', input='import sys\nsys.exit(4)\n')
    assert r.returncode == 4


@pytest.mark.parametrize('source,status,err', [
    ('def (\n', 1, 'SyntaxError'),
    ('open("ran.txt", "w")\n', 0, ''),
], ids=['bad', 'ok'])
def test_compile_only(vorpa, tmp_path, source, status, err):
    (tmp_path / 'p.py').write_text(source)
    r = vorpa('-X', 'compile-only', 'p.py')
    assert r.returncode == status
    assert err in r.stderr
    assert not (tmp_path / 'ran.txt').exists()


def test_missing_script(vorpa):
    r = vorpa('nope.py')
    assert r.returncode == 2
    assert "can't open file 'nope.py'" in r.stderr


def test_closed_descriptors_lead_to_dev_null(tmp_path):
    out = tmp_path / 'fds.txt'
    prog = ('import os; open(%r, "w").write(" ".join(os.readlink("/proc/self/fd/%%d" %% i) '
            'for i in range(3)))' % str(out))
    # setsid: no controlling terminal, so the repair must use /dev/null.
    subprocess.run(['setsid', 'bash', '-c', 'exec 0<&- 1>&- 2>&-; exec "$0" -c "$1"', VORPA, prog],
                   timeout=60, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    assert out.read_text() == '/dev/null /dev/null /dev/null'


def test_redirections_are_kept(tmp_path):
    out = tmp_path / 'out.txt'
    with open(out, 'w') as f:
        r = subprocess.run([VORPA, '-c', 'import sys; print(sys.stdin.read().upper()); '
                            'print("e", file=sys.stderr)'],
                           input=b'hi', stdout=f, stderr=subprocess.PIPE, timeout=60)
    assert out.read_text() == 'HI\n'
    assert r.stderr == b'e\n'


def test_sigint_raises_keyboard_interrupt():
    # "go" is printed inside the try: a signal that lands while print() is
    # still returning must be caught too.
    p = subprocess.Popen([VORPA, '-c', 'import time\n'
                          'try:\n  print("go", flush=True)\n  while True: time.sleep(0.01)\n'
                          'except KeyboardInterrupt:\n  print("caught")\n'],
                         stdout=subprocess.PIPE, text=True,
                         preexec_fn=default_sigint)
    assert p.stdout.readline() == 'go\n'
    p.send_signal(signal.SIGINT)
    out, _ = p.communicate(timeout=30)
    assert out == 'caught\n'
    assert p.returncode == 0


def test_no_arguments_starts_the_system_with_the_default_command_line(tmp_path):
    # The prompt feed runs inside the started system and records what the
    # interpreter was given: "-c" "import vorpa" with a 64 MiB heap.
    feed = 'import sys, _vorpa; open("seen.txt", "w").write(repr((sys.argv, _vorpa.heap_size())))\n'
    env = dict(os.environ, VORPA_HOME=str(tmp_path), SURF_REPL_FEED=feed, VORPA_STDIN='0',
               VORPA_SPLASH='0', SDL_VIDEODRIVER='dummy', SDL_AUDIODRIVER='dummy')
    r = subprocess.run([VORPA], capture_output=True, text=True, env=env, timeout=60, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert (tmp_path / 'seen.txt').read_text() == "(['-c'], 67108864)"


def test_namespace_folder_does_not_hide_standard_library(vorpa, tmp_path):
    (tmp_path / 'http').mkdir()  # no __init__.py: only a namespace portion
    (tmp_path / 'json').mkdir()
    (tmp_path / 'json' / '__init__.py').write_text('MINE = 1\n')  # a real package does shadow
    r = vorpa('-c', 'import http.server, json; print(http.server.__name__, hasattr(json, "MINE"))')
    assert r.stdout == 'http.server True\n', r.stderr


def test_help_tells_how_to_start_the_system_and_every_variable_the_readme_names(vorpa):
    readme = documentation()
    names = set(re.findall(r'`\$?((?:VORPA|SURF|SDL|MICROPY)[A-Z_]*)', readme))
    assert 'VORPA_HOME' in names and 'SURF_REPL_FEED' in names
    r = vorpa('--help')
    assert 'With no arguments vorpa starts the system' in r.stdout
    assert sorted(n for n in names if n not in r.stdout) == []


def test_no_display_says_so_and_ends():
    env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'SDL_VIDEODRIVER')}
    r = subprocess.run([VORPA], capture_output=True, text=True, env=env, timeout=60)
    assert r.returncode == 1
    assert r.stderr == 'vorpa: no display; set DISPLAY, or SDL_VIDEODRIVER=dummy to run without a window\n'


LIVE = '''
import _thread, _vorpa, time
calls = []
def service():
    calls.append(1)
    if len(calls) == 3:
        raise KeyboardInterrupt
def busy():
    t = time.monotonic()
    while time.monotonic() - t < 5:
        pass
try:
    _vorpa.live(busy, service, 20)
except KeyboardInterrupt:
    print('stopped by the service after', len(calls))
_vorpa.live(_thread.interrupt_main, service, 20)   # a Ctrl-C that came as it ended
for _ in range(100000):
    pass
print('the next code runs on')
'''


def test_live_calls_the_service_while_code_runs(vorpa):
    r = vorpa('-c', LIVE)
    assert r.returncode == 0, r.stderr
    assert r.stdout == 'stopped by the service after 3\nthe next code runs on\n'
