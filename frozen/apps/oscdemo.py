"""A C program as an oscillator: examples/osc.c sings slow five-note chords
on a six-voice synth. Edit the file, save it, come back and press r to hear
the change."""
import cc
import surfer
import synth
import ui

BEAT_MS = 2600
CHORDS = ((38, 50, 57, 62, 65), (34, 46, 53, 58, 62), (41, 48, 53, 57, 60), (36, 48, 55, 60, 64))
REVERB = '0.7,0.9,0.4,3000'
BP0 = '400,1,1500,0.8,1800,0'
STATUS_LEN = 70

BG = (24, 22, 40)
INK = (230, 232, 240)
DIM = (150, 154, 168)


def _rgb(c):
    return surfer.rgb(*c)


class Oscdemo(ui.App):
    def build(self):
        self.group = synth.Group('oscdemo')
        self.step = 0
        self.held = []
        self.playing = True
        self.voice = None
        self.timer = None
        self.slot = None       # the compiled slot it took (a free one), and its program there
        self.program = None
        s = self.ui
        s.add(surfer.rect(0, 0, ui.W, ui.APP_H, _rgb(BG)))
        s.add(surfer.label('a choir, sung by examples/osc.c', 30, 30, _rgb(INK), ui.FONT_BIG))
        s.add(surfer.label('space pauses.  edit("examples/osc.c"), save, come back, press r.',
                           30, 80, _rgb(DIM), ui.FONT_SMALL))
        self.status = surfer.label('', 30, 120, _rgb(INK), ui.FONT_SMALL)
        s.add(self.status)
        self.compile()

    def show(self, text):
        self.status_text = str(text)[:STATUS_LEN]
        self.status.set_text(self.status_text)

    def compile(self):
        if self.slot is None:
            free = [n for n in range(cc.SLOTS) if not cc.osc_stats(n)[0]]
            if not free:
                self.show('every compiled oscillator slot is in use')
                return
            self.slot = free[0]
        try:
            program = cc.osc(cc.example('osc.c'), slot=self.slot)
        except (ValueError, OSError, KeyError) as e:
            self.show(e.args[0] if isinstance(e, KeyError) else e)
            return
        self.program = program
        self.show('compiled: %d bytes of code, %s'
                  % (program.size()[0], 'native' if cc.native() else 'interpreted'))
        if self.voice is None:
            self.voice = self.group.Synth(6, patch_string=cc.patch(self.slot, bp0=BP0))
            self.group.fx(reverb=REVERB)
            self.chord()
            self.timer = self.ui.every(BEAT_MS, self.chord)

    def chord(self):
        if not self.playing or self.voice is None:
            return
        for n in self.held:
            self.voice.send(note=n, vel=0)
        self.held = list(CHORDS[self.step % len(CHORDS)])
        for n in self.held:
            self.voice.send(note=n, vel=0.5)
        self.step += 1

    def toggle(self):
        self.playing = not self.playing
        if not self.playing:
            if self.voice is not None:
                self.voice.all_off()
            self.held = []
        self.show('playing' if self.playing else 'paused')

    def frame(self):
        for code, text, _shift, _ctrl in surfer.keys():
            if code != ui.KEY_TEXT:
                continue
            if text == ' ':
                self.toggle()
            elif text in ('r', 'R'):
                self.compile()
        return True

    def deactivate(self):
        self.group.mute()

    def activate(self):
        self.group.unmute()

    def closing(self):
        self.group.release()
        # Only what it took: a slot rebound since (or never taken) is left as it is.
        if self.program is not None and cc.bound(self.slot) is self.program:
            cc.osc_off(self.slot)
        return None


app = Oscdemo().present()

if __name__ == '__main__':
    ui.run_standalone()
