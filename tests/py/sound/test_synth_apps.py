"""An app's synthesizer allocations under the app framework: what it makes
at import is held under its screen's name and handed back when it quits."""
import sys

import pytest

import synth as real_synth
import ui
import uvo
from uiharness import fw, step, write_app  # noqa: F401  (fw is a fixture)

APP = '''
import ui, synth
voice = synth.Synth(2, patch=0)
voice.send(note=60, vel=1)
s = ui.UIScreen('alpha')
s.present()
'''


@pytest.fixture
def live(fw, monkeypatch):
    monkeypatch.setitem(sys.modules, 'synth', real_synth)
    real_synth.reset()
    sent = []
    monkeypatch.setattr(uvo, 'override_send', sent.append)
    yield fw, sent
    real_synth.reset()


def test_quitting_an_app_hands_back_its_synths_and_bus(live):
    fw, sent = live
    write_app(fw.home, 'alpha', APP)
    screen = ui.start('alpha')
    (voice,) = real_synth.owned()
    assert voice.owner == 'alpha' and voice.tag == 'untagged'
    bus = real_synth.bus_of('untagged')
    assert bus == 1
    del sent[:]
    screen.quit()
    step(fw)
    text = ''.join(sent)
    n = voice.number
    assert 'n0l0i%dZ' % n in text and 'i%div0Z' % n in text
    assert 'V0x0,0,0k0h0M0y%dZ' % bus in text   # the bus is silenced and free again
    assert not voice.live and real_synth.owned() == [] and real_synth.bus_of('untagged') == 0
