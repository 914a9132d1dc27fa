"""Syntax colouring for the editor: Python and C lines as (start, end, colour) tokens."""
import re

KEYWORDS = frozenset((
    'False', 'None', 'True', 'and', 'as', 'assert', 'async', 'await', 'break', 'class',
    'continue', 'def', 'del', 'elif', 'else', 'except', 'finally', 'for', 'from', 'global',
    'if', 'import', 'in', 'is', 'lambda', 'nonlocal', 'not', 'or', 'pass', 'raise', 'return',
    'try', 'while', 'with', 'yield', 'self'))
C_KEYWORDS = frozenset((
    'int', 'char', 'short', 'long', 'unsigned', 'signed', 'void', 'float', 'double', 'static',
    'const', 'enum', 'struct', 'union', 'typedef', 'extern', 'volatile', 'register', 'inline',
    'if', 'else', 'while', 'for', 'do', 'return', 'break', 'continue', 'switch', 'case',
    'default', 'goto', 'sizeof', 'NULL'))
COMMENT_LOOKBACK = 100

C_KEYWORD = '\x1b[38;2;249;38;114m'
C_STRING = '\x1b[38;2;230;220;109m'
C_NUMBER = '\x1b[38;2;174;129;255m'
C_COMMENT = '\x1b[38;2;117;113;94m'
C_FUNCTION = '\x1b[38;2;166;226;46m'
C_OPERATOR = '\x1b[38;2;253;151;31m'
C_DEFAULT = '\x1b[39m'

_STR = r"""'(?:\\.?|[^'\\])*'?|"(?:\\.?|[^"\\])*"?"""
_PY = re.compile(r'(?P<c>#.*)|(?P<s>%s)|(?P<n>\d[\w.]*)|(?P<w>[^\W\d]\w*)'
                 r'|(?P<o>[-+*/%%=<>!&|^~@:,.()\[\]{}]+)' % _STR)
_C = re.compile(r'(?P<c>//.*|/\*.*?(?:\*/|$))|(?P<s>%s)|(?P<n>\d[\w.]*)|(?P<w>[^\W\d]\w*)'
                r'|(?P<o>(?:(?!//|/\*)[-+*/%%=<>!&|^~?:;,.()\[\]{}])+)' % _STR)
_COLOURS = {'c': C_COMMENT, 's': C_STRING, 'n': C_NUMBER, 'o': C_OPERATOR}


def _scan(rex, words, line, pos, out):
    colours = _COLOURS
    for m in rex.finditer(line, pos):
        kind = m.lastgroup
        if kind == 'w':
            a, b = m.span()
            if m.group() in words:
                out.append((a, b, C_KEYWORD))
            elif line[b:b + 1] == '(':
                out.append((a, b, C_FUNCTION))
        else:
            out.append((m.start(), m.end(), colours[kind]))
    return out


def tokenize(line):
    """Python tokens of one line."""
    return _scan(_PY, KEYWORDS, line, 0, [])


def tokenize_c(line, comment=False):
    """C tokens of one line; comment says the line starts inside a block comment."""
    out = []
    pos = 0
    if comment:
        end = line.find('*/')
        if end < 0:
            return [(0, len(line), C_COMMENT)]
        pos = end + 2
        out.append((0, pos, C_COMMENT))
    else:
        text = line.lstrip()
        if text.startswith('#'):
            a = len(line) - len(text)
            b = len(line)
            for cut in ('//', '/*'):
                i = line.find(cut, a)
                if 0 <= i < b:
                    b = i
            out.append((a, b, C_FUNCTION))
            pos = b
    return _scan(_C, C_KEYWORDS, line, pos, out)


def is_c(name):
    return isinstance(name, str) and name.endswith(('.c', '.h'))


def in_c_comment(content, line):
    """Whether content[line] starts inside a block comment."""
    for i in range(line - 1, max(-1, line - 1 - COMMENT_LOOKBACK), -1):
        s = content[i]
        if '/*' in s or '*/' in s:
            return s.rfind('/*') > s.rfind('*/')
    return False
