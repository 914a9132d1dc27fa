"""File commands for the prompt: ls, pwd, cd, cat, head, cp, mv, rm, mkdir,
rmdir, df and man.

`ls`, `pwd`, `df` and `man` are prompt words: typed bare they act (printing
the object runs it and shows nothing else), and they stay callable
(`ls('lib')`, `pwd()`, `df('/')`). The others are plain functions. Output
goes through print, which the prompt sends to the console.

Files are never half-written: `cp` writes a temporary file beside the target
and renames it over the target only once the whole copy is there, and `rm`
removes a link to a folder, never what the link points at. `mv` that cannot
rename (another file system) copies and removes the source only once the
copy is whole.

Reading is bounded: `head` and `cat` take a file a piece at a time and cut a
line longer than LINE_LIMIT characters into lines of that length, so a
device or a file without line ends never fills the memory. Names are shown
through `fs.shown`, so a name that is not UTF-8 prints with U+FFFD.
"""
import errno
import os
import stat

import fs
from prompt import Word

ALL_LINES = 1073741824
LINE_LIMIT = 4096   # characters; a longer line is shown as several

MAN = """pysh: files at the Vorpa prompt
  ls  ls(path)       list a folder, folders first
  pwd  pwd()         the current folder (pwd() returns it)
  cd(path)           change the current folder
  cat(path)          show a text file
  head(path, n=10)   show the first n lines of a text file
  cp(src, dst)       copy a file (into dst when it is a folder)
  mv(src, dst)       move or rename (into dst when it is a folder)
  rm(path)           remove a file; rm(path, True) removes a folder and all in it
  mkdir(path)  rmdir(path)   make or remove an empty folder
  df  df(path)       free space of the file system
  man                this text"""


def _entries(path):
    """(name, is folder, size or -1) of each entry, folders first, then by name."""
    found = []
    with os.scandir(path) as it:
        for e in it:
            try:
                st = e.stat()
                found.append((e.name, stat.S_ISDIR(st.st_mode), st.st_size))
            except OSError:  # a dangling link: the listing's own type, no size
                found.append((e.name, e.is_dir(), -1))
    found.sort(key=lambda t: (not t[1], t[0]))
    return found


def _ls(path='.'):
    for name, is_dir, size in _entries(path):
        name = fs.name_text(name)
        if is_dir:
            print('    <dir> %s' % name)
        elif size < 0:
            print('          %s' % name)
        else:
            print('%9d %s' % (size, name))


def _size(n):
    """Bytes as a whole number of B, K, M or G."""
    units = 'BKMG'
    i = 0
    while n >= 1024 and i < len(units) - 1:
        n //= 1024
        i += 1
    return '%d%s' % (n, units[i])


def _df(path='.'):
    st = os.statvfs(path)
    print('%s free of %s' % (_size(st.f_frsize * st.f_bavail), _size(st.f_frsize * st.f_blocks)))


def _man():
    print(MAN)


class _Pwd(Word):
    """pwd() returns the folder; the bare word shows it."""

    def __init__(self):
        Word.__init__(self, 'pwd', lambda: print(fs.shown(os.getcwd())))

    def __call__(self):
        return os.getcwd()


ls = Word('ls', _ls)
df = Word('df', _df)
man = Word('man', _man)
pwd = _Pwd()

cd = os.chdir
mkdir = os.mkdir
rmdir = os.rmdir


def head(path, n=10):
    """Prints the first n lines of a text file; bytes that are not UTF-8 show as U+FFFD."""
    if n <= 0:
        return
    with open(path, encoding='utf-8', errors='replace') as f:
        for _ in range(n):
            line = f.readline(LINE_LIMIT)
            if not line:
                break
            print(line[:-1] if line.endswith('\n') else line)


def cat(path):
    head(path, ALL_LINES)


def cp(src, dst):
    """Copies the file src to dst, or into dst when dst is a folder. The target
    changes only when the whole copy has been written."""
    if os.path.isdir(dst):
        dst = os.path.join(dst, os.path.basename(src.rstrip('/')))
    target = os.path.realpath(dst)  # a link to a file: the copy replaces what it points at
    if os.path.exists(target) and os.path.samefile(src, target):
        import shutil   # its archive modules cost the start-up; wanted only here
        raise shutil.SameFileError('%r and %r are the same file' % (src, dst))
    with open(src, 'rb') as fin:
        fs.write_from(target, fin)


def _copy_tree(src, dst):
    """Copies what the folder src holds into the folder dst: files by `cp`,
    links as links."""
    for name in os.listdir(src):
        s, d = os.path.join(src, name), os.path.join(dst, name)
        if os.path.islink(s):
            os.symlink(os.readlink(s), d)
        elif os.path.isdir(s):
            os.mkdir(d)
            _copy_tree(s, d)
        else:
            cp(s, d)


def mv(src, dst):
    """Moves src to dst, or into dst when dst is a folder. Across file systems
    the source is copied and removed only once the whole copy is there; a
    folder that fails half-way leaves the source whole and no partial copy."""
    if os.path.isdir(dst):
        dst = os.path.join(dst, os.path.basename(src.rstrip('/')))
    try:
        os.rename(src, dst)
        return
    except OSError as e:
        if e.errno != errno.EXDEV:
            raise
    if os.path.islink(src):
        os.symlink(os.readlink(src), dst)
        os.remove(src)
        return
    if not os.path.isdir(src):
        cp(src, dst)
        os.remove(src)
        return
    os.mkdir(dst)
    try:
        _copy_tree(src, dst)
    except BaseException:
        rm(dst, True)
        raise
    rm(src, True)


def _rm_error(path, e):
    print('rm %s: %s' % (fs.shown(path), e.strerror or e))


def rm(path, recursive=False):
    """Removes a file, or with recursive a folder and everything in it. A link
    is removed itself, never followed. Errors are printed and the rest is
    still removed."""
    try:
        st = os.lstat(path)
    except OSError as e:
        _rm_error(path, e)
        return
    if not stat.S_ISDIR(st.st_mode):
        try:
            os.remove(path)
        except OSError as e:
            _rm_error(path, e)
        return
    if not recursive:
        print('%s is a directory (rm(path, True) to remove it)' % fs.shown(path))
        return
    try:
        names = os.listdir(path)
    except OSError as e:
        _rm_error(path, e)
        return
    for name in names:
        rm(os.path.join(path, name), True)
    try:
        os.rmdir(path)
    except OSError as e:
        _rm_error(path, e)
