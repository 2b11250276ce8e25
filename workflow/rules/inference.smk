# ABC inference on the observed data, after the reference tables: model choice by random
# forest and rejection, parameter estimates of the chosen (or every) model, their
# cross-validation, goodness of fit with a posterior predictive check simulated by the chunk
# steps, and the report. Included by the Snakefile, whose names (config, MODELS, OBSERVED,
# PYTHON, SCRIPTS, BIN, SCRM, KELVAR_SIZES) it uses.
import inference_config

INFERENCE = inference_config.settings(config)
# The forests use every core snakemake gives them (it lowers this to --cores).
INFERENCE_THREADS = os.cpu_count() or 1
PAIRS = " ".join(f"tables/{m}.tsv spectra/{m}.tsv" for m in MODELS)
if not OBSERVED:
    print("inference: no observed data in the config, so model choice, parameter estimates"
          " and goodness of fit are skipped; the report holds the validation", file=sys.stderr)

# Each step runs where snakemake runs, also with the cluster profile, on all of its cores.
localrules: model_choice, estimation, validation, ppc_draw, ppc_simulate, goodness_of_fit, report


def estimated_models(wildcards=None):
    """The models whose parameters are estimated: all of them, or the chosen one, known once
    model choice has run; without observed data, every model is only validated."""
    if not OBSERVED or INFERENCE["estimate"] == "all" or len(MODELS) == 1:
        return MODELS
    with open(checkpoints.model_choice.get().output.summary) as f:
        return [line.split("\t")[1].strip() for line in f if line.startswith("chosen\t")]


checkpoint model_choice:
    input:
        config="study/config.json",
        tables=expand("tables/{model}.tsv", model=MODELS),
        spectra=expand("spectra/{model}.tsv", model=MODELS),
        stats="observed/ABCstat.txt",
        spectrum="observed/spectrum.tsv",
    output:
        table="inference/model_choice.tsv",
        summary="inference/model_choice_summary.tsv",
        plot="plots/importance.png",
    threads: INFERENCE_THREADS
    shell:
        "{PYTHON} {SCRIPTS}/model_choice.py {input.config} {threads} {input.stats} {input.spectrum}"
        " inference plots {PAIRS}"


rule estimation:
    input:
        config="study/config.json",
        table="tables/{model}.tsv",
        spectra="spectra/{model}.tsv",
        stats="observed/ABCstat.txt",
        spectrum="observed/spectrum.tsv",
    output:
        parameters="inference/parameters_{model}.tsv",
        posterior="inference/posterior_{model}.tsv",
        plot="plots/posterior_{model}.png",
    threads: INFERENCE_THREADS
    shell:
        "{PYTHON} {SCRIPTS}/estimation.py {input.config} {threads} {wildcards.model} {input.table}"
        " {input.spectra} {input.stats} {input.spectrum} inference plots"


rule validation:
    input:
        config="study/config.json",
        table="tables/{model}.tsv",
        spectra="spectra/{model}.tsv",
    output:
        "inference/validation_{model}.tsv",
    threads: INFERENCE_THREADS
    shell:
        "{PYTHON} {SCRIPTS}/validation.py {input.config} {threads} {wildcards.model} {input.table}"
        " {input.spectra} {output}"


def chosen_posterior(wildcards):
    with open(checkpoints.model_choice.get().output.summary) as f:
        chosen = [line.split("\t")[1].strip() for line in f if line.startswith("chosen\t")]
    return [f"inference/posterior_{m}.tsv" for m in chosen]


rule ppc_draw:
    input:
        config="study/config.json",
        summary="inference/model_choice_summary.tsv",
        posterior=chosen_posterior,
    output:
        given="inference/ppc/given.tsv",
        prop="inference/ppc/prop",
        spinput="inference/ppc/spinput.txt",
        model="inference/ppc/model",
    shell:
        "{PYTHON} {SCRIPTS}/fit.py draw {input.config} {input.summary} inference inference/ppc"


# The posterior predictive replicates go through the chunk steps of the reference tables.
rule ppc_simulate:
    input:
        config="study/config.json",
        given="inference/ppc/given.tsv",
        prop="inference/ppc/prop",
        spinput="inference/ppc/spinput.txt",
        model="inference/ppc/model",
    output:
        stats="inference/ppc/ABCstat.txt",
        spectra="inference/ppc/spectra.txt",
    params:
        seed=seeds.derive_seed("kelvar", config["seed"], "ppc"),
    shell:
        "{SCRIPTS}/run_chunk.sh inference/ppc {PYTHON} {SCRIPTS} {BIN} {SCRM} {input.config}"
        " $(cat {input.model}) 0 {KELVAR_SIZES} {params.seed} 0 {input.given}"


rule goodness_of_fit:
    input:
        config="study/config.json",
        stats="observed/ABCstat.txt",
        ppc="inference/ppc/ABCstat.txt",
        model="inference/ppc/model",
        tables=expand("tables/{model}.tsv", model=MODELS),
    output:
        fit="inference/fit.tsv",
        plot="plots/pca.png",
    shell:
        "{PYTHON} {SCRIPTS}/fit.py check {input.config} {input.stats} inference/ppc {output.fit}"
        " {output.plot} {input.tables}"


def report_inputs(wildcards):
    models = estimated_models()
    inputs = [f"inference/validation_{m}.tsv" for m in models]
    if OBSERVED:
        inputs += ["inference/model_choice_summary.tsv", "inference/fit.tsv", "plots/pca.png",
                   "observed/spectrum.tsv"]
        inputs += [f"inference/parameters_{m}.tsv" for m in models]
        inputs += [f"plots/posterior_{m}.png" for m in models]
    return inputs


rule report:
    input:
        report_inputs,
        config="study/config.json",
        spectra=expand("spectra/{model}.tsv", model=MODELS),
        plots=expand("plots/spectrum_{model}.png", model=MODELS),
        statistics="plots/statistics.png",
    output:
        "report.html",
    shell:
        "{PYTHON} {SCRIPTS}/report.py . {output}"
