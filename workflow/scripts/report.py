"""One self-contained HTML page of a study's run: the study, model choice, parameter
estimates, their validation, goodness of fit, and the spectra and statistics plots, every
figure embedded as PNG data.

Usage: report.py RUN_DIR OUT_HTML"""

import base64
import glob
import html
import io
import json
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import plots  # noqa: E402

STYLE = """body{font-family:sans-serif;max-width:1100px;margin:2em auto;color:#222}
table{border-collapse:collapse;margin:0.5em 0 1em}td,th{border:1px solid #bbb;padding:2px 8px;
text-align:right;font-size:0.9em}th{background:#eee}td:first-child,th:first-child{text-align:left}
img{max-width:100%;display:block;margin:0.5em 0}.note{color:#555}"""


def esc(value):
    return html.escape(str(value))


def read_tsv(path):
    with open(path) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    return rows[0], rows[1:]


def read_summary(path):
    with open(path) as f:
        return dict(line.rstrip("\n").split("\t", 1) for line in f if "\t" in line)


def table_html(header, rows):
    head = "".join(f"<th>{esc(h)}</th>" for h in header)
    body = "".join("<tr>" + "".join(f"<td>{esc(c)}</td>" for c in r) + "</tr>" for r in rows)
    return f"<table><tr>{head}</tr>{body}</table>"


def png_data(data, alt):
    return f'<img alt="{esc(alt)}" src="data:image/png;base64,{base64.b64encode(data).decode()}">'


def image_file(path, alt):
    with open(path, "rb") as f:
        return png_data(f.read(), alt)


def figure_html(figure, alt):
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=80)
    plt.close(figure)
    return png_data(buffer.getvalue(), alt)


def study_section(config, run):
    parts = ["<h2>Study</h2>", f"<p>Seed {esc(config['seed'])}; {esc(config['replicates'])} replicates"
             f" per model; {len(config['loci'])} loci; misorientation prior uniform on"
             f" {esc(config['misorientation'])}.</p>"]
    rows = [[m, p, " ".join(str(v) for v in prior)] for m, priors in config["models"].items()
            for p, prior in priors.items()]
    parts.append(table_html(["model", "parameter", "prior"], rows))
    keys = ["length", "nA", "nB", "theta_factor", "rho_factor"]
    parts.append(table_html(["locus"] + keys, [[i] + [l[k] for k in keys]
                                               for i, l in enumerate(config["loci"])]))
    return parts


def model_choice_section(run):
    summary = read_summary(f"{run}/inference/model_choice_summary.tsv")
    header, rows = read_tsv(f"{run}/inference/model_choice.tsv")
    models = [r[0] for r in rows]
    parts = ["<h2>Model choice</h2>",
             f"<p>Chosen model: <b>{esc(summary['chosen'])}</b>, posterior probability"
             f" {esc(summary['posterior'])} (random forest of {esc(summary['trees'])} trees on"
             f" {esc(summary['training_replicates'])} replicates); out-of-bag prior error rate"
             f" {esc(summary['prior_error_rate'])}. Rejection keeps the nearest"
             f" {esc(summary['rejection_accepted'])} replicates.</p>",
             table_html(["model", "fraction of tree votes", "rejection posterior"], rows),
             "<p>Out-of-bag confusion (rows: true model, columns: predicted):</p>",
             table_html(["true \\ predicted"] + models,
                        [[t] + [summary.get(f"confusion.{t}.{p}", "") for p in models] for t in models])]
    left = {k.split(".", 1)[1]: v for k, v in summary.items() if k.startswith("left_out_replicates.")}
    parts.append(f"<p class=note>Replicates left out (a statistic not finite): "
                 f"{esc(', '.join(f'{m} {n}' for m, n in left.items()))}. Statistics left out"
                 f" as constant: {esc(summary.get('constant_statistics', 'none'))}; as not finite"
                 f" in the observed data: {esc(summary.get('unobserved_statistics', 'none'))}.</p>")
    if os.path.exists(f"{run}/plots/importance.png"):
        parts.append(image_file(f"{run}/plots/importance.png", "importance of the statistics"))
    return parts


def informed_words(rows):
    """Per parameter, in words, how much better than the prior its best median does."""
    best = {}
    for parameter, method, _, _, ratio in rows:
        value = float(ratio)
        if np.isfinite(value):
            best[parameter] = min(best.get(parameter, value), value)
    words = []
    for parameter, ratio in best.items():
        if ratio < 0.5:
            words.append(f"{parameter} is well informed by the data (error {ratio:.2f} of the prior's)")
        elif ratio < 0.9:
            words.append(f"{parameter} is informed by the data (error {ratio:.2f} of the prior's)")
        else:
            words.append(f"{parameter} is hardly informed: its estimate is about as far off as the"
                         f" prior median (error {ratio:.2f} of the prior's)")
    return words


def parameters_section(run):
    parts = ["<h2>Parameter estimates</h2>",
             "<p>loclinear: rejection with local-linear adjustment on the logit scale within"
             " the prior bounds; rf: random-forest regression with quantile-regression-forest"
             " weights.</p>"]
    for path in sorted(glob.glob(f"{run}/inference/parameters_*.tsv")):
        model = os.path.basename(path)[len("parameters_"):-4]
        parts.append(f"<h3>{esc(model)}</h3>")
        parts.append(table_html(*read_tsv(path)))
        plot = f"{run}/plots/posterior_{model}.png"
        if os.path.exists(plot):
            parts.append(image_file(plot, f"prior and posterior densities of {model}"))
    return parts


def validation_section(run):
    parts = ["<h2>Validation</h2>",
             "<p>Pseudo-observed replicates of each model, left out of its reference, estimated"
             " as the observed data: the fraction of their true values inside the 90 % interval"
             " (near 0.9 for an honest interval), and the mean absolute error of the median"
             " over that of the prior median (below 1: the data inform the parameter).</p>"]
    for path in sorted(glob.glob(f"{run}/inference/validation_*.tsv")):
        model = os.path.basename(path)[len("validation_"):-4]
        header, rows = read_tsv(path)
        if not rows:
            parts += [f"<h3>{esc(model)}</h3>", "<p>Not validated: too few replicates with"
                      " finite statistics (see logs/validation/).</p>"]
            continue
        parts += [f"<h3>{esc(model)}</h3>", table_html(header, rows), "<ul>"]
        parts += [f"<li>{esc(w)}</li>" for w in informed_words(rows)] + ["</ul>"]
    return parts


def fit_section(run):
    header, rows = read_tsv(f"{run}/inference/fit.tsv")
    prior = [r for r in rows if r[0] == "prior"]
    ppc = [r for r in rows if r[0] == "posterior_predictive"]
    flagged = [r[1] for r in prior if float(r[4]) < 0.05]
    parts = ["<h2>Goodness of fit</h2>",
             "<p>Prior check: the median distance of the observed data to its nearest"
             " replicates, and the fraction of the model's own replicates that lie farther from"
             " theirs (below 0.05: the model hardly produces data like the observed).</p>",
             table_html(["model", "observed distance", "p-value", "replicates"],
                        [[r[1], r[3], r[4], r[5]] for r in prior]),
             f"<p>{'Flagged: ' + esc(', '.join(flagged)) if flagged else 'No model is flagged.'}</p>"]
    if ppc:
        low = [r[2] for r in ppc if r[4] != "nan" and float(r[4]) < 0.05]
        parts += [f"<p>Posterior predictive check of {esc(ppc[0][1])}: two-sided p-values of the"
                  f" observed statistics among {esc(ppc[0][5])} simulations from the posterior."
                  f" {'Below 0.05: ' + esc(', '.join(low)) if low else 'None is below 0.05.'}</p>",
                  table_html(["statistic", "observed", "p-value", "replicates"],
                             [[r[2], r[3], r[4], r[5]] for r in ppc])]
    if os.path.exists(f"{run}/plots/pca.png"):
        parts.append(image_file(f"{run}/plots/pca.png", "principal components of the statistics"))
    return parts


def spectrum_figure(observed, model, mean):
    """The observed spectrum, the model's mean spectrum (both as shares of the sites) and
    their difference."""
    obs, avg = observed / max(observed.sum(), 1), mean / max(mean.sum(), 1)
    figure, grid = plt.subplots(1, 3, figsize=(13, 3.8))
    top = max(obs.max(), avg.max())
    for axes, values, title in ((grid[0], obs, "observed"), (grid[1], avg, f"{model}: mean")):
        image = axes.imshow(values, origin="lower", cmap="viridis", vmin=0, vmax=top, aspect="auto")
        axes.set_title(title)
        figure.colorbar(image, ax=axes, label="share of sites")
    diff = obs - avg
    bound = max(abs(diff).max(), 1e-12)
    image = grid[2].imshow(diff, origin="lower", cmap="RdBu_r", vmin=-bound, vmax=bound, aspect="auto")
    grid[2].set_title("observed - mean")
    figure.colorbar(image, ax=grid[2], label="difference of shares")
    for axes in grid:
        axes.set_xlabel("derived copies in species B")
        axes.set_ylabel("derived copies in species A")
    figure.tight_layout()
    return figure


def spectra_section(run, models):
    parts = ["<h2>Spectra and statistics</h2>"]
    observed_path = f"{run}/observed/spectrum.tsv"
    observed = plots.mean_spectrum(observed_path)[2] if os.path.exists(observed_path) else None
    for model in models:
        name, nreps, mean = plots.mean_spectrum(f"{run}/spectra/{model}.tsv")
        if observed is not None:
            parts.append(figure_html(spectrum_figure(observed, model, mean),
                                     f"observed and {model} spectra"))
        else:
            parts.append(image_file(f"{run}/plots/spectrum_{model}.png", f"{model} spectrum"))
    parts.append(image_file(f"{run}/plots/statistics.png", "statistics per model"))
    return parts


def report(run):
    with open(f"{run}/study/config.json") as f:
        config = json.load(f)
    parts = ["<!DOCTYPE html><html><head><meta charset='utf-8'><title>ABC study report</title>",
             f"<style>{STYLE}</style></head><body><h1>ABC study report</h1>"]
    parts += study_section(config, run)
    if os.path.exists(f"{run}/inference/model_choice_summary.tsv"):
        parts += model_choice_section(run) + parameters_section(run)
    else:
        parts.append("<h2>Model choice and estimates</h2><p>No observed data in the config:"
                     " model choice, parameter estimates and goodness of fit are skipped.</p>")
    parts += validation_section(run)
    if os.path.exists(f"{run}/inference/fit.tsv"):
        parts += fit_section(run)
    parts += spectra_section(run, list(config["models"]))
    parts.append("</body></html>")
    return "\n".join(parts) + "\n"


def main(argv):
    try:
        text = report(argv[1])
        with open(argv[2], "w") as f:
            f.write(text)
    except (OSError, KeyError, ValueError) as error:
        print(f"report.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
