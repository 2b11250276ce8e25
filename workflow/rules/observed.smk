# The observed data: alignments (FASTA, or VCF and BED) converted into the samples of the
# study's loci, and the statistics and joint spectrum of the observed samples, computed as
# the chunks compute them.


localrules:
    observed_data,
    observed,


rule observed_data:
    input:
        alignments=ALIGNMENT_FILES if ALIGNMENTS else [],
        populations=from_config_dir(ALIGNMENTS["populations"]) if ALIGNMENTS else [],
        script=os.path.join(SCRIPTS, "observed_data.py"),
        modules=script_files("observed_data.py"),
    output:
        samples="observed/data/samples.ms",
        loci="observed/data/loci.tsv",
        filtering="observed/data/filtering.tsv",
        filtering_summary="observed/data/filtering_summary.tsv",
    log:
        "logs/observed_data/observed_data.log",
    params:
        python=PYTHON,
        out=lambda w, output: os.path.dirname(output.samples),
        options=observed_data_options,
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.script:q} --populations {input.populations:q}"
        " --out {params.out:q} {params.options:q} 2> {log:q}"


rule observed:
    input:
        config="study/config.json",
        samples=OBSERVED or [],
        spstats=program("spstats"),
        kelvar=program("kelvar"),
        observed=os.path.join(SCRIPTS, "observed_stats.py"),
        merge=os.path.join(SCRIPTS, "merge.py"),
        modules=script_files("observed_stats.py", "merge.py"),
    output:
        stats="observed/ABCstat.txt",
        spectra="observed/spectra.txt",
        spectrum="observed/spectrum.tsv",
    log:
        "logs/observed/observed.log",
    params:
        python=PYTHON,
        bin=lambda w, input: os.path.dirname(input.spstats),
        # The folder of the observed spectra, which the merge reads as a chunk's.
        spectra_dir=lambda w, output: os.path.dirname(output.spectra),
    conda:
        "../envs/study.yaml"
    shell:
        "( {params.python:q} {input.observed:q} --config {input.config:q}"
        " --samples {input.samples:q} --bin {params.bin:q} --out-stats {output.stats:q}"
        " --out-spectra {output.spectra:q} && {params.python:q} {input.merge:q} spectra"
        " --config {input.config:q} --model observed --out {output.spectrum:q}"
        " {params.spectra_dir:q} ) 2> {log:q}"
