"""One self-contained HTML page of a study's run: a summary of the answer first (the chosen
model, the estimates, the fit's verdict, the data kept), then the study, model choice,
parameter estimates, their validation, goodness of fit, and the spectra and statistics
plots, every figure embedded as PNG data and every number shown to three significant digits
(the TSVs keep them in full). With `units:` in the config, also OUT_UNITS: the chosen (or
every estimated) model's N0, sizes, times and migration rates in natural units, from its
local-linear posterior sample. The sections are report_sections.py's.

Usage: report.py --run RUN_DIR --out-html OUT_HTML [--out-units OUT_UNITS]"""

import argparse
import sys

import report_sections
import report_units
import study_object


def report(run):
    """The page of a run and the text of its units.tsv (None without units: in the config;
    its header alone without an estimated model)."""
    study = study_object.load(f"{run}/study/config.json")
    units = report_units.units_found(run, study)
    text = report_sections.page(run, study, units)
    return text, report_units.units_tsv(units) if study.units is not None else None


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="report.py", description="The HTML report of a"
                                     " study's run.")
    parser.add_argument("--run", required=True, metavar="RUN_DIR")
    parser.add_argument("--out-html", required=True, metavar="OUT_HTML")
    parser.add_argument("--out-units", metavar="OUT_UNITS",
                        help="the estimates in natural units (with units in the config)")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv[1:])
    try:
        text, units = report(args.run)
        if units is not None and args.out_units is None:
            raise ValueError("the config gives units: --out-units names their table")
        with open(args.out_html, "w") as f:
            f.write(text)
        if units is not None:
            with open(args.out_units, "w") as f:
                f.write(units)
    except (OSError, ValueError) as error:
        print(f"report.py: {error}", file=sys.stderr)
        return 1
    except KeyError as error:
        print(f"report.py: {args.run}: no {error} in the run's config or summary",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
