# The study's files and its simulations: the config as the chunks read it with vorlin's
# locus table and the loci's part of spstats's run description; one vorlin run draws the
# misorientation proportions of every replicate; a pilot of each model refuses a prior that
# saturates the loci; each chunk of replicates draws its demographic parameters, simulates
# its loci with scrm and pipes the samples into spstats and kelvar. Only the pilots and the
# chunks are cluster jobs.


localrules:
    study_files,
    prior_table,


rule study_files:
    input:
        observed_loci="observed/data/loci.tsv" if ALIGNMENTS else [],
        locus_factors=LOCUS_FACTORS or [],
        modules=script_files("study_files.py"),
    output:
        config="study/config.json",
        bpfile="study/bpfile",
        loci="study/loci.txt",
        groups="study/groups.tsv",
    log:
        "logs/study_files/study_files.log",
    params:
        config=CONFIG_TEXT,
    conda:
        "../envs/study.yaml"
    script:
        "../scripts/study_files.py"


rule prior_table:
    input:
        bpfile="study/bpfile",
        vorlin=program("vorlin"),
    output:
        prior="study/prior_table",
    log:
        "logs/prior_table/prior_table.log",
    params:
        nreps=STUDY.total_replicates,
        low=STUDY.misorientation[0],
        high=STUDY.misorientation[1],
        seed=seeds.vorlin_seed(STUDY.seed),
        model=STUDY.models[MODELS[0]].base,
    conda:
        "../envs/study.yaml"
    shell:
        "{input.vorlin:q} --bpfile {input.bpfile:q} --prior {output.prior:q} --nreps {params.nreps:q}"
        " --prop {params.low:q} --prop {params.high:q} --seed {params.seed:q}"
        " --model {params.model:q} > {log:q} 2>&1"


# A few hundred prior draws of each model, of seeds of their own and kept out of the tables,
# refuse a prior that saturates the loci before any chunk runs; the merge counts the
# saturated replicates of the study itself.
rule pilot:
    input:
        config="study/config.json",
        scrm=SCRM,
        simulate=os.path.join(SCRIPTS, "simulate.py"),
        modules=script_files("simulate.py"),
    output:
        pilot="pilot/{model}.tsv",
    log:
        "logs/pilot/{model}.log",
    params:
        python=PYTHON,
    resources:
        mem_mb=200,
        runtime=60,
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.simulate:q} pilot --config {input.config:q}"
        " --model {wildcards.model:q} --out {output.pilot:q} --scrm {input.scrm:q}"
        " --mem-mb {resources.mem_mb:q} 2> {log:q}"


rule chunk:
    input:
        # Every model's pilot, so that a refused prior stops the study before any chunk. A
        # pilot runs again only when the code or files of the simulation change, and the
        # chunks with it (an ancient input here would leave the chunks unchecked: Snakemake 7
        # does not look at the other inputs of a job it reaches through one).
        pilots=expand("pilot/{model}.tsv", model=MODELS),
        config="study/config.json",
        prior="study/prior_table",
        loci="study/loci.txt",
        groups="study/groups.tsv",
        scrm=SCRM,
        spstats=program("spstats"),
        kelvar=program("kelvar"),
        run_chunk=os.path.join(SCRIPTS, "run_chunk.sh"),
        simulate=os.path.join(SCRIPTS, "simulate.py"),
        modules=script_files("simulate.py"),
    output:
        stats="chunks/{model}/{chunk}/ABCstat.txt",
        params="chunks/{model}/{chunk}/params.tsv",
        spectra="chunks/{model}/{chunk}/spectra.txt",
        prop="chunks/{model}/{chunk}/prop",
        saturated="chunks/{model}/{chunk}/saturated.tsv",
    log:
        "logs/chunk/{model}/{chunk}.log",
    wildcard_constraints:
        chunk="[0-9]+",
    params:
        dir=lambda w, output: os.path.dirname(output.stats),
        seed=lambda w: seeds.kelvar_seed(STUDY.seed, w.model, w.chunk),
        first=lambda w: chunk_range(w).start,
        replicates=lambda w: len(chunk_range(w)),
        keep=1 if STUDY.document["keep_samples"] else 0,
        python=PYTHON,
        bin=lambda w, input: os.path.dirname(input.spstats),
        study_seed=STUDY.seed,
    resources:
        mem_mb=200,  # snakemake's own job process included; the programs take a few MB
        runtime=60,
    conda:
        "../envs/study.yaml"
    shell:
        "{input.run_chunk:q} {params.dir:q} {params.python:q} {input.simulate:q} {params.bin:q}"
        " {input.scrm:q} {input.config:q} {input.prior:q} {input.loci:q} {input.groups:q}"
        " {wildcards.model:q} {wildcards.chunk:q} {params.first:q} {params.replicates:q}"
        " {params.study_seed:q} {params.seed:q} {params.keep:q} {resources.mem_mb:q} 2> {log:q}"
