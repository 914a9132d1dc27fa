# Interpreter host set-up, run once after CPython starts and before user code.
#
# sys.path holds only the system's own entries: the script folder (or ""),
# ".frozen", then the user library folders. The standard library and Debian's
# site packages are reached through a finder of their own placed after the
# normal path finder, so they stay importable without being listed.
import sys
import _vorpa

# What importlib.machinery names, without the importlib package and its warnings
# before the first frame.
from _frozen_importlib import ModuleSpec
from _frozen_importlib_external import PathFinder

FROZEN = '.frozen'


class FrozenLoader:
    """Loads modules compiled into the executable."""

    def __init__(self, name, is_pkg):
        self.name = name
        self._is_pkg = is_pkg

    def create_module(self, spec):
        return None

    def exec_module(self, module):
        exec(self.get_code(module.__name__), module.__dict__)

    def get_code(self, fullname):
        return _vorpa.frozen_code(fullname)

    def get_source(self, fullname):
        return _vorpa.frozen_source(fullname)

    def is_package(self, fullname):
        return self._is_pkg

    def get_filename(self, fullname):
        return _filename(fullname, self._is_pkg)

    def get_data(self, path):
        # Package data frozen next to the modules, named by its path.
        rel = path[len(FROZEN) + 1:] if path.startswith(FROZEN + '/') else None
        if rel is None or '/' not in rel or _vorpa.frozen_kind(rel) != 2:
            raise FileNotFoundError(path)
        return _vorpa.frozen_code(rel)


def _filename(name, is_pkg):
    rel = name.replace('.', '/')
    return '%s/%s%s' % (FROZEN, rel, '/__init__.py' if is_pkg else '.py')


class FrozenPathFinder:
    """Path-entry finder for ".frozen" and ".frozen/<package>" entries."""

    def __init__(self, prefix):
        self.prefix = prefix  # dotted package name, '' for the top level

    def find_spec(self, fullname, target=None):
        if self.prefix and not fullname.startswith(self.prefix + '.'):
            return None
        is_pkg = _vorpa.frozen_kind(fullname)
        if is_pkg not in (0, 1):   # absent, or package data
            return None
        spec = ModuleSpec(fullname, FrozenLoader(fullname, bool(is_pkg)),
                          origin=_filename(fullname, bool(is_pkg)), is_package=bool(is_pkg))
        spec.has_location = True
        if is_pkg:
            spec.submodule_search_locations = [FROZEN + '/' + fullname.replace('.', '/')]
        return spec

    def invalidate_caches(self):
        pass


def frozen_hook(entry):
    if entry == FROZEN:
        return FrozenPathFinder('')
    if entry.startswith(FROZEN + '/'):
        return FrozenPathFinder(entry[len(FROZEN) + 1:].replace('/', '.'))
    raise ImportError('not a frozen entry')


class SystemPathFinder:
    """Meta-path finder for sys.path, then CPython's own library and site packages.

    Takes the place of the normal path finder. A folder without __init__.py on
    sys.path (a namespace portion) must not hide a real package of the standard
    library, as it would not when both were on one path.
    """

    dirs = []  # the standard library and site-package folders

    @classmethod
    def find_spec(cls, fullname, path=None, target=None):
        spec = PathFinder.find_spec(fullname, path, target)
        if path is not None or (spec is not None and spec.loader is not None):
            return spec  # submodules are found through their package's __path__
        std = PathFinder.find_spec(fullname, cls.dirs, target)
        return std if std is not None else spec

    @classmethod
    def invalidate_caches(cls):
        PathFinder.invalidate_caches()

    site_joined = False

    @classmethod
    def join_site(cls):
        """Runs `site` where the system's start held it back: the folders it
        adds (site packages, .pth entries) join the library's, not sys.path,
        and what it prints goes to the terminal as at any other start."""
        if not sys.flags.no_site or cls.site_joined:
            return
        cls.site_joined = True
        import site
        path, out, err = sys.path[:], sys.stdout, sys.stderr
        sys.path[:] = cls.dirs
        sys.stdout, sys.stderr = sys.__stdout__, sys.__stderr__
        try:
            site.main()
        finally:
            cls.dirs = [p for p in sys.path if p]
            sys.path[:] = path
            sys.stdout, sys.stderr = out, err


def _excepthook(etype, value, tb):
    # The built-in hook reads source lines only from real files; this one asks
    # the module loaders too, so frozen modules show their lines.
    try:
        import traceback
        traceback.print_exception(etype, value, tb)
    except BaseException:
        sys.__excepthook__(etype, value, tb)


class SystemStartFinder:
    """At the system's own start `vorpa` is the executable's, whatever the
    folder it was started from holds."""

    @staticmethod
    def find_spec(fullname, path=None, target=None):
        return FrozenPathFinder('').find_spec(fullname) if fullname == 'vorpa' else None


def setup(first, user_paths, system_start=False):
    SystemPathFinder.dirs = [p for p in sys.path if p]
    sys.path_hooks.insert(0, frozen_hook)
    sys.path_importer_cache.clear()
    sys.meta_path[:] = [SystemPathFinder if f is PathFinder else f for f in sys.meta_path]
    if system_start:
        sys.meta_path.insert(0, SystemStartFinder)
    sys.excepthook = _excepthook
    # The helpers the system's own modules call: never a file of that name in the first folder.
    sys.path[:] = [FROZEN]
    import micropython  # noqa: F401  (adds the MicroPython helpers to time and gc)
    sys.path[:] = [first, FROZEN] + list(user_paths)
