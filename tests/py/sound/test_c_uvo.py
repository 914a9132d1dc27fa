"""c_uvo: every function, its errors and its limits, through the executable.

The engine starts once per process and then runs its audio device (SDL's
dummy driver), so each group of cases runs in a process of its own: the
child evaluates the cases and prints what each gave, the test compares.
"""
import ast
import os
import re
import subprocess
import sys
import textwrap

import pytest

VORPA = sys.executable


def run(code, env=None, timeout=60):
    """Runs `code` in a fresh process with c_uvo imported; returns its stdout."""
    e = dict(os.environ, SDL_AUDIODRIVER='dummy')
    e.update(env or {})
    p = subprocess.run([VORPA, '-c', 'import c_uvo\n' + textwrap.dedent(code)], capture_output=True,
                       text=True, env=e, timeout=timeout)
    assert p.returncode == 0, p.stdout + p.stderr
    return p


CHILD = '''
import c_uvo
def outcome(expr):
    try:
        return ('=', eval(expr))
    except Exception as e:
        return ('!', type(e).__name__, str(e))
'''


def evaluate(cases, prelude=''):
    """{id: outcome} of each case's expression, evaluated in order in one process."""
    code = CHILD + textwrap.dedent(prelude) + '\nprint(repr([outcome(x) for x in %r]))\n' % (
        [expr for _, expr, _ in cases],)
    out = run(code).stdout.strip().splitlines()[-1]
    return dict(zip([i for i, _, _ in cases], ast.literal_eval(out)))


def raises(kind, text=None):
    return ('!', kind, text)


def check(got, want):
    if want[0] == '!' and want[2] is None:
        assert got[:2] == want[:2], got
    else:
        assert got == want


# ---------------------------------------------------------------------------
# Before start

BEFORE = [
    ('send_wire', 'c_uvo.send_wire("v0l1")', raises('RuntimeError', 'uvo not running')),
    ('send_wire_from_sysex', 'c_uvo.send_wire_from_sysex("v0l1")', raises('RuntimeError', 'uvo not running')),
    ('choice_stored', 'c_uvo.audio_device(0, 0, True)', ('=', (0, 0, True))),
    ('audio_in_follows', 'c_uvo.audio_in()', ('=', True)),
    ('limits_are_the_desktop_sizes', 'sorted(c_uvo.limits().items())', ('=', sorted({
        'oscs': 1024, 'buses': 16, 'voices': 192, 'synths': 64, 'slots': 1024, 'audio_in': False,
        'pcm': 24, 'block': 64, 'rate': 44100}.items()))),
    ('start', 'c_uvo.start()', ('=', True)),
    ('start_forgets_the_choice', 'c_uvo.audio_device()', ('=', (-1, -1, False))),
    ('start_again', 'c_uvo.start()', ('=', True)),
    ('send_wire_after_start', 'c_uvo.send_wire("v0w0f440l1")', ('=', None)),
]


@pytest.fixture(scope='module')
def before():
    return evaluate(BEFORE)


@pytest.mark.parametrize('case,expr,want', BEFORE, ids=[c[0] for c in BEFORE])
def test_before_and_at_start(before, case, expr, want):
    check(before[case], want)


# ---------------------------------------------------------------------------
# Arguments, errors and limits of a started module

class_image = '''
class Img(bytearray):
    """Pixels with the attributes scope_draw reads."""
    def __init__(self, w, h, stride=None, size=None):
        self.w, self.h, self.stride = w, h, stride if stride is not None else 2 * w
        super().__init__(size if size is not None else self.stride * h)
        self.flushed = 0
    def flush(self):
        self.flushed += 1
img = Img(64, 32)
'''

STARTED = [
    ('wire_4095_bytes', 'c_uvo.send_wire("v" * 4095)', ('=', None)),
    ('wire_4096_bytes', 'c_uvo.send_wire("v" * 4096)', raises('ValueError', 'uvo message too long')),
    ('wire_4096_as_bytes', 'c_uvo.send_wire(b"v" * 4096)', raises('ValueError', 'uvo message too long')),
    ('wire_utf8_counts_bytes', 'c_uvo.send_wire("\\u00e9" * 2048)', raises('ValueError', 'uvo message too long')),
    ('sysex_4096_bytes', 'c_uvo.send_wire_from_sysex("v" * 4096)', raises('ValueError', 'uvo message too long')),
    ('sysex_bytes', 'c_uvo.send_wire_from_sysex(b"v0l0")', ('=', None)),
    ('wire_of_int', 'c_uvo.send_wire(5)', raises('TypeError')),
    ('wire_without_text', 'c_uvo.send_wire()', raises('TypeError')),
    ('wire_by_keyword', 'c_uvo.send_wire(text="v0l0")', raises('TypeError')),
    ('start_takes_nothing', 'c_uvo.start(1)', raises('TypeError')),
    ('cv_in', 'c_uvo.cv_in(0)', raises('RuntimeError', 'no CV on the desktop')),
    ('cv_out', 'c_uvo.cv_out(0, 1.0)', raises('RuntimeError', 'no CV on the desktop')),
    ('set_cv_from_osc', 'c_uvo.set_cv_from_osc(1, 2)', ('=', None)),
    ('midi_ports', 'c_uvo.midi_ports()', ('=', ([], []))),
    ('midi_port', 'c_uvo.midi_port()', ('=', (-1, -1))),
    ('midi_port_select_does_nothing', 'c_uvo.midi_port(1, 2)', ('=', (-1, -1))),
    ('midi_port_of_text', 'c_uvo.midi_port("a", "b")', raises('TypeError')),
    ('midi_in_empty', 'c_uvo.midi_in()', ('=', None)),
    ('midi_bytes_of_int', 'c_uvo.midi_bytes(5)', raises('TypeError')),
    ('midi_bytes_empty', 'c_uvo.midi_bytes(b"")', ('=', None)),
    ('midi_out', 'c_uvo.midi_out(b"\\x90\\x3c\\x40")', ('=', None)),
    ('midi_out_of_text', 'c_uvo.midi_out("x")', raises('TypeError')),
    ('render_load', '0 <= c_uvo.render_load() < 0.5', ('=', True)),   # the blocks are timed
    ('set_threshold', 'c_uvo.set_render_load_threshold(0.5)', ('=', None)),
    ('set_threshold_of_text', 'c_uvo.set_render_load_threshold("x")', raises('TypeError')),
    ('render_load_stays', '0 <= c_uvo.render_load() < 0.5', ('=', True)),
    ('overloads', 'c_uvo.overloads()', ('=', (0, 0.0))),
    ('live', 'c_uvo.live()', ('=', None)),
    ('dump_state', 'c_uvo.dump_state()', ('=', None)),
    ('audio_in_two_args', 'c_uvo.audio_in(True, False)', raises('TypeError')),
    ('audio_device_four_args', 'c_uvo.audio_device(0, 0, 0, 0)', raises('TypeError')),
    ('audio_device_of_text', 'c_uvo.audio_device("a", 0, False)', raises('TypeError')),
    ('seq_tick', 'isinstance(c_uvo.seq_tick(), int)', ('=', True)),
    ('scope_0_gives_1', '[len(x) for x in c_uvo.scope(0)]', ('=', [1, 1])),
    ('scope_1000_gives_256', '[len(x) for x in c_uvo.scope(1000)]', ('=', [256, 256])),
    ('scope_negative', '[len(x) for x in c_uvo.scope(-4)]', ('=', [1, 1])),
    ('scope_of_text', 'c_uvo.scope("8")', raises('TypeError')),
    ('spectrum_3', '[len(x) for x in c_uvo.spectrum(3)]', ('=', [3, 3])),
    ('spectrum_200_gives_128', '[len(x) for x in c_uvo.spectrum(200)]', ('=', [128, 128])),
    ('spectrum_values_are_bytes', 'all(0 <= v <= 255 for x in c_uvo.spectrum(128) for v in x)', ('=', True)),
    ('levels_are_fractions', 'all(0.0 <= v <= 1.0 for v in c_uvo.levels())', ('=', True)),
    ('tap_source', 'c_uvo.tap_source()', ('=', 0)),
    ('tap_source_nonzero', 'c_uvo.tap_source(5)', ('=', 1)),
    ('tap_source_float_is_not_an_integer', 'c_uvo.tap_source(1.5)', ('=', 0)),
    ('tap_source_text', 'c_uvo.tap_source("1")', ('=', 0)),
    ('tap_source_true', 'c_uvo.tap_source(True)', ('=', 1)),
    ('tap_source_zero', 'c_uvo.tap_source(0)', ('=', 0)),
    ('beat_shape', '[type(v).__name__ for v in c_uvo.beat()]',
     ('=', ['int', 'float', 'float', 'int', 'int', 'int', 'float', 'int'])),
    ('beat_reset', 'c_uvo.beat_reset()', ('=', None)),
    ('beat_after_reset', 'c_uvo.beat()[:6]', ('=', (0, 0.0, 0.0, 0, 0, 0))),
    ('scope_draw', '(c_uvo.scope_draw(img, False, 100.0, 0xFFFF, 0, 0x1234), img.flushed)', ('=', (0, 1))),
    ('silence_traces_the_axis', 'img[2 * (16 * 64 + 5):2 * (16 * 64 + 5) + 2] == bytes([0xFF, 0xFF])', ('=', True)),
    ('scope_draw_one_pixel_high', 'c_uvo.scope_draw(Img(8, 1), 0, 1.0, 1, 2, 3)',
     raises('ValueError', 'scope_draw: not an RGB565 image')),
    ('scope_draw_one_pixel_wide', 'c_uvo.scope_draw(Img(1, 8), 0, 1.0, 1, 2, 3)',
     raises('ValueError', 'scope_draw: not an RGB565 image')),
    ('scope_draw_short_stride', 'c_uvo.scope_draw(Img(8, 8, stride=15), 0, 1.0, 1, 2, 3)',
     raises('ValueError', 'scope_draw: not an RGB565 image')),
    ('scope_draw_short_buffer', 'c_uvo.scope_draw(Img(8, 8, size=127), 0, 1.0, 1, 2, 3)',
     raises('ValueError', 'scope_draw: not an RGB565 image')),
    ('scope_draw_wide_stride_is_enough_at_4096', 'c_uvo.scope_draw(Img(5000, 2, stride=8192), 0, 1.0, 1, 2, 3)',
     ('=', 0)),
    ('scope_draw_to_the_last_column_of_a_wide_screen',
     '(lambda w: (c_uvo.scope_draw(w, 0, 1.0, 0xFFFF, 0, 0), w[2 * (16 * 1280 + 1279)])[1])(Img(1280, 32))',
     ('=', 0xFF)),
    ('scope_draw_no_size', 'c_uvo.scope_draw(bytearray(64), 0, 1.0, 1, 2, 3)',
     raises('ValueError', 'scope_draw: not an RGB565 image')),
    ('scope_draw_read_only', 'c_uvo.scope_draw(type("R", (bytes,), {"w": 4, "h": 4, "stride": 8})(32), 0, 1.0, 1, 2, 3)',
     raises('ValueError', 'scope_draw: not an RGB565 image')),
    ('scope_draw_gain_of_text', 'c_uvo.scope_draw(img, 0, "x", 1, 2, 3)', raises('TypeError')),
]


@pytest.fixture(scope='module')
def started():
    return evaluate(STARTED, prelude='c_uvo.start()\n' + class_image)


@pytest.mark.parametrize('case,expr,want', STARTED, ids=[c[0] for c in STARTED])
def test_started(started, case, expr, want):
    check(started[case], want)


def test_dump_state_prints_the_queue_on_standard_error():
    p = run('c_uvo.start()\nc_uvo.dump_state()\n')
    assert 'deltas_queue len' in p.stderr
    assert p.stdout == ''


SYNTH_COMMANDS = [
    ('synth_1_level', 'c_uvo.get_synth_commands(1)[0]', ('=', 'iv6in6Z')),
    ('synth_1_oscillators', '[t[:t.index("w")] for t in c_uvo.get_synth_commands(1)[1:7]]',
     ('=', ['v0', 'v1', 'v2', 'v3', 'v4', 'v5'])),
    ('synth_1_bus_last', 'c_uvo.get_synth_commands(1)[-1][:2]', ('=', 'y0')),
    ('synth_1_without_fx', 'len(c_uvo.get_synth_commands(1, False))', ('=', 7)),
    ('synth_0_one_sine', 'c_uvo.get_synth_commands(0, False)', ('=', ['iv1in1Z', 'v0Z'])),
    ('kit_flags', 'c_uvo.get_synth_commands(10, 0)[0]', ('=', 'if3iv1in38Z')),
    ('undefined_synth', 'c_uvo.get_synth_commands(20)', ('=', [])),
    ('out_of_range_synth', 'c_uvo.get_synth_commands(99)', ('=', [])),
    ('synth_of_text', 'c_uvo.get_synth_commands("1")', raises('TypeError')),
    ('no_synth', 'c_uvo.get_synth_commands()', raises('TypeError')),
]


@pytest.fixture(scope='module')
def synth_commands():
    return evaluate(SYNTH_COMMANDS, prelude='import time\nc_uvo.start()\ntime.sleep(0.2)\n')


@pytest.mark.parametrize('case,expr,want', SYNTH_COMMANDS, ids=[c[0] for c in SYNTH_COMMANDS])
def test_the_default_synths_export(synth_commands, case, expr, want):
    check(synth_commands[case], want)


def test_clocks_run_with_the_device():
    out = run('''
        import time
        c_uvo.start()
        a = c_uvo.ticks_ms()
        time.sleep(0.3)
        b, n = c_uvo.ticks_ms(), c_uvo.blocks()
        print(a, b, n)
    ''').stdout.split()
    a, b, n = map(int, out)
    assert b - a >= 100  # the dummy device renders in real time
    assert abs(n - b * 1000 // 1451) <= 2


# ---------------------------------------------------------------------------
# Audio devices (the dummy driver has one of each)

DEVICES = [
    ('lists', 'c_uvo.audio_devices()', ('=', (['System audio output device'], ['System audio capture device']))),
    ('index_past_the_list_is_default', 'c_uvo.audio_device(5, 0, False)', ('=', (-1, 0, False))),
    ('negative_is_default', 'c_uvo.audio_device(-3, 7, False)', ('=', (-1, -1, False))),
    ('with_input', 'c_uvo.audio_device(0, 0, True)', ('=', (0, 0, True))),
    ('input_in_the_limits', 'c_uvo.limits()["audio_in"]', ('=', True)),
    ('audio_in_reports_it', 'c_uvo.audio_in()', ('=', True)),
    ('one_argument_changes_nothing', 'c_uvo.audio_device(-1)', ('=', (0, 0, True))),
    ('two_arguments_change_nothing', 'c_uvo.audio_device(-1, -1)', ('=', (0, 0, True))),
    ('audio_in_off', 'c_uvo.audio_in(False)', ('=', False)),
    ('input_off_in_the_limits', 'c_uvo.limits()["audio_in"]', ('=', False)),
    ('audio_in_truth_value', 'c_uvo.audio_in([1])', ('=', True)),
    ('still_rendering', 'c_uvo.blocks() > 0', ('=', True)),
]


@pytest.fixture(scope='module')
def devices():
    return evaluate(DEVICES, prelude='import time\nc_uvo.start()\ntime.sleep(0.05)\n')


@pytest.mark.parametrize('case,expr,want', DEVICES, ids=[c[0] for c in DEVICES])
def test_audio_devices(devices, case, expr, want):
    check(devices[case], want)


def test_a_wire_restart_keeps_the_session():
    out = run('''
        import time
        c_uvo.start()
        c_uvo.audio_device(0, 0, True)
        c_uvo.send_wire("S32768")
        time.sleep(0.1)
        print(c_uvo.audio_device(), c_uvo.blocks() > 0)
    ''').stdout.strip()
    assert out == '(0, 0, True) True'


# ---------------------------------------------------------------------------
# MIDI: the ring of the last 31 messages and the last note-on

def test_ring_keeps_the_last_31_messages():
    out = run('''
        c_uvo.start()
        for n in range(33):
            c_uvo.midi_bytes(bytes([0x90, n, 100]))
        print(c_uvo.midi_debug()[:2])
        got = []
        while (m := c_uvo.midi_in()) is not None:
            got.append(m[1])
        print(got)
        print(c_uvo.midi_noteon()[0], c_uvo.midi_noteon()[2:])
    ''').stdout.splitlines()
    assert out[0] == '(2, 1)'
    assert ast.literal_eval(out[1]) == list(range(2, 33))
    assert out[2] == '33 (32, 1)'


MIDI = [
    ('hook_in_front', 'c_uvo.midi_debug()[2] == c_uvo.midi_debug()[3] != 0', ('=', True)),
    ('hook_installed_once', 'c_uvo.midi_hook() == c_uvo.midi_debug()', ('=', True)),
    ('velocity_zero', 'c_uvo.midi_bytes(b"\\x93\\x40\\x00")', ('=', None)),
    ('velocity_zero_is_stored', 'c_uvo.midi_in()', ('=', b'\x93\x40\x00')),
    ('velocity_zero_is_no_note_on', 'c_uvo.midi_noteon()[0]', ('=', 0)),
    ('note_on', 'c_uvo.midi_bytes(bytearray(b"\\x9f\\x45\\x7f"))', ('=', None)),
    ('note_on_counted', 'c_uvo.midi_noteon()[0::2]', ('=', (1, 0x45))),
    ('note_on_channel', 'c_uvo.midi_noteon()[3]', ('=', 16)),
    ('note_on_time_is_ticks_us', 'time.ticks_diff(time.ticks_us(), c_uvo.midi_noteon()[1]) < 1000000', ('=', True)),
    ('note_on_stored', 'c_uvo.midi_in()', ('=', b'\x9f\x45\x7f')),
    ('short_note_on_dropped', 'c_uvo.midi_bytes(b"\\x90\\x3c") or c_uvo.midi_in()', ('=', None)),
    ('short_control_change_dropped', 'c_uvo.midi_bytes(memoryview(b"\\xb0\\x07")) or c_uvo.midi_in()', ('=', None)),
    ('lone_program_change_dropped', 'c_uvo.midi_bytes(b"\\xc0") or c_uvo.midi_in()', ('=', None)),
    ('program_change', 'c_uvo.midi_bytes(b"\\xc0\\x05") or c_uvo.midi_in()', ('=', b'\xc0\x05')),
    ('channel_pressure', 'c_uvo.midi_bytes(b"\\xd2\\x40") or c_uvo.midi_in()', ('=', b'\xd2\x40')),
    ('clock_byte', 'c_uvo.midi_bytes(b"\\xf8") or c_uvo.midi_in()', ('=', b'\xf8')),
    ('long_message_cut_to_8', 'c_uvo.midi_bytes(bytes(range(0xf0, 0xf0 + 12))) or c_uvo.midi_in()',
     ('=', bytes(range(0xf0, 0xf8)))),
    ('note_count_unchanged_by_others', 'c_uvo.midi_noteon()[0]', ('=', 1)),
]


@pytest.fixture(scope='module')
def midi():
    return evaluate(MIDI, prelude='import time\nc_uvo.start()\n')


@pytest.mark.parametrize('case,expr,want', MIDI, ids=[c[0] for c in MIDI])
def test_midi(midi, case, expr, want):
    check(midi[case], want)


@pytest.mark.parametrize('env,line', [
    ({'SDL_AUDIODRIVER': 'no-such-backend'},
     'Sound driver no-such-backend did not open: starting without sound.'),
    ({'SDL_AUDIODRIVER': 'disk', 'SDL_DISKAUDIOFILE': '/nonexistent/out.raw'},
     'Sound driver disk did not open: starting without sound.'),
], ids=['no_backend', 'device_cannot_open'])
def test_a_driver_that_cannot_open_starts_without_sound(env, line):
    e = dict(os.environ, **env)
    p = subprocess.run([VORPA, '-c', 'import c_uvo\nprint("before")\nc_uvo.start()\n'
                        'c_uvo.send_wire("v0w0f440l1")\nprint("after")'],
                       capture_output=True, text=True, env=e, timeout=60)
    assert p.returncode == 0, p.stdout + p.stderr
    assert p.stdout == 'before\n' + line + '\nafter\n'


def test_the_docs_wire_examples_do_as_printed(tmp_path):
    """docs/synthesizer.md: two notes in one text, and the file commands the desktop has no
    hooks for (zF and zT say so on standard error, zD stays silent)."""
    import numpy as np
    from test_audio_disk import RATE, read_raw
    out = tmp_path / 'out.raw'
    p = run('''
        import time
        c_uvo.start()
        c_uvo.send_wire("v100n60l1Zv101n64l1Z")
        time.sleep(0.8)
        for t in ("zF400,x.wav,60", "zTname,10", "zD", "zDfile"):
            print(t, flush=True)
            c_uvo.send_wire(t)
            time.sleep(0.05)
    ''', env={'SDL_AUDIODRIVER': 'disk', 'SDL_DISKAUDIOFILE': str(out)})
    said = [line for line in p.stderr.splitlines() if not line.startswith(('MIDI:', 'CRITICAL:'))]
    assert said == ['fopen hook not enabled on platform', 'file transfer hooks not enabled on platform']
    x = read_raw(tmp_path, out)[:, 0]
    start = np.nonzero(np.abs(x) > 0)[0][0]
    seg = x[start + RATE // 10:start + RATE // 2]
    spectrum = np.abs(np.fft.rfft(seg * np.hanning(len(seg))))
    hz = np.fft.rfftfreq(len(seg), 1 / RATE)
    low = (hz > 200) & (hz < 300)
    assert hz[low][spectrum[low].argmax()] == pytest.approx(261.6, abs=3)
    high = (hz > 300) & (hz < 400)
    assert hz[high][spectrum[high].argmax()] == pytest.approx(329.6, abs=3)
    assert spectrum[high].max() > 0.1 * spectrum[low].max()


def test_the_load_meter_reads_the_blocks_and_an_overload_is_told():
    """The audio callback times each block: six voices read a load above 0; held over a
    threshold below it, the guard resets the engine and the synth layer says so."""
    p = run('''
        import time, synth
        synth.overload_poll()                   # the first poll only records the count
        c_uvo.send_wire("i1iv6K0")
        for n in range(6):
            c_uvo.send_wire("i1n%dl1" % (48 + 3 * n))
        time.sleep(0.4)
        load = c_uvo.render_load()
        print(0 < load < 0.9, c_uvo.overloads())
        c_uvo.set_render_load_threshold(0.001)  # 1 us: every block is over it
        t0 = time.time()
        while c_uvo.overloads()[0] == 0 and time.time() - t0 < 5:
            time.sleep(0.01)
        count, at = c_uvo.overloads()
        print(count, at > 0)
        print(synth.overload_poll())
        c_uvo.dump_state()                      # any call hands on what the audio thread said
    ''')
    lines = p.stdout.splitlines()
    assert lines[0] == 'True (0, 0.0)'
    assert lines[1] == '1 True'
    assert re.fullmatch(r'UVO overloaded \(render load 0\.\d\d, too much polyphony\) and reset itself; '
                        r'\d+ synths, sequences and oscillators restored\. Effects racks are not\.', lines[2])
    assert re.search(r'UVO: CPU overload \(render \d+ us > 1 threshold\), resetting synth', p.stderr)
