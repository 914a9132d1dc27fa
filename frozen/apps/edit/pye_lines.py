"""The editor's line store: a list of lines with a gap where the last edit was.

The lines before the gap sit in one list in order, the lines after it in another in reverse
order. An insert or delete at the gap moves no line, and moving the gap moves only the lines
it passes; edits follow the cursor, so Enter near any line of a long file costs what it costs
in a short one, where a plain list moves every line after the cursor.
"""
import itertools
import operator


class Lines:
    """A list of lines: reads and writes by index and slice, del, insert, append, extend,
    pop, len, iteration and == work as a list's, and a slice comes out as a plain list."""
    __slots__ = ('_head', '_tail')
    __hash__ = None

    def __init__(self, lines=()):
        self._head = list(lines)   # the lines before the gap
        self._tail = []            # the lines after it, last line first

    def _move_gap(self, g):
        """Puts the gap before line g (0 <= g <= len)."""
        head, tail = self._head, self._tail
        k = len(head)
        if g < k:
            moved = head[g:]
            del head[g:]
            moved.reverse()
            tail.extend(moved)
        elif g > k:
            cut = len(tail) - (g - k)
            moved = tail[cut:]
            del tail[cut:]
            moved.reverse()
            head.extend(moved)

    def _index(self, i, what):
        """i as an index of a line, counted from the end when negative."""
        n = len(self._head) + len(self._tail)
        if i < 0:
            i += n
        if not 0 <= i < n:
            raise IndexError('list %s out of range' % what)
        return i

    def __len__(self):
        return len(self._head) + len(self._tail)

    def __getitem__(self, i):
        head = self._head
        if i.__class__ is int:
            if 0 <= i < len(head):          # the usual case, kept first
                return head[i]
            i = self._index(i, 'index')
            if i < len(head):
                return head[i]
            return self._tail[len(head) + len(self._tail) - 1 - i]
        if isinstance(i, slice):
            n = len(head) + len(self._tail)
            a, b, step = i.indices(n)
            if step != 1:
                return list(self)[i]
            k = len(head)
            if b <= k:
                return head[a:b]
            if b <= a:
                return []
            part = self._tail[n - b:n - max(a, k)]
            part.reverse()
            return head[a:k] + part if a < k else part
        return self[operator.index(i)]

    def __setitem__(self, i, value):
        head = self._head
        if i.__class__ is int:
            if 0 <= i < len(head):
                head[i] = value
                return
            i = self._index(i, 'assignment index')
            if i < len(head):
                head[i] = value
            else:
                self._tail[len(head) + len(self._tail) - 1 - i] = value
            return
        if isinstance(i, slice):
            a, b, step = i.indices(len(self))
            if step != 1:
                lines = list(self)
                lines[i] = value
                self._head, self._tail = lines, []
                return
            value = list(value)
            self._move_gap(a)
            if b > a:
                del self._tail[len(self._tail) - (b - a):]
            self._head.extend(value)
            return
        self[operator.index(i)] = value

    def __delitem__(self, i):
        if isinstance(i, slice):
            if i.step not in (None, 1):
                lines = list(self)
                del lines[i]
                self._head, self._tail = lines, []
            else:
                self[i] = ()
            return
        i = self._index(operator.index(i), 'assignment index')
        self[i:i + 1] = ()

    def insert(self, i, line):
        n = len(self)
        i = operator.index(i)
        i = max(0, i + n) if i < 0 else min(i, n)
        self[i:i] = (line,)

    def append(self, line):
        if self._tail:
            self._tail.insert(0, line)
        else:
            self._head.append(line)

    def extend(self, lines):
        lines = list(lines)
        if self._tail:
            lines.reverse()
            self._tail[0:0] = lines
        else:
            self._head.extend(lines)

    def pop(self, i=-1):
        if not len(self):
            raise IndexError('pop from empty list')
        i = self._index(operator.index(i), 'index')
        line = self[i]
        self[i:i + 1] = ()
        return line

    def __iter__(self):
        return itertools.chain(iter(self._head), reversed(self._tail))

    def __reversed__(self):
        return itertools.chain(iter(self._tail), reversed(self._head))

    def __eq__(self, other):
        if isinstance(other, Lines):
            other = list(other)
        elif not isinstance(other, list):
            return NotImplemented
        return len(self) == len(other) and list(self) == other

    def __repr__(self):
        return repr(list(self))
