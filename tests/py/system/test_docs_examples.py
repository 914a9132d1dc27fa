"""The examples of README.md and docs/ as printed: each block is taken from
its page, typed at the prompt of a running system (or saved as the app it
is), and what the page shows after it (or the effect named here) must
follow. A wrong example fails here."""
import array
import os
import re
import shlex
import subprocess

import pytest

from conftest import VORPA, default_sigint

ROOT = os.path.join(os.path.dirname(__file__), '..', '..', '..')
HEADLESS = {'SDL_VIDEODRIVER': 'dummy', 'VORPA_STDIN': '0', 'VORPA_SPLASH': '0'}


def block(page, first, nth=0, part=None):
    """The indented block of page whose first line (without its indent and its
    comment, or a command without what it does) is first (the nth such block);
    only its part-th paragraph when part is given."""
    with open(os.path.join(ROOT, page)) as f:
        lines = f.read().split('\n')
    for i, line in enumerate(lines):
        head = line[4:].split('  #')[0].rstrip()
        if line.startswith('    ') and first in (head, re.split(r'\s{2,}', head)[0]) and \
                (i == 0 or not lines[i - 1].startswith('    ')):
            if nth:
                nth -= 1
                continue
            out = []
            for line in lines[i:]:
                if line and not line.startswith('    '):
                    break
                out.append(line[4:])
            while out and not out[-1]:
                out.pop()
            if part is not None:
                out = '\n'.join(out).split('\n\n')[part].split('\n')
            return out
    raise AssertionError('no block starting %r in %s' % (first, page))


def typed_and_shown(lines):
    """(what is typed, the lines shown) of a block of prompt lines."""
    typed = [l[4:] for l in lines if l.startswith('>>> ')]
    shown = [l for l in lines if not l.startswith('>>> ') and l.strip()]
    return typed, shown


def run_system(home, feed, frames=40):
    """The system with feed typed at its prompt; (terminal output, audio samples, screenshot)."""
    home.mkdir(exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith(('SURF_', 'VORPA_'))}
    env.update(HEADLESS, VORPA_HOME=str(home), HOME=str(home), SDL_AUDIODRIVER='disk',
               SDL_DISKAUDIOFILE=str(home / 'out.raw'), SURF_REPL_FEED=feed,
               SURF_SHOT=str(home / 'shot.ppm'), SURF_SHOT_FRAME=str(frames), SURF_SHOT_QUIT='1')
    r = subprocess.run([VORPA], capture_output=True, text=True, env=env, cwd=home, timeout=120,
                       preexec_fn=default_sigint)
    assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-2000:]
    return r.stdout, loudest(home / 'out.raw'), home / 'shot.ppm'


def loudest(path):
    if not path.exists():
        return 0
    samples = array.array('h', path.read_bytes()[:path.stat().st_size // 2 * 2])
    return max((abs(s) for s in samples), default=0)


def pixel(shot, x, y):
    with open(shot, 'rb') as f:
        _magic, size, _depth, pixels = f.read().split(b'\n', 3)
    w = int(size.split()[0])
    i = (y * w + x) * 3
    return tuple(pixels[i:i + 3])


def in_order(out, shown):
    """The shown lines follow one another in out (other lines may come between)."""
    got = [l.rstrip() for l in out.splitlines()]
    at = 0
    for want in shown:
        while at < len(got) and got[at] != want.rstrip():
            at += 1
        if at == len(got):
            return False
        at += 1
    return True


# (page, the block's first line, code typed after it that prints what it did, what that prints,
#  the block makes sound)
PROMPT_EXAMPLES = [
    ('README.md', '>>> 2 ** 10', '', [], False),
    ('README.md', '>>> import ui', "print('front', ui.current().name)", ['front solitaire'], False),
    ('README.md', '>>> import synth', "print('synth', lead.number >= 17)", ['synth True'], True),
    ('README.md', '>>> import c_uvo', '', [], True),
    ('README.md', '>>> import surfer', "print('front', ui.current().name)", ['front picture'], False),
]


@pytest.mark.parametrize('page, first, check, printed, sound', PROMPT_EXAMPLES,
                         ids=['readme-prompt', 'readme-app', 'readme-synth', 'readme-wire',
                              'readme-picture'])
def test_prompt_examples_as_printed(tmp_path, page, first, check, printed, sound):
    typed, shown = typed_and_shown(block(page, first))
    if first == '>>> import surfer':    # the picture needs the line before it (import ui)
        typed = ['import ui'] + typed
    if sound and len(typed) > 2:        # a person's pause before the note-off line
        typed = typed[:-1] + ['import time; time.sleep(0.3)'] + typed[-1:]
    out, loud, shot = run_system(tmp_path / 'home', '\n'.join(typed + [check]) + '\n')
    assert 'Traceback' not in out, out[-3000:]
    assert in_order(out, shown + printed), out[-3000:]
    if sound:
        assert loud > 500, 'no sound'
    if first == '>>> import surfer':    # the disc, drawn where the example puts it
        assert pixel(shot, 140, 100)[0] > 200


FIRST_APP = ('docs/apps.md', 'import surfer, synth, ui')


def test_the_first_app_inside_the_system_and_on_its_own(tmp_path):
    """Saved where the page says, it runs from the prompt with run() and on its own with -m:
    the ball moves, every wall gives a hit, and Ctrl-Q (a window close on its own) ends it."""
    code = '\n'.join(block(*FIRST_APP)) + '\n'
    assert len([l for l in code.splitlines() if l.strip()]) <= 20
    inside = tmp_path / 'inside'
    inside.mkdir()
    (inside / 'bounce.py').write_text(code)
    out, loud, shot = run_system(inside, "run('bounce')\n", frames=200)
    assert 'Traceback' not in out, out[-3000:]
    assert loud > 500, 'no hit at a wall'
    assert yellow(shot)

    alone = tmp_path / 'alone'
    (alone / 'lib').mkdir(parents=True)
    (alone / 'lib' / 'bounce.py').write_text(code)
    env = {k: v for k, v in os.environ.items() if not k.startswith(('SURF_', 'VORPA_'))}
    env.update(HEADLESS, VORPA_HOME=str(alone), HOME=str(alone), SDL_AUDIODRIVER='disk',
               SDL_DISKAUDIOFILE=str(alone / 'out.raw'), SURF_SHOT=str(alone / 'shot.ppm'),
               SURF_SHOT_FRAME='200', SURF_SHOT_QUIT='1')
    r = subprocess.run([VORPA, '-m', 'bounce'], capture_output=True, text=True, env=env,
                       cwd=tmp_path, timeout=60, preexec_fn=default_sigint)
    assert r.returncode == 0, r.stderr[-3000:]
    assert loudest(alone / 'out.raw') > 500, 'no hit at a wall'
    assert yellow(alone / 'shot.ppm')


def yellow(shot):
    """The ball is on the screen, away from where it started (100, 100)."""
    with open(shot, 'rb') as f:
        _magic, size, _depth, pixels = f.read().split(b'\n', 3)
    w, h = map(int, size.split())
    at = [(i // 3 % w, i // 3 // w) for i in range(0, len(pixels), 3 * 7)
          if pixels[i] > 200 and pixels[i + 1] > 150 and pixels[i + 2] < 100]
    return bool(at) and all(abs(x - 120) + abs(y - 120) > 40 for x, y in at)


def test_the_hello_app_as_printed(tmp_path):
    lines = block('docs/apps.md', 'import surfer')
    out, _, _ = run_system(tmp_path / 'home', '\n'.join(lines) + '\n', frames=120)
    assert 'Traceback' not in out, out[-3000:]
    assert out.count('tick') >= 2


def make_loop_wav(home):
    """Half a second of a 440 Hz tone, 16-bit stereo."""
    import math
    import struct
    import wave
    with wave.open(str(home / 'loop.wav'), 'wb') as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(b''.join(struct.pack('<hh', v, v) for v in (
            int(12000 * math.sin(2 * math.pi * 440 * i / 44100)) for i in range(22050))))


def make_bank_syx(home):
    """A bank dump of 32 blank voices."""
    (home / 'bank.syx').write_bytes(bytes((0xF0, 0x43, 0, 9, 0x20, 0)) + bytes(4096) +
                                    bytes((0, 0xF7)))


# The prompt examples of docs/: (page, the block's first line, the nth block of that first
# line, the files the block reads, more blocks typed after it, code typed after them that prints
# what they did, what that prints, the block makes sound)
DOCS_PROMPT = [
    ('docs/compositor.md', 'k = surfer.knob(20, 20)', 0, None, [], "print('knob', k.w > 0)",
     ['knob True'], False),
    ('docs/compiler.md', 'import c_uvo, cc', 0, None,
     [('docs/compiler.md', 'v = cc.voice(6, bp0="400,1,1500,0.8,1800,0")')],
     "print('voice', v is not None)", ['voice True'], True),
    ('docs/host.md', 'import ui, vt', 0, None, [], "print('row', t.text()[0].strip())",
     ['<UIScreen term>', 'row hello'], False),
    ('docs/synthesizer.md', 'import c_uvo', 1, None, [], '', [], True),
    ('docs/synthesizer.md', 'import c_uvo, uvo.wav', 0, make_loop_wav, [], '', ['22050'], True),
    ('docs/synthesizer.md', 'from uvo import juno', 0, None, [],
     "print('sysex', len(p.to_sysex()))", ['sysex 18'], False),
    ('docs/synthesizer.md', 'import c_uvo', 0, make_bank_syx, [], "print('name', repr(name))",
     [], False),
    ('docs/synthesizer.md', 'import uvo', 0, None, [], '', ["'v2n60l1Z'"], True),
    ('docs/synthesizer.md', 'import synth', 0, None, [], "print('synth', lead.number >= 17)",
     ['synth True'], True),
    ('docs/synthesizer.md', 'import c_uvo', 2, None, [], "print('ports', type(ins).__name__)",
     ['ports list'], False),
]


@pytest.mark.parametrize('page, first, nth, files, more, check, printed, sound', DOCS_PROMPT,
                         ids=['compositor-knob', 'compiler-voices', 'host-terminal', 'synth-wire',
                              'synth-wav', 'synth-juno', 'synth-fm-bank', 'synth-uvo',
                              'synth-layer', 'synth-midi-ports'])
def test_docs_prompt_examples_as_printed(tmp_path, page, first, nth, files, more, check, printed,
                                         sound):
    home = tmp_path / 'home'
    home.mkdir()
    if files is not None:
        files(home)
    typed = block(page, first, nth)
    for m in more:
        typed += block(*m)
    out, loud, _ = run_system(home, '\n'.join(typed + [check]) + '\n')
    assert 'Traceback' not in out, out[-3000:]
    assert in_order(out, printed), out[-3000:]
    if sound:
        assert loud > 500, 'no sound'


# The script examples of docs/, run with build/vorpa as the page says, for 60 frames: (page, the
# block's first line, the nth block of that first line, the files it reads, a pixel of the last
# frame that shows it drew (x, y, the least red), or None)
DOCS_SCRIPTS = [
    ('docs/compositor.md', 'import surfer', 0, None, (300, 176, 200)),
    ('docs/compositor.md', 'import surfer', 1, 'box.glb', (160, 120, 20)),
    ('docs/compositor.md', 'import surfer, c_fire, c_shade', 0, None, None),
]

FRAMES_60 = """
import surfer, sys
real, n = surfer.tick, [0]
def tick():
    n[0] += 1
    return real() and n[0] < 60
surfer.tick = tick
exec(compile(open(sys.argv[1]).read(), sys.argv[1], 'exec'), {'__name__': '__main__'})
if n[0]:
    surfer.screenshot('shot.ppm')
"""


@pytest.mark.parametrize('page, first, nth, reads, lit', DOCS_SCRIPTS,
                         ids=['compositor-ball', 'compositor-mesh', 'compositor-shaders'])
def test_docs_scripts_as_printed(tmp_path, page, first, nth, reads, lit):
    (tmp_path / 'example.py').write_text('\n'.join(block(page, first, nth)) + '\n')
    (tmp_path / 'frames.py').write_text(FRAMES_60)
    if reads == 'box.glb':
        import glbfiles
        (tmp_path / 'box.glb').write_bytes(glbfiles.cube())
    env = {k: v for k, v in os.environ.items() if not k.startswith(('SURF_', 'VORPA_'))}
    env.update(HEADLESS, SDL_AUDIODRIVER='dummy', VORPA_HOME=str(tmp_path), HOME=str(tmp_path))
    r = subprocess.run([VORPA, 'frames.py', 'example.py'], capture_output=True, text=True,
                       env=env, cwd=tmp_path, timeout=60, preexec_fn=default_sigint)
    assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-2000:]
    if lit is not None:
        x, y, red = lit
        assert pixel(tmp_path / 'shot.ppm', x, y)[0] >= red


PROG_C = '''int fib(int n) {
    if (n < 2) return n;
    return fib(n - 1) + fib(n - 2);
}
int f() {
    int i = 0;
    int s = 0;
    while (i < 10000) {
        s = s + i;
        i = i + 1;
    }
    return s;
}
'''


def commands(page, first, part=None):
    """The command lines of a block that lists commands, each followed by what it does."""
    out = []
    for line in block(page, first, 0, part):
        text = re.split(r'\s{2,}', line.split('  #')[0].strip())[0]
        if text and not text.startswith('#'):
            out.append(text)
    return out


BEAT = '# time (ms, or blocks of 64 frames with "b"), then the text sent at that time'

# The command blocks of docs/, each line run as printed from a folder where build/ is the
# build: (page, the block's first command (or its first line and the paragraph of the
# commands), the files it reads, what each line prints ("!" before the text of a run error), or
# None where the line's effect is a file (made, not empty) or its status alone)
DOCS_COMMANDS = [
    ('docs/compiler.md', 'build/tools/ccrun prog.c fib 20', {'prog.c': PROG_C},
     ['6765', '!ran too long', '49995000'], {'prog.img'}),
    ('docs/synthesizer.md', 'build/tools/uvo_probe wav 0 440 2 a440.wav', {}, [None, None, None],
     {'a440.wav'}),
    ('docs/synthesizer.md', (BEAT, 1), {'beat.txt': ('docs/synthesizer.md', BEAT, 0, 0)}, [None],
     {'beat.wav'}),
    ('docs/host.md', 'build/vorpa script.py [args...]', {'f.py': 'print(3)\n'}, None, set()),
    ('docs/nes.md', 'build/tools/nesrun game.nes --frames 600 --ppm shot.ppm', {'game.nes': 'tone'},
     [None, None, 'fps'], {'shot.ppm', 'out.raw'}),
]


@pytest.mark.parametrize('page, first, reads, prints, makes', DOCS_COMMANDS,
                         ids=['ccrun', 'uvo-probe', 'uvo-render', 'vorpa', 'nesrun'])
def test_docs_commands_as_printed(tmp_path, page, first, reads, prints, makes):
    build = os.path.dirname(VORPA)
    (tmp_path / 'build').symlink_to(build)
    for name, what in reads.items():
        if what == 'tone':
            data = open(os.path.join(build, 'nes_roms', 'tone.nes'), 'rb').read()
            (tmp_path / name).write_bytes(data)
        elif isinstance(what, tuple):
            (tmp_path / name).write_text('\n'.join(block(*what)) + '\n')
        else:
            (tmp_path / name).write_text(what)
    lines = commands(page, first) if isinstance(first, str) else commands(page, *first)
    if prints is None:    # the command-line forms of the executable: the ones that run as they stand
        lines = [l for l in lines if '...' not in l and 'module' not in l]
        prints = ['2' if "-c 'print(1+1)'" in l else None for l in lines]
    assert lines and len(lines) == len(prints), lines
    env = {k: v for k, v in os.environ.items() if not k.startswith(('SURF_', 'VORPA_'))}
    env.update(HEADLESS, SDL_AUDIODRIVER='dummy', VORPA_HOME=str(tmp_path), HOME=str(tmp_path))
    for line, want in zip(lines, prints):
        r = subprocess.run(shlex.split(line), capture_output=True, text=True, env=env,
                           cwd=tmp_path, timeout=120, preexec_fn=default_sigint)
        said = r.stdout + r.stderr
        if want is not None and want.startswith('!'):   # a run error, not a result
            assert r.returncode != 0 and want[1:] in said, (line, said)
            continue
        assert r.returncode == 0, (line, said[-2000:])
        if want is not None:
            assert want in said, (line, said[-2000:])
    for name in makes:
        assert (tmp_path / name).stat().st_size > 0, name
