"""The examples of README.md and docs/ as printed: each block is taken from
its page, typed at the prompt of a running system (or saved as the app it
is), and what the page shows after it (or the effect named here) must
follow. A wrong example fails here."""
import array
import os
import subprocess

import pytest

from conftest import VORPA, default_sigint

ROOT = os.path.join(os.path.dirname(__file__), '..', '..', '..')
HEADLESS = {'SDL_VIDEODRIVER': 'dummy', 'VORPA_STDIN': '0', 'VORPA_SPLASH': '0'}


def block(page, first):
    """The indented block of page whose first line (without its indent) is first."""
    with open(os.path.join(ROOT, page)) as f:
        lines = f.read().split('\n')
    for i, line in enumerate(lines):
        if line.startswith('    ') and line[4:].split('  #')[0].rstrip() == first and \
                (i == 0 or not lines[i - 1].startswith('    ')):
            out = []
            for line in lines[i:]:
                if line and not line.startswith('    '):
                    break
                out.append(line[4:])
            while out and not out[-1]:
                out.pop()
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
