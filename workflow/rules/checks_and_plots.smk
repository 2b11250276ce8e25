# A first look at the reference tables: each model's mean joint spectrum, the statistics of
# every model beside the observed ones, and leave-one-out model choice by rejection.


localrules:
    spectrum_plot,
    statistics_plot,
    model_check,


rule spectrum_plot:
    input:
        spectra="spectra/{model}.tsv",
        script=os.path.join(SCRIPTS, "plots.py"),
        modules=script_files("plots.py"),
    output:
        "plots/spectrum_{model}.png",
    log:
        "logs/spectrum_plot/{model}.log",
    params:
        python=PYTHON,
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.script:q} spectrum {input.spectra:q} {output:q} 2> {log:q}"


rule statistics_plot:
    input:
        tables=expand("tables/{model}.tsv", model=MODELS),
        observed="observed/ABCstat.txt" if OBSERVED else [],
        script=os.path.join(SCRIPTS, "plots.py"),
        modules=script_files("plots.py"),
    output:
        "plots/statistics.png",
    log:
        "logs/statistics_plot/statistics_plot.log",
    params:
        observed=lambda w, input: input.observed or "-",
        python=PYTHON,
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.script:q} statistics {output:q} {params.observed:q}"
        " {input.tables:q} 2> {log:q}"


rule model_check:
    input:
        tables=expand("tables/{model}.tsv", model=MODELS),
        script=os.path.join(SCRIPTS, "check.py"),
        modules=script_files("check.py"),
    output:
        tsv="check/confusion.tsv",
        txt="check/confusion.txt",
    log:
        "logs/model_check/model_check.log",
    params:
        seed=config["seed"],
        pods=config["check"]["pods"],
        tolerance=config["check"]["tolerance"],
        python=PYTHON,
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.script:q} {params.seed:q} {params.pods:q} {params.tolerance:q}"
        " {output.tsv:q} {input.tables:q} > {output.txt:q} 2> {log:q}"
