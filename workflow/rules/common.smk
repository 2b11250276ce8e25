# The study's config made ready, the programs and scripts each step runs (inputs of its
# rules, so that a rebuilt program or an edited script reruns exactly the steps it affects),
# and the chunk folders of each model.
import glob
import json
import os
import shutil
import sys

sys.path.insert(0, os.path.join(workflow.basedir, "scripts"))
import code_closure
import errors
import seeds
import study
import study_config
import study_object

SCRIPTS = os.path.join(workflow.basedir, "scripts")
# The config files of this run: those given with --configfile, else the bundled one.
CONFIG_FILES = workflow.overwrite_configfiles or [BUNDLED_CONFIG]
try:
    for path in CONFIG_FILES:
        study_config.check_no_repeated_keys(path)
    _prepared = study_config.prepared(config)
except errors.ConfigError as error:
    raise WorkflowError(f"config: {error}")
config.clear()
config.update(_prepared)
# The study as the rules plan it; its loci are not known yet when they come from the
# observed alignments (the chunks read them from study/config.json).
STUDY = study_object.from_config(config)


def cluster_carries(text):
    """Whether snakemake's cluster jobs get a path or --config value as it is: their command
    line quotes it as Python writes a string, which a shell reads back the same only when it
    holds no ' or \\ and no control character."""
    return "'" not in text and "\\" not in text and text.isprintable()


if not workflow.run_local:
    for what, value in [("the run folder", workflow.workdir_init),
                        ("the Snakefile", workflow.main_snakefile),
                        *(("the config file", f) for f in CONFIG_FILES),
                        *(("--config", a) for a in workflow.config_args or [])]:
        if not cluster_carries(value):
            raise WorkflowError(f"cluster: {what} {value!r} holds a ' or \\ or a control"
                                " character, which snakemake cannot pass to its cluster jobs;"
                                " give it a name without them")

PYTHON = sys.executable  # snakemake's own interpreter, which has numpy and matplotlib
BIN = os.path.abspath(config["bin_dir"] or os.path.join(workflow.basedir, "..", "build", "bin"))
SCRM = shutil.which(config["scrm"])
if SCRM is None:
    raise WorkflowError(f"config: scrm program {config['scrm']!r} not found"
                        " (install Debian's scrm, or give its path as scrm)")
SCRM = os.path.abspath(SCRM)
MODELS = STUDY.model_names
# Relative paths of the config are taken from the folder of the (last) config file.
CONFIG_DIR = os.path.dirname(os.path.abspath(CONFIG_FILES[-1]))
# The observed data: an ms file, or alignments converted into one (observed/data/) whose
# loci are those of the study.
ALIGNMENTS = study.observed_alignments(config)


def from_config_dir(path):
    return os.path.join(CONFIG_DIR, path)


def fasta_files(patterns):
    """The FASTA files of the globs, each glob's in name order, the globs in their order; the
    config's folder is matched as it is named, whatever characters its name holds."""
    found = []
    for pattern in patterns:
        matches = sorted(glob.glob(os.path.join(glob.escape(CONFIG_DIR), pattern)))
        if not matches:
            raise WorkflowError(f"config: observed.fasta: no file matches {pattern!r}")
        found += [m for m in matches if m not in found]
    return found


if ALIGNMENTS:
    ALIGNMENT_FILES = (fasta_files(ALIGNMENTS["fasta"]) if "fasta" in ALIGNMENTS else
                       [from_config_dir(ALIGNMENTS["vcf"]), from_config_dir(ALIGNMENTS["bed"])])
    OBSERVED = "observed/data/samples.ms"
else:
    OBSERVED = from_config_dir(config["observed"]) if config["observed"] else None


def observed_data_options(wildcards, input):
    """The options of observed_data.py: the limits and the choices the config gives, then
    the FASTA files or the VCF and BED (and --all-sites)."""
    words = []
    for key in ("max_missing", "min_sequences", "missing", "haplotype_suffix"):
        if key in ALIGNMENTS:
            words += [f"--{key.replace('_', '-')}", str(ALIGNMENTS[key])]
    if ALIGNMENTS.get("missing") == "subsample":
        words += ["--seed", str(STUDY.seed)]
    if "fasta" in ALIGNMENTS:
        words += list(input.alignments)
    else:
        words += ["--vcf", input.alignments[0], "--bed", input.alignments[1]]
        if ALIGNMENTS.get("all_sites"):
            words.append("--all-sites")
    return words


LOCUS_FACTORS = from_config_dir(config["locus_factors"]) if "locus_factors" in config else None
CONFIG_TEXT = json.dumps(config) + "\n"


def program(name):
    return os.path.join(BIN, name)


def script_files(*names):
    """The scripts a step runs, with every module of the workflow they import, in turn."""
    return code_closure.script_files(SCRIPTS, names)


def chunk_range(wildcards):
    """The global replicates of a chunk."""
    if not 0 <= int(wildcards.chunk) < STUDY.chunk_count(wildcards.model):
        raise WorkflowError(f"model {wildcards.model} has no chunk {wildcards.chunk}")
    return STUDY.chunk_range(wildcards.model, int(wildcards.chunk))


def chunk_dirs(model):
    return [f"chunks/{model}/{c}" for c in range(STUDY.chunk_count(model))]


# ---- inference ---------------------------------------------------------------------------
INFERENCE = STUDY.inference
INFERENCE_THREADS = os.cpu_count() or 1
TABLE_PAIRS = [f for m in MODELS for f in (f"tables/{m}.tsv", f"spectra/{m}.tsv")]
if not OBSERVED:
    print("inference: no observed data in the config, so model choice, parameter estimates"
          " and goodness of fit are skipped; the report holds the validation", file=sys.stderr)


def chosen_models():
    """The model chosen by model choice, known once it has run."""
    with open(checkpoints.model_choice.get().output.summary) as f:
        return [line.split("\t")[1].strip() for line in f if line.startswith("chosen\t")]


def estimated_models():
    """The models whose parameters are estimated: all of them, or the chosen one; without
    observed data, every model is only validated."""
    if not OBSERVED or INFERENCE["estimate"] == "all" or len(MODELS) == 1:
        return MODELS
    return chosen_models()


def chosen_posterior(wildcards):
    return [f"inference/posterior_{m}.tsv" for m in chosen_models()]


def report_inputs(wildcards):
    models = estimated_models()
    inputs = [f"inference/validation_{m}.tsv" for m in models]
    inputs += [f"inference/validation_points_{m}.tsv" for m in models]
    if OBSERVED:
        inputs += ["inference/model_choice_summary.tsv", "inference/fit.tsv", "plots/pca.png",
                   "observed/spectrum.tsv", "inference/oob_error.tsv",
                   "inference/lda_points.tsv"]
        inputs += [f"inference/parameters_{m}.tsv" for m in models]
        inputs += [f"plots/posterior_{m}.png" for m in models]
        inputs += [f"inference/posterior_{m}.tsv" for m in models]
        inputs += [f"inference/recommended_{m}.tsv" for m in models]
    if ALIGNMENTS:
        inputs += ["observed/data/filtering.tsv", "observed/data/filtering_summary.tsv"]
    return inputs + ["check/confusion.tsv"]


# The barrier scan's model and files (workflow/rules/barrier.smk).
def scanned_model():
    """The model of the barrier scan: the one the config names, else the chosen one (known
    once model choice has run)."""
    return INFERENCE["barrier_scan"] or chosen_models()[0]


def barrier_inputs(wildcards):
    """The scan's outputs for the report, when there are observed data and the scanned
    model has barrier loci; none otherwise."""
    if not OBSERVED or STUDY.models[scanned_model()].variant.migration != "hetero":
        return []
    return ["inference/barrier_loci.tsv", "inference/barrier_scan.tsv",
            "inference/barrier_validation.tsv", "plots/barrier_loci.png"]


BARRIER_BED = (from_config_dir(ALIGNMENTS["bed"]) if ALIGNMENTS and "bed" in ALIGNMENTS
               else None)
