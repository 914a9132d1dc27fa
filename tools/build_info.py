"""Write build_info.py (VERSION, BUILD, COMMIT, TARGET) only when its text changes.

usage: build_info.py OUT.py VERSION SOURCE_DIR

VERSION in the file is the major part of the given version and the build
number (the commit count), "2-137", which ui.version_tuple reads.
"""
import platform
import subprocess
import sys

from gen_write import write_if_changed


def git(src, *args):
    try:
        return subprocess.run(['git', '-C', src, *args], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return ''


def main():
    out, version, src = sys.argv[1:4]
    commit = git(src, 'rev-parse', '--short=12', 'HEAD') or 'unknown'
    build = git(src, 'rev-list', '--count', 'HEAD') or '0'
    target = 'linux-' + (platform.machine() or 'x86_64')
    # "A-B" (major version, build number): the form updates compare.
    version = '%s-%d' % (version.split('.')[0], int(build))
    text = ('"""What this executable was built from (generated at build time)."""\n'
            'VERSION = %r\nBUILD = %d\nCOMMIT = %r\nTARGET = %r\n'
            % (version, int(build), commit, target))
    write_if_changed(out, text)


if __name__ == '__main__':
    main()
