# The barrier scan: which observed loci resist gene flow, under the chosen model when it has
# barrier loci (migration: hetero) or the model inference.barrier_scan names. Parameter sets
# of the model's posterior are simulated at every locus migrating and as a barrier, a forest
# learns the two from the loci's statistics and gives each observed locus its P_barrier, and
# pseudo-observed replicates with known barriers validate it.


localrules:
    barrier_scan,


rule barrier_scan:
    input:
        config="study/config.json",
        summary="inference/model_choice_summary.tsv",
        posterior=lambda w: f"inference/posterior_{scanned_model()}.tsv",
        observed=OBSERVED or [],
        bed=BARRIER_BED or [],
        scrm=SCRM,
        spstats=program("spstats"),
        script=os.path.join(SCRIPTS, "barrier_scan.py"),
        modules=script_files("barrier_scan.py"),
    output:
        loci="inference/barrier_loci.tsv",
        scan="inference/barrier_scan.tsv",
        validation="inference/barrier_validation.tsv",
        plot="plots/barrier_loci.png",
    log:
        "logs/barrier_scan/barrier_scan.log",
    threads: INFERENCE_THREADS
    params:
        python=PYTHON,
        bed=["--bed", BARRIER_BED] if BARRIER_BED else [],
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.script:q} --config {input.config:q} --summary {input.summary:q}"
        " --posterior {input.posterior:q} --observed {input.observed:q} --scrm {input.scrm:q}"
        " --spstats {input.spstats:q} --threads {threads} --out-loci {output.loci:q}"
        " --out-scan {output.scan:q} --out-validation {output.validation:q}"
        " --out-plot {output.plot:q} {params.bed:q} 2> {log:q}"
