"""The prompt's file commands: what they print, and that they never lose or
half-write a file."""
import errno
import os
import shutil
import socket
import tempfile
import textwrap
import types

import pytest

import pysh
from test_startup import MIRROR, console_lines, start


def printed(capsys):
    return capsys.readouterr().out.splitlines()


# -- formats


def test_ls_lists_folders_first_then_sizes(tmp_path, monkeypatch, capsys):
    (tmp_path / 'a.txt').write_bytes(b'12345')
    (tmp_path / 'b').mkdir()
    (tmp_path / 'big').write_bytes(b'x' * 123456)
    (tmp_path / 'gone').symlink_to(tmp_path / 'missing')  # its status cannot be read
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(str(tmp_path / 'sock'))   # its mode shares a bit with a folder's
    sock.close()
    monkeypatch.chdir(tmp_path)
    assert repr(pysh.ls) == ''  # the bare word lists the current folder
    pysh.ls(str(tmp_path))
    want = ['    <dir> b', '        5 a.txt', '   123456 big', '          gone', '        0 sock']
    assert printed(capsys) == want + want


def test_names_that_are_not_utf8_show_with_replacement_characters(tmp_path, monkeypatch, capsys):
    base = os.fsencode(str(tmp_path))
    for raw in (b'a.txt', b'odd\xff.txt', b'z.txt'):
        open(base + b'/' + raw, 'wb').close()
    os.mkdir(base + b'/dir\xfe')
    pysh.ls(str(tmp_path))
    assert [line.split()[-1] for line in printed(capsys)] == ['dir\ufffd', 'a.txt', 'odd\ufffd.txt', 'z.txt']
    monkeypatch.chdir(os.fsdecode(base + b'/dir\xfe'))
    repr(pysh.pwd)
    assert printed(capsys) == [str(tmp_path) + '/dir\ufffd']
    pysh.rm(os.fsdecode(base + b'/missing\xfd'))
    assert printed(capsys) == ['rm %s/missing\ufffd: No such file or directory' % tmp_path]


def test_ls_shows_control_characters_in_names_as_question_marks(tmp_path, capsys):
    (tmp_path / 'x\n      999 secret.txt').write_text('')
    (tmp_path / 'bell\x07\x1b[31m').write_text('')
    pysh.ls(str(tmp_path))
    assert printed(capsys) == ['        0 bell??[31m', '        0 x?      999 secret.txt']


@pytest.mark.parametrize('frsize,avail,blocks,text', [
    (1, 3500000, 3500000, '3M free of 3M'),
    (4096, 0, 1, '0B free of 4K'),
    (512, 1, 3, '512B free of 1K'),
    (1024, 1023, 1024, '1023K free of 1M'),
    (4096, 1 << 30, 1 << 31, '4096G free of 8192G'),   # never beyond G
], ids=['3.5-million-is-3M', 'empty', 'bytes', 'just-under-a-unit', 'terabytes'])
def test_df_sizes(monkeypatch, capsys, frsize, avail, blocks, text):
    fake = types.SimpleNamespace(f_frsize=frsize, f_bavail=avail, f_blocks=blocks)
    monkeypatch.setattr(os, 'statvfs', lambda path: fake)
    pysh.df('/')
    repr(pysh.df)
    assert printed(capsys) == [text, text]


def test_df_reads_the_real_file_system(tmp_path, capsys):
    st = os.statvfs(str(tmp_path))
    pysh.df(str(tmp_path))
    free, total = printed(capsys)[0].split(' free of ')
    assert total == pysh._size(st.f_frsize * st.f_blocks)
    assert free[-1] in 'BKMG' and int(free[:-1]) >= 0


def test_man_and_pwd(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    assert repr(pysh.man) == ''
    text = printed(capsys)
    assert text[0] == 'pysh: files at the Vorpa prompt'
    for word in ('ls', 'pwd', 'cd(', 'cat(', 'head(', 'cp(', 'mv(', 'rm(', 'mkdir(', 'rmdir(', 'df'):
        assert any(word in line for line in text[1:]), word
    assert pysh.pwd() == str(tmp_path)
    assert repr(pysh.pwd) == ''
    assert printed(capsys) == [str(tmp_path)]


@pytest.mark.parametrize('data,n,lines', [
    (b'one\ntwo\nthree\n', 2, ['one', 'two']),
    (b'one\r\ntwo', 10, ['one', 'two']),
    (b'ok\n\xff\xfe bad\nlast\n', 10, ['ok', '\ufffd\ufffd bad', 'last']),
    (b'\xe2\x82', 1, ['\ufffd']),
    (b'x\n', 0, []),
], ids=['first-n', 'line-ends', 'not-utf8', 'cut-sequence', 'none'])
def test_head(tmp_path, capsys, data, n, lines):
    p = tmp_path / 'f.txt'
    p.write_bytes(data)
    pysh.head(str(p), n)
    assert printed(capsys) == lines


@pytest.mark.parametrize('data,n,lines', [
    (b'a' * 5000 + b'\nb\n', 10, ['a' * 4096, 'a' * 904, 'b']),
    (b'a' * 9000, 1, ['a' * 4096]),
    (b'\xc3\xa9' * 4100, 2, ['\xe9' * 4096, '\xe9' * 4]),     # cut by characters, not bytes
], ids=['long-line-in-pieces', 'stops-at-n', 'two-byte-characters'])
def test_head_cuts_long_lines(tmp_path, capsys, data, n, lines):
    p = tmp_path / 'f.txt'
    p.write_bytes(data)
    pysh.head(str(p), n)
    assert printed(capsys) == lines


def test_head_and_cat_of_endless_input_stay_in_bounded_memory(tmp_path, vorpa):
    (tmp_path / 'flat').write_bytes(b'x' * (8 << 20))     # no line end in 8 MiB
    script = textwrap.dedent('''
        import io, resource, sys, pysh
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, resource.RLIM_INFINITY))
        out, real = io.StringIO(), sys.stdout
        sys.stdout = out
        pysh.head('/dev/zero', 2)
        zero = [len(x) for x in out.getvalue().split(chr(10))]
        out.seek(0)
        out.truncate()
        pysh.cat('flat')
        sys.stdout = real
        print(zero, len(out.getvalue()))
    ''')
    padding = (8 << 20) + (8 << 20) // pysh.LINE_LIMIT     # a line end per piece
    r = vorpa('-c', script, cwd=tmp_path)
    assert r.stdout.split() == ['[4096,', '4096,', '0]', str(padding)], r.stderr


def test_cat_shows_every_line_of_a_latin1_file(tmp_path, capsys):
    p = tmp_path / 'f.txt'
    p.write_bytes(b''.join(b'caf\xe9 %d\n' % i for i in range(50)))
    pysh.cat(str(p))
    assert printed(capsys) == ['caf\ufffd %d' % i for i in range(50)]


# -- keeping files


def test_rm_of_a_folder_needs_true(tmp_path, capsys):
    d = tmp_path / 'd'
    d.mkdir()
    (d / 'f').write_text('keep')
    pysh.rm(str(d))
    assert printed(capsys) == ['%s is a directory (rm(path, True) to remove it)' % d]
    assert (d / 'f').read_text() == 'keep'


def test_rm_tree_removes_links_not_what_they_point_at(tmp_path, capsys):
    outside = tmp_path / 'outside'
    outside.mkdir()
    (outside / 'precious').write_text('keep')
    tree = tmp_path / 'tree'
    (tree / 'sub').mkdir(parents=True)
    (tree / 'sub' / 'f').write_text('x')
    (tree / 'to_outside').symlink_to(outside)
    (tree / 'to_file').symlink_to(outside / 'precious')
    pysh.rm(str(tree), True)
    assert printed(capsys) == []
    assert not os.path.lexists(tree)
    assert (outside / 'precious').read_text() == 'keep'


def test_rm_reports_errors_and_removes_the_rest(tmp_path, monkeypatch, capsys):
    tree = tmp_path / 'tree'
    tree.mkdir()
    for name in ('a', 'stuck', 'z'):
        (tree / name).write_text(name)
    real_remove = os.remove

    def remove(path):
        if path.endswith('stuck'):
            raise PermissionError(13, 'Permission denied')
        real_remove(path)
    monkeypatch.setattr(os, 'remove', remove)
    pysh.rm(str(tree), True)
    out = printed(capsys)
    assert '%s: Permission denied' % (tree / 'stuck') in out[0] and out[0].startswith('rm ')
    assert out[1].startswith('rm %s: ' % tree)   # the folder is not empty
    assert sorted(os.listdir(tree)) == ['stuck']
    pysh.rm(str(tmp_path / 'missing'))
    assert printed(capsys) == ['rm %s: No such file or directory' % (tmp_path / 'missing')]


def test_cp_into_a_folder_and_of_binary_data(tmp_path):
    data = os.urandom(1 << 20)
    (tmp_path / 'blob.bin').write_bytes(data)
    (tmp_path / 'into').mkdir()
    pysh.cp(str(tmp_path / 'blob.bin'), str(tmp_path / 'into'))
    assert (tmp_path / 'into' / 'blob.bin').read_bytes() == data
    pysh.cp(str(tmp_path / 'blob.bin'), str(tmp_path / 'copy'))
    assert (tmp_path / 'copy').read_bytes() == data
    assert sorted(os.listdir(tmp_path)) == ['blob.bin', 'copy', 'into']


def test_cp_over_an_old_file_keeps_its_mode_and_link(tmp_path):
    (tmp_path / 'src').write_text('new')
    old = tmp_path / 'old'
    old.write_text('old text')
    old.chmod(0o640)
    (tmp_path / 'link').symlink_to(old)
    pysh.cp(str(tmp_path / 'src'), str(tmp_path / 'link'))
    assert old.read_text() == 'new' and (old.stat().st_mode & 0o777) == 0o640
    assert (tmp_path / 'link').is_symlink()


@pytest.mark.parametrize('dst', ['f', '.', 'hard'], ids=['itself', 'its-folder', 'hard-link'])
def test_cp_onto_itself_refuses_and_keeps_the_file(tmp_path, monkeypatch, dst):
    monkeypatch.chdir(tmp_path)
    (tmp_path / 'f').write_text('precious')
    os.link(tmp_path / 'f', tmp_path / 'hard')
    with pytest.raises(shutil.SameFileError):
        pysh.cp('f', dst)
    assert (tmp_path / 'f').read_text() == 'precious'


def test_cp_that_fails_half_way_leaves_the_old_target(tmp_path, vorpa):
    (tmp_path / 'src').write_bytes(b's' * 300000)
    (tmp_path / 'old').write_bytes(b'old contents')
    (tmp_path / 'old').chmod(0o640)
    script = textwrap.dedent('''
        import resource, signal, pysh
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (100000, resource.RLIM_INFINITY))
        try:
            pysh.cp('src', 'old')
        except OSError as e:
            print('failed', e.errno)
    ''')
    r = vorpa('-c', script, cwd=tmp_path)
    assert r.stdout.strip() == 'failed 27', r.stderr   # EFBIG
    assert (tmp_path / 'old').read_bytes() == b'old contents'
    assert ((tmp_path / 'old').stat().st_mode & 0o777) == 0o640
    assert sorted(os.listdir(tmp_path)) == ['old', 'src']


# -- the words at the running system's prompt


def test_bare_words_at_the_prompt(tmp_path):
    (tmp_path / 'notes.txt').write_text('line one\nline two\n')
    feed = MIRROR + "ls\npwd\nhead('notes.txt', 1)\nmkdir('box')\ncp('notes.txt', 'box')\nls('box')\nrm('box')\n"
    r = start(tmp_path, {'SURF_REPL_FEED': feed})
    assert r.returncode == 0, r.stderr
    lines = console_lines(r.stdout)
    at = lines.index('>>> ls')
    listing = lines[at + 1:lines.index('>>> pwd')]
    assert '    <dir> lib' in listing and '       18 notes.txt' in listing
    assert lines[lines.index('>>> pwd') + 1] == str(tmp_path)
    assert lines[lines.index(">>> head('notes.txt', 1)") + 1] == 'line one'
    assert lines[lines.index(">>> ls('box')") + 1] == '       18 notes.txt'
    assert lines[lines.index(">>> rm('box')") + 1] == 'box is a directory (rm(path, True) to remove it)'
    assert (tmp_path / 'box' / 'notes.txt').exists()


def test_ls_at_the_prompt_of_a_name_that_is_not_utf8(tmp_path):
    open(os.fsencode(str(tmp_path)) + b'/odd\xff.txt', 'wb').close()
    (tmp_path / 'zz.txt').write_text('')
    r = start(tmp_path, {'SURF_REPL_FEED': MIRROR + 'ls\n'})
    assert r.returncode == 0, r.stderr
    lines = console_lines(r.stdout)
    listing = lines[lines.index('>>> ls') + 1:]
    assert '        0 odd\ufffd.txt' in listing and '        0 zz.txt' in listing


# -- moving


def _other_file_system(tmp_path):
    """A folder on another file system than tmp_path, or None."""
    for base in ('/dev/shm', '/run/user/%d' % os.getuid()):
        if os.path.isdir(base) and os.access(base, os.W_OK) and \
                os.stat(base).st_dev != os.stat(str(tmp_path)).st_dev:
            return tempfile.mkdtemp(dir=base)
    return None


@pytest.fixture(params=['same', 'across'])
def there(request, tmp_path):
    """The folder things move to: beside them, or on another file system."""
    if request.param == 'same':
        d = tmp_path / 'there'
        d.mkdir()
        yield str(d)
        return
    d = _other_file_system(tmp_path)
    if d is None:
        pytest.skip('no second file system to move across')
    yield d
    shutil.rmtree(d, ignore_errors=True)


def _tree(root):
    """{relative path: bytes, or '->target' for a link, or None for a folder}."""
    out = {}
    for folder, dirs, names in os.walk(root):
        for n in dirs + names:
            p = os.path.join(folder, n)
            rel = os.path.relpath(p, root)
            out[rel] = ('->' + os.readlink(p) if os.path.islink(p) else
                        None if os.path.isdir(p) else open(p, 'rb').read())
    return out


@pytest.mark.parametrize('src,dst,moved', [
    ('f.txt', '{there}', 'f.txt'),                 # into a folder, as cp copies into one
    ('f.txt', '{there}/g.txt', 'g.txt'),           # a new name
    ('box', '{there}', 'box'),                     # a folder into a folder
    ('box', '{there}/crate', 'crate'),
], ids=['file-into-folder', 'file-renamed', 'folder-into-folder', 'folder-renamed'])
def test_mv(tmp_path, monkeypatch, there, src, dst, moved):
    monkeypatch.chdir(tmp_path)
    (tmp_path / 'f.txt').write_bytes(b'\x00data\xff')
    box = tmp_path / 'box'
    (box / 'sub').mkdir(parents=True)
    (box / 'sub' / 'deep.bin').write_bytes(os.urandom(3000))
    (box / 'link').symlink_to('sub/deep.bin')
    before = _tree(str(tmp_path / src)) if src == 'box' else (tmp_path / src).read_bytes()
    pysh.mv(src, dst.format(there=there))
    target = os.path.join(there, moved)
    assert not os.path.lexists(src)
    assert (_tree(target) if src == 'box' else open(target, 'rb').read()) == before


def test_mv_across_that_fails_keeps_the_source_whole(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    box = tmp_path / 'box'
    box.mkdir()
    for name in ('a', 'b', 'c'):
        (box / name).write_text(name)
    (tmp_path / 'there').mkdir()
    real_cp = pysh.cp

    def rename(a, b):
        raise OSError(errno.EXDEV, 'Invalid cross-device link')

    def cp(a, b):
        if a.endswith('b'):
            raise OSError(errno.ENOSPC, 'No space left on device')
        real_cp(a, b)
    monkeypatch.setattr(os, 'rename', rename)
    monkeypatch.setattr(pysh, 'cp', cp)
    with pytest.raises(OSError):
        pysh.mv('box', 'there')
    assert sorted(os.listdir(box)) == ['a', 'b', 'c'] and os.listdir('there') == []
