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
