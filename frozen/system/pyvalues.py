"""Saved state as Python text, read back without running it.

The settings, the per-app data and the known-hosts file are Python source
that users may edit by hand: one `NAME = value` assignment per name. They are
read here by parsing, never by executing: each value must be a plain literal
(numbers, texts, bytes, tuples, lists, dicts, sets, True, False, None), so a
copied or downloaded file cannot run code. Writing goes through a temporary
file and a rename, so an interrupted write leaves the old file whole.
"""
import ast
import os


def parse(text, filename='<saved>'):
    """The names a file binds, as a dict; raises SyntaxError or ValueError."""
    tree = ast.parse(text, filename)
    names = {}
    for node in tree.body:
        if isinstance(node, ast.Expr) and isinstance(node.value, ast.Constant):
            continue  # a docstring or a stray text
        if not (isinstance(node, ast.Assign) and len(node.targets) == 1
                and isinstance(node.targets[0], ast.Name)):
            raise ValueError('line %d: only NAME = value lines may stand here' % node.lineno)
        try:
            names[node.targets[0].id] = ast.literal_eval(node.value)
        except (ValueError, TypeError, SyntaxError, MemoryError, RecursionError):
            raise ValueError('line %d: %s is not a plain value'
                             % (node.lineno, node.targets[0].id)) from None
    return names


def parse_lines(text):
    """The names of every line that reads on its own, for a file that does
    not read whole: one broken line must not cost the user the others."""
    names = {}
    for line in text.splitlines():
        try:
            names.update(parse(line))
        except Exception:
            pass   # the broken line, or a piece of a value spread over lines
    return names


def set_aside(path):
    """Renames a file that does not read to NAME.broken, for its owner to
    look at, before it is written over; returns the new name."""
    kept = path + '.broken'
    os.replace(path, kept)
    return kept


def read(path):
    """parse() of a file's UTF-8 text (a byte-order mark is skipped); raises
    OSError for a missing or unreadable file."""
    with open(path, encoding='utf-8-sig') as f:
        text = f.read()
    return parse(text, path)


def round_trips(obj):
    """True when repr(obj) reads back as an equal value."""
    try:
        return ast.literal_eval(repr(obj)) == obj
    except Exception:
        return False


def write(path, text):
    """Replaces the file with text, whole or not at all."""
    tmp = path + '.tmp'
    try:
        with open(tmp, 'w', encoding='utf-8') as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        try:
            os.remove(tmp)
        except OSError:
            pass
        raise
