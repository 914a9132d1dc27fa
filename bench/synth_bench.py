"""The cost of writing a pattern through the synth layer beside plain text
formatting of the same messages.

Run by the executable: build/vorpa bench/synth_bench.py [--summary]

A 64-step pattern of 4 voices (a note-on per voice every step and a note-off
per voice every other step, 384 messages) is written into a Seq with set_many, the texts
caught by uvo.override_send; beside it the same texts made with plain %
formatting. The figure is microseconds per pattern, the fastest of 30 rounds;
the synth layer should stay within 5 times the plain figure. The builder
keeps the texts of messages it has made (a pattern repeats the same hits);
the second row empties that store before every round.

With --summary one line per figure: "name ours peer ratio".
"""
import sys
import time

import synth
import uvo

STEPS, VOICES, ROUNDS = 64, 4, 30
NOTES = [60, 64, 67, 71]


def pattern(numbers):
    """[(step, [message dicts])] of the pattern."""
    out = []
    for step in range(STEPS):
        msgs = []
        for v in range(VOICES):
            if step % 2 == 0:
                msgs.append(dict(synth=numbers[v], note=NOTES[v] + step % 12, vel=0))
            msgs.append(dict(synth=numbers[v], note=NOTES[v] + (step + 2) % 12, vel=0.85))
        out.append((step, msgs))
    return out


def ours(seq, pat, sink):
    for step, msgs in pat:
        seq.set_many(step, msgs, tick=step * 12, period=STEPS * 12)


def plain(seq, pat, sink):
    base = seq.base
    for step, msgs in pat:
        sink('H0,0,%dZ' % (base + step))
        first = msgs[0]
        text = ['H%d,%d,%dn%dl%gi%dZ' % (step * 12, STEPS * 12, base + step, first['note'],
                                        first['vel'], first['synth'])]
        for m in msgs[1:]:
            text.append('n%dl%gi%dZ' % (m['note'], m['vel'], m['synth']))
        sink(''.join(text))


def best(fn, *args, cold=False):
    t = []
    for _ in range(ROUNDS):
        if cold:
            uvo._made.clear()
            uvo._texts.clear()
        t0 = time.perf_counter()
        fn(*args)
        t.append(time.perf_counter() - t0)
    return min(t) * 1e6


def main():
    sent = []
    uvo.override_send = sent.append
    voices = [synth.Synth(5, patch=0) for _ in range(VOICES)]
    seq = synth.Seq(STEPS)
    pat = pattern([v.number for v in voices])
    del sent[:]
    ours(seq, pat, sent.append)
    messages = sum(len(m) for _, m in pat)
    cold = best(ours, seq, pat, sent.append, cold=True)
    a = best(ours, seq, pat, sent.append)
    b = best(plain, seq, pat, sent.append)
    uvo.override_send = None
    synth.reset()
    if '--summary' in sys.argv:
        print('pattern_write_us %.1f %.1f %.2f' % (a, b, a / b))
        print('pattern_write_cold_us %.1f %.1f %.2f' % (cold, b, cold / b))
    else:
        print('%d messages in %d slots' % (messages, len(pat)))
        print('set_many: %.1f us per pattern; plain %%: %.1f us; ratio %.2f (bar 5.0)'
              % (a, b, a / b))
        print('set_many with the builder\'s caches emptied first: %.1f us; ratio %.2f'
              % (cold, cold / b))


main()
