"""The subtractive patch model: its 18-byte records, the texts it sends for a
patch, and which sections a change sends again. Texts are captured through
uvo.override_send."""
import re

import pytest

import uvo
from uvo import juno

PATCH0 = bytes((20, 49, 0, 102, 0, 35, 13, 58, 0, 86, 108, 3, 49, 45, 32, 0, 81, 17))


@pytest.fixture
def sent(uvo_sent):
    return uvo_sent


def record(b16=0, b17=0):
    return bytes(range(16)) + bytes((b16, b17))


@pytest.mark.parametrize('b16, b17, expect', [
    (0b0100000, 0, dict(chorus=0)),
    (0b1000000, 0, dict(chorus=1)),
    (0, 0, dict(chorus=2)),
    (0b11111, 0, dict(stop_16=True, stop_8=True, stop_4=True, pulse=True, saw=True)),
    (0b01010, 0, dict(stop_16=False, stop_8=True, stop_4=False, pulse=True, saw=False)),
    (0, 0b111, dict(pwm_manual=True, vcf_neg=True, vca_gate=True, hpf=3)),
    (0, 0b11000, dict(hpf=0, cheap_filter=False)),
    (0, 0b101000, dict(hpf=2, cheap_filter=True)),
    (0, 0b110000, dict(hpf=1, cheap_filter=True)),
])
def test_switch_bits_decode_and_encode_back(b16, b17, expect):
    p = juno.JunoPatch.from_sysex(record(b16, b17))
    for name, value in expect.items():
        assert getattr(p, name) == value, name
    assert p.to_sysex() == record(b16, b17)


def test_chorus_code_3_reads_as_off_and_is_written_as_the_off_code():
    p = juno.JunoPatch.from_sysex(record(0b1100000))
    assert p.chorus == 0
    assert p.to_sysex()[16] == 0b0100000


def test_every_record_round_trips_with_its_name():
    seen = set()
    for n in range(128):
        name, rec = juno.get_juno_patch(n)
        assert re.match(r'^[AB][1-8][1-8] \S', name), name
        assert juno.JunoPatch.from_sysex(rec).to_sysex() == rec, n
        # Loading by number corrects the level; saving divides it out again.
        assert juno.JunoPatch.from_patch_number(n).to_sysex() == rec, n
        assert rec not in seen, n
        seen.add(rec)
    assert juno.get_juno_patch(0) == ('A11 Brass Set 1', PATCH0)
    assert juno.get_juno_patch(1)[0] == 'A12 Brass Swell'
    assert juno.get_juno_patch(127)[0] == 'B88 Owgan'


def test_level_correction_only_when_loaded_by_number():
    name, rec = juno.get_juno_patch(12)
    by_number = juno.JunoPatch.from_patch_number(12)
    plain = juno.JunoPatch.from_sysex(rec)
    assert by_number.vca_level == pytest.approx(plain.vca_level * 0.04)
    assert (by_number.name, by_number.patch_number) == (name, 12)
    assert plain.patch_number is None
    assert juno.JunoPatch.from_patch_number(3).vca_level == plain.__class__.from_sysex(
        juno.get_juno_patch(3)[1]).vca_level


@pytest.mark.parametrize('data, error', [
    (bytes(17), 'a Juno patch record is 18 bytes, got 17'),
    (bytes(19), 'a Juno patch record is 18 bytes, got 19'),
    (b'', 'a Juno patch record is 18 bytes, got 0'),
])
def test_record_length_is_checked(data, error):
    with pytest.raises(ValueError, match=re.escape(error)):
        juno.JunoPatch.from_sysex(data)


def test_bytes_above_127_are_masked():
    p = juno.JunoPatch.from_sysex(bytes([255] * 16 + [0x80 | 0b0100000, 0x80]))
    assert p.env_d == 1.0 and p.chorus == 0 and p.hpf == 3
    # A decay slider past 127 would have run for hours.
    assert juno.to_decay_time(p.env_d) < 150000


def test_chorus_3_cannot_be_saved(sent):
    p = juno.JunoPatch.from_sysex(PATCH0)
    p.set_param('chorus', 3)
    assert sent[-1] == 'x0,0,0k1,,1,0.08Z'
    with pytest.raises(ValueError, match='chorus 3 has no code in the 18-byte record'):
        p.to_sysex()
    with pytest.raises(ValueError):
        p.set_param('chorus', 4)
    with pytest.raises(ValueError):
        p.set_param('no_such_slider', 1)


@pytest.mark.parametrize('value, text', [
    (0.1234567, '0.123'), (179.9304, '179.93'), (99999.4, '99999'), (100000.2, '100000'),
    (3456789.6, '3456790'), (-0.0001, '0'), (0, '0'), (-2.3391, '-2.339'),
])
def test_ffmt_never_writes_an_exponent(value, text):
    assert juno.ffmt(value) == text


def test_patch_0_text(sent):
    juno.JunoPatch.from_patch_number(0).init_UVO()
    text = ''.join(sent)
    assert text.startswith('v1w4a1,,0,1Zv0w20c2L1G4Zv2w1c3L1Zv3w3c4L1Zv4w1c5L1Zv5w5L1Z')
    assert text.endswith('x0,0,0k1,,0.5,0.5Z')
    # Envelope times are whole milliseconds: attack 6 + 8 x 3, decay and release rounded down.
    assert 'v0a0.85,,1,1,0A30,1,1355,0.354,232,0Z' in text


def test_cheap_filter_uses_the_12_db_low_pass(sent):
    juno.JunoPatch.from_sysex(record(0, 0b101000)).init_UVO()
    assert sent[1] == 'v0w20c2L1G%dZ' % uvo.FILTER_LPF


@pytest.mark.parametrize('stops, base', [
    (dict(stop_16=True, stop_4=True), 220), (dict(stop_16=True), 220), (dict(stop_4=True), 880),
    (dict(stop_8=True), 440), ({}, 440),
])
def test_stops_set_the_base_frequency(sent, stops, base):
    p = juno.JunoPatch.from_sysex(record())
    for k, v in stops.items():
        setattr(p, k, v)
    p.init_UVO()
    text = ''.join(sent)
    assert 'v2a0,,0,0f%d,1,' % base in text
    assert 'v4a0.118,,0,0f%s,1,' % juno.ffmt(base / 2) in text


def sections(texts):
    """Which sections the texts are: by the oscillator and fields they set."""
    found = set()
    for t in texts:
        if t.startswith('v1f'):
            found.add('lfo')
        elif re.match(r'v[2-5]a', t):
            found.add('dco')
        elif re.match(r'v0F', t):
            found.add('vcf')
        elif re.match(r'v0a', t):
            found.add('env')
        elif t.startswith('x'):
            found.add('cho')
        else:
            raise AssertionError(t)
    return found


@pytest.mark.parametrize('name, value, expect', [
    ('lfo_rate', 0.5, {'lfo'}),
    ('dco_pwm', 0.2, {'dco'}),
    ('portamento', 0.3, {'dco'}),
    ('vcf_res', 0.9, {'vcf'}),
    ('vca_gate', True, {'vcf', 'env'}),
    ('env_r', 0.4, {'env'}),
    ('hpf', 2, {'cho'}),
    ('cheap_filter', True, set()),
])
def test_a_change_sends_its_sections_again(sent, name, value, expect):
    p = juno.JunoPatch.from_sysex(PATCH0)
    p.set_param(name, value)
    assert sections(sent) == expect
    assert len(sent) == sum({'lfo': 1, 'dco': 4, 'vcf': 1, 'env': 1, 'cho': 1}[s]
                            for s in expect)


def test_gate_moves_the_envelope_to_the_second_breakpoint_set(sent):
    p = juno.JunoPatch.from_sysex(PATCH0)
    p.set_param('vca_gate', True)
    assert sent == ['v0F179.93,0.677,,0,5.024,0R0.93Z',
                    'v0a0.85,,1,1,0A0,1,0,1,0,0B30,1,1355,0.354,232,0Z']


def test_deferred_changes_wait_and_send_each_section_once(sent):
    p = juno.JunoPatch.from_sysex(PATCH0)
    p.defer_param_updates = True
    for name, value in (('vcf_freq', 0.5), ('vcf_env', 0.1), ('env_a', 0.2), ('lfo_rate', 0)):
        p.set_param(name, value)
    assert sent == []
    p.send_deferred_params()
    assert sections(sent) == {'vcf', 'env', 'lfo'} and len(sent) == 3
    assert not p.defer_param_updates and p.dirty_params == set()
    p.set_param('env_s', 0.5)
    assert len(sent) == 4


def test_a_synth_is_addressed_but_the_bus_effects_are_not(sent):
    p = juno.JunoPatch.from_patch_number(5)
    p.set_synth(3)
    p.init_UVO()
    assert all('i3' in t for t in sent[:-1]), sent
    assert sent[-1].startswith('x') and 'i' not in sent[-1]


def test_set_patch_keeps_the_synth_and_bend_is_global(sent):
    p = juno.JunoPatch()
    p.set_synth(2)
    p.set_patch(12)
    assert p.name == juno.get_juno_patch(12)[0] and p.uvo_synth == 2
    assert 'v0a0.04,,1,1,0' in ''.join(sent)      # full level, corrected
    del sent[:]
    p.set_sysex(PATCH0)
    assert p.patch_number is None and p.to_sysex() == PATCH0
    assert 'v0a0.85,,1,1,0' in ''.join(sent)
    del sent[:]
    p.set_pitch_bend(0.5)
    assert sent == ['s0.5Z']
