"""Saved state as Python text, read back without running it.

The settings, the per-app data and the known-hosts file are Python source
that users may edit by hand: one `NAME = value` assignment per name. They are
read here by parsing, never by executing: each value must be a plain literal
(numbers, texts, bytes, tuples, lists, dicts, sets, True, False, None), so a
copied or downloaded file cannot run code. Reading and writing the files
themselves is the file layer's (`fs.load`, `fs.save`).
"""


def parse(text, filename='<saved>'):
    """The names a file binds, as a dict; raises SyntaxError or ValueError."""
    import ast   # at the first file read: a start with no settings file need not load them
    import warnings
    with warnings.catch_warnings():
        # the compiler's warnings about code ('C:\\music' as an invalid escape)
        # say nothing about a data file and would print at every load
        warnings.simplefilter('ignore')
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


def parse_file(data, filename='<saved>'):
    """parse() of a file's bytes as UTF-8 (a byte-order mark is skipped)."""
    return parse(data.decode('utf-8-sig'), filename)


def round_trips(obj):
    """True when repr(obj) reads back as an equal value."""
    import ast
    try:
        return ast.literal_eval(repr(obj)) == obj
    except Exception:
        return False
