"""Song module texts for the tests, written as the drum machine writes them."""
import beatexport


def drum_song(name, lengths=None, first=1, patterns=None, full=False):
    patterns = patterns or {1: [[1, 0, 0, 0] * 4, [0, 0, 2, 0] * 4], 2: [[1] * 16, [0] * 16]}
    lines = ['"""%s -- a drum machine beat.' % name, ''] + beatexport.api_lines(name, first) + [
        '"""', 'import synth', '',
        'BPM = 120', 'SHUFFLE = 0.0',
        "CHANNELS = [('909 Kick', 19, 60, 1.0, 0.5, None, 0.7),"
        " ('909 Snare', 20, 60, 0.8, 0.5, 4000, 1.0)]",
        'PATTERNS = %r' % (patterns,), 'LENGTHS = %r' % (lengths or {},)]
    if full:
        lines += ['FX = %r' % ({'reverb': 0.0},), 'MASTER = 1.0']
    lines += ['_current = %d' % first, beatexport.PRELUDE, beatexport.DRUM_BODY, beatexport.TAIL]
    return '\n'.join(lines) + '\n'


def roll_song(name):
    lines = ['"""%s -- a pattern piano-roll song."""' % name, 'import synth', '',
             'BPM = 100', 'STEPS = 64', 'VEL = 0.85', 'VOICES = [7, 4]',
             'PATTERNS = {1: [[0, 60, 0, 4], [1, 64, 2, 2], [0, 67, 60, 4]]}',
             'LENGTHS = {1: 8}',
             'CONTROLS = {1: [[0, 0, 0, 127], [1, 1, 2, 0], [1, 3, 2, 127], [0, 2, 9, 5]]}',
             '_current = 1', beatexport.PRELUDE, beatexport.ROLL_BODY, beatexport.TAIL]
    return '\n'.join(lines) + '\n'
