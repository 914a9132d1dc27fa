"""The top-level Makefile's set-up: which cmake runs a target makes, with stand-ins for cmake,
ctest, the installer and the executable, so nothing is installed or built."""
import os
import stat
import subprocess

import pytest

from conftest import VORPA

MAKEFILE = os.path.join(os.path.dirname(__file__), '..', '..', '..', 'Makefile')


def stand_in(path, body='exit 0'):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text('#!/bin/sh\n' + body + '\n')
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


@pytest.fixture
def make(tmp_path):
    """Runs the Makefile in tmp_path; returns the cmake command lines it ran."""
    log = tmp_path / 'cmake.log'
    tools = tmp_path / 'tools'
    for name in ('cmake', 'ctest'):
        stand_in(tools / name, 'echo "%s $*" >> %s' % (name, log))
    stand_in(tmp_path / 'scripts' / 'install-deps.sh')
    (tmp_path / 'Makefile').symlink_to(os.path.abspath(MAKEFILE))  # recursive makes find it too

    def run(target, folder, configured, *args):
        stand_in(tmp_path / folder / 'vorpa')
        if configured:
            for name in ('CMakeCache.txt', 'build.ninja'):
                (tmp_path / folder / name).write_text('')
        env = dict(os.environ, PATH='%s:%s' % (tools, os.environ['PATH']))
        for name in ('MAKEFLAGS', 'CMAKE_OPTS', 'BUILD', 'ASAN_BUILD', 'TSAN_BUILD', 'FUZZ_BUILD'):
            env.pop(name, None)     # CI sets CMAKE_OPTS
        r = subprocess.run(['make', '-s', target, *args],
                           cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
        assert r.returncode == 0, r.stderr
        return [l for l in log.read_text().splitlines() if l.startswith('cmake -S')]
    return run


# A configured folder is configured again, since the profile just installed may have brought
# peers (the benchmark libraries after `make test`) that only a configure finds.
@pytest.mark.parametrize('target, folder, first', [
    ('bench', 'build', '-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo'),
    ('build', 'build', '-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo'),
    ('test', 'build', '-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo'),
    ('test-tsan', 'build-tsan', '-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORPA_TSAN=ON'),
    ('test-sanitize', 'build-asan', '-G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORPA_SANITIZE=ON'),
])
@pytest.mark.parametrize('configured', [False, True])
def test_every_target_configures_its_folder_each_time(make, target, folder, first, configured):
    runs = make(target, folder, configured)
    assert len(runs) == 1
    if configured:
        assert runs[0].split() == ['cmake', '-S', '.', '-B', folder]
    else:
        assert runs[0].startswith('cmake -S . -B %s %s' % (folder, first))


@pytest.mark.parametrize('configured', [False, True])
def test_cmake_opts_reach_every_configure(make, configured):
    # how CI makes warnings errors
    runs = make('build', 'build', configured, 'CMAKE_OPTS=-DVORPA_WERROR=ON')
    assert len(runs) == 1 and runs[0].endswith(' -DVORPA_WERROR=ON')


@pytest.mark.parametrize('target', ['build', 'run'])
def test_run_builds_the_executable_and_the_tools_only(make, tmp_path, target):
    make(target, 'build', True)
    builds = [l for l in (tmp_path / 'cmake.log').read_text().splitlines()
              if l.startswith('cmake --build')]
    assert builds and all(l.split()[-2:] == ['--target', 'runtime'] for l in builds), builds


def test_the_runtime_target_holds_no_test_or_benchmark():
    """What `make run` builds: the executable and the tools, and nothing under them is a test's."""
    build = os.path.dirname(VORPA)

    def ninja(*args):
        r = subprocess.run(['ninja', '-C', build, '-t', *args], capture_output=True, text=True,
                           timeout=60)
        assert r.returncode == 0, r.stderr
        return r.stdout.split()

    assert ninja('query', 'runtime')[3:] == ['tools/ccrun', 'tools/nesrun', 'tools/uvo_probe',
                                            'tools/uvo_render', 'vorpa', 'outputs:']
    tests = os.path.join(os.path.abspath(os.path.dirname(MAKEFILE)), 'tests') + os.sep
    assert [i for i in ninja('inputs', 'runtime') if i.startswith(('tests/', 'bench/', tests))] == []
