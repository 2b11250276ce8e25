"""The sections of the report's page, each from the run's files: the summary of the answer
(the chosen model, the estimates, the fit's verdict, the data kept), the study, model choice
and its levels, parameter estimates, the barrier scan, validation, goodness of fit, and the
spectra and statistics plots."""

import os

import numpy as np

import figures
import models
import report_barriers
import study_object
from report_html import (STYLE, esc, figure_html, folded, image_file, models_with, read_rows,
                         read_summary, read_tsv, sig, table_html)
from report_units import posterior_sample


def prior_words(prior):
    if prior[0] == "fixed":
        return f"fixed {sig(prior[1])}"
    return f"{prior[0]} {sig(prior[1])} to {sig(prior[2])}"


def model_words(study, model):
    """A model's base model and its switches, each as its word."""
    m = study.models[model]
    words = [m.base] + [f"{key} {value}" for key, value in m.written_switches.items()]
    return ", ".join(words)


def prior_rows(study, model):
    """Every parameter a model draws, in the order of its table, with its prior in words:
    the drawn ones and hyperparameters from the config, the period times as drawn."""
    m = study.models[model]
    rows = []
    for name in m.parameter_names:
        if name in models.PERIOD_TIMES[m.base]:
            words = "uniform 0 to Tsplit, the period times sorted"
        elif name == "n_barrier":
            words = "barrier loci of the replicate"
        else:
            words = prior_words(m.priors[name])
        rows.append([model, model_words(study, model), name, words])
    return rows


LOCUS_COLUMNS = ["length", "nA", "nB", "theta_factor", "rho_factor"]


def loci_rows(study):
    """The loci of the study, as the run's config holds them."""
    return LOCUS_COLUMNS, [[i] + [getattr(l, k) for k in LOCUS_COLUMNS]
                           for i, l in enumerate(study.loci)]


def study_section(study, run):
    parts = ["<h2>Study</h2>", f"<p>Seed {esc(study.seed)}; {esc(study.replicates)} replicates"
             f" per model; {len(study.loci)} loci; misorientation prior uniform on"
             f" {esc(' to '.join(sig(v) for v in study.misorientation))}.</p>"]
    rows = [r for m in study.model_names for r in prior_rows(study, m)]
    parts += folded(f"Priors ({len(rows)} rows)",
                    [table_html(["model", "model and switches", "parameter", "prior"], rows)])
    keys, rows = loci_rows(study)
    parts += folded(f"Loci ({len(rows)})", [table_html(["locus"] + keys, rows)])
    filtering = f"{run}/observed/data/filtering.tsv"
    if os.path.exists(filtering):
        parts += folded("Filtering of the observed alignments", [table_html(*read_tsv(filtering))])
    return parts


def confusion_html(title, names, count):
    return (f"<div><p>{esc(title)} (rows: true model, columns: predicted):</p>"
            + table_html(["true \\ predicted"] + names, [[t] + [count(t, p) for p in names]
                                                        for t in names]) + "</div>")


def check_confusion(run):
    """The leave-one-out rejection confusion of check/ as a function of (true, predicted),
    or None without it."""
    path = f"{run}/check/confusion.tsv"
    if not os.path.exists(path):
        return None
    header, rows = read_tsv(path)
    table = {r[0]: dict(zip(header[1:], r[1:])) for r in rows}
    return lambda t, p: table.get(t, {}).get(p, "")


def oob_error(run):
    """The trees and out-of-bag error rates of inference/oob_error.tsv, or None without it."""
    path = f"{run}/inference/oob_error.tsv"
    if not os.path.exists(path):
        return None
    rows = read_rows(path, ("trees", "error"))
    try:
        return [int(r["trees"]) for r in rows], [float(r["error"]) for r in rows]
    except ValueError:
        raise ValueError(f"{path}: a row without a whole number of trees and an error rate")


def lda_points(run):
    """The (ld1, ld2) rows of each model of inference/lda_points.tsv (and of `observed`), or
    None without it."""
    path = f"{run}/inference/lda_points.tsv"
    if not os.path.exists(path):
        return None
    points = {}
    for r in read_rows(path, ("model", "ld1", "ld2")):
        try:
            points.setdefault(r["model"], []).append((float(r["ld1"]), float(r["ld2"])))
        except ValueError:
            raise ValueError(f"{path}: a row with text where an axis's number goes")
    return points


def model_choice_section(run):
    summary = read_summary(f"{run}/inference/model_choice_summary.tsv")
    header, rows = read_tsv(f"{run}/inference/model_choice.tsv")
    names = [r[0] for r in rows]
    confusions = [confusion_html("Random forest, out of bag", names,
                                 lambda t, p: summary.get(f"confusion.{t}.{p}", ""))]
    check = check_confusion(run)
    if check:
        confusions.append(confusion_html("Rejection, leave-one-out (check/)", names, check))
    if os.path.exists(f"{run}/inference/model_choice_levels.tsv"):
        how = ("the product of the posteriors of the levels below, each a random forest of"
               f" {esc(summary['trees'])} trees; the table is the forest of every model at once")
        error = "the levels' prior error rate (a wrong choice at any level)"
    else:
        how = (f"random forest of {esc(summary['trees'])} trees on"
               f" {esc(summary['training_replicates'])} replicates")
        error = "out-of-bag prior error rate"
    parts = ["<h2>Model choice</h2>",
             f"<p>Chosen model: <b>{esc(summary['chosen'])}</b>, posterior probability"
             f" {esc(sig(summary['posterior']))} ({how}); {error}"
             f" {esc(sig(summary['prior_error_rate']))}. Rejection keeps the nearest"
             f" {esc(summary['rejection_accepted'])} replicates.</p>",
             table_html(["model", "fraction of tree votes", "rejection posterior"], rows),
             "<div class=side>" + "".join(confusions) + "</div>"]
    left = {k.split(".", 1)[1]: v for k, v in summary.items() if k.startswith("left_out_replicates.")}
    parts.append(f"<p class=note>Replicates left out (a statistic not finite): "
                 f"{esc(', '.join(f'{m} {n}' for m, n in left.items()))}. Statistics left out"
                 f" as constant: {esc(summary.get('constant_statistics', 'none'))}; as not finite"
                 f" in the observed data: {esc(summary.get('unobserved_statistics', 'none'))}.</p>")
    errors = oob_error(run)
    if errors:
        parts.append(figure_html(figures.oob_figure(*errors), "out-of-bag error against trees"))
    points = lda_points(run)
    if points:
        parts += [figure_html(figures.lda_figure(points), "reference and observed data on the"
                              " discriminant axes"),
                  "<p class=note>A sample of each model's training replicates on the first two"
                  " linear discriminant axes of the statistics, the observed data as a star (a"
                  " line, with one axis): an observed point far from every model's cloud is one"
                  " that no model reproduces well.</p>"]
    if os.path.exists(f"{run}/plots/importance.png"):
        parts += [image_file(f"{run}/plots/importance.png", "importance of the statistics"),
                  "<p class=note>LD1, LD2, ...: the linear discriminant axes of the statistics;"
                  " sI_J: a cell of the joint spectrum (see Spectra and statistics).</p>"]
    return parts


def levels_section(run):
    """The levels of model choice, when the config gives them: each level's groups in play,
    their votes, the posterior of the group chosen and the level's out-of-bag error."""
    path = f"{run}/inference/model_choice_levels.tsv"
    if not os.path.exists(path):
        return []
    _, rows = read_tsv(path)
    if any(len(r) != 5 for r in rows):
        raise ValueError(f"{path}: a line without its five fields")
    shown = [[f"{r[0]}: {r[1]}", r[2], "" if r[3] == "nan" else r[3], r[4]] for r in rows]
    return ["<h3>Model choice level by level</h3>",
            "<p>The chosen model is the one the levels reach: at each level a random forest of"
            " the groups of the models still in play chooses the group of most votes, and the"
            " next level chooses within it. The posterior is that of the group chosen, the"
            " probability that the level chose right; the chosen model's is their product.</p>",
            table_html(["level: group", "fraction of tree votes", "posterior",
                        "out-of-bag prior error rate"], shown)]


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


PARAMETER_COLUMNS = ("parameter", "method", "prior_low", "prior_high", "median", "q025", "q975")


def recommended(run, model):
    """Per estimated parameter (method, median, q025, q975, the other method's median in
    words or "") as text: the rows of inference/recommended_MODEL.tsv, else the local-linear
    rows of parameters_MODEL.tsv but for fixed parameters."""
    path = f"{run}/inference/recommended_{model}.tsv"
    if os.path.exists(path):
        rows = read_rows(path, ("parameter", "method", "median", "q025", "q975"))
        return {r["parameter"]: (r["method"], r["median"], r["q025"], r["q975"],
                                 f"{r['second_method']} {sig(r['second_median'])}"
                                 if r.get("second_method") else "") for r in rows}
    return {r["parameter"]: ("loclinear", r["median"], r["q025"], r["q975"], "")
            for r in read_rows(f"{run}/inference/parameters_{model}.tsv", PARAMETER_COLUMNS)
            if r["method"] == "loclinear" and r["prior_low"] != r["prior_high"]}


def estimate_priors(study, model, rows):
    """(kind, low, high) of each parameter of the parameters table: the kind of its config
    prior, uniform for the period times, the barrier count and prop."""
    priors = study.models[model].priors
    out = {}
    for r in rows:
        kind = priors[r["parameter"]][0] if r["parameter"] in priors else "uniform"
        out[r["parameter"]] = (kind, float(r["prior_low"]), float(r["prior_high"]))
    return out


def period_draws(study, model, count=20000):
    """Draws of the prior of each period time of a model (uniform between 0 and Tsplit,
    sorted), with a generator of its own."""
    m = study.models[model]
    times = models.PERIOD_TIMES[m.base]
    if not times:
        return {}
    rng = np.random.default_rng(0)
    tsplit = np.array([study_object.draw_one(m.priors["Tsplit"], u) for u in rng.random(count)])
    drawn = np.sort(rng.random((count, len(times))), axis=1) * tsplit[:, None]
    return {name: drawn[:, k] for k, name in enumerate(times)}


def posterior_html(run, study, model, rows):
    """The figure of the model's prior and posterior densities: kernel densities of its
    local-linear sample, or the estimation step's own figure without the sample."""
    found = posterior_sample(run, model)
    if found is None:
        plot = f"{run}/plots/posterior_{model}.png"
        return [image_file(plot, f"prior and posterior densities of {model}")] if os.path.exists(plot) else []
    names, sample, weights = found
    priors = estimate_priors(study, model, rows)
    # The number of barrier loci is a count of the replicate, not a draw of a prior.
    free = [n for n in names if n in priors and priors[n][1] < priors[n][2] and n != "n_barrier"]
    marks = {}
    for r in rows:
        if r["method"] in ("loclinear", "rf"):
            style = "-" if r["method"] == "loclinear" else "--"
            marks.setdefault(r["parameter"], []).append((f"{r['method']} median", float(r["median"]), style))
    figure = figures.posterior_figure(model, free, sample[:, [names.index(n) for n in free]],
                                      weights, priors, marks, period_draws(study, model))
    return [figure_html(figure, f"prior and posterior densities of {model}")]


def parameters_section(run, study, units_found):
    parts = ["<h2>Parameter estimates</h2>",
             "<p>loclinear: rejection with local-linear adjustment on the logit scale within"
             " the prior bounds; rf: random-forest regression with quantile-regression-forest"
             " weights. Densities: weighted Gaussian kernel densities of the local-linear"
             " sample, reflected at the prior's bounds (on the log scale for a log-uniform"
             " prior), the prior in grey.</p>"]
    for model in models_with(run, study, "parameters"):
        path = f"{run}/inference/parameters_{model}.tsv"
        parts.append(f"<h3>{esc(model)}</h3>")
        rows = read_rows(path, PARAMETER_COLUMNS)
        parts += folded(f"Every method's estimates of {model}", [table_html(*read_tsv(path))])
        parts += posterior_html(run, study, model, rows)
        mine = [r for r in units_found if r[0] == model]
        if mine:
            parts += ["<p>In natural units (local-linear posterior; mu"
                      f" {esc(sig(study.units['mu']))} per site per generation, generation time"
                      f" {esc(sig(study.units['generation_time']))} years):</p>",
                      table_html(["quantity", "unit", "median", "2.5 %", "97.5 %"], [r[1:] for r in mine])]
    return parts


def validation_section(run, study):
    parts = ["<h2>Validation</h2>",
             "<p>Pseudo-observed replicates of each model, left out of its reference, estimated"
             " as the observed data: the fraction of their true values inside the 90 % interval"
             " (near 0.9 for an honest interval), and the mean absolute error of the median"
             " over that of the prior median (below 1: the data inform the parameter).</p>"]
    for model in models_with(run, study, "validation"):
        path = f"{run}/inference/validation_{model}.tsv"
        header, rows = read_tsv(path)
        if not rows:
            parts += [f"<h3>{esc(model)}</h3>", "<p>Not validated: too few replicates with"
                      " finite statistics (see logs/validation/).</p>"]
            continue
        parts += [f"<h3>{esc(model)}</h3>", table_html(header, rows), "<ul>"]
        parts += [f"<li>{esc(w)}</li>" for w in informed_words(rows)] + ["</ul>"]
        points = validation_points(f"{run}/inference/validation_points_{model}.tsv")
        if points:
            parts.append(figure_html(figures.validation_figure(model, points),
                                     f"estimates against truth of {model}"))
    return parts


def validation_points(path):
    """Per parameter the (method, truth, median, q025, q975) of each pseudo-observed
    replicate of validation_points_MODEL.tsv, or None without it."""
    if not os.path.exists(path):
        return None
    points = {}
    for n, r in enumerate(read_rows(path, ("parameter", "method", "truth", "median", "q025", "q975")), 2):
        try:
            values = tuple(float(r[k]) for k in ("truth", "median", "q025", "q975"))
            points.setdefault(r["parameter"], []).append((r["method"],) + values)
        except (KeyError, ValueError):
            raise ValueError(f"{path}: line {n}: a row without a parameter, method and numbers")
    return points


def ppc_p(header, row):
    """The p-value of a posterior predictive row: Holm-adjusted when the table has it."""
    return row[header.index("p_holm")] if "p_holm" in header else row[4]


def low(value):
    return value != "nan" and float(value) < 0.05


def fit_verdict(run, chosen):
    """The goodness of fit of the chosen model in one sentence."""
    header, rows = read_tsv(f"{run}/inference/fit.tsv")
    prior = [r for r in rows if r[0] == "prior" and r[1] == chosen]
    ppc = [r for r in rows if r[0] == "posterior_predictive"]
    words = []
    if prior:
        words.append(f"{chosen} {'hardly produces' if low(prior[0][4]) else 'produces'} data like"
                     f" the observed (prior check p = {sig(prior[0][4])})")
    if ppc:
        kind = "Holm-adjusted p" if "p_holm" in header else "p"
        count = sum(low(ppc_p(header, r)) for r in ppc)
        words.append(f"{count} of {len(ppc)} statistics with a posterior predictive {kind} below 0.05")
    return "; ".join(words) + "." if words else "no check of this model."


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
        holm = "p_holm" in header
        below = [r[2] for r in ppc if low(ppc_p(header, r))]
        parts += [f"<p>Posterior predictive check of {esc(ppc[0][1])}: two-sided p-values of the"
                  f" observed statistics among {esc(ppc[0][5])} simulations from the posterior"
                  f"{', adjusted for their number by Holm' if holm else ''}."
                  f" {'Below 0.05: ' + esc(', '.join(below)) if below else 'None is below 0.05.'}</p>"]
        parts += folded(f"Posterior predictive p-values ({len(ppc)} statistics)", [
            table_html(["statistic", "observed", "p-value", "replicates"] + (["Holm"] if holm else []),
                       [[r[2], r[3], r[4], r[5]] + ([ppc_p(header, r)] if holm else []) for r in ppc])])
    if os.path.exists(f"{run}/plots/pca.png"):
        parts.append(image_file(f"{run}/plots/pca.png", "principal components of the statistics"))
    return parts


def spectra_section(run, model_names):
    parts = ["<h2>Spectra and statistics</h2>",
             "<p class=note>A spectrum cell sI_J (a column of spectra/MODEL.tsv, a square of these"
             " figures) counts the sites with I derived copies in the sample of species A (rows,"
             " from 0 at the bottom) and J in that of species B (columns, from 0 at the left).</p>"]
    observed_path = f"{run}/observed/spectrum.tsv"
    observed = figures.mean_spectrum(observed_path)[2] if os.path.exists(observed_path) else None
    for model in model_names:
        name, nreps, mean = figures.mean_spectrum(f"{run}/spectra/{model}.tsv")
        if observed is not None:
            parts.append(figure_html(figures.observed_spectrum_figure(observed, model, mean),
                                     f"observed and {model} spectra"))
        else:
            parts.append(image_file(f"{run}/plots/spectrum_{model}.png", f"{model} spectrum"))
    parts.append(image_file(f"{run}/plots/statistics.png", "statistics per model"))
    return parts


def size_range(values):
    low, high = min(values), max(values)
    return f"{low}" if low == high else f"{low} to {high}"


def data_kept(run, study):
    """The data the study kept, in one sentence: the loci the conversion of the observed
    alignments kept of those it read (filtering_summary.tsv, else filtering.tsv but for a
    total row), or the config's loci, with their sites and sample sizes."""
    loci = study.loci
    words = (f"{sum(int(l.length) for l in loci):,} sites, {size_range([l.nA for l in loci])}"
             f" sequences of species A and {size_range([l.nB for l in loci])} of species B a locus.")
    totals = f"{run}/observed/data/filtering_summary.tsv"
    if os.path.exists(totals):
        total = read_rows(totals, ("loci", "loci_kept"))
        if len(total) != 1:
            raise ValueError(f"{totals}: {len(total)} rows of totals, not 1")
        return f"{total[0]['loci_kept']} of {total[0]['loci']} loci of the alignments kept; {words}"
    path = f"{run}/observed/data/filtering.tsv"
    if os.path.exists(path):
        header, rows = read_tsv(path)
        if "locus_left_out" not in header:
            raise ValueError(f"{path}: no column locus_left_out")
        at = header.index("locus_left_out")
        rows = [r for r in rows if r[0].lower() != "total"]
        kept = [r for r in rows if len(r) <= at or not r[at]]
        return f"{len(kept)} of {len(rows)} loci of the alignments kept; {words}"
    return f"{len(loci)} loci; {words}"


def estimates_html(best, natural_rows, with_units):
    """The summary's table: one line per parameter, its recommended estimate and 95 %
    interval, the other method's median where known, and with units its natural units
    (but generations, which the years say), N0 first."""
    natural = {}
    for quantity, unit, median, q025, q975 in natural_rows:
        if unit != "generations":
            natural.setdefault(quantity, []).append(f"{sig(median)} {unit} ({sig(q025)} to {sig(q975)})")
    second = any(b[4] for b in best.values())
    rows = [[name, median, f"{sig(q025)} to {sig(q975)}", method] + ([other] if second else [])
            + ([", ".join(natural.get(name, []))] if with_units else [])
            for name, (method, median, q025, q975, other) in best.items()]
    if "N0" in natural:
        rows.insert(0, ["N0", "", "", "theta / 4 mu"] + ([""] if second else []) + [natural["N0"][0]])
    return table_html(["parameter", "estimate (median)", "95 % interval", "method"]
                      + (["other method"] if second else [])
                      + (["natural units (local-linear)"] if with_units else []), rows)


def summary_section(run, study, units_rows_found):
    parts = ["<div class=summary><h2>Summary</h2>"]
    path = f"{run}/inference/model_choice_summary.tsv"
    if not os.path.exists(path):
        parts.append("<p>No observed data in the config: the models are only validated"
                     " (below).</p>")
    else:
        summary = read_summary(path)
        chosen = summary["chosen"]
        parts.append(f"<p>Chosen model: <b>{esc(chosen)}</b>, posterior probability"
                     f" <b>{esc(sig(summary['posterior']))}</b> (prior error rate"
                     f" {esc(sig(summary['prior_error_rate']))}).</p>")
        if os.path.exists(f"{run}/inference/parameters_{chosen}.tsv"):
            parts.append(estimates_html(recommended(run, chosen),
                                        [r[1:] for r in units_rows_found if r[0] == chosen],
                                        bool(units_rows_found)))
        if os.path.exists(f"{run}/inference/fit.tsv"):
            parts.append(f"<p>Fit: {esc(fit_verdict(run, chosen))}</p>")
        if os.path.exists(f"{run}/inference/barrier_scan.tsv"):
            parts.append(f"<p>Barrier loci: {esc(report_barriers.barrier_verdict(run))}</p>")
    parts.append(f"<p>Data: {esc(data_kept(run, study))}</p></div>")
    return parts


def page(run, study, units_rows_found):
    """The page of a run, given the natural units' rows of its estimated models
    (report_units.units_found)."""
    parts = ["<!DOCTYPE html><html><head><meta charset='utf-8'><title>ABC study report</title>",
             f"<style>{STYLE}</style></head><body><h1>ABC study report</h1>"]
    parts += summary_section(run, study, units_rows_found)
    parts += study_section(study, run)
    if os.path.exists(f"{run}/inference/model_choice_summary.tsv"):
        parts += (model_choice_section(run) + levels_section(run)
                  + parameters_section(run, study, units_rows_found)
                  + report_barriers.barrier_section(run))
    else:
        parts.append("<h2>Model choice and estimates</h2><p>No observed data in the config:"
                     " model choice, parameter estimates and goodness of fit are skipped.</p>")
    parts += validation_section(run, study)
    if os.path.exists(f"{run}/inference/fit.tsv"):
        parts += fit_section(run)
    parts += spectra_section(run, study.model_names)
    parts.append("</body></html>")
    return "\n".join(parts) + "\n"
