# Model choice level by level (inference.levels, or a grid's natural levels): at each level
# a forest of the groups of the models still in play chooses one, and the next level
# chooses within it; the model the levels reach is the model choice summary's chosen model.
# Included before the inference rules, whose model choice takes LEVELS_INPUTS and runs
# LEVELS_STEP after its own script.

LEVELS = bool(OBSERVED and INFERENCE["levels"] and len(MODELS) > 1)
# The levels' table, an input of the report.
LEVELS_FILES = ["inference/model_choice_levels.tsv"] if LEVELS else []
LEVELS_INPUTS = (
    {"levels": "inference/levels_choice.tsv",
     "levels_script": os.path.join(SCRIPTS, "model_levels.py"),
     "levels_modules": script_files("model_levels.py")}
    if LEVELS
    else {}
)

# What model choice runs after its own script, a command's words: with levels, the setting
# of its summary's chosen model, posterior and prior error rate to the levels'; without,
# nothing (true).
LEVELS_STEP = (
    lambda wildcards, input, output: [PYTHON, input.levels_script, "summary", "--choice",
                                      input.levels, "--summary", output.summary]
    if LEVELS
    else ["true"]
)


localrules:
    model_levels,


rule model_levels:
    input:
        config="study/config.json",
        tables=expand("tables/{model}.tsv", model=MODELS),
        spectra=expand("spectra/{model}.tsv", model=MODELS),
        stats="observed/ABCstat.txt",
        spectrum="observed/spectrum.tsv",
        script=os.path.join(SCRIPTS, "model_levels.py"),
        modules=script_files("model_levels.py"),
    output:
        levels="inference/model_choice_levels.tsv",
        choice="inference/levels_choice.tsv",
    log:
        "logs/model_levels/model_levels.log",
    threads: INFERENCE_THREADS
    params:
        python=PYTHON,
        pairs=TABLE_PAIRS,
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.script:q} choose --config {input.config:q} --threads {threads}"
        " --stats {input.stats:q} --spectrum {input.spectrum:q} --out-levels {output.levels:q}"
        " --out-choice {output.choice:q} {params.pairs:q} 2> {log:q}"
