"""The SSH terminal app: saved servers, a prompt for what is missing, and a
shell on a pseudo-terminal drawn by the terminal emulator.

Everything happens in the frame hook: keys are taken from the key queue, the
connection is polled once, and whatever the shell sent is written to the
terminal. Modes: "menu" (the list of servers), "ask" (a one-line prompt),
"connecting" (Escape or the back button cancels it), "session" (keys go to
the shell) and "dead" (no sockets here).
Connection errors never leave the app; they become the line under the menu.
"""
import surfer
import servers
import sshclient
import ui
import vt

S_RESET = '\x1b[0m'
S_DIM = '\x1b[90m'
S_WARN = '\x1b[33m'
S_GOOD = '\x1b[32m'
S_BOLD = '\x1b[1m'


class Ssh(ui.App):
    def __init__(self):
        ui.App.__init__(self, 'ssh', multi=True)

    def build(self):
        self.ui.add(surfer.rect(0, 0, ui.W, ui.APP_H, 0))
        self.term = vt.Terminal(ui.W, ui.APP_H, parent=self.ui.group)
        self.conn = self.chan = self.job = None
        self.dec_out = self.dec_err = None
        self.mode = 'menu'
        self.ask = None
        self.profile = None
        self.rows = []
        self.status = ''
        # Ctrl-Q belongs to an open prompt (it cancels it) rather than quitting
        self.ui.holds_quit_key = lambda: self.mode == 'ask'
        self.ui.wants_interrupt = False
        # a finger's way out of a connection that does not come up
        self.back = ui.Button(self.ui.group, ui.W - 108, 8, 100, 36, 'back', self.cancel)
        self.show_back(False)
        self.menu()

    def show_back(self, on):
        self.back_shown = on
        self.back.node.hidden = not on

    # -- drawing

    def out(self, text):
        self.term.write(text)
        try:
            self.term.draw_cursor()
        except Exception:
            pass

    def menu(self):
        self.mode = 'menu'
        self.show_back(False)
        self.rows = servers.all()
        self.term.clear()
        lines = [S_BOLD + '  Vorpa SSH' + S_RESET,
                 S_DIM + "  a terminal on somebody else's computer" + S_RESET, '']
        if not sshclient.supported():
            lines += [S_WARN + '  Not in a browser.' + S_RESET, '',
                      '  A browser tab has no sockets at all - only fetch -',
                      '  so ssh needs the desktop app or a Vorpa board.']
            self.mode = 'dead'
            self.out('\r\n'.join(lines) + '\r\n')
            return
        if not self.rows:
            lines.append(S_DIM + '  No servers saved yet.' + S_RESET)
        for i, p in enumerate(self.rows):
            lines.append('   %s%d%s  %-16s %s%s%s' % (S_GOOD, i + 1, S_RESET, p['name'][:16],
                                                     S_DIM, servers.label(p), S_RESET))
        lines.append('')
        lines.append('   %sn%s  new server        %sd%s  delete a server'
                     % (S_GOOD, S_RESET, S_GOOD, S_RESET))
        lines.append('   %s^Q%s quit' % (S_GOOD, S_RESET))
        if self.status:
            lines += ['', '  ' + self.status + S_RESET]
            self.status = ''
        self.out('\r\n'.join(lines) + '\r\n')

    # -- prompts

    def prompt(self, label, then, text='', mask=False):
        self.mode = 'ask'
        self.ask = {'label': label, 'text': text, 'mask': mask, 'then': then}
        self.out('\r\n  ' + label + ': ')
        self._redraw_prompt()

    def _redraw_prompt(self):
        a = self.ask
        shown = '*' * len(a['text']) if a['mask'] else a['text']
        self.out('\r  %s: %s\x1b[K' % (a['label'], shown))

    def _prompt_key(self, kind, text):
        a = self.ask
        if kind == ui.KEY_ENTER:
            self.mode = 'menu'
            self.ask = None
            self.out('\r\n')
            a['then'](a['text'])
        elif kind == ui.KEY_ESC or (kind == ui.KEY_TEXT and text == ui.QUIT_KEY):
            self.ask = None
            self.menu()
        elif kind == ui.KEY_BACKSPACE:
            a['text'] = a['text'][:-1]
            self._redraw_prompt()
        elif kind == ui.KEY_TEXT and text and all(' ' <= c <= '~' for c in text):
            a['text'] += text
            self._redraw_prompt()

    # -- the menu's questions

    def _menu_key(self, text):
        if text in ('n', 'N'):
            self.prompt('host or IP', self._got_host)
        elif text in ('d', 'D') and self.rows:
            self.prompt('delete which number', self._got_delete)
        elif text.isdigit() and 1 <= int(text) <= min(9, len(self.rows)):
            self.start(self.rows[int(text) - 1])

    def _got_host(self, host):
        host = host.strip()
        if not host:
            return self.menu()
        self.profile = servers.blank(host)
        self.profile['host'] = host
        self.prompt('user', self._got_user)

    def _got_user(self, user):
        self.profile['user'] = user.strip() or 'root'
        self.prompt('port (blank for 22)', self._got_port)

    def _got_port(self, port):
        port = port.strip()
        self.profile['port'] = int(port) if port.isdigit() else 22
        self.prompt('key file (blank for password)', self._got_key)

    def _got_key(self, key):
        key = key.strip()
        if key:
            self.profile['key'] = key
            return self._save_new()
        self.prompt('password (blank to be asked each time)', self._got_password, mask=True)

    def _got_password(self, password):
        if password:
            self.profile['password'] = password
            self.profile['save_password'] = True
        self._save_new()

    def _save_new(self):
        host = self.profile['host']
        p = servers.save(self.profile)
        self.profile = None
        if p is None:
            self.status = S_WARN + 'could not save ' + host + ' (the terminal says why)' + S_RESET
        else:
            self.status = 'saved ' + S_GOOD + p['host'] + S_RESET
        self.menu()

    def _got_delete(self, text):
        text = text.strip()
        if text.isdigit() and 1 <= int(text) <= len(self.rows):
            if servers.remove(self.rows[int(text) - 1]['name']) is None:
                self.status = S_WARN + 'could not delete it (the terminal says why)' + S_RESET
            else:
                self.status = S_DIM + 'deleted' + S_RESET
        self.menu()

    # -- connecting and the session

    def start(self, p):
        if servers.needs_password(p):
            # the answer is for this connection only; it is not stored
            self.prompt('password for ' + servers.label(p), lambda pw: self.open(p, pw), mask=True)
        else:
            self.open(p, None)

    def open(self, p, password):
        self.mode = 'connecting'
        self.profile = p
        label = servers.label(p)
        self.ui.retitle(label)
        self.term.clear()
        self.out('  connecting to %s ...' % label)
        self.show_back(True)
        try:
            self.conn = servers.connect(p, password)
        except Exception as e:
            self.fail(str(e))

    def opened(self):
        conn = self.conn
        ch = self.chan = conn.open_session()
        self.dec_out, self.dec_err = vt.Utf8(), vt.Utf8()
        self.term.reply = lambda text: ch.send(text.encode('utf-8'))

        def shell():
            yield from conn.wait(ch)
            yield from ch.pty(self.term.cols, self.term.rows)
            yield from ch.shell()
            self.mode = 'session'
            self.show_back(False)
            self.ui.wants_interrupt = True   # Ctrl-C goes to the remote shell
        self.job = conn.spawn(shell())
        self.term.clear()
        if conn.banner:
            self.out(conn.banner.replace('\n', '\r\n'))

    def _drop(self):
        if self.conn is not None:
            self.conn.close()
        self.conn = self.chan = self.job = None
        self.term.reply = None
        self.ui.wants_interrupt = False
        self.ui.retitle('')

    def cancel(self):
        """Escape or back while connecting: whatever phase it is in, it stops."""
        if self.mode != 'connecting':
            return
        self._drop()
        self.status = S_DIM + 'cancelled' + S_RESET
        self.menu()

    def fail(self, error):
        self._drop()
        if isinstance(error, sshclient.HostKeyChanged):
            self.status = (S_WARN + 'HOST KEY CHANGED for ' + error.host + S_RESET + '\r\n'
                           + '  was ' + error.old + '\r\n' + '  now ' + error.new + '\r\n  '
                           + S_DIM + 'if you trust this, run sshclient.forget_host("%s") at the prompt'
                           % error.host + S_RESET)
        else:
            self.status = S_WARN + str(error) + S_RESET
        self.menu()

    def ended(self):
        status = self.chan.exit_status if self.chan is not None else None
        self.mode = 'menu'
        self._drop()
        text = 'session ended' if status in (None, 0) else 'session ended (%s)' % status
        self.status = S_DIM + text + S_RESET
        self.menu()

    def closing(self):
        self._drop()
        return None

    # -- the frame

    def _keys(self):
        for kind, text, shift, ctrl in surfer.keys():
            if self.mode == 'ask':
                self._prompt_key(kind, text)
            elif self.mode == 'session':
                data = self.term.key_bytes(kind, text, shift, ctrl)
                if data and self.chan is not None:
                    self.chan.send(data.encode('utf-8'))
            elif self.mode == 'menu' and kind == ui.KEY_TEXT:
                self._menu_key(text)
            elif self.mode == 'connecting' and kind == ui.KEY_ESC:
                self.cancel()

    def frame(self):
        self._keys()
        c = self.conn
        if c is not None:
            c.poll()
            if c.state == 'failed':
                self.fail(c.error or 'connection failed')
            elif c.state == 'ready' and self.chan is None:
                self.opened()
            elif c.state == 'closed' and self.mode == 'session':
                self.ended()
        ch = self.chan
        if self.mode == 'session' and ch is not None:
            out, err = ch.recv(), ch.recv_err()
            text = (self.dec_out.feed(out) if out else '') + (self.dec_err.feed(err) if err else '')
            if text:
                self.out(text)
            if ch.closed:
                self.ended()
        return True


app = Ssh().present()

if __name__ == '__main__':
    ui.run_standalone()
