# The report of the study: its reference tables, checks and plots, and the inference on the
# observed data (or, without observed data, the validation), in one HTML page.


localrules:
    report,


rule report:
    input:
        report_inputs,
        barrier_inputs,
        LEVELS_FILES,
        config="study/config.json",
        spectra=expand("spectra/{model}.tsv", model=MODELS),
        plots=expand("plots/spectrum_{model}.png", model=MODELS),
        statistics="plots/statistics.png",
        script=os.path.join(SCRIPTS, "report.py"),
        modules=script_files("report.py"),
    output:
        html="report.html",
        # With units in the config, the natural units of the estimated models.
        **({"units": "inference/units.tsv"} if "units" in config else {}),
    log:
        "logs/report/report.log",
    params:
        python=PYTHON,
        units=lambda w, output: (["--out-units", output.units] if "units" in output.keys()
                                 else []),
    conda:
        "../envs/study.yaml"
    shell:
        "{params.python:q} {input.script:q} --run . --out-html {output.html:q} {params.units:q}"
        " 2> {log:q}"
