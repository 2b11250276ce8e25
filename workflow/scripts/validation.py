"""Cross-validation of the parameter estimates of one model (parameter_posterior.validate):
pseudo-observed replicates, left out of the reference, are estimated as the observed data
are; per parameter and method, the coverage of the 90 % interval and the mean absolute error
of the median over that of the prior median (below 1: the data inform the parameter).

Usage: validation.py --config CONFIG_JSON --threads THREADS --model MODEL --table TABLE
           --spectra SPECTRA --out-table OUT_TSV --out-points POINTS_TSV
Writes OUT_TSV (per parameter and method) and POINTS_TSV (per pseudo-observed replicate,
parameter and method: the truth, the median and the 95 % interval)."""

import argparse
import sys

import abc_data
import errors
import parameter_posterior
import study_object


def validation_tsv(rows):
    lines = ["parameter\tmethod\tpods\tcoverage90\terror_ratio"]
    lines += [f"{p}\t{m}\t{n}\t{c:.6g}\t{r:.6g}" for p, m, n, c, r in rows]
    return "\n".join(lines) + "\n"


def points_tsv(points):
    """One line per pseudo-observed replicate (its row of the model's reference table, from 0),
    parameter and method."""
    lines = ["pod\tparameter\tmethod\ttruth\tmedian\tq025\tq975"]
    lines += [f"{pod}\t{p}\t{m}\t" + "\t".join(f"{v:.6g}" for v in values)
              for pod, p, m, *values in points]
    return "\n".join(lines) + "\n"


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="validation.py", description="The cross-validation"
                                     " of a model's estimates on its pseudo-observed replicates.")
    parser.add_argument("--config", required=True, metavar="CONFIG_JSON")
    parser.add_argument("--threads", required=True, type=int, metavar="THREADS")
    parser.add_argument("--model", required=True, metavar="MODEL")
    parser.add_argument("--table", required=True, metavar="TABLE")
    parser.add_argument("--spectra", required=True, metavar="SPECTRA")
    parser.add_argument("--out-table", required=True, metavar="OUT_TSV")
    parser.add_argument("--out-points", required=True, metavar="POINTS_TSV")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv[1:])
    try:
        study = study_object.load(args.config)
        settings = study.inference
        model = abc_data.load_model(args.model, args.table, args.spectra, settings["statistics"])
        try:
            rows, points = parameter_posterior.validate(
                model, parameter_posterior.priors(study, args.model), settings,
                study.check["pods"], study.seed, args.threads)
        except parameter_posterior.TooFewReplicates as error:
            print(f"validation.py: {error}", file=sys.stderr)
            rows, points = [], []
        with open(args.out_table, "w") as f:
            f.write(validation_tsv(rows))
        with open(args.out_points, "w") as f:
            f.write(points_tsv(points))
    except (abc_data.DataError, errors.TableError, OSError) as error:
        print(f"validation.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
