"""The file manager: its module functions, the app by keys and touch in a
storage folder of its own, and server panels against the test sshd."""
import errno
import os
import resource
import signal
import sys
import time

import pytest

import appdata
import files
import fs
import surfer
import ui
from uiharness import fw, press, step  # noqa: F401  (fw is a fixture)


# ---------------------------------------------------------------------------
# Module functions
# ---------------------------------------------------------------------------

@pytest.mark.parametrize('fn, args, want', [
    (files.human, (1023,), '1023'), (files.human, (1024,), '1K'),
    (files.human, (5 * 1024 ** 2 + 7,), '5M'), (files.human, (3 * 1024 ** 4,), '3072G'),
    (files.join, ('/a', 'b'), '/a/b'), (files.join, ('/', 'b'), '/b'),
    (files.parent, ('/a/b',), '/a'), (files.parent, ('/a',), '/'), (files.parent, ('/',), '/'),
    (files.at_root, ('/',), True), (files.at_root, ('/a',), False),
    (files.ext_of, ('Song.TRK',), '.trk'), (files.ext_of, ('.profile',), ''),
    (files.ext_of, ('a.tar.gz',), '.gz'),
    (files.opener, ('x.py',), 'edit'), (files.opener, ('x.png',), 'pixie'),
    (files.opener, ('x.bin',), None),
    (files.fit, ('abcdef', 6), 'abcdef'), (files.fit, ('abcdefg', 6), 'abcde~'),
    (files.fit_tail, ('/long/path/name', 8), '~th/name'),
    (files.quote, ("it's here",), "'it'\\''s here'"),
])
def test_functions(fn, args, want):
    assert fn(*args) == want


def test_icons_by_kind():
    e = surfer.emoji
    assert files.icon_for('x.py', False) == e('snake')
    assert files.icon_for('x.JPG', False) == e('camera')
    assert files.icon_for('x.weird', False) == e('page')
    assert files.icon_for('d', True) == e('folder')
    assert files.icon_for('..', True) == e('arrow_up')
    assert files.fit(e('snake') + 'abc', 4) == e('snake') + 'a~'   # an emoji takes two cells


def test_parse_ls_skips_total_and_short_lines():
    out = (b'total 12\n'
           b'drwxr-xr-x 2 u u 4096 Jan  1 10:00 zeta dir\n'
           b'-rw-r--r-- 1 u u 17 Jan  1 10:00 Alpha\n'
           b'-rw-r--r-- 1 u u 17 Jan  1\n'
           b'\n'
           b'-rw-r--r-- 1 u u big Jan  1 10:00 beta\n'
           b'drwxr-xr-x 2 u u 4096 Jan  1 10:00 .\n')
    assert files.parse_ls(out, '/srv') == [('..', True, 0), ('zeta dir', True, 4096),
                                           ('Alpha', False, 17), ('beta', False, 0)]
    assert files.parse_ls(b'', '/') == []


def test_listing_of_odd_entries(tmp_path):
    (tmp_path / 'b').write_text('x')
    (tmp_path / 'A dir').mkdir()
    os.mkfifo(str(tmp_path / 'pipe'))                # never opened
    os.symlink('/nowhere', str(tmp_path / 'dangling'))
    bad = os.fsencode(str(tmp_path)) + b'/caf\xe9'
    open(bad, 'w').close()
    rows = files.listing(str(tmp_path))
    assert rows[0] == ('A dir', True, 0)
    names = [r[0] for r in rows]
    assert set(names) == {'A dir', 'b', 'pipe', 'dangling', os.fsdecode(b'caf\xe9')}
    assert fs.shown(os.fsdecode(b'caf\xe9')) == 'caf\ufffd'


def tree(tmp_path):
    """home/keep.txt, and src/ holding a file, a link to home and a link to itself's parent."""
    home = tmp_path / 'home'
    home.mkdir()
    (home / 'keep.txt').write_text('precious')
    src = tmp_path / 'src'
    src.mkdir()
    (src / 'f.txt').write_text('data')
    os.symlink(str(home), str(src / 'to_home'))
    os.symlink('..', str(src / 'up'))
    return home, src


def test_link_trees_are_copied_and_removed_as_links(tmp_path):
    home, src = tree(tmp_path)
    files.copy_tree(str(src), str(tmp_path / 'copy'))
    assert os.readlink(str(tmp_path / 'copy' / 'up')) == '..'
    assert os.readlink(str(tmp_path / 'copy' / 'to_home')) == str(home)
    files.rm_tree(str(src))
    files.rm_tree(str(tmp_path / 'copy'))
    assert (home / 'keep.txt').read_text() == 'precious'
    assert not src.exists()
    assert files.under(str(tmp_path / 'home'), str(tmp_path))
    os.symlink(str(home), str(tmp_path / 'alias'))
    assert files.under(str(tmp_path / 'alias' / 'x'), str(home))
    assert not files.under(str(tmp_path / 'homework'), str(home))


def test_a_copy_that_fails_keeps_the_old_target(tmp_path):
    (tmp_path / 'big').write_bytes(b'x' * 200000)
    (tmp_path / 'out').mkdir()
    (tmp_path / 'out' / 'big').write_text('old')
    old = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (65536, hard))
    try:
        with pytest.raises(OSError) as e:
            files.safe_copy(str(tmp_path / 'big'), str(tmp_path / 'out' / 'big'))
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        signal.signal(signal.SIGXFSZ, old)
    assert e.value.errno == errno.EFBIG
    assert os.listdir(str(tmp_path / 'out')) == ['big']
    assert (tmp_path / 'out' / 'big').read_text() == 'old'
    # a folder replaces a file, and the other way round
    (tmp_path / 'd').mkdir()
    (tmp_path / 'd' / 'in').write_text('1')
    files.safe_copy(str(tmp_path / 'd'), str(tmp_path / 'out' / 'big'))
    assert (tmp_path / 'out' / 'big' / 'in').read_text() == '1'
    files.safe_copy(str(tmp_path / 'big'), str(tmp_path / 'out' / 'big'))
    assert (tmp_path / 'out' / 'big').stat().st_size == 200000
    assert sorted(os.listdir(str(tmp_path / 'out'))) == ['big']


def test_a_move_across_devices_removes_the_source_only_after_a_whole_copy(tmp_path, monkeypatch):
    (tmp_path / 'a').write_text('A')
    (tmp_path / 'dst').mkdir()
    real = os.rename

    def rename(a, b):
        if str(a).endswith('/a'):
            raise OSError(errno.EXDEV, 'cross-device link')
        return real(a, b)
    monkeypatch.setattr(os, 'rename', rename)
    monkeypatch.setattr(files, 'copy_file', lambda s, d: (_ for _ in ()).throw(OSError(errno.ENOSPC, 'full')))
    with pytest.raises(OSError):
        files.safe_move(str(tmp_path / 'a'), str(tmp_path / 'dst' / 'a'))
    assert (tmp_path / 'a').read_text() == 'A' and os.listdir(str(tmp_path / 'dst')) == []
    monkeypatch.undo()
    monkeypatch.setattr(os, 'rename', rename)
    files.safe_move(str(tmp_path / 'a'), str(tmp_path / 'dst' / 'a'))
    assert not (tmp_path / 'a').exists() and (tmp_path / 'dst' / 'a').read_text() == 'A'


# ---------------------------------------------------------------------------
# The app
# ---------------------------------------------------------------------------

@pytest.fixture
def fm(fw, monkeypatch):
    """The app on two folders, left and right, saved from an earlier run."""
    monkeypatch.setenv('VORPA_HOME', str(fw.home) + '/')
    left, right = fw.home / 'left', fw.home / 'right'
    left.mkdir()
    right.mkdir()
    (left / 'one.txt').write_text('1')
    (left / 'two.py').write_text('2')
    (left / 'box').mkdir()
    (left / 'box' / 'in.txt').write_text('in')
    appdata.save('files', {'left': str(left), 'right': str(right), 'act': 0})
    ui.start('files')
    app = sys.modules['files'].app
    step(fw)
    app.L, app.R = left, right
    return app


def keys(fw, app, *seq):
    for k in seq:
        if isinstance(k, str):
            for c in k:
                press(ui.KEY_TEXT, c)
        else:
            press(k)
        step(fw)


def select(app, name):
    p = app.panel
    p.sel = [r[0] for r in p.rows].index(name)
    app.dirty = True


def status(app):
    return app.lines[app.GROWS - 1].strip()


def test_start_from_the_saved_panels(fw, fm):
    assert [p.path for p in fm.panels] == [str(fm.L), str(fm.R)]
    assert [r[0] for r in fm.panels[0].rows] == ['..', 'box', 'one.txt', 'two.py']
    assert status(fm) == 'tap a row to pick it, tap it again to open it'
    assert fm.ui.subtitle == 'left'
    keys(fw, fm, '\t')
    assert fm.act == 1 and appdata.load('files')['act'] == 1
    assert fm.lines[0].rstrip().endswith('0 items   right panel')


def test_copy_move_delete_with_their_messages(fw, fm):
    select(fm, 'one.txt')
    keys(fw, fm, 'c')
    assert status(fm) == 'copied 1 item' and (fm.R / 'one.txt').read_text() == '1'
    keys(fw, fm, 'c')                                       # again: it is there
    assert status(fm) == 'one.txt already there \u2014 overwrite 1?  (y/n)'
    keys(fw, fm, 'n')
    assert status(fm) == 'cancelled'
    (fm.L / 'one.txt').write_text('new')
    keys(fw, fm, 'c', 'y')
    assert status(fm) == 'copied 1 item' and (fm.R / 'one.txt').read_text() == 'new'
    keys(fw, fm, 'a')                                       # all but ".."
    assert fm.panel.marks == {'box', 'one.txt', 'two.py'}
    keys(fw, fm, 'm', 'y')
    assert status(fm) == 'moved 3 items'
    assert sorted(os.listdir(str(fm.R))) == ['box', 'one.txt', 'two.py'] and not os.listdir(str(fm.L))
    keys(fw, fm, ui.KEY_RIGHT)
    select(fm, 'box')
    keys(fw, fm, 'd')
    assert status(fm) == 'delete box?  (y/n)'
    keys(fw, fm, 'y')
    assert status(fm) == 'deleted 1 item' and not (fm.R / 'box').exists()
    keys(fw, fm, 'a', ui.KEY_DELETE, ui.KEY_ENTER)
    assert status(fm) == 'deleted 2 items' and not os.listdir(str(fm.R))
    keys(fw, fm, 'c')
    assert status(fm) == 'nothing to copy'


def test_names_not_utf8_and_with_emoji(fw, fm):
    odd = os.fsdecode(b'odd\xff.txt')
    note = 'emoji\U0001F3B5.txt'
    (fm.L / odd).write_bytes(b'odd bytes')
    (fm.L / note).write_text('e')
    keys(fw, fm, 'g')
    shown = [line for line in fm.lines if '.txt' in line]
    assert any('odd\ufffd.txt' in line for line in shown)
    assert any('emoji\U0001F3B5 .txt' in line for line in shown), shown   # the emoji takes two cells
    assert files.width(note) == len(note) + 1
    select(fm, odd)
    keys(fw, fm, 'c')
    assert status(fm) == 'copied 1 item'
    assert (fm.R / odd).read_bytes() == b'odd bytes' and os.fsencode(odd) in os.listdir(os.fsencode(str(fm.R)))
    keys(fw, fm, ui.KEY_RIGHT)
    select(fm, odd)
    keys(fw, fm, 'd')
    assert status(fm) == 'delete odd\ufffd.txt?  (y/n)'
    keys(fw, fm, 'y')
    assert status(fm) == 'deleted 1 item' and not os.listdir(str(fm.R))
    os.mkdir(os.fsencode(str(fm.R)) + b'/dir\xfe')
    fm.go(fm.panels[1], os.fsdecode(os.fsencode(str(fm.R)) + b'/dir\xfe'))
    step(fw)
    assert fm.ui.subtitle == 'dir\ufffd'


def test_a_folder_into_itself(fw, fm):
    fm.go(fm.panels[1], str(fm.L / 'box'))
    keys(fw, fm, 'a', 'c')
    assert status(fm) == 'copied 2, 1 failed: box is inside itself'
    assert sorted(os.listdir(str(fm.L / 'box'))) == ['in.txt', 'one.txt', 'two.py']


def test_a_copy_that_runs_out_of_room_in_the_app(fw, fm):
    (fm.L / 'big.bin').write_bytes(b'x' * 200000)
    (fm.R / 'big.bin').write_text('old')
    fm.refresh(fm.panel)
    select(fm, 'big.bin')
    old = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (65536, hard))
    try:
        keys(fw, fm, 'c', 'y')
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        signal.signal(signal.SIGXFSZ, old)
    assert fm.msg == 'copied 0, 1 failed: big.bin: File too large'
    assert os.listdir(str(fm.R)) == ['big.bin'] and (fm.R / 'big.bin').read_text() == 'old'


def test_new_and_rename(fw, fm):
    keys(fw, fm, 'n')
    assert status(fm) == 'new folder: _'
    keys(fw, fm, 'fresh', ui.KEY_ENTER)
    assert status(fm) == 'made fresh' and (fm.L / 'fresh').is_dir()
    assert fm.panel.selected()[0] == 'fresh'
    cases = [('n', '', 'no name given'), ('n', 'a/b', 'a name, not a path'),
             ('n', '..', 'a name, not a path'), ('n', 'box', 'box is already there')]
    for key, name, msg in cases:
        keys(fw, fm, key, name, ui.KEY_ENTER)
        assert status(fm) == msg, name
    select(fm, 'one.txt')
    keys(fw, fm, 'r')
    assert status(fm) == 'rename one.txt to: one.txt_'
    keys(fw, fm, ui.KEY_BACKSPACE, ui.KEY_BACKSPACE, ui.KEY_BACKSPACE, 'md', ui.KEY_ENTER)
    assert status(fm) == 'renamed to one.md' and (fm.L / 'one.md').exists()
    keys(fw, fm, 'r', ui.KEY_ENTER)
    assert status(fm) == 'cancelled'
    keys(fw, fm, 'r', '\x11')                          # Ctrl-Q leaves the prompt only
    assert status(fm) == 'cancelled' and 'files' in ui.running
    select(fm, '..')
    keys(fw, fm, 'r')
    assert status(fm) == 'nothing to rename'


def test_touch_and_browsing(fw, fm):
    def tap(col, row):
        x = fm.gx + col * fm.cw + 2
        y = fm.gy + row * fm.ch + 2
        surfer._touch(x, y, surfer.TOUCH_DOWN)
        surfer._touch(x, y, surfer.TOUCH_UP)
        step(fw)
    tap(10, 4)                                        # row 1 of the left list: "box"
    assert fm.panel.selected()[0] == 'box'
    tap(10, 4)                                        # again: opens it
    step(fw)
    assert fm.panel.path == str(fm.L / 'box') and fm.ui.subtitle == 'box'
    assert appdata.load('files')['left'] == str(fm.L / 'box')
    keys(fw, fm, ui.KEY_BACKSPACE)
    assert fm.panel.path == str(fm.L) and fm.panel.selected()[0] == 'box'
    tap(fm.COLS // 2 + 5, 1)                          # the right head
    assert fm.act == 1
    # the buttons: "new" is the second one
    c0, c1, _ = fm.buttons[1]
    tap(c0 + 1, fm.GROWS - 2)
    assert fm.mode == 'prompt' and status(fm) == 'new folder: _'
    c0, c1, _ = fm.buttons[1]                          # now "cancel"
    tap(c0 + 1, fm.GROWS - 2)
    assert fm.mode == 'browse' and status(fm) == 'cancelled'
    keys(fw, fm, ui.KEY_LEFT)
    select(fm, 'two.py')
    pytest.importorskip('edit', reason='the editor is not in this build')
    keys(fw, fm, ui.KEY_ENTER)
    step(fw)
    assert fm.msg == 'opened two.py in the editor'


def test_opening_without_an_app(fw, fm):
    (fm.L / 'data.bin').write_bytes(b'\0')
    (fm.L / 'noext').write_bytes(b'\0')
    fm.refresh(fm.panel)
    for name, msg in (('data.bin', 'nothing here opens .bin'), ('noext', 'nothing here opens that')):
        select(fm, name)
        keys(fw, fm, ui.KEY_ENTER)
        step(fw)
        assert status(fm) == msg
    select(fm, 'data.bin')
    step(fw)
    assert fm.lines[fm.GROWS - 3].strip() == 'data.bin   1 bytes   no app for this kind'


def test_the_screen(fw, fm, tmp_path):
    select(fm, 'one.txt')
    keys(fw, fm, ' ')
    surfer.tick()
    img = surfer.fb_image(0, 0, ui.W, ui.H)
    try:
        data = surfer.write_png(img)
    finally:
        img.destroy()
    if os.environ.get('VORPA_SHOTS'):
        with open(os.environ['VORPA_SHOTS'] + '/files.png', 'wb') as f:
            f.write(data)
    assert fm.lines[4].startswith('|' + surfer.emoji('folder'))
    assert 'one.txt' in fm.lines[5] and surfer.emoji('check') in fm.lines[5]
    assert fm.lines[0].rstrip().endswith('3 items, 1 marked   left panel')


# ---------------------------------------------------------------------------
# Server panels, against the test sshd
# ---------------------------------------------------------------------------

import ssh_peer  # noqa: E402
import sshclient  # noqa: E402
from test_servers import secrets  # noqa: E402,F401  (a fixture)

WHY_NOT = ssh_peer.why_not()


@pytest.fixture
def peer():
    if WHY_NOT is not None:
        pytest.skip(WHY_NOT)
    p = ssh_peer.Peer()
    yield p
    p.stop()


def until(fw, check, seconds=20):
    deadline = time.monotonic() + seconds
    while not check() and time.monotonic() < deadline:
        step(fw)
        time.sleep(0.002)
    assert check()


def connect(fw, fm, peer):
    keys(fw, fm, ui.KEY_RIGHT, 's')
    assert status(fm) == 'connect to (number, or user@host): _'
    keys(fw, fm, '%s@127.0.0.1:%d' % (peer.user, peer.port), ui.KEY_ENTER)
    assert status(fm).startswith('password for %s@127.0.0.1:%d: ' % (peer.user, peer.port))
    keys(fw, fm, ssh_peer.PASSWORD)
    assert status(fm).endswith('*' * len(ssh_peer.PASSWORD) + '_')     # never in the clear
    keys(fw, fm, ui.KEY_ENTER)
    until(fw, lambda: fm.msg.startswith('connected to') and not fm.panels[1].pending)
    return fm.panels[1]


def put_file(peer, name, text):
    path = os.path.join(peer.home, name)
    with open(path, 'w') as f:
        f.write(text)
    os.chown(path, peer.uid, peer.uid)


def test_saved_servers_of_the_wrong_types_are_skipped_in_the_connect_prompt(fw, fm, secrets, capsys):
    (fw.home / 'data' / 'servers.py').write_text(
        "DATA = {'list': [{'host': 'h', 'name': 5}, {'host': 'ok', 'port': [22]}, {'host': 'box'}]}\n")
    keys(fw, fm, ui.KEY_RIGHT, 's')
    assert fm.msg == '1=box' and status(fm) == 'connect to (number, or user@host): _'
    out = capsys.readouterr().out
    assert 'saved server 1 skipped (name is not a text)' in out
    assert 'saved server 2 skipped (port is not a number from 1 to 65535)' in out
    keys(fw, fm, '2', ui.KEY_ENTER)
    assert fm.msg == 'no server 2'


def test_a_server_panel(fw, fm, peer, secrets):
    put_file(peer, "it's.txt", 'quoted')
    os.mkdir(os.path.join(peer.home, 'sub dir'))
    os.chown(os.path.join(peer.home, 'sub dir'), peer.uid, peer.uid)
    p = connect(fw, fm, peer)
    assert p.path == peer.home and p.remote()
    names = [r[0] for r in p.rows]
    assert names[:2] == ['..', 'sub dir'] and "it's.txt" in names
    assert fm.ui.subtitle == '%s@127.0.0.1:%d:home' % (peer.user, peer.port)
    select(fm, "it's.txt")
    keys(fw, fm, ui.KEY_ENTER)
    step(fw)
    assert fm.msg == 'copy it here first, then open it'
    keys(fw, fm, 'r')
    for _ in range(4):
        keys(fw, fm, ui.KEY_BACKSPACE)
    keys(fw, fm, '.md', ui.KEY_ENTER)
    until(fw, lambda: fm.msg == "renamed to it's.md" and not p.pending)
    assert os.path.exists(os.path.join(peer.home, "it's.md"))
    select(fm, "it's.md")
    keys(fw, fm, 'd', 'y')
    until(fw, lambda: fm.msg == 'deleted 1' and not p.pending)
    assert not os.path.exists(os.path.join(peer.home, "it's.md"))
    keys(fw, fm, 'n', "new 'one'", ui.KEY_ENTER)
    until(fw, lambda: fm.msg == "made new 'one'")
    assert os.path.isdir(os.path.join(peer.home, "new 'one'"))
    keys(fw, fm, 's', 'y')
    assert not p.remote() and p.path == str(fm.R) and fm.msg.startswith('disconnected from')


def test_moving_to_a_server_removes_each_file_after_its_upload(fw, fm, peer, secrets, monkeypatch):
    real_put = sshclient.put

    def put(conn, local, remote, on_done=None, on_progress=None):
        if local.endswith('two.py'):
            on_done('no room on the server', 0)
            return iter(())
        return real_put(conn, local, remote, on_done, on_progress)
    monkeypatch.setattr(sshclient, 'put', put)
    connect(fw, fm, peer)
    keys(fw, fm, ui.KEY_LEFT, 'a', 'm')
    until(fw, lambda: fm.msg.startswith('sent'))
    assert fm.msg == 'sent 1, failed 1: two.py: no room on the server'
    assert sorted(os.listdir(str(fm.L))) == ['box', 'two.py']
    with open(os.path.join(peer.home, 'one.txt')) as f:
        assert f.read() == '1'
    # fetching back, with the folder skipped
    until(fw, lambda: not fm.panels[1].pending)
    keys(fw, fm, ui.KEY_RIGHT)
    os.mkdir(os.path.join(peer.home, 'folder'))
    keys(fw, fm, 'g')
    until(fw, lambda: not fm.panels[1].pending and 'folder' in [r[0] for r in fm.panels[1].rows])
    fm.panel.marks = {'one.txt', 'folder'}
    keys(fw, fm, 'c')
    until(fw, lambda: fm.msg.startswith('fetched'))
    assert fm.msg == 'fetched 1 file  (1 folder skipped)'
    assert (fm.L / 'one.txt').read_text() == '1'
    # a move from the server removes the server's file after the fetch
    until(fw, lambda: not fm.panels[1].pending)
    put_file(peer, "it's moved", 'm')
    keys(fw, fm, 'g')
    until(fw, lambda: not fm.panels[1].pending and "it's moved" in [r[0] for r in fm.panels[1].rows])
    fm.panel.marks = {"it's moved"}
    keys(fw, fm, 'm')
    until(fw, lambda: fm.msg.startswith('fetched') and not fm.panels[1].pending)
    assert fm.msg == 'fetched 1 file'
    assert (fm.L / "it's moved").read_text() == 'm'
    assert not os.path.exists(os.path.join(peer.home, "it's moved"))
