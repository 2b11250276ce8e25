"""The named columns of reference tables held in a temporary file rather than in memory,
for the steps that read every table whole: the model check and the statistics plot."""

import numpy as np

import column_file
import formats


class Spilled:
    """The named columns of tables read once, a block of lines at a time, into a temporary
    file of `folder` (a ColumnFile), so that a step holds a column or a block of rows at a
    time, whatever the number and size of the tables; with the runs of labels ([label, rows]
    in row order) of each table and its number of rows. Closed, the file is gone."""

    def __init__(self, paths, names, folder):
        self.runs = [[] for _ in paths]
        self.width = len(names)
        self.file = column_file.ColumnFile(sum(formats.count_rows(p) for p in paths), self.width, folder)
        try:
            for t, labels, values in formats.table_blocks(paths, names):
                formats.add_runs(self.runs[t], labels)
                self.file.append(values)
        except BaseException:
            self.file.close()
            raise
        self.counts = [sum(r[1] for r in runs) for runs in self.runs]

    def column(self, j):
        """Column j of every row of the tables."""
        return self.file.column(j)

    def blocks(self):
        """Every row, as C-ordered float64 blocks of BLOCK_ROWS rows."""
        return (block for _, block in self.file.row_blocks(formats.BLOCK_ROWS))

    def codes(self, models):
        """The index in `models` of each row's label, as the smallest integer type."""
        runs = [r for table in self.runs for r in table]
        kind = np.min_scalar_type(max(0, len(models) - 1))
        return np.repeat(np.array([models.index(r[0]) for r in runs], dtype=kind),
                         [r[1] for r in runs])

    def models(self):
        """The labels in the order of their first row."""
        seen = {}
        for table in self.runs:
            for label, _ in table:
                seen.setdefault(label, None)
        return list(seen)

    def close(self):
        self.file.close()
