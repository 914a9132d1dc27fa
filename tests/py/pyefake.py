"""A scripted io device for the editor: keys wait in `pending`, output is
kept (and fed to a reference terminal when one is given)."""
import vorpa_pye as pye


class FakeIO:
    def __init__(self, rows=24, cols=80, peer=None):
        self.rows, self.cols = rows, cols
        self.pending = ''
        self.out = []
        self.peer = peer
        self.views = 0
        self.editor = None

    def wr(self, s):
        self.out.append(s)
        if self.peer is not None:
            self.peer.write(s.encode('utf-8'))

    def rd(self):
        while not self.pending:
            yield
        ch, self.pending = self.pending[0], self.pending[1:]
        return ch

    rd_raw = rd

    def get_screen_size(self):
        return [self.rows, self.cols]

    def deinit_tty(self):
        pass

    def on_view(self, editor, top, total, height):
        self.editor = editor
        self.views += 1

    def output(self):
        return ''.join(self.out)


class Session:
    """An editor generator driven until it waits for a key."""

    def __init__(self, content, rows=24, cols=80, peer=None, **kw):
        self.io = FakeIO(rows, cols, peer)
        self.gen = pye.pye_edit(content, io_device=self.io, **kw)
        self.done = False
        self.result = None
        self.step()

    def step(self):
        try:
            next(self.gen)
        except StopIteration as e:
            self.done = True
            self.result = e.value

    def keys(self, text):
        self.io.pending += text
        while self.io.pending and not self.done:
            self.step()
        if not self.done:
            self.step()   # let the editor redraw and wait again
        return self

    @property
    def ed(self):
        return self.io.editor
