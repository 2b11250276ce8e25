"""Columns of float64 over more rows than a step should hold, kept in a temporary file one
column after another, and read back a column or a block of rows at a time."""

import os
import tempfile

import numpy as np

BYTES = 8  # of a float64


def read_exact(fd, size, offset):
    """`size` bytes of a file from `offset` (a read may give fewer than asked)."""
    parts = []
    while size > 0:
        part = os.pread(fd, size, offset)
        if not part:
            raise OSError(f"a temporary file ended {size} bytes early")
        parts.append(part)
        size -= len(part)
        offset += len(part)
    return b"".join(parts)


class ColumnFile:
    """`rows` rows of `width` float64 columns, filled a block of rows at a time in row order,
    in a temporary file of `folder` (the system's when None) that is gone once closed."""

    def __init__(self, rows, width, folder=None):
        self.file = tempfile.TemporaryFile(dir=folder)
        self.fd, self.rows, self.width, self.filled = self.file.fileno(), rows, width, 0

    def place(self, column, row):
        return (column * self.rows + row) * BYTES

    def append(self, block):
        for j in range(self.width):
            os.pwrite(self.fd, block[:, j].astype(np.float64, copy=False).tobytes(),
                      self.place(j, self.filled))
        self.filled += len(block)

    def column(self, j):
        return np.frombuffer(read_exact(self.fd, self.rows * BYTES, self.place(j, 0)), dtype=np.float64)

    def row_blocks(self, count):
        """(first row, the rows from it as a C-ordered array) for blocks of `count` rows."""
        for first in range(0, self.rows, count):
            size = min(count, self.rows - first)
            block = np.empty((size, self.width))
            for j in range(self.width):
                block[:, j] = np.frombuffer(read_exact(self.fd, size * BYTES, self.place(j, first)),
                                            dtype=np.float64)
            yield first, block

    def close(self):
        self.file.close()
