"""Real programs on a pseudo-terminal: bash, less, vim, top and tmux draw on
a vt.Terminal, whose screen must match libvterm's on the same bytes each
time their output settles. Pictures of less and vim are written under
build/vt-shots for a person to look at."""
import os
import shutil

import pytest
import surfer

import vt
from ptyrun import Program
from vterm_peer import LIB, differences

SHOTS = os.path.join(os.path.dirname(__file__), '..', '..', '..', 'build', 'vt-shots')


def need(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    return pytest.mark.skipif(bool(missing) or LIB is None,
                              reason='needs %s and libvterm0' % ' '.join(missing or tools))


@pytest.fixture
def run(tmp_path):
    surfer.init(1024, 600)
    surfer.frame_rate(0)
    started = []

    def start(*argv, env=None):
        f = surfer.font('mono16')
        p = Program(list(argv), vt.Terminal(80 * f.cell_w, 24 * f.cell_h, 'mono16'), cwd=str(tmp_path),
                    env=env)
        started.append(p)
        return p
    yield start
    for p in started:
        p.close()


def same(p):
    assert p.peer is not None
    assert differences(p.term, p.peer, bold_brightens=True) == []


def keys(p, *events):
    """Sends key events (kind, text) as the terminal turns them into bytes."""
    p.send(''.join(p.term.key_bytes(kind, text, False) for kind, text in events))


def text_keys(s):
    return [(vt.KEY_TEXT, ch) for ch in s]


def shot(p, name):
    surfer.tick()
    os.makedirs(SHOTS, exist_ok=True)
    img = surfer.fb_image(0, 0, p.term.grid.w, p.term.grid.h)
    with open(os.path.join(SHOTS, name), 'wb') as f:
        f.write(surfer.write_png(img))
    img.destroy()


@need('bash', 'tput', 'ls')
def test_bash_with_tput_and_colour_ls(run, tmp_path):
    for d in ('adir', 'bdir'):
        (tmp_path / d).mkdir()
    (tmp_path / 'run.sh').write_text('#!/bin/sh\n')
    (tmp_path / 'run.sh').chmod(0o755)
    (tmp_path / 'link').symlink_to('run.sh')
    (tmp_path / 'plain.txt').write_text('x')
    p = run('bash', '--norc', '-i', env={'PS1': '$ ', 'LS_COLORS': ''})
    assert p.settle(until='$')
    p.send('tput setaf 1; echo red; tput sgr0; echo plain; tput bold; tput setaf 4; echo blue; tput sgr0\r')
    assert p.settle(until='blue')
    same(p)
    lines = [line.rstrip() for line in p.term.text()]
    assert 'plain' in lines and 'red' in lines   # no "B" left by the character-set escape
    row = lines.index('red')
    assert p.term.fgs[row][0] == vt.PALETTE[1]
    assert p.term.fgs[lines.index('blue')][0] == vt.PALETTE[12]
    p.send('ls --color=always; printf "a\\tb\\tc\\n"; for i in $(seq 40); do echo n$i; done\r')
    assert p.settle(until='n40')
    same(p)
    p.send('exit\r')
    p.settle()


@need('less')
def test_less_pages_to_the_end_and_quits(run, tmp_path):
    (tmp_path / 'lines.txt').write_text(''.join('line %03d of the file\n' % i for i in range(1, 201)))
    p = run('less', 'lines.txt', env={'LESS': '', 'LESSHISTFILE': '-'})
    assert p.settle(until='line 023')
    same(p)
    assert p.term.text()[0].startswith('line 001') and p.term.main is not None
    p.send('G')
    assert p.settle(until='line 200')
    same(p)
    shot(p, 'less.png')
    rows = [line.rstrip() for line in p.term.text()]
    assert rows[22] == 'line 200 of the file' and rows[0] == 'line 178 of the file'
    p.send('g')
    assert p.settle(until='line 001')
    same(p)
    p.send('q')
    p.settle()
    same(p)
    assert p.term.main is None


VIM = shutil.which('vim') or shutil.which('vim.tiny') or 'vim'


@need(VIM)
def test_vim_types_leaves_insert_mode_and_writes(run, tmp_path):
    p = run(VIM, '-u', 'NONE', '-N', '-i', 'NONE', '-n', 'f.txt')
    assert p.settle(until='f.txt')
    same(p)
    keys(p, *text_keys('ihello'))
    assert p.settle(until='hello')
    keys(p, (vt.KEY_ESC, ''))
    assert p.settle(quiet=1.2)   # vim may wait a second for more of an escape sequence
    assert not p.shows('-- INSERT --')
    keys(p, *text_keys('oworld of vim'), (vt.KEY_ESC, ''))
    assert p.settle(quiet=1.2, until='world of vim')
    assert p.term.app_cursor   # vim asked for application cursor keys
    keys(p, (vt.KEY_UP, ''), (vt.KEY_HOME, ''), *text_keys('x'))
    assert p.settle()
    assert p.term.text()[0].startswith('ello ')
    same(p)
    shot(p, 'vim.png')
    keys(p, *text_keys(':wq'), (vt.KEY_ENTER, ''))
    p.settle()
    assert p.proc.wait(timeout=10) == 0
    assert (tmp_path / 'f.txt').read_text() == 'ello\nworld of vim\n'


@need('top')
def test_top(run):
    p = run('top', '-d', '0.5')
    assert p.settle(quiet=0.2, until='PID')
    same(p)
    p.settle(quiet=0.2, timeout=3)   # a refresh or two, drawn over the first screen
    assert p.shows('PID')
    same(p)
    p.send('q')
    p.settle()
    same(p)


@need('tmux')
def test_tmux(run, tmp_path):
    sock = 'vt%d' % os.getpid()
    env = {'SHELL': '/bin/sh', 'TMUX_TMPDIR': str(tmp_path), 'PS1': '$ '}
    p = run('tmux', '-L', sock, '-f', '/dev/null', env=env)
    try:
        assert p.settle(until='0:sh')
        same(p)
        p.send('echo inside; seq 30\r')
        assert p.settle(until='30')
        assert p.shows('inside') is False and p.term.text()[21].startswith('30')
        same(p)
        assert p.term.bgs[23][0] == vt.PALETTE[2]   # the green status line
    finally:
        os.system('TMUX_TMPDIR=%s tmux -L %s kill-server >/dev/null 2>&1' % (tmp_path, sock))
    p.settle(timeout=5)
