# The reference tables: the chunks of each model merged into its table of statistics and
# its table of spectra, and the study's summary of each model's replicates.


localrules:
    reference_table,
    spectra_table,
    study_summary,


rule reference_table:
    input:
        config="study/config.json",
        chunks=lambda w: [f"{d}/ABCstat.txt" for d in chunk_dirs(w.model)],
        saturated=lambda w: [f"{d}/saturated.tsv" for d in chunk_dirs(w.model)],
        script=os.path.join(SCRIPTS, "merge.py"),
        modules=script_files("merge.py"),
    output:
        table="tables/{model}.tsv",
        summary="summary/{model}.tsv",
    log:
        "logs/reference_table/{model}.log",
    params:
        chunks=lambda w: f"chunks/{w.model}",
        python=PYTHON,
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.script:q} table --config {input.config:q}"
        " --model {wildcards.model:q} --out-table {output.table:q}"
        " --out-summary {output.summary:q} --chunks {params.chunks:q} 2> {log:q}"


rule spectra_table:
    input:
        config="study/config.json",
        chunks=lambda w: [f"{d}/spectra.txt" for d in chunk_dirs(w.model)],
        script=os.path.join(SCRIPTS, "merge.py"),
        modules=script_files("merge.py"),
    output:
        spectra="spectra/{model}.tsv",
    log:
        "logs/spectra_table/{model}.log",
    params:
        chunks=lambda w: f"chunks/{w.model}",
        python=PYTHON,
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.script:q} spectra --config {input.config:q}"
        " --model {wildcards.model:q} --out {output.spectra:q} --chunks {params.chunks:q}"
        " 2> {log:q}"


rule study_summary:
    input:
        summaries=expand("summary/{model}.tsv", model=MODELS),
        script=os.path.join(SCRIPTS, "summary.py"),
        modules=script_files("summary.py"),
    output:
        summary="summary.tsv",
    log:
        "logs/study_summary/study_summary.log",
    params:
        python=PYTHON,
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.script:q} --out {output.summary:q} {input.summaries:q}"
        " 2> {log:q}"
