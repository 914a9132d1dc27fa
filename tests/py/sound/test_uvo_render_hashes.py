"""A bit-exactness lock for refactors, not a test of the sound: the hashes are
of uvo_render's output as the render loops first gave it, so a rewrite of the
hot loops for speed must not change a sample. Each script renders every path
of one kind of voice (ramps, glides, duty and cut-off moves, table choice over
the note range). That the sound is right is measured elsewhere, against
independent figures:
  sines                     test_uvo_reference: frequency and level
  pulses, saws, triangles   test_uvo_reference: pitch; test_uvo_dsp: aliases
  filters, lpf24_voices     test_uvo_dsp: magnitude against the coefficients
  envelopes                 test_uvo_reference: curves against their formulas
  noise                     test_uvo_reference: the generator's sequence
  default_synths            test_uvo_banks_render: onset and level;
                            test_uvo_fm_tuning: the FM patches' pitch
A changed hash after a change that means to change the sound is taken again
(run this file) once those tests pass; say why beside the hash.
"""
import hashlib
import os
import subprocess
import sys
import wave

import pytest

TOOL = os.path.join(os.path.dirname(sys.executable), 'tools', 'uvo_render')


def lines(*texts):
    return ''.join(t + '\n' for t in texts)


def chord(wave_no, notes, extra='', first=0):
    return [f'0 v{first + i}w{wave_no}n{n}a0.2l1Q{(i % 5) / 4}{extra}' for i, n in enumerate(notes)]


WIDE = [24, 31, 38, 45, 52, 59, 66, 73, 80, 87, 94, 101, 108, 115]

# name, features, script
SCRIPTS = [
    ('sines', '0x67', lines(
        *chord(0, WIDE),
        '300 v0a0.9', '300 v1a0.01', '500 v2m200', '510 v2n90', '700 v3l0',
        '900 v0l0', '900 v4n60.37', '1200 v5f1234.5l0.7')),
    ('pulses', '0x67', lines(
        *chord(1, WIDE, 'd0.3'),
        '250 v0d0.05', '400 v0d0.95', '400 v1d0.5', '600 v2d0.77', '650 v3m100',
        '660 v3n99', '800 v4a1.5', '1000 v5l0', '1100 v6d0.001')),
    ('saws', '0x67', lines(
        *chord(2, WIDE[:7]), *chord(3, WIDE[7:], first=10),
        '300 v0a0.7', '450 v1m300', '460 v1n100', '700 v10l0', '800 v11a0.02',
        '900 v12f20000l1')),
    ('triangles', '0x67', lines(*chord(4, WIDE), '300 v0a1', '600 v2l0')),
    ('filters', '0x67', lines(
        *[f'0 v{k}w3n{40 + 7 * k}a0.3l1G{k + 1}F{300 + 500 * k},,,,2R{1 + k}'
          f'A10,1,200,0.6,300,0B5,1,400,0.2,300,0' for k in range(6)],
        '500 v0F2000', '500 v3R8', '800 v0l0', '800 v1l0', '800 v3l0', '900 v4F50')),
    # Many voices through the 24 dB low-pass (several are filtered at once), with unfiltered
    # voices between them, loud ones reaching the filter's limit, and note-offs ending some.
    ('lpf24_voices', '0x67', lines(
        *[f'0 v{k}w{(3, 1, 0, 4, 2, 5)[k % 6]}n{30 + 4 * k}a0.12l1Q{(k % 5) / 4}'
          + ('' if k in (5, 12) else f'G4F{200 + 150 * k},,,,2R{1 + 3 * (k % 4)}'
             'A10,1,200,0.6,300,0B5,1,400,0.2,300,0') for k in range(22)],
        '0 v7w3n45a16G4F110R100l1', '0 v16w1n57a16G4F220R100l1',
        *[f'{400 + 30 * k} v{k}l0' for k in range(0, 22, 3)], '700 v1F3000', '800 v9R9')),
    ('envelopes', '0x67', lines(
        '0 v0w1n48a0.5,,1,1d0.4A5,1,100,0.5,400,0l1', '0 v1w0n72a0.5,,1,1A300,1,50,0.2,50,0l1',
        '0 v2w3n55a0.5,,1,1A1,1,10,0.1,1000,0l1', '600 v0l0', '600 v1l0', '700 v2l0')),
    ('noise', '0x67', lines('0 v0w5a0.3l1', '0 v1w5a0.3G1F800R3l1', '400 v0l0')),
    ('default_synths', '0x77', lines(
        '0 i1n48l1', '0 i1n52l1', '0 i1n55l1', '200 i1n60l1', '500 i1n48l0', '500 i1n52l0',
        '600 i1K130', '650 i1n62l1', '650 i1n66l1', '900 i1n62l0', '1000 i1K7', '1050 i1n40l1')),
]


def render(tmp_path, name, features, script, cpu=None):
    src = tmp_path / f'{name}.txt'
    src.write_text(script)
    out = tmp_path / f'{name}.wav'
    env = dict(os.environ)
    env.pop('VORPA_CPU', None)
    if cpu:
        env['VORPA_CPU'] = cpu
    r = subprocess.run([TOOL, '-f', features, '-s', '1.5', str(src), str(out)],
                       capture_output=True, text=True, timeout=120, env=env)
    assert r.returncode == 0, r.stderr
    with wave.open(str(out)) as w:
        return w.readframes(w.getnframes())


HASHES = {
    'sines': 'da0a91076c0898ad74c3a37a90862e8848ef9dccaf4a8aeb1b50dd448848df5b',
    'pulses': 'aa4bc1d466828418265ea057210a52946a91b12fd52ed34cf2ec9cc65dc4925d',
    'saws': '5c6bd17560688ce6f468eb6e5e254350b06fdd994d5f5152d19ccfbac44f5131',
    'triangles': 'e11cd25d7030e60beca4e8b68a48cd7b9df44c3ddf80f0d4623d528a9af024c8',
    'filters': 'fdaac0a140a5883793063673690cdf6a17055182e34193c146ea1dff8c742bde',
    # Taken from the engine as it filtered one oscillator at a time.
    'lpf24_voices': '640dd17d087ac85080735c176b4a9a3a2c8073d980f7ae37519d524cca6f83fe',
    'envelopes': '568226267aff7bc666be007f656ac93e3f54d8b589c1cc5439b08d8412900224',
    'noise': '6f4a977ddaaa8958ea2b814f5f4e229277490c74ad03e11db25567923f9523ea',
    # Taken again when the built-in patches came to be made by the Juno and DX7 models, and
    # again when their records were re-levelled to sit within 12 dB of the bank's median,
    # and again when the FM patches' neutral pitch envelope stopped adding an octave, and
    # again when FM operators came to ramp up over a note's first block instead of jumping, and
    # again when the FM envelopes' stages went to the engine as their own lengths, not as sums.
    'default_synths': '71645b9450fd8c1a4986821085fa6cc75abcfb3a448fef08e8527a99090e2b0c',
}


# The wide kernels this processor picks, and the baseline ones every processor has:
# both must give the same bits.
@pytest.mark.parametrize('cpu', [None, 'baseline'], ids=['picked', 'baseline'])
@pytest.mark.parametrize('name,features,script', SCRIPTS, ids=[s[0] for s in SCRIPTS])
def test_render_is_unchanged_to_the_bit(tmp_path, name, features, script, cpu):
    frames = render(tmp_path, name, features, script, cpu)
    assert max(abs(int.from_bytes(frames[i:i + 2], 'little', signed=True))
               for i in range(0, len(frames), 2)) > 1000, 'the script renders near silence'
    assert hashlib.sha256(frames).hexdigest() == HASHES[name]


if __name__ == '__main__':  # prints the table above from the current build
    import pathlib
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        for name, features, script in SCRIPTS:
            print(f"    '{name}': '{hashlib.sha256(render(pathlib.Path(d), name, features, script)).hexdigest()}',")
