"""The storage folder: where settings, per-app data, user apps and libraries live.

The root is `VORPA_HOME` when it is set; otherwise the folder `vorpacc2` in the
user's data folder (~/.local/share when it exists) or else in ~/Documents.
Every path the system hands out under it uses "/" and the root ends in "/".
"""
import os
import re
import sys

NAME = 'vorpacc2'
_platform = 'windows' if sys.platform == 'win32' else 'linux'
_SURROGATE = re.compile('[\ud800-\udfff]')


def _with_slash(path):
    return path if path.endswith('/') else path + '/'


def root():
    """The storage root, with a trailing "/"."""
    home = os.environ.get('VORPA_HOME')
    if _platform == 'windows':
        if home:
            return _with_slash(home.replace('\\', '/'))
        profile = os.environ.get('USERPROFILE') or '.'
        return profile.replace('\\', '/') + '/Documents/' + NAME + '/'
    if home:
        return _with_slash(home)
    base = os.environ.get('HOME') or '.'
    data = base + '/.local/share'
    base = data if os.path.isdir(data) else base + '/Documents'
    return base + '/' + NAME + '/'


def check_name(name):
    """An app's name as it becomes a file or folder name: one plain name (no
    folder separators, no "..", not empty); anything else is a ValueError."""
    if (not isinstance(name, str) or not name or name in ('.', '..') or '..' in name
            or any(c in name for c in '/\\\0')):
        raise ValueError('bad app name %r' % (name,))
    return name


def shown(name):
    """A file name (str or bytes) as text a node can draw. The operating
    system hands out each byte of a name that is not UTF-8 as a lone
    surrogate, which no text node takes: each becomes U+FFFD. Opening,
    saving and removing go on using the name itself, never this text."""
    if isinstance(name, (bytes, bytearray)):
        name = bytes(name).decode('utf-8', 'surrogateescape')
    if name.isascii():
        return name
    return _SURROGATE.sub('\ufffd', name)


def exists(path):
    try:
        os.stat(path)
        return True
    except OSError:
        return False


def mkdir(path):
    """Creates the folder when it is missing."""
    if not exists(path):
        os.mkdir(path)


def _mkdirs(path):
    # Each folder of the path in turn; a drive part such as "C:" is not created.
    parts = path.rstrip('/').split('/')
    cur = ''
    for i, p in enumerate(parts):
        cur = p if i == 0 else cur + '/' + p
        if not cur or (i == 0 and p.endswith(':')):
            continue
        mkdir(cur)


def sd_path():
    """The folder that stands for the SD card (`VORPA_SD`), or None."""
    sd = os.environ.get('VORPA_SD')
    if sd and os.path.isdir(sd):
        return _with_slash(sd)
    return None


def roots():
    """The storage root, plus the SD card's folder when there is one."""
    out = [root()]
    sd = sd_path()
    if sd:
        out.append(sd)
    return out


def setup():
    """Creates the storage folder and its "lib", makes it the working folder
    and puts both on the module path. Returns the root."""
    r = root()
    _mkdirs(r)
    mkdir(r + 'lib')
    sweep_storage()
    os.chdir(r)
    for entry in (r + 'lib', r.rstrip('/') or '/'):
        if entry not in sys.path:
            sys.path.append(entry)
    try:
        import sdcard
    except ImportError:
        sdcard = None
    if sdcard is not None and hasattr(sdcard, 'setup'):
        sdcard.setup()
    return r


def sync():
    """Flushes storage where the platform needs it (nothing here)."""


def mount():
    """Mounts the storage (only the browser build needs it)."""


def ready():
    return True


def take_drops(dest=None):
    """Files dropped into the page (browser build only): none here."""
    return []


# ---------------------------------------------------------------------------
# Saving and loading whole files. Every saved file goes through write(): the
# new text lands in a temp file of its own in the same folder and is renamed
# over the old one only once it is all on disk, so a failed or killed save
# leaves the old file whole. Loaders go through load(): a file that is there
# but does not read is never written over; save() sets it aside first.

LIMIT = 4 << 20      # settings, app data, known hosts, saved servers
TEMP = '.vtmp'       # the ending of a save's temp file: .NAME.PID-RANDOM.vtmp
_TEMP_NAME = re.compile(r'^\.(.+)\.(\d+)-[0-9a-f]{8}\.vtmp$')
_OLD_TEMP = re.compile(r'^\.(.+)\.(\d+)\.pyetmp$')   # the editor's own, before write()
STALE_S = 86400      # a temp this old is stale even when its pid is in use again


class Unreadable(OSError):
    """A file that is there but cannot be read as a file: no permission, a
    folder in its place, larger than the cap."""


def _new_mode(path):
    # A file written over keeps its mode; a new one gets what the umask allows.
    try:
        st = os.stat(path)
        if (st.st_mode & 0o170000) == 0o100000:
            return st.st_mode & 0o7777
    except OSError:
        pass
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def _sync_folder(folder):
    if _platform == 'windows':
        return
    try:
        fd = os.open(folder, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def _pid_alive(pid):
    if pid == os.getpid():
        return True
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except (PermissionError, OverflowError, OSError):
        return True
    return True


def _stale(folder, name, now):
    m = _TEMP_NAME.match(name) or _OLD_TEMP.match(name)
    if m is None:
        return None
    p = os.path.join(folder, name)
    try:
        st = os.lstat(p)
    except OSError:
        return None
    if (st.st_mode & 0o170000) != 0o100000:
        return None
    if not _pid_alive(int(m.group(2))) or now - st.st_mtime > STALE_S:
        return m.group(1)
    return None


def sweep(folder, only=None):
    """Removes the temp files of saves that were killed half way (their
    process has gone) from folder; only=NAME limits it to NAME's temps.
    Returns how many went."""
    import time
    now = time.time()
    try:
        names = os.listdir(folder or '.')
    except OSError:
        return 0
    gone = 0
    for name in names:
        if not name.startswith('.') or not (name.endswith(TEMP) or name.endswith('.pyetmp')):
            continue
        target = _stale(folder or '.', name, now)
        if target is None or (only is not None and target != only):
            continue
        try:
            os.remove(os.path.join(folder or '.', name))
            gone += 1
        except OSError:
            pass
    return gone


def sweep_storage():
    """sweep() of the storage root and each folder in it: where the system's
    saves and most of the user's go."""
    r = root()
    gone = sweep(r)
    try:
        entries = list(os.scandir(r))
    except OSError:
        return gone
    for d in entries:
        try:
            if d.is_dir(follow_symlinks=False):
                gone += sweep(d.path)
        except OSError:
            pass
    return gone


class writing:
    """with fs.writing(path) as f: ... -- a binary file object for the whole
    new content of path. On a clean exit it is flushed, synced to disk and
    renamed over path; on an error the temp goes and path is as it was.
    mode: the new file's mode (default: the old file's, or the umask's).
    replace=False: FileExistsError when path exists, and it is kept."""

    def __init__(self, path, mode=None, replace=True):
        self.path = path
        self.mode = mode
        self.replace = replace
        self.tmp = self.file = None

    def __enter__(self):
        folder, name = os.path.split(self.path)
        folder = folder or '.'
        if not name:
            raise IsADirectoryError(21, 'not a file name', self.path)
        mode = _new_mode(self.path) if self.mode is None else self.mode
        sweep(folder, only=name)
        flags = (os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, 'O_NOFOLLOW', 0)
                 | getattr(os, 'O_CLOEXEC', 0) | getattr(os, 'O_BINARY', 0))
        while True:
            tmp = os.path.join(folder, '.%s.%d-%s%s' % (name, os.getpid(), os.urandom(4).hex(), TEMP))
            try:
                fd = os.open(tmp, flags, 0o600)   # O_EXCL: never a file or link already there
                break
            except FileExistsError:
                continue
            except OSError as e:
                raise OSError(e.errno, e.strerror, self.path) from None
        self.tmp = tmp
        try:
            if hasattr(os, 'fchmod'):
                os.fchmod(fd, mode)
            self.file = os.fdopen(fd, 'wb')
        except BaseException:
            os.close(fd)
            self._drop()
            raise
        return self.file

    def _drop(self):
        try:
            os.remove(self.tmp)
        except OSError:
            pass

    def __exit__(self, kind, value, tb):
        f = self.file
        if kind is not None:
            try:
                f.close()
            except OSError:
                pass
            self._drop()
            return False
        try:
            f.flush()
            os.fsync(f.fileno())
            f.close()
            if self.replace:
                os.replace(self.tmp, self.path)
            else:
                os.link(self.tmp, self.path)   # fails, keeping it, when path is there
                os.remove(self.tmp)
        except OSError as e:
            try:
                f.close()
            except OSError:
                pass
            self._drop()
            raise OSError(e.errno, e.strerror, self.path) from None
        except BaseException:
            self._drop()
            raise
        _sync_folder(os.path.dirname(self.path) or '.')
        return False


def write(path, data, mode=None, replace=True):
    """Replaces the file at path with data (bytes, or text as UTF-8), whole or
    not at all; OSError naming path says why it failed, and the old file is
    then untouched. A link at path is replaced, not followed."""
    if isinstance(data, str):
        data = data.encode('utf-8', 'surrogateescape')
    with writing(path, mode, replace) as f:
        f.write(data)


def read(path, limit=LIMIT):
    """The bytes of the file at path, or None when there is none. Unreadable
    (an OSError saying why) when it is there but does not read: no
    permission, not a plain file, more than limit bytes."""
    flags = os.O_RDONLY | getattr(os, 'O_NONBLOCK', 0) | getattr(os, 'O_CLOEXEC', 0) \
        | getattr(os, 'O_BINARY', 0)
    try:
        fd = os.open(path, flags)
    except FileNotFoundError:
        return None
    except OSError as e:
        raise Unreadable(e.errno, e.strerror, path) from None
    try:
        if (os.fstat(fd).st_mode & 0o170000) != 0o100000:
            os.close(fd)
            raise Unreadable(21, 'not a plain file', path)
        with os.fdopen(fd, 'rb') as f:
            data = f.read(limit + 1)
    except Unreadable:
        raise
    except OSError as e:
        raise Unreadable(e.errno, e.strerror, path) from None
    if len(data) > limit:
        raise Unreadable(27, 'larger than %d bytes' % limit, path)
    return data


def why(err):
    """An error's text for a note: the OS's words, or the exception's."""
    if isinstance(err, OSError) and err.strerror:
        return err.strerror
    return str(err) or err.__class__.__name__


def load(path, parse, limit=LIMIT):
    """A data file read and parsed: (value, None); (None, None) when there is
    no file; (None, why) when it is there but does not read or parse."""
    try:
        data = read(path, limit)
    except OSError as e:
        return None, why(e)
    if data is None:
        return None, None
    try:
        return parse(data), None
    except Exception as e:   # MemoryError and RecursionError from a crafted file too
        return None, why(e)


def set_aside(path):
    """Moves the file (or folder) at path to path.broken for its owner to look
    at -- path.broken.1, .2, ... when that is taken: an earlier copy is
    never written over. Returns the new name."""
    n = 0
    while True:
        kept = path + ('.broken' if n == 0 else '.broken.%d' % n)
        n += 1
        if os.path.lexists(kept):
            continue
        try:
            os.link(path, kept, follow_symlinks=False)   # fails when kept appeared meanwhile
        except FileExistsError:
            continue
        except OSError:
            os.rename(path, kept)   # a folder, or no links here
            return kept
        os.remove(path)
        return kept


def save(path, data, parse, limit=LIMIT):
    """write() of a data file loaders read by load(path, parse, limit): a file
    in its place that does not read is set aside first, never written over.
    Returns the set-aside name, or None. Missing folders are made."""
    _mkdirs(os.path.dirname(path))
    kept = None
    if os.path.lexists(path) and load(path, parse, limit)[1] is not None:
        kept = set_aside(path)
    write(path, data)
    return kept
