"""A stand-in for a compositor text grid that keeps its cells readable, so
tests can see what the console shows."""


class Grid:
    def __init__(self, cols, rows):
        self.cols, self.rows = cols, rows
        self.w, self.h = cols * 8, rows * 16
        self.cells = [[' '] * cols for _ in range(rows)]
        self.inverse = set()   # (col, row) cells drawn in reversed colours
        self.scrolled = 0

    def scrollback(self, screens):
        return True

    def history(self):
        return 0

    def view(self, n=None):
        return 0

    def detach(self):
        pass

    def set_cell(self, col, row, ch, fg=0xFFFF, bg=0):
        if 0 <= col < self.cols and 0 <= row < self.rows:
            self.cells[row][col] = ch
            if (fg, bg) == (0x10A3, 0xFFFF):
                self.inverse.add((col, row))

    def set_cells(self, col, row, text, fg=0xFFFF, bg=0):
        for i, ch in enumerate(text):
            self.set_cell(col + i, row, ch, fg, bg)

    def set_row(self, row, text):
        if 0 <= row < self.rows:
            self.inverse = set(c for c in self.inverse if c[1] != row)
            text = text.split('\n')[0][:self.cols]
            self.cells[row] = list(text.ljust(self.cols))

    def grid_scroll(self, n):
        self.scrolled += n
        self.cells = self.cells[n:] + [[' '] * self.cols for _ in range(n)]
        self.inverse = set((c, r - n) for c, r in self.inverse if r - n >= 0)

    def text(self):
        """The rows as lines without trailing blanks, empty rows at the end dropped."""
        lines = [''.join(r).rstrip() for r in self.cells]
        while lines and not lines[-1]:
            lines.pop()
        return lines
