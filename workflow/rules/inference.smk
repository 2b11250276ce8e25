# ABC inference on the observed data, after the reference tables: model choice by random
# forest and rejection, parameter estimates of the chosen (or every) model, their
# cross-validation, and goodness of fit with a posterior predictive check simulated by the
# chunk steps. The forests use every core snakemake gives them (it lowers their
# threads to --cores); each step runs where snakemake runs, also with the cluster profile.


localrules:
    model_choice,
    estimation,
    validation,
    recommended,
    ppc_draw,
    ppc_simulate,
    goodness_of_fit,


checkpoint model_choice:
    input:
        config="study/config.json",
        tables=expand("tables/{model}.tsv", model=MODELS),
        spectra=expand("spectra/{model}.tsv", model=MODELS),
        stats="observed/ABCstat.txt",
        spectrum="observed/spectrum.tsv",
        script=os.path.join(SCRIPTS, "model_choice.py"),
        modules=script_files("model_choice.py"),
        **LEVELS_INPUTS,
    output:
        table="inference/model_choice.tsv",
        summary="inference/model_choice_summary.tsv",
        oob="inference/oob_error.tsv",
        lda_points="inference/lda_points.tsv",
        plot="plots/importance.png",
    log:
        "logs/model_choice/model_choice.log",
    threads: INFERENCE_THREADS
    params:
        python=PYTHON,
        pairs=TABLE_PAIRS,
        levels_step=LEVELS_STEP,
    conda:
        "../envs/study.yaml"
    shell:
        "( {params.python:q} {input.script:q} --config {input.config:q} --threads {threads}"
        " --stats {input.stats:q} --spectrum {input.spectrum:q} --out-table {output.table:q}"
        " --out-summary {output.summary:q} --out-oob {output.oob:q}"
        " --out-lda-points {output.lda_points:q} --out-plot {output.plot:q}"
        " {params.pairs:q} && {params.levels_step:q} ) 2> {log:q}"


rule estimation:
    input:
        config="study/config.json",
        table="tables/{model}.tsv",
        spectra="spectra/{model}.tsv",
        stats="observed/ABCstat.txt",
        spectrum="observed/spectrum.tsv",
        script=os.path.join(SCRIPTS, "estimation.py"),
        modules=script_files("estimation.py"),
    output:
        parameters="inference/parameters_{model}.tsv",
        posterior="inference/posterior_{model}.tsv",
        plot="plots/posterior_{model}.png",
    log:
        "logs/estimation/{model}.log",
    threads: INFERENCE_THREADS
    params:
        python=PYTHON,
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.script:q} --config {input.config:q} --threads {threads}"
        " --model {wildcards.model:q} --table {input.table:q} --spectra {input.spectra:q}"
        " --stats {input.stats:q} --spectrum {input.spectrum:q}"
        " --out-parameters {output.parameters:q} --out-posterior {output.posterior:q}"
        " --out-plot {output.plot:q} 2> {log:q}"


rule validation:
    input:
        config="study/config.json",
        table="tables/{model}.tsv",
        spectra="spectra/{model}.tsv",
        script=os.path.join(SCRIPTS, "validation.py"),
        modules=script_files("validation.py"),
    output:
        table="inference/validation_{model}.tsv",
        points="inference/validation_points_{model}.tsv",
    log:
        "logs/validation/{model}.log",
    threads: INFERENCE_THREADS
    params:
        python=PYTHON,
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.script:q} --config {input.config:q} --threads {threads}"
        " --model {wildcards.model:q} --table {input.table:q} --spectra {input.spectra:q}"
        " --out-table {output.table:q} --out-points {output.points:q} 2> {log:q}"


# One estimate per parameter, the method the validation found to cover and to err least.
rule recommended:
    input:
        parameters="inference/parameters_{model}.tsv",
        validation="inference/validation_{model}.tsv",
        script=os.path.join(SCRIPTS, "recommend.py"),
        modules=script_files("recommend.py"),
    output:
        recommended="inference/recommended_{model}.tsv",
    log:
        "logs/recommended/{model}.log",
    params:
        python=PYTHON,
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.script:q} --parameters {input.parameters:q}"
        " --validation {input.validation:q} --out {output.recommended:q} 2> {log:q}"


rule ppc_draw:
    input:
        config="study/config.json",
        summary="inference/model_choice_summary.tsv",
        posterior=chosen_posterior,
        script=os.path.join(SCRIPTS, "ppc_draw.py"),
        modules=script_files("ppc_draw.py"),
    output:
        given="inference/ppc/given.tsv",
        prop="inference/ppc/prop",
        model="inference/ppc/model",
    log:
        "logs/ppc_draw/ppc_draw.log",
    params:
        python=PYTHON,
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.script:q} --config {input.config:q}"
        " --summary {input.summary:q} --posterior {input.posterior:q}"
        " --out-given {output.given:q} --out-prop {output.prop:q} --out-model {output.model:q}"
        " 2> {log:q}"


# The posterior predictive replicates go through the chunk steps of the reference tables.
rule ppc_simulate:
    input:
        config="study/config.json",
        given="inference/ppc/given.tsv",
        prop="inference/ppc/prop",
        model="inference/ppc/model",
        loci="study/loci.txt",
        groups="study/groups.tsv",
        scrm=SCRM,
        spstats=program("spstats"),
        kelvar=program("kelvar"),
        run_chunk=os.path.join(SCRIPTS, "run_chunk.sh"),
        simulate=os.path.join(SCRIPTS, "simulate.py"),
        modules=script_files("simulate.py"),
    output:
        stats="inference/ppc/run/ABCstat.txt",
        spectra="inference/ppc/run/spectra.txt",
    log:
        "logs/ppc_simulate/ppc_simulate.log",
    params:
        dir=lambda w, output: os.path.dirname(output.stats),
        seed=seeds.ppc_kelvar_seed(STUDY.seed),
        replicates=INFERENCE["ppc_replicates"],
        python=PYTHON,
        bin=lambda w, input: os.path.dirname(input.spstats),
        study_seed=STUDY.seed,
    resources:
        mem_mb=200,
    conda:
        "../envs/study.yaml"
    shell:
        "{input.run_chunk:q} {params.dir:q} {params.python:q} {input.simulate:q} {params.bin:q}"
        " {input.scrm:q} {input.config:q} {input.prop:q} {input.loci:q} {input.groups:q}"
        " \"$(cat {input.model:q})\" 0 0 {params.replicates:q} {params.study_seed:q}"
        " {params.seed:q} 0 {resources.mem_mb:q} {input.given:q} 2> {log:q}"


rule goodness_of_fit:
    input:
        config="study/config.json",
        stats="observed/ABCstat.txt",
        ppc="inference/ppc/run/ABCstat.txt",
        model="inference/ppc/model",
        tables=expand("tables/{model}.tsv", model=MODELS),
        script=os.path.join(SCRIPTS, "fit.py"),
        modules=script_files("fit.py"),
    output:
        fit="inference/fit.tsv",
        plot="plots/pca.png",
    log:
        "logs/goodness_of_fit/goodness_of_fit.log",
    params:
        python=PYTHON,
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.script:q} --config {input.config:q}"
        " --observed {input.stats:q} --ppc-model {input.model:q} --ppc-stats {input.ppc:q}"
        " --out-fit {output.fit:q} --out-plot {output.plot:q} {input.tables:q} 2> {log:q}"
