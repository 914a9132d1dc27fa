"""The storage folder: where settings, per-app data, user apps and libraries live.

The root is `VORPA_HOME` when it is set; otherwise the folder `vorpacc2` in the
user's data folder (~/.local/share when it exists) or else in ~/Documents.
Every path the system hands out under it uses "/" and the root ends in "/".
"""
import errno
import os
import sys

NAME = 'vorpacc2'
_platform = 'windows' if sys.platform == 'win32' else 'linux'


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
    return ''.join('\ufffd' if '\ud800' <= c <= '\udfff' else c for c in name)


def name_text(name):
    """shown() of a file name in a listing: a control character (a line
    feed, an escape) shows as "?", so a name cannot break the listing's
    lines or fake another entry."""
    text = shown(name)
    if text.isprintable():
        return text
    return ''.join('?' if c <= '\x1f' or '\x7f' <= c <= '\x9f' else c for c in text)


def exists(path):
    try:
        os.stat(path)
        return True
    except OSError:
        return False


def mkdir(path):
    """Creates the folder when it is missing."""
    if not exists(path):
        try:
            os.mkdir(path)
        except FileExistsError:
            if not os.path.isdir(path):   # made meanwhile by another process is fine
                raise


def makedirs(path):
    """Makes each missing folder of the path in turn (a drive part such as
    "C:" is not made)."""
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


def on_path():
    """Puts the storage folder's "lib" and the folder itself at the end of the
    module path, where the launcher finds the user's apps (`vorpa -m NAME`
    looks there too)."""
    r = root()
    for entry in (r + 'lib', r.rstrip('/') or '/'):
        if entry not in sys.path:
            sys.path.append(entry)


def setup():
    """Creates the storage folder and its "lib", makes it the working folder
    and puts both on the module path. Returns the root."""
    r = root()
    makedirs(r)
    mkdir(r + 'lib')
    sweep_storage()
    os.chdir(r)
    on_path()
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
_temp_names = None   # the patterns of save() temps and the editor's older ones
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


def _temp_match(name):
    global _temp_names
    if _temp_names is None:
        import re   # at the first temp met: the start-up need not load it
        _temp_names = (re.compile(r'^\.(.+)\.(\d+)-[0-9a-f]{8}\.vtmp$'),
                       re.compile(r'^\.(.+)\.(\d+)\.pyetmp$'))   # the editor's own, before write()
    return _temp_names[0].match(name) or _temp_names[1].match(name)


def _stale(folder, name, now):
    m = _temp_match(name)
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
    replace=False: FileExistsError when path exists, and it is kept.
    A save that streams over time calls open(), commit() or abandon(); a
    writer in another layer may fill the temp by its name (.tmp) instead.
    tidy=False skips removing the stale temps of path first (many files
    written into one folder at once)."""

    def __init__(self, path, mode=None, replace=True, tidy=True):
        self.path = path
        self.mode = mode
        self.replace = replace
        self.tidy = tidy
        self.tmp = self.file = None

    def open(self):
        folder, name = os.path.split(self.path)
        folder = folder or '.'
        if not name:
            raise IsADirectoryError(errno.EISDIR, 'not a file name', self.path)
        mode = _new_mode(self.path) if self.mode is None else self.mode
        if self.tidy:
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
            self.abandon()
            raise
        return self.file

    __enter__ = open

    def abandon(self):
        """The temp goes; the file at path is as it was."""
        f, self.file = self.file, None
        if f is not None:
            try:
                f.close()
            except OSError:
                pass
        if self.tmp is not None:
            try:
                os.remove(self.tmp)
            except OSError:
                pass
            self.tmp = None

    def commit(self):
        """Puts the whole temp in path's place, once it is on disk."""
        f, self.file = self.file, None
        try:
            if f is not None and not f.closed:
                f.flush()
                os.fsync(f.fileno())
                f.close()
            else:
                fd = os.open(self.tmp, os.O_RDONLY)   # filled by name: sync it all the same
                try:
                    os.fsync(fd)
                finally:
                    os.close(fd)
            if self.replace:
                os.replace(self.tmp, self.path)
            else:
                os.link(self.tmp, self.path)   # fails, keeping it, when path is there
                os.remove(self.tmp)
            self.tmp = None
        except OSError as e:
            self.file = f
            self.abandon()
            if isinstance(e, FileExistsError):
                raise FileExistsError(e.errno, e.strerror, self.path) from None
            raise OSError(e.errno, e.strerror, self.path) from None
        except BaseException:
            self.file = f
            self.abandon()
            raise
        _sync_folder(os.path.dirname(self.path) or '.')

    def __exit__(self, kind, value, tb):
        if kind is None:
            self.commit()
        else:
            self.abandon()
        return False


def write(path, data, mode=None, replace=True):
    """Replaces the file at path with data (bytes, or text as UTF-8), whole or
    not at all; OSError naming path says why it failed, and the old file is
    then untouched. A link at path is replaced, not followed."""
    if isinstance(data, str):
        data = data.encode('utf-8', 'surrogateescape')
    with writing(path, mode, replace) as f:
        f.write(data)


def write_from(path, src, mode=None, replace=True, chunk=1 << 16):
    """write() of what the file object src holds, a piece at a time."""
    with writing(path, mode, replace) as f:
        while True:
            piece = src.read(chunk)
            if not piece:
                break
            f.write(piece)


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
        kind = os.fstat(fd).st_mode & 0o170000
        if kind != 0o100000:
            os.close(fd)
            if kind == 0o040000:
                raise Unreadable(errno.EISDIR, os.strerror(errno.EISDIR), path)
            raise Unreadable(errno.EINVAL, 'not a plain file', path)
        with os.fdopen(fd, 'rb') as f:
            data = f.read(limit + 1)
    except Unreadable:
        raise
    except OSError as e:
        raise Unreadable(e.errno, e.strerror, path) from None
    if len(data) > limit:
        raise Unreadable(errno.EFBIG, 'larger than %d bytes' % limit, path)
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
    makedirs(os.path.dirname(path))
    kept = None
    if os.path.lexists(path) and load(path, parse, limit)[1] is not None:
        kept = set_aside(path)
    write(path, data)
    return kept
