"""The plots of a study's reference tables: the mean joint spectrum of a model, and the
distribution of every statistic per model with the observed values when there are any
(figures.py draws them).

Usage: plots.py spectrum --spectra SPECTRA_TSV --out OUT_PNG
       plots.py statistics --out OUT_PNG [--observed OBSERVED_ABCSTAT] TABLE..."""

import argparse
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import figures  # noqa: E402
import formats  # noqa: E402
import table_columns  # noqa: E402


def plot_spectrum(spectra_tsv, out):
    figure = figures.spectrum_figure(*figures.mean_spectrum(spectra_tsv))
    figure.savefig(out, dpi=100, bbox_inches="tight")
    plt.close(figure)


def plot_statistics(out, observed, tables):
    # The tables' statistics wait on disk beside the figure, read back a statistic at a time.
    spilled = table_columns.Spilled(tables, formats.STATISTICS, os.path.dirname(os.path.abspath(out)))
    try:
        figure = figures.statistics_figure(observed, spilled)
        figure.savefig(out, dpi=80)
        plt.close(figure)
    finally:
        spilled.close()


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="plots.py", description="The plots of a study's"
                                     " reference tables.")
    plots = parser.add_subparsers(dest="plot", required=True, metavar="PLOT")
    spectrum = plots.add_parser("spectrum", help="a model's mean joint spectrum")
    spectrum.add_argument("--spectra", required=True, metavar="SPECTRA_TSV")
    spectrum.add_argument("--out", required=True, metavar="OUT_PNG")
    statistics = plots.add_parser("statistics", help="every statistic of every model")
    statistics.add_argument("--out", required=True, metavar="OUT_PNG")
    statistics.add_argument("--observed", metavar="OBSERVED_ABCSTAT")
    statistics.add_argument("tables", nargs="+", metavar="TABLE")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv[1:])
    try:
        if args.plot == "spectrum":
            plot_spectrum(args.spectra, args.out)
        else:
            observed = figures.observed_values(args.observed) if args.observed else None
            plot_statistics(args.out, observed, args.tables)
    except (ValueError, OSError) as error:
        print(f"plots.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
