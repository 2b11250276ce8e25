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
        plot="plots/spectrum_{model}.png",
    log:
        "logs/spectrum_plot/{model}.log",
    params:
        python=PYTHON,
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.script:q} spectrum --spectra {input.spectra:q}"
        " --out {output.plot:q} 2> {log:q}"


rule statistics_plot:
    input:
        tables=expand("tables/{model}.tsv", model=MODELS),
        observed="observed/ABCstat.txt" if OBSERVED else [],
        script=os.path.join(SCRIPTS, "plots.py"),
        modules=script_files("plots.py"),
    output:
        plot="plots/statistics.png",
    log:
        "logs/statistics_plot/statistics_plot.log",
    params:
        observed=lambda w, input: ["--observed", input.observed] if input.observed else [],
        python=PYTHON,
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.script:q} statistics --out {output.plot:q} {params.observed:q}"
        " {input.tables:q} 2> {log:q}"


rule model_check:
    input:
        tables=expand("tables/{model}.tsv", model=MODELS),
        script=os.path.join(SCRIPTS, "model_check.py"),
        modules=script_files("model_check.py"),
    output:
        tsv="check/confusion.tsv",
        txt="check/confusion.txt",
    log:
        "logs/model_check/model_check.log",
    params:
        seed=STUDY.seed,
        pods=STUDY.check["pods"],
        tolerance=STUDY.check["tolerance"],
        python=PYTHON,
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.script:q} --seed {params.seed:q} --pods {params.pods:q}"
        " --tolerance {params.tolerance:q} --out {output.tsv:q} {input.tables:q}"
        " > {output.txt:q} 2> {log:q}"
