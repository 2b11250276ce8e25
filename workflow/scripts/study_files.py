"""The study files of a run, as the rule study_files writes them through snakemake's script
directive (study.write_study_files): a refusal of the loci is one line, in the log and on
standard error. A script rather than a run block, for snakemake starts a run block in a
process of its own by a command line that does not quote the run's paths."""

import sys

import study


def main(smk):
    try:
        study.write_study_files(smk.params, smk.input, smk.output, smk.log)
    except (study.ConfigError, OSError) as error:
        with open(smk.log[0], "w") as f:
            f.write(f"{error}\n")
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    if "snakemake" not in globals():
        print("usage: study_files.py runs as the rule study_files of the workflow, through"
              " snakemake's script directive", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(snakemake))  # noqa: F821 (given by snakemake's script directive)
