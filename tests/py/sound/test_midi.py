"""The engine's MIDI byte stream against mido's parser, the differences we
keep, and (where an ALSA sequencer exists) a mido peer on a virtual port
that plays notes, asks for the "OK" reply and hears the clock."""
import os
import random
import subprocess
import sys
import textwrap
import time

import pytest

mido = pytest.importorskip("mido")

FEED = os.path.join(os.path.dirname(sys.executable), "tools", "uvo_midi_feed")


def feed(data):
    out = subprocess.run([FEED], input=bytes(data), capture_output=True, timeout=30, check=True)
    return out.stdout.decode().splitlines()


def mido_lines(data):
    p = mido.Parser()
    p.feed(bytes(data))
    return [" ".join("%02X" % b for b in m.bytes()) for m in p]


REALTIME = [0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF]


def random_stream(seed):
    """Messages with their status bytes, real-time bytes between them and
    inside frames, and frames of 4 bytes and more. (Inside a channel message
    mido drops the message: the ALSA encoder test covers that case.)"""
    r = random.Random(seed)
    out = []

    def sprinkle(body, inside=False):
        for b in body:
            out.append(b)
            if inside and r.random() < 0.1:
                out.append(r.choice(REALTIME))

    for _ in range(200):
        kind = r.random()
        if kind < 0.55:
            status = r.choice([0x80, 0x90, 0xA0, 0xB0, 0xE0]) | r.randrange(16)
            sprinkle([status, r.randrange(128), r.randrange(128)])
        elif kind < 0.7:
            status = r.choice([0xC0, 0xD0]) | r.randrange(16)
            sprinkle([status, r.randrange(128)])
        elif kind < 0.8:
            sprinkle(r.choice([[0xF1, r.randrange(128)], [0xF2, r.randrange(128), r.randrange(128)],
                               [0xF3, r.randrange(128)], [0xF6]]))
        elif kind < 0.9:
            sprinkle([0xF0, 0x7D] + [r.randrange(128) for _ in range(r.randrange(3, 40))] + [0xF7], True)
        else:
            out.append(r.choice(REALTIME))
    return out


@pytest.mark.parametrize("seed", range(12))
def test_stream_matches_mido(seed):
    data = random_stream(seed)
    assert feed(data) == mido_lines(data)


# Where we part from mido, on purpose: running status stays after system
# common messages, and a frame of three bytes or fewer is not a message.
KEPT = [
    ("running status after system common", [0xF2, 0x10, 0x20, 0x30, 0x40],
     ["F2 10 20", "F2 30 40"], ["F2 10 20"]),
    ("short frame", [0xF0, 0x7D, 0x01, 0x02, 0xF7], [], ["F0 7D 01 02 F7"]),
]


@pytest.mark.parametrize("what,data,ours,theirs", KEPT, ids=[k[0] for k in KEPT])
def test_kept_differences(what, data, ours, theirs):
    assert feed(data) == ours
    assert mido_lines(data) == theirs


PEER = textwrap.dedent("""
    import time, c_uvo
    c_uvo.start()
    c_uvo.send_wire("i1iv1in1Z")
    ins, outs = c_uvo.midi_ports()
    print("PORTS", ins, outs, flush=True)
    # every input (the peer's port too); our output to the peer's input
    c_uvo.midi_port(-1, outs.index([n for n in outs if n.endswith(":mido peer in")][0]))
    print("READY", flush=True)
    end = time.time() + 8
    while time.time() < end:
        m = c_uvo.midi_in()
        if m:
            print("IN", m.hex(), flush=True)
        time.sleep(0.005)
""")


@pytest.mark.skipif(not os.path.exists("/dev/snd/seq"), reason="no ALSA sequencer (/dev/snd/seq)")
def test_mido_peer_on_a_virtual_port(tmp_path):
    mido.set_backend("mido.backends.rtmidi")
    peer_in = mido.open_input("mido peer in", virtual=True)
    peer_out = mido.open_output("mido peer out", virtual=True)
    script = tmp_path / "peer.py"
    script.write_text(PEER)
    proc = subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE, text=True,
                            env=dict(os.environ, SDL_AUDIODRIVER="dummy", SDL_VIDEODRIVER="dummy"))
    try:
        lines = []
        while not any(l.startswith("READY") for l in lines):
            lines.append(proc.stdout.readline())
        assert "Vorpa 2" in subprocess.run(["aconnect", "-l"], capture_output=True, text=True).stdout
        time.sleep(0.2)
        peer_out.send(mido.Message("note_on", note=60, velocity=100))
        peer_out.send(mido.Message("sysex", data=[0x00, 0x03, 0x45, ord("z"), ord("I")]))
        peer_out.send(mido.Message("sysex", data=[0x00, 0x03, 0x45] + list(b"zC2Zj120ZzY1")))
        got, clock = [], 0
        end = time.time() + 5
        while time.time() < end and (not got or clock < 24):
            for m in peer_in.iter_pending():
                if m.type == "sysex":
                    got.append(list(m.data))
                elif m.type == "clock":
                    clock += 1
            time.sleep(0.01)
        assert [0x00, 0x03, 0x45, ord("O"), ord("K")] in got
        assert clock >= 24
    finally:
        proc.kill()
        out = proc.communicate()[0]
        peer_in.close()
        peer_out.close()
    assert "IN 903c64" in out


@pytest.mark.skipif(os.path.exists("/dev/snd/seq"), reason="this machine has an ALSA sequencer")
def test_without_a_sequencer_there_are_no_ports():
    r = subprocess.run([sys.executable, "-c",
                        "import c_uvo; c_uvo.start(); c_uvo.start()\n"
                        "print(c_uvo.midi_ports(), c_uvo.midi_port(0, 0), c_uvo.midi_port())\n"
                        "c_uvo.send_wire('i1iv1in1')\n"
                        "c_uvo.midi_bytes(b'\\x90\\x3c\\x64'); print(c_uvo.midi_in())"],
                       capture_output=True, text=True, timeout=60,
                       env=dict(os.environ, SDL_AUDIODRIVER="dummy", SDL_VIDEODRIVER="dummy"))
    assert r.returncode == 0, r.stderr
    assert r.stderr.count("MIDI: no ALSA sequencer; no MIDI ports\n") == 1
    assert r.stdout.splitlines() == ["([], []) (-1, -1) (-1, -1)", "b'\\x90<d'"]
