"""The SSH terminal app, headless: its menu and prompts, and a real shell on
the test sshd (tests/py/ssh_peer.py)."""
import contextlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import surfer
import ui
from uiharness import fw, press, step  # noqa: F401 (fw is a fixture)

vt = pytest.importorskip('vt', reason='the terminal emulator is not in this build')

import servers  # noqa: E402
import ssh_peer  # noqa: E402
import sshclient  # noqa: E402
from test_servers import secrets  # noqa: E402,F401 (a fixture)
from test_sshclient import closed_port  # noqa: E402
from xserver import xvfb  # noqa: E402


@pytest.fixture
def app(fw, secrets, monkeypatch):
    monkeypatch.setenv('VORPA_HOME', str(fw.home) + '/')
    return launch(fw)


def launch(fw):
    ui.start('ssh')
    step(fw)
    import ssh
    return ssh.app


def lines(app):
    return [r.rstrip() for r in app.term.text()]


def typed(fw, text):
    for i, c in enumerate(text):
        press(ui.KEY_TEXT, c)
        if i % 16 == 15:        # the key queue holds a frame's worth of keys
            step(fw)
    step(fw)


def enter(fw, text=''):
    typed(fw, text)
    press(ui.KEY_ENTER)
    step(fw)


MENU_FOOT = ['', '   n  new server        d  delete a server', '   ^Q quit']


def test_menu_and_a_new_server(fw, app, secrets):
    assert lines(app)[:5] == ['  Vorpa SSH', "  a terminal on somebody else's computer", '',
                              '  No servers saved yet.', ''] and app.mode == 'menu'
    typed(fw, 'n')
    assert app.mode == 'ask' and lines(app)[8] == '  host or IP:'
    enter(fw, 'example')
    enter(fw, '')                       # user: root
    enter(fw, 'abc')                    # port: 22
    enter(fw, '')                       # no key: ask for a password
    typed(fw, 'pw!')
    assert '  password (blank to be asked each time): ***' in lines(app)
    press(ui.KEY_BACKSPACE)
    step(fw)
    assert '  password (blank to be asked each time): **' in lines(app)
    enter(fw, 'x')
    assert lines(app)[3:9] == ['   1  example          root@example'] + MENU_FOOT + ['', '  saved example']
    assert secrets == {'ssh:example': 'pwx'}
    assert 'pwx' not in (fw.home / 'data' / 'servers.py').read_text()
    typed(fw, 'n')
    enter(fw, 'box')
    enter(fw, 'ann')
    enter(fw, '2222')
    enter(fw, '/keys/id_rsa')           # a key ends the questions
    assert '   2  box              ann@box:2222' in lines(app)
    assert servers.get('box')['key'] == '/keys/id_rsa'


def test_a_first_run_with_no_storage_folder_saves_a_server(fw, secrets, monkeypatch):
    home = fw.home / 'not' / 'made' / 'yet'
    monkeypatch.setenv('VORPA_HOME', str(home) + '/')
    app = launch(fw)
    typed(fw, 'n')
    for answer in ('127.0.0.1', 'me', '', 'key.pem'):
        enter(fw, answer)
    assert any('saved' in line and '127.0.0.1' in line for line in lines(app))
    assert servers.get('127.0.0.1')['user'] == 'me' and (home / 'data' / 'servers.py').is_file()


def test_a_saved_server_whose_name_is_not_text_leaves_the_app_working(fw, secrets, monkeypatch):
    monkeypatch.setenv('VORPA_HOME', str(fw.home) + '/')
    (fw.home / 'data').mkdir()
    (fw.home / 'data' / 'servers.py').write_text(
        "DATA = {'list': [{'host': 'h', 'name': 5, 'save_password': True}, {'host': 'ok'}]}\n")
    app = launch(fw)
    assert app.mode == 'menu' and any('ok' in line for line in lines(app))


def test_escape_and_ctrl_q_leave_a_prompt_and_ctrl_q_quits_from_the_menu(fw, app):
    for cancel in (lambda: press(ui.KEY_ESC), lambda: press(ui.KEY_TEXT, ui.QUIT_KEY)):
        typed(fw, 'n')
        typed(fw, 'half')
        cancel()
        step(fw)
        assert app.mode == 'menu' and app.ui.running
        assert lines(app)[3] == '  No servers saved yet.'
    press(ui.KEY_TEXT, ui.QUIT_KEY)
    step(fw)
    assert not app.ui.running


def test_delete_a_server(fw, app):
    servers.save({'host': 'one'})
    servers.save({'host': 'two'})
    typed(fw, 'x')                      # other keys do nothing
    typed(fw, 'd')
    enter(fw, '9')                      # not in the list: nothing is deleted
    assert [p['name'] for p in servers.all()] == ['one', 'two']
    app.menu()
    typed(fw, 'd')
    enter(fw, '1')
    assert [p['name'] for p in servers.all()] == ['two']
    assert lines(app)[3] == '   1  two              ?@two' and '  deleted' in lines(app)


def test_no_sockets_in_a_browser(fw, secrets, monkeypatch):
    monkeypatch.setenv('VORPA_HOME', str(fw.home) + '/')
    monkeypatch.setattr(sshclient, 'supported', lambda: False)
    app = launch(fw)
    assert app.mode == 'dead'
    assert lines(app)[3:7] == ['  Not in a browser.', '',
                               '  A browser tab has no sockets at all - only fetch -',
                               '  so ssh needs the desktop app or a Vorpa board.']
    typed(fw, 'n')
    assert app.mode == 'dead'


def test_a_connection_error_becomes_the_status_line(fw, app):
    port = closed_port()
    servers.save({'host': '127.0.0.1', 'port': port, 'user': 'me', 'key': '/k'})
    app.menu()
    typed(fw, '1')
    assert app.mode == 'connecting' and lines(app)[0] == '  connecting to me@127.0.0.1:%d ...' % port
    assert app.ui.subtitle == 'me@127.0.0.1:%d' % port
    deadline = time.monotonic() + 10
    while app.mode == 'connecting' and time.monotonic() < deadline:
        step(fw)
    assert app.mode == 'menu' and app.conn is None
    assert ('  cannot reach 127.0.0.1 port %d - tried 127.0.0.1 (nothing is listening there)'
            % port) in lines(app)


def test_a_known_hosts_file_that_does_not_read_refuses_and_says_where(fw, app):
    known = fw.home / 'ssh_known.py'
    known.write_text('HOSTS = {\n')
    servers.save({'host': '127.0.0.1', 'port': closed_port(), 'user': 'me', 'key': '/k'})
    app.menu()
    typed(fw, '1')
    step(fw)
    assert app.mode == 'menu' and app.conn is None
    shown = ''.join(app.term.text())
    assert 'cannot read the known-hosts file %s (' % known in shown
    assert ') - not connecting; mend it or move it away' in shown
    assert known.read_text() == 'HOSTS = {\n'


def test_a_changed_host_key_shows_both_fingerprints(fw, app):
    app.fail(sshclient.HostKeyChanged('box:2222', 'SHA256:old', 'SHA256:new'))
    assert lines(app)[7:12] == [
        '', '  HOST KEY CHANGED for box:2222', '  was SHA256:old', '  now SHA256:new',
        '  if you trust this, run sshclient.forget_host("box:2222") at the prompt']


@pytest.mark.parametrize('status,text', [(0, '  session ended'), (None, '  session ended'),
                                         (130, '  session ended (130)')])
def test_the_end_of_a_session_says_how_it_ended(fw, app, status, text):
    class Closed:
        exit_status = status
    app.chan, app.mode = Closed(), 'session'
    app.ui.wants_interrupt = True
    app.ui.retitle('me@box')
    app.ended()
    assert lines(app)[7:9] == ['', text] and app.mode == 'menu' and not app.ui.wants_interrupt
    assert app.ui.subtitle == ''          # the task bar no longer names the server


WHY_NOT = ssh_peer.why_not()


@pytest.fixture
def peer():
    if WHY_NOT is not None:
        pytest.skip(WHY_NOT)
    p = ssh_peer.Peer(banner='Welcome to the test box\nSecond line\n')
    yield p
    p.stop()


def until(fw, app, check, seconds=15):
    deadline = time.monotonic() + seconds
    while not check() and time.monotonic() < deadline:
        step(fw)
        time.sleep(0.002)
    assert check(), lines(app)


def test_a_shell_on_the_server(fw, app, peer, tmp_path):
    servers.save({'host': '127.0.0.1', 'port': peer.port, 'user': peer.user})
    app.menu()
    typed(fw, '1')
    label = '%s@127.0.0.1:%d' % (peer.user, peer.port)
    assert app.mode == 'ask' and lines(app)[-1] == '' and ('  password for %s:' % label) in lines(app)
    enter(fw, ssh_peer.PASSWORD)
    until(fw, app, lambda: app.mode == 'session')
    assert app.ui.wants_interrupt and app.ui.subtitle == label
    assert lines(app)[:2] == ['Welcome to the test box', 'Second line']
    typed(fw, 'cd; export LS_COLORS="di=01;34:ex=01;32"; mkdir -p music games; touch song.txt\r')
    typed(fw, 'echo "ready $((6*7))"\r')
    until(fw, app, lambda: any(r == 'ready 42' for r in lines(app)))
    typed(fw, 'ls --color=always\r')
    until(fw, app, lambda: ['games', 'music', 'song.txt'] in [r.split() for r in lines(app)])
    for _ in range(3):
        step(fw)
    surfer.tick()
    img = surfer.fb_image(0, 0, ui.W, ui.APP_H)
    try:
        (tmp_path / 'ssh_app.png').write_bytes(surfer.write_png(img))
    finally:
        img.destroy()
    if os.environ.get('VORPA_SHOTS'):
        (tmp_path / 'ssh_app.png').replace(os.environ['VORPA_SHOTS'] + '/ssh_app.png')
    typed(fw, 'exit 130\r')
    until(fw, app, lambda: app.mode == 'menu')
    assert '  session ended (130)' in lines(app) and not app.ui.wants_interrupt
    assert app.ui.subtitle == ''
    assert app.conn is None
    assert ssh_peer.PASSWORD not in (fw.home / 'data' / 'servers.py').read_text()
    assert servers.get('127.0.0.1')['password'] == ''


def _cancel(fw, app, how):
    if how == 'escape':
        press(ui.KEY_ESC)
    else:
        assert app.back_shown
        x, y = ui.W - 58, 26                 # the back button's middle
        surfer._touch(x, y, surfer.TOUCH_DOWN)
        surfer._touch(x, y, surfer.TOUCH_UP)
    step(fw)
    assert app.mode == 'menu' and app.conn is None and app.ui.running
    assert '  cancelled' in lines(app) and not app.back_shown
    assert app.ui.subtitle == ''


@pytest.mark.parametrize('how', ['escape', 'back'])
def test_a_connection_still_looking_up_the_name_is_cancelled(fw, app, monkeypatch, how):
    release = threading.Event()
    monkeypatch.setattr(sshclient, '_resolve', lambda h, p: release.wait(30) and [])
    servers.save({'host': 'slow.example', 'user': 'me', 'key': '/k'})
    app.menu()
    typed(fw, '1')
    step(fw, n=3)
    assert app.mode == 'connecting' and app.conn._lookup is not None
    try:
        _cancel(fw, app, how)
    finally:
        release.set()


@pytest.mark.parametrize('how', ['escape', 'back'])
def test_a_server_that_never_speaks_is_cancelled_and_hung_up_on(fw, app, how):
    with socket.socket() as srv:
        srv.bind(('127.0.0.1', 0))
        srv.listen(1)
        servers.save({'host': '127.0.0.1', 'port': srv.getsockname()[1], 'user': 'me', 'key': '/k'})
        app.menu()
        typed(fw, '1')
        srv.setblocking(False)
        took = []

        def accepted():
            try:
                took.append(srv.accept()[0])
            except BlockingIOError:
                pass
            return took
        until(fw, app, accepted)
        with took[0] as peer:
            until(fw, app, lambda: app.conn is not None and app.conn.state == 'kex')
            step(fw, n=5)                        # waiting for a banner that never comes
            assert app.mode == 'connecting'
            _cancel(fw, app, how)
            peer.settimeout(10)
            data = peer.recv(4096)               # our version line, then the hang-up
            while data:
                data = peer.recv(4096)


def test_a_connection_opening_its_shell_is_cancelled(fw, app, peer):
    servers.save({'host': '127.0.0.1', 'port': peer.port, 'user': peer.user})
    app.menu()
    typed(fw, '1')
    enter(fw, ssh_peer.PASSWORD)
    until(fw, app, lambda: app.chan is not None)     # logged in; the shell is on its way
    assert app.mode == 'connecting'
    _cancel(fw, app, 'escape')


def test_a_wrong_password_says_what_the_server_accepts(fw, app, peer):
    servers.save({'host': '127.0.0.1', 'port': peer.port, 'user': peer.user})
    app.menu()
    typed(fw, '1')
    enter(fw, 'not it')
    until(fw, app, lambda: app.mode == 'menu')
    shown = ''.join(app.term.text())          # the status line is wider than the terminal
    assert ('  authentication failed (server accepts: publickey, '
            'password, keyboard-interactive)') in shown
    assert app.ui.subtitle == ''


# Run as `vorpa -m ssh` would run it, with keys typed by a frame hook: connect
# to the first server, start a long sleep, and once the test's Ctrl-C has cut
# it short, prove the shell is back by an echo.
STANDALONE = textwrap.dedent('''
    import runpy, sys
    import surfer, ui
    real_tick, said = ui.tick, set()

    def say(word):
        if word not in said:
            said.add(word)
            print(word, flush=True)

    def typed(text):
        for c in text:
            surfer._key(ui.KEY_ENTER if c == '\\r' else ui.KEY_TEXT, c, False, False)

    def tick():
        real_tick()
        app = sys.modules['__main__'].__dict__.get('app')
        if app is None:
            return
        shown = ''.join(app.term.text())
        if app.mode == 'menu' and 'menu' not in said:
            say('menu')
            typed('1')
        elif app.mode == 'session' and 'asleep' not in said:
            if 'typed' not in said:
                said.add('typed')
                typed('echo asleep-$((6*7)); sleep 600\\r')
            elif 'asleep-42' in shown:          # the shell runs it: the sleep is next
                say('asleep')
        elif 'asleep' in said and 'again' not in said and '^C' in shown:
            say('again')
            typed('echo back-$((6*7))\\r')
        elif 'again' in said and 'back-42' in shown:
            say('done')
            ui.quit_all()
    ui.tick = tick
    runpy.run_module('ssh', run_name='__main__', alter_sys=True)
''')


HAVE_X = bool(shutil.which('Xvfb') and shutil.which('xdotool'))


@pytest.mark.parametrize('how', [
    'terminal',
    pytest.param('window', marks=pytest.mark.skipif(not HAVE_X, reason='needs Xvfb and xdotool')),
    pytest.param('launcher', marks=pytest.mark.skipif(not HAVE_X, reason='needs Xvfb and xdotool')),
])
def test_ctrl_c_in_a_session_of_the_app_on_its_own_goes_to_the_shell(fw, secrets, peer, tmp_path,
                                                                     monkeypatch, how):
    # terminal: the SIGINT a terminal's Ctrl-C sends; window: the key in the
    # window; launcher: the same, started with SIGINT ignored (a desktop launcher)
    monkeypatch.setenv('VORPA_HOME', str(fw.home) + '/')
    key = str(tmp_path / 'id')
    ssh_peer.keygen(key, 'rsa', bits=2048)
    peer.authorize(key + '.pub')
    servers.save({'host': '127.0.0.1', 'port': peer.port, 'user': peer.user, 'key': key})
    (tmp_path / 'drive.py').write_text(STANDALONE)
    env = dict(os.environ, SDL_AUDIODRIVER='dummy')
    with contextlib.ExitStack() as stack:
        if how == 'terminal':
            env['SDL_VIDEODRIVER'] = 'dummy'
        else:
            env['DISPLAY'] = stack.enter_context(xvfb())
            env.pop('SDL_VIDEODRIVER', None)
        seen, err, status = _drive(tmp_path, env, how)
    assert seen == ['menu', 'asleep', 'again', 'done'], err
    assert status == 0 and 'Traceback' not in err, err


def _drive(tmp_path, env, how):
    """Runs the driven app; (the steps it printed, its error output, its exit status)."""
    disposition = signal.SIG_IGN if how == 'launcher' else signal.SIG_DFL

    def xdotool(*args):
        return subprocess.run(['xdotool', *args], capture_output=True, text=True, timeout=30,
                              env=env).stdout
    p = subprocess.Popen([sys.executable, str(tmp_path / 'drive.py')], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, env=env, cwd=tmp_path,
                         preexec_fn=lambda: signal.signal(signal.SIGINT, disposition))
    watchdog = threading.Timer(120, p.kill)    # a hang fails the test rather than the run
    watchdog.start()
    try:
        seen = []
        for line in p.stdout:
            seen.append(line.strip())
            if seen[-1] != 'asleep':
                continue
            if how == 'terminal':
                p.send_signal(signal.SIGINT)
            else:
                win = xdotool('search', '--sync', '--class', 'vorpa').split()[0]
                xdotool('windowfocus', '--sync', win)
                xdotool('key', '--window', win, 'ctrl+c')
        _, err = p.communicate(timeout=60)
    finally:
        watchdog.cancel()
        if p.poll() is None:
            p.kill()
            p.wait()
    return seen, err, p.returncode
