"""uvo.wav.load and c_uvo.pcm_len, through the executable (one child process)."""
import os
import subprocess
import sys
import textwrap

VORPA = sys.executable

CHILD = r'''
import array, os, sys, wave
import c_uvo, uvo.wav
c_uvo.start()
d = sys.argv[1]

def write(name, channels, width, frames, rate=22050):
    path = os.path.join(d, name)
    with wave.open(path, 'wb') as w:
        w.setnchannels(channels); w.setsampwidth(width); w.setframerate(rate)
        w.writeframes(bytes(frames * channels * width))
    return path

def outcome(f):
    try:
        return f()
    except Exception as e:
        return (type(e).__name__, str(e))

print(repr({
    'bank': [c_uvo.pcm_len(p) for p in (0, 19, 256, 391, 500, 24)],
    'rom0': c_uvo.pcm_len(0),
    'mono': (uvo.wav.load(write('m.wav', 1, 2, 3000), 400), c_uvo.pcm_len(400)),
    'stereo': (uvo.wav.load(write('s.wav', 2, 2, 1234, 44100), 401, note=48), c_uvo.pcm_len(401)),
    '8bit': outcome(lambda: uvo.wav.load(write('b.wav', 1, 1, 100), 402)),
    '24bit': outcome(lambda: uvo.wav.load(write('c.wav', 1, 3, 100), 402)),
    'not_wav': outcome(lambda: uvo.wav.load(os.path.join(d, 'm2.txt'), 402)),
    'empty': (uvo.wav.load(write('e.wav', 1, 2, 0), 400), c_uvo.pcm_len(400)),
}))
'''


def test_wav_load_uploads_and_refuses(tmp_path):
    (tmp_path / 'm2.txt').write_text('RIFF but not really')
    e = dict(os.environ, SDL_AUDIODRIVER='dummy', SDL_VIDEODRIVER='dummy')
    p = subprocess.run([VORPA, '-c', textwrap.dedent(CHILD), str(tmp_path)], capture_output=True,
                       text=True, env=e, timeout=60)
    assert p.returncode == 0, p.stdout + p.stderr
    got = eval(p.stdout.strip().splitlines()[-1])
    rom0 = got['rom0']
    assert got['bank'][1] == 16384
    assert got['bank'][0] == rom0 and got['bank'][4] == rom0 and got['bank'][5] == rom0
    assert got['bank'][2] > 1000 and got['bank'][3] > 1000 and got['bank'][2] != rom0
    assert got['mono'] == (3000, 3000)
    assert got['stereo'] == (1234, 1234)
    for key in ('8bit', '24bit', 'not_wav'):
        assert got[key] == ('ValueError', 'not a 16-bit PCM WAV file'), key
    # No frames: the preset's user sample is removed and it reads ROM preset 0 again.
    assert got['empty'] == (0, rom0)


REFUSALS = r'''
import os, struct, sys, tracemalloc, wave
import c_uvo, uvo.wav
c_uvo.start()
d = sys.argv[1]
sent = []

class Counting:
    def __getattr__(self, name):
        def call(*args):
            sent.append(name)
            return getattr(c_uvo, name)(*args)
        return call

uvo.wav.c_uvo = Counting()

def write(name, frames):
    path = os.path.join(d, name)
    with wave.open(path, 'wb') as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(22050)
        w.writeframes(bytes(2 * frames))
    return path

ok = write('ok.wav', 80000)
with open(ok, 'rb') as f:
    header = f.read(30)
open(os.path.join(d, 'empty.wav'), 'wb').close()
with open(os.path.join(d, 'cut.wav'), 'wb') as f:
    f.write(header)
def riff(*chunks):
    body = b'WAVE' + b''.join(cid + struct.pack('<I', n) + data for cid, n, data in chunks)
    path = os.path.join(d, 'r%d.wav' % len(os.listdir(d)))
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', len(body)) + body)
    return path

fmt = struct.pack('<HHIIHH', 1, 1, 22050, 44100, 2, 16)
cases = {
    'fmt claims 2 GB': (riff((b'fmt ', 2 << 30, fmt + bytes(150))), 400),
    'LIST past the end': (riff((b'fmt ', 16, fmt), (b'LIST', 0xFFFFFFF0, b'INFO')), 400),
    'data cut short': (riff((b'fmt ', 16, fmt), (b'data', 2000, bytes(10))), 400),
    'data before fmt': (riff((b'data', 2, bytes(2)), (b'fmt ', 16, fmt)), 400),
    'note inf': (ok, 400, float('inf')),
    'note nan': (ok, 400, float('nan')),
    'preset -1': (ok, -1),
    'preset 32767': (ok, 32767),
    'empty file': (os.path.join(d, 'empty.wav'), 400),
    'header cut short': (os.path.join(d, 'cut.wav'), 400),
    'over 2^24 frames': (write('long.wav', (1 << 24) + 1), 400),
}
before = c_uvo.pcm_len(400)
out = {}
tracemalloc.start()
big = []
for name, (path, preset, *note) in cases.items():
    del sent[:]
    tracemalloc.reset_peak()
    base = tracemalloc.get_traced_memory()[0]
    try:
        uvo.wav.load(path, preset, *note)
        out[name] = ('loaded', len(sent))
    except Exception as e:
        out[name] = (type(e).__name__, str(e), len(sent))
    if tracemalloc.get_traced_memory()[1] - base > 1 << 20 and os.path.getsize(path) < 1000:
        big.append(name)
out['allocated what a small file claims'] = big
tracemalloc.stop()
out['top preset'] = (uvo.wav.load(ok, 32766), c_uvo.pcm_len(32766))
out['untouched'] = c_uvo.pcm_len(400) == before
print(repr(out))
'''


def test_refused_loads_raise_before_sending(tmp_path):
    e = dict(os.environ, SDL_AUDIODRIVER='dummy', SDL_VIDEODRIVER='dummy')
    p = subprocess.run([VORPA, '-c', textwrap.dedent(REFUSALS), str(tmp_path)], capture_output=True,
                       text=True, env=e, timeout=120)
    assert p.returncode == 0, p.stdout + p.stderr
    got = eval(p.stdout.strip().splitlines()[-1])
    assert got.pop('top preset') == (80000, 80000)
    assert got.pop('untouched') is True
    assert got.pop('allocated what a small file claims') == []
    assert got == {
        'fmt claims 2 GB': ('ValueError', 'not a 16-bit PCM WAV file', 0),
        'LIST past the end': ('ValueError', 'not a 16-bit PCM WAV file', 0),
        'data cut short': ('ValueError', 'WAV data cut short: the header declares 1000 frames, '
                           'the file holds 5', 0),
        'data before fmt': ('ValueError', 'not a 16-bit PCM WAV file', 0),
        'note inf': ('ValueError', 'note inf is not a finite number', 0),
        'note nan': ('ValueError', 'note nan is not a finite number', 0),
        'preset -1': ('ValueError', 'preset -1 is not a sample preset (0..32766)', 0),
        'preset 32767': ('ValueError', 'preset 32767 is not a sample preset (0..32766)', 0),
        'empty file': ('ValueError', 'not a 16-bit PCM WAV file', 0),
        'header cut short': ('ValueError', 'not a 16-bit PCM WAV file', 0),
        'over 2^24 frames': ('ValueError', '16777217 frames: a sample holds at most 16777216', 0),
    }
    # no payload was read as messages (nothing printed but the start-up's MIDI note)
    assert [line for line in p.stderr.splitlines() if not line.startswith('MIDI:')] == []
