"""Joint spectra of loci sampled with their own sizes, made comparable: the hypergeometric
projection of a (n1 + 1) x (n2 + 1) spectrum down to m1 <= n1 and m2 <= n2 sequences, the
expected spectrum of a random subsample of m1 and m2 of the sequences."""

from math import comb


def projection_weights(n, m):
    """w[i][k]: the chance that k of m sequences drawn without replacement from n, of which
    i carry the derived state, carry it."""
    total = comb(n, m)
    return [[comb(i, k) * comb(n - i, m - k) / total for k in range(m + 1)] for i in range(n + 1)]


def project(cells, sizes, target):
    """The spectrum of `cells` (row-major, rows the derived copies in species A), of sample
    sizes `sizes` = (n1, n2), projected to `target` = (m1, m2). Sizes equal to the target
    give the cells unchanged."""
    (n1, n2), (m1, m2) = sizes, target
    if len(cells) != (n1 + 1) * (n2 + 1):
        raise ValueError(f"{len(cells)} cells for sample sizes {n1} and {n2}")
    if not (0 <= m1 <= n1 and 0 <= m2 <= n2):
        raise ValueError(f"sizes {n1} and {n2} cannot be projected to {m1} and {m2}")
    if (n1, n2) == (m1, m2):
        return list(cells)
    w1, w2 = projection_weights(n1, m1), projection_weights(n2, m2)
    out = [0.0] * ((m1 + 1) * (m2 + 1))
    for i in range(n1 + 1):
        for j in range(n2 + 1):
            count = cells[i * (n2 + 1) + j]
            if not count:
                continue
            for k1 in range(m1 + 1):
                a = count * w1[i][k1]
                if a:
                    row = k1 * (m2 + 1)
                    for k2 in range(m2 + 1):
                        out[row + k2] += a * w2[j][k2]
    return out


def cell_text(value):
    """A cell of a spectrum table: whole counts as integers, projected ones with six
    decimals."""
    if isinstance(value, int):
        return str(value)
    return f"{value:.6f}"
