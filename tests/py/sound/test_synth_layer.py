"""The synth layer's batching, allocations, owners, buses, fades and
recovery, with every text captured through uvo.override_send."""
import pytest

import synth
import uvo


@pytest.fixture
def sent(monkeypatch):
    synth.reset()
    got = []
    uvo.override_send = got.append
    yield got
    uvo.override_send = None
    synth.reset()


def test_batches_join_texts_and_send_ticks_alone(sent):
    synth.wire('v0l1Z', 'v1l1Z', None, 'v2l1', 'H0,0,3Z')
    assert sent == ['v0l1Zv1l1Zv2l1Z', 'H0,0,3Z']
    del sent[:]
    synth.wire(*['v%dw0n60l1Z' % i for i in range(400)])
    assert len(sent) > 1 and all(len(b) <= synth.BATCH for b in sent)
    assert ''.join(sent) == ''.join('v%dw0n60l1Z' % i for i in range(400))
    del sent[:]
    long = 'u1024' + 'v0w0Z' * 500
    synth.wire('v0Z', long, 'v1Z')
    assert sent == ['v0Z', long, 'v1Z']
    del sent[:]
    synth.wire({'osc': 1, 'bp0': (0, 1)})
    assert sent == ['v1A0,1Z']


def test_send_keeps_tempo_and_master_volume(sent):
    synth.send(tempo=90)
    assert synth.tempo() == 90.0 and sent == ['j90Z']
    g = synth.Group('g')
    g.volume(0.5)
    del sent[:]
    synth.send(volume=0.5)
    assert synth.master() == 0.5
    assert sent == ['V0.5y0ZV0.25y1Z']
    synth.tempo(108)


def _fill_synths():
    return [synth.Synth() for _ in range(synth.FIRST_SYNTH, synth.limits()['synths'])]


@pytest.mark.parametrize('make, error, text', [
    (lambda: synth.Synth(0), ValueError, 'polyphony must be 1..32'),
    (lambda: synth.Synth(33), ValueError, 'polyphony must be 1..32'),
    (lambda: (synth.Synth(number=20, tag='a'), synth.Synth(number=20)), ValueError,
     "synth 20 is held by 'a'"),
    (lambda: (_fill_synths(), synth.Synth()), MemoryError, 'no free UVO synth (47 in use, max 64)'),
    (lambda: synth.Oscs(0), ValueError, 'count must be 1..1024'),
    (lambda: synth.Oscs(2).send(2, vel=1), IndexError, 'osc 2 of 2'),
    (lambda: synth.Seq(4).slot(4), IndexError, 'slot 4 of 4'),
    (lambda: synth.Seq(2000), MemoryError, 'no room for 2000 sequencer slots (pool is 1024)'),
    (lambda: synth.Seq(4).set_many(0, []), ValueError, 'set_many needs at least one message'),
    (lambda: synth.Ticks(print, ahead=2), ValueError, 'ahead must be more than 2 ticks'),
    (lambda: synth.DrumSynth(7), ValueError, 'no drum kit 7 (kits 0..6 and 258)'),
    (lambda: synth.DrumSynth(383), ValueError, 'no drum kit 383 (kits 0..6 and 258)'),
    (lambda: synth.drum_hit_info(999), ValueError,
     'no sample with preset 999 — synth.drum_hits() lists them'),
    (lambda: synth.drum_hit_info('nothing like it'), ValueError,
     "no sample called 'nothing like it' — synth.drum_hits() lists them"),
    (lambda: synth.drum_hit_info('909'), ValueError, "'909' matches 17 samples (909BD, "),
])
def test_error_texts(sent, make, error, text):
    with pytest.raises(error) as e:
        make()
    assert text in str(e.value)


def test_a_released_allocation_refuses_use(sent):
    for a, use in ((synth.Synth(), lambda a: a.send(note=60)),
                   (synth.Seq(2), lambda a: a.set(0, note=1)),
                   (synth.Oscs(1), lambda a: a.off(0))):
        a.release()
        a.release()   # once only
        with pytest.raises(ValueError, match='%s was released' % a.kind):
            use(a)


def test_synth_configuration_flags_and_release(sent):
    s = synth.Synth(4, patch=3)
    assert sent[-1] == 'K3i%dif8iv4y1Z' % s.number
    s.send(note=60, vel=1)
    assert sent[-1] == 'n60l1i%dZ' % s.number
    d = synth.DrumSynth(258)
    assert sent[-1] == 'K258i%dif11iv1y1Z' % d.number
    d.set_kit(386)
    assert sent[-1] == 'K386i%dif11Z' % d.number
    h = synth.DrumHitSynth('909RIDE')
    assert (h.preset, h.root) == (266, 60) and h.note(-2) == 58
    assert sent[-1] == 'i%dif8iv1y1uv0w7p266ZZ' % h.number
    del sent[:]
    s.mute()
    s.mute()
    s.unmute()
    s.release()
    n = s.number
    assert sent == ['n0l0i%dZi%diV0Z' % (n, n), 'i%diV1Z' % n, 'n0l0i%dZi%div0Z' % (n, n)]


def test_seq_blocks_and_slot_writes(sent):
    a = synth.Seq(4)
    b = synth.Seq(8)
    assert (a.base, b.base) == (0, 4)
    a.release()
    assert synth.Seq(4).base == 0 and synth.Seq(2).base == 12
    del sent[:]
    b.set(1, tick=100, period=48, osc=0, vel=1)
    b.set_many(2, [dict(osc=0, note=60), dict(osc=1, note=64)], tick=7)
    assert sent == ['H0,0,5Z', 'H4,48,5v0l1Z', 'H0,0,6Z', 'H7,0,6v0n60Zv1n64Z']
    del sent[:]
    b.mute()
    assert sent == ['H0,0,%dZ' % s for s in range(4, 12)]
    del sent[:]
    b.unmute()
    assert sent == ['H0,0,5Z', 'H4,48,5v0l1Z', 'H0,0,6Z', 'H7,0,6v0n60Zv1n64Z']


def test_fade_steps_and_a_later_volume(sent, monkeypatch):
    monkeypatch.setattr(synth, 'seq_tick', lambda: 1000)
    g = synth.Group('fader')
    g.volume(0.8)
    bus = g.bus()
    del sent[:]
    g.fade(500, to=0.0)
    steps = [t for t in sent if not t.startswith('H0,0,')]
    span = synth.ms_ticks(500)
    want = ['H%d,0,%dV%sy%dZ' % (1000 + 2 + int(span * (k + 1) / 8), k,
                                  uvo._number(0.8 - 0.8 * (k + 1) / 8, 'v'), bus)
            for k in range(8)]
    assert steps == want
    assert synth.bus_volume('fader') == 0.0
    del sent[:]
    g.volume(0.6)
    # The steps still due are cleared before the new level.
    assert sent == ['H0,0,%dZ' % k for k in range(8)] + ['V0.6y%dZ' % bus]
    g2 = synth.Group('fader')
    assert g2.name == 'fader 2'


def test_owner_release_frees_buses_and_silences(sent):
    prev = synth.owner('app')
    s = synth.Synth(2, patch=0)
    q = synth.Seq(2)
    q.set(0, tick=0, period=48, synth=s.number, note=60, vel=1)
    g = synth.Group('app beat')
    gs = g.Synth(1, patch=1)
    synth.owner(prev)
    other = synth.Synth(tag='other')
    assert synth.bus_of('untagged') == 1 and synth.bus_of('app beat') == 2
    del sent[:]
    assert synth.release_app('app') == 3   # the group's synth, s and q
    text = ''.join(sent)
    for n in (s.number, gs.number):
        assert 'n0l0i%dZ' % n in text and 'i%div0Z' % n in text
    assert 'H0,0,0Z' in sent
    assert 'V0x0,0,0k0h0M0y1Z' in text and 'V0x0,0,0k0h0M0y2Z' in text
    assert synth.tags() == ['other'] and other.live
    assert synth.bus_of('untagged') == 0


def test_retag_moves_what_launching_made(sent):
    synth.owner('\0launching')
    s = synth.Synth()
    g = synth.Group('song')
    synth.owner('app', retag='\0launching')
    assert s.owner == 'app' and g.owner == 'app'
    synth.owner(None)
    synth.release_app('app')
    assert not s.live and 'song' not in synth._groups


def test_ticks_windows_and_a_raising_handler(sent, monkeypatch, capsys):
    now = [500]
    monkeypatch.setattr(synth, 'seq_tick', lambda: now[0])
    got = []
    synth.Ticks(lambda lo, hi: got.append((lo, hi)), ahead=48)
    for t in (500, 510, 700):
        now[0] = t
        synth.tick_poll()
    assert got == [(502, 548), (548, 558), (702, 748)]
    assert all(lo >= 2 + t for (lo, _), t in zip(got, (500, 510, 700)))

    def bad(lo, hi):
        raise RuntimeError('boom')
    t = synth.Ticks(bad, tag='bad')
    now[0] = 900
    synth.tick_poll()
    assert not t.live
    out = capsys.readouterr().out
    assert "tick handler 'bad' raised, dropped:" in out and 'boom' in out


def test_downbeat_is_shared_while_music_plays(sent, monkeypatch):
    now = [100]
    monkeypatch.setattr(synth, 'seq_tick', lambda: now[0])
    first = synth.downbeat()
    q = synth.Seq(1)
    q.set(0, tick=first, period=48, osc=0, vel=1)
    now[0] = 150
    assert synth.downbeat() == first
    q.mute()
    assert synth.downbeat() == 152


def test_resync_order_keeps_mutes(sent):
    t = synth.Ticks(lambda lo, hi: None)
    q = synth.Seq(1)
    q.set(0, osc=0, vel=1)
    o = synth.Oscs(2)
    o.send(0, wave=uvo.SINE, freq=440)
    s = synth.Synth(1, patch=5)
    s.mute()
    del sent[:]
    assert synth.resync() == 4
    assert sent[0] == 'K5i%dif8iv1iV0y1Z' % s.number
    assert sent[1] == 'i%dif8iv1in2y1Zv0w0f440i%dZ' % (o.number, o.number)
    assert sent[2:4] == ['H0,0,0Z', 'H0,0,0v0l1Z']
    assert sent[-1] == 'V1y0ZV1y1Z'
    assert t.live


def test_reset_and_report(sent):
    s = synth.Synth(3, tag='a')
    s.cv_gate()
    synth.Seq(5, tag='b').mute()
    rep = synth.report().split('\n')
    assert rep[0] == '  synths 1/64   voices 3/192   oscs 0/1024   slots 5/1024   buses 1/15'
    assert rep[1] == '  a              synth %d x3  bus 1 @1.00' % s.number
    assert rep[2] == '  b              seq 0..4  (muted)'
    del sent[:]
    synth.reset()
    assert not s.live and synth.owned() == [] and synth.cv_triggers() == {}
    assert sent[0] == 'ig0Zig1Zig2Z'
    assert sent[1] == 'S4096Z'
    assert sent[2].startswith('i17iv0Zi18iv0Z') and sent[2].endswith('i63iv0Z')
    assert sent[3] == 'V1x0,0,0k0h0M0y0Z'
    assert synth.report() == ('  synths 0/64   voices 0/192   oscs 0/1024   slots 0/1024   '
                              'buses 0/15\n  nothing allocated')


def test_cv_gate_triggers(sent):
    a = synth.Synth(tag='a')
    b = synth.Synth(tag='b')
    a.cv_gate(gate_cv=1)
    b.cv_gate(gate_cv=1, pitch_cv=None, note=48)
    assert synth.cv_trigger_wires(a.number) == [
        'ig1,2.5,1,0,1,-3.75,i%dn%%vl1Z' % a.number, 'ig1,1,2.5,i%dn0l0Z' % a.number]
    del sent[:]
    a.release()
    # Removing an input's triggers takes b's too: they are sent again.
    assert sent[0] == 'ig1Z' + ''.join(synth.cv_trigger_wires(b.number))
    assert list(synth.cv_triggers()) == [b.number]


def test_drum_sample_catalogue():
    import kavel_sounds
    assert len(kavel_sounds.SOUNDS) == 165
    assert synth.drum_hit_banks() == [
        'Roland TR-808', 'Linn 9000', 'Percussion', 'Roland TR-909', 'Univox Micro Rythmer 12',
        'Tokyo Synthetics', 'Acoustic Percussion', 'Extras', 'Roland TR-808', '80s Power Kit']
    hits = synth.drum_hits()
    assert len(hits) == 155 and len({h[1] for h in hits}) == 155
    assert sorted(h[1] for h in hits) == list(range(19)) + list(range(256, 392))
    assert [len(synth.drum_hits(b)) for b in ('Linn 9000', 'Percussion', 'Tokyo Synthetics')] \
        == [10, 44, 24]
    assert synth.drum_hit_info(14) == ('TR-808 Snare 3', 14, 41, 'Roland TR-808')
    assert synth.drum_hit_info('Cowbell') == ('Cowbell', 330, 56, '80s Power Kit')
    assert synth.drum_hit_info('mr-12#kick') == ('MR-12#KICK', 285, 60, 'Univox Micro Rythmer 12')
    assert synth.drum_hits('Percussion')[-1] == ('Wistle 001', 374, 60, 'Percussion')


def test_mixer_rows(sent):
    synth.owner('app')
    synth.Synth(tag='gone').release()   # its bus stays, owned by nobody
    synth.Oscs(2, tag='pedals').send(1, wave=uvo.AUDIO_IN1)
    synth.Synth(tag='mic', patch_string='v0w12Z')
    synth.Synth(tag='lead', patch_string='v0w1Z').mute()
    synth.bus_volume('lead', 0.5)
    synth.owner(None)
    assert synth.mixer() == [
        ('pedals', 2, 1.0, 'app', False, True),
        ('mic', 3, 1.0, 'app', False, True),
        ('lead', 4, 0.5, 'app', True, False),
        ('gone', 1, 1.0, None, False, False),
    ]


def test_numbers_the_engine_uses_are_not_handed_out(sent):
    import c_uvo
    c_uvo.send_wire('K1030uv0w0Z')
    c_uvo.send_wire('i20iv4K1030')      # made at the prompt, not by the layer
    try:
        made = [synth.Synth(1) for _ in range(6)]
        assert [s.number for s in made] == [17, 18, 19, 21, 22, 23]
    finally:
        c_uvo.send_wire('i20iv0')
