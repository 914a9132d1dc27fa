"""The MIDI subscriber layer and the saved device choices."""
import textwrap

import pytest

import c_uvo
import midi

c_uvo.start()


@pytest.fixture
def clean():
    for fn in midi.subscribers():
        midi.remove(fn)
    while c_uvo.midi_in() is not None:
        pass
    yield
    for fn in midi.subscribers():
        midi.remove(fn)
    while c_uvo.midi_in() is not None:
        pass


@pytest.mark.parametrize('data, text, note, cc', [
    (b'\x90\x3c\x64', '<midi note_on ch1 60 100>', (60, 100), None),
    (b'\x91\x3c\x00', '<midi note_on ch2 60 0>', (60, 0), None),
    (b'\x8f\x3c\x40', '<midi note_off ch16 60 64>', (60, 0), None),
    (b'\xb0\x4a\x10', '<midi cc ch1 74 16>', None, (74, 16)),
    (b'\xc3\x05', '<midi program ch4 5 >', None, None),
    (b'\xe0\x00\x40', '<midi bend ch1 0 64>', None, None),
    (b'\xd0\x22', '<midi touch ch1 34 >', None, None),
    (b'\xa0\x3c\x10', '<midi poly_touch ch1 60 16>', None, None),
    (b'\xf8', '<midi f0 ch9 0 >', None, None),
])
def test_message_fields(data, text, note, cc):
    m = midi.Message(data)
    assert (repr(m), m.note, m.cc) == (text, note, cc)


@pytest.mark.parametrize('args, want', [
    ((74, 200, 2), bytes((0xB1, 74, 72))),
    ((7, 127), bytes((0xB0, 7, 127))),
    ((1, 1, 17), bytes((0xB0, 1, 1))),
])
def test_cc_bytes(args, want):
    assert midi.cc_bytes(*args) == want


def test_subscribers_get_messages_and_a_raising_one_is_removed(clean, capsys):
    got = []

    def bad(m):
        raise KeyError('x')
    midi.add(got.append)
    midi.add(got.append)
    midi.add(bad)
    assert midi.subscribers() == [got.append, bad]
    midi.inject(b'\x90\x3c\x64')
    midi.inject(b'\x80\x3c\x00')
    midi.poll()
    assert [m.note for m in got] == [(60, 100), (60, 0)]
    assert midi.subscribers() == [got.append]
    out = capsys.readouterr().out
    assert "midi: callback removed after KeyError('x')" in out and 'Traceback' in out


def test_poll_takes_at_most_32_messages(clean):
    got = []

    def echo(m):
        got.append(m)
        midi.inject(b'\x90\x3c\x40')   # a new message for every one taken
    midi.add(echo)
    midi.inject(b'\x90\x3c\x40')
    midi.poll()
    assert len(got) == 32
    midi.remove(echo)


def test_poll_without_subscribers_drops_at_most_32(clean, monkeypatch):
    class Endless:
        taken = 0

        def midi_in(self):
            self.taken += 1
            return b'\x90\x3c\x40'
    port = Endless()
    monkeypatch.setattr(midi, '_port', port)
    midi.poll()
    assert port.taken == 32


AUDIODEV = '''
import c_uvo, prefs, audiodev
c_uvo.start()
'''


@pytest.mark.parametrize('setup, code, lines', [
    ("prefs.set('midi_in', 'gone:0'); prefs.set('audio_out', 5)", 'audiodev.apply_saved()',
     ["audio out: no '5' here, using the system default", "MIDI in: no 'gone:0' here, using every port"]),
    ("prefs.set('audio_in', 'nothing'); prefs.set('audio_out', 'System audio output device')",
     'audiodev.apply_saved(); print(audiodev.state())',
     ["audio in: no 'nothing' here, using off",
      "{'audio out': ('System audio output device', 0), 'audio in': ('nothing', -1), "
      "'MIDI in': ('', -1), 'MIDI out': ('', -1)}"]),
    ('', 'audiodev.choose(audiodev.AUDIO_IN, None); print(prefs.get("audio_in"), c_uvo.audio_in())',
     ['audio in: off', 'None False']),
    ('', 'audiodev.choose(audiodev.AUDIO_OUT, 0); print(prefs.get("audio_out"))',
     ['audio out: System audio output device', 'System audio output device']),
    ('', 'audiodev.choose(audiodev.MIDI_OUT, 3); print(repr(prefs.get("midi_out")), '
     'audiodev.install(), audiodev.poll())',
     ['MIDI out: every port', "'' False None"]),
])
def test_device_choices(vorpa, tmp_path, setup, code, lines):
    home = tmp_path / 'home'
    home.mkdir()
    p = vorpa('-c', AUDIODEV + setup + '\n' + code,
              env={'VORPA_HOME': str(home), 'SDL_AUDIODRIVER': 'dummy'})
    assert p.returncode == 0, p.stderr
    out = [l for l in p.stdout.splitlines() if not l.startswith('MIDI: no ALSA')]
    assert out == lines
    if 'choose' in code:
        assert (home / 'vorpa_settings.py').exists()
