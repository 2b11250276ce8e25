"""The barrier scan's result: under the scanned model (inference.barrier_scan, else the
chosen one; it must have barrier loci), a forest of barrier against migrating loci trained
on loci simulated at parameter sets drawn from its posterior (barrier_simulation), each
observed locus's probability P_barrier of being a barrier under the posterior's mean share of
barrier loci (barrier_forest), the places of the loci (barrier_places), and the measures of
the scan: the forest's out-of-bag figures, its validation on pseudo-observed replicates of
known barriers, the calibration bins and the statistics' importance."""

import os
import time
from dataclasses import dataclass
from typing import List, Tuple

import numpy as np

import barrier_forest
import barrier_places
import barrier_simulation
import heterogeneity
import locus_stats
import scrm_process
import seeds
from barrier_simulation import ScanError

SHOWN_STATISTICS = 5  # statistics of most importance written with each locus
FORMAT = "%.6g"


def scanned_model(study, summary_path):
    """The model the scan is for: inference.barrier_scan, else the chosen model; refused
    unless it has barrier loci."""
    model = study.inference["barrier_scan"]
    named = model is not None
    if not named:
        with open(summary_path) as f:
            chosen = [line.rstrip("\n").split("\t")[1] for line in f
                      if line.startswith("chosen\t")]
        if not chosen:
            raise ScanError(f"{summary_path}: no chosen model")
        model = chosen[0]
    if model not in study.models:
        raise ScanError(f"inference.barrier_scan: no model {model!r}; use one of"
                        f" {', '.join(study.models)}")
    v = study.models[model].variant
    if v.migration != "hetero":
        how = "inference.barrier_scan names" if named else "model choice chose"
        raise ScanError(f"{how} model {model}, which has migration: {v.migration} and so no"
                        " barrier loci to scan for; name a model with migration: hetero in"
                        " inference.barrier_scan")
    return model


def barrier_share(v, params, nloc):
    """The share of barrier loci the model gives a replicate of these parameters."""
    fixed = heterogeneity.fixed_barriers(v, nloc)
    return fixed / nloc if fixed is not None else params["P_barrier"]


def validation_measures(probability, truth, per_pod):
    """The validation's figures: the ROC area over every pseudo-observed locus, the mean
    within a replicate (its per_pod loci) of the ROC area and of the share of true barriers
    among the top loci (against that share by chance), and the test of the calibration
    bins."""
    per = [barrier_forest.ranking(probability[k:k + per_pod], truth[k:k + per_pod])
           for k in range(0, len(truth), per_pod)]
    ranked = [r for r in per if np.isfinite(r[1])]
    replicates = np.arange(len(truth)) // per_pod
    p, low = barrier_forest.calibration_test(probability, truth, replicates)
    mean = (lambda k: FORMAT % np.nanmean([r[k] for r in ranked]) if ranked else "nan")
    return [("validation_replicates", len(per)), ("validation_loci", len(truth)),
            ("validation_barrier_share", FORMAT % truth.mean()),
            ("validation_mean_P_barrier", FORMAT % probability.mean()),
            ("validation_roc_area", FORMAT % barrier_forest.roc_area(probability, truth)),
            ("validation_replicates_ranked", len(ranked)),
            ("validation_replicate_roc_area", mean(0)),
            ("validation_top_share", mean(1)), ("validation_top_share_chance", mean(2)),
            ("calibration_p_value", FORMAT % p), ("calibration_worst_bin", FORMAT % low)]


def importances(forest):
    """(importance, name) of each per-locus statistic in the forest."""
    return [(float(forest.feature_importances_[k]), name)
            for k, name in enumerate(barrier_forest.FEATURES) if name in locus_stats.PER_LOCUS]


def forest_measures(fitted, probability, threshold):
    """The forest's out-of-bag figures and what it says of the observed loci."""
    return [("oob_error", FORMAT % fitted["oob_error"]),
            ("oob_roc_area", FORMAT % fitted["oob_roc_area"]),
            ("threshold", FORMAT % threshold), ("loci", len(probability)),
            ("loci_above_threshold", int((probability > threshold).sum())),
            ("expected_barriers", FORMAT % probability.sum())]


@dataclass(frozen=True)
class Scan:
    """What the scan found: the model scanned, each observed locus's place (name, contig,
    start, end), P_barrier and features (barrier_forest.FEATURES), the statistics shown with
    the loci (those of most importance), the threshold of P_barrier, the measures of the scan
    (name, value as written) and the calibration bins of the validation
    (barrier_forest.calibration)."""
    model: str
    places: List[Tuple[str, str, str, str]]
    probability: np.ndarray
    features: np.ndarray
    shown: List[str]
    threshold: float
    measures: List[Tuple[str, object]]
    calibration: list


def silent(message):
    pass


def scan(study, summary, posterior, observed, scrm, spstats, threads, bed=None, log=silent):
    """The scan of the observed loci of `observed` (an ms file) under the scanned model, from
    the model's posterior sample `posterior` (its posterior_MODEL.tsv), the model choice
    summary `summary`, the programs `scrm` and `spstats`, and the BED file `bed` that places
    the loci (or None); `log` takes a line on the time each part took."""
    settings = study.inference
    model = scanned_model(study, summary)
    if os.path.basename(posterior) != f"posterior_{model}.tsv":
        raise ScanError(f"the scan is of model {model}, but its posterior sample is given as"
                        f" {posterior}")
    v = study.models[model].variant
    loci = study.loci
    nloc = len(loci)
    cpu_seconds = scrm_process.scrm_cpu_seconds(study)
    own = study.with_seed(seeds.barrier_scan_seed(study.seed, model))
    rng = np.random.default_rng(own.seed)
    weights, columns = barrier_simulation.read_posterior(posterior)
    draws, pods = settings["barrier_draws"], settings["barrier_pods"]
    sets = barrier_simulation.draw_sets(study, model, weights, columns, draws, rng)
    pod_sets = barrier_simulation.draw_sets(study, model, weights, columns, pods, rng)
    share = float(np.mean([barrier_share(v, p, nloc) for p in sets]))
    most = settings["barrier_loci_per_class"]
    per_draw = barrier_simulation.per_replicate(nloc, most, draws)
    per_pod = barrier_simulation.per_replicate(nloc, most, pods)
    started = time.monotonic()
    x, y = barrier_simulation.training_set(own, model, sets, per_draw, scrm, spstats,
                                           cpu_seconds)
    log(f"model {model}: {len(y)} training loci of {draws} posterior draws simulated in"
        f" {time.monotonic() - started:.1f} s")
    started = time.monotonic()
    fitted = barrier_forest.train(x, y, settings["trees"], own.seed, threads)
    log(f"forest of {settings['trees']} trees grown in {time.monotonic() - started:.1f} s")
    started = time.monotonic()
    x_pods, truth = barrier_simulation.validation_set(own, model, pod_sets, 2 * draws, per_pod,
                                                      scrm, spstats, cpu_seconds)
    pod_probability = barrier_forest.posterior_barrier(barrier_forest.log_ratios(fitted, x_pods),
                                                       share)
    log(f"{pods} pseudo-observed replicates simulated and scanned in"
        f" {time.monotonic() - started:.1f} s")
    x_obs = barrier_simulation.observed_features(study, observed, spstats)
    probability = barrier_forest.posterior_barrier(barrier_forest.log_ratios(fitted, x_obs),
                                                   share)
    statistics = importances(fitted["forest"])
    shown = [name for _, name in sorted(statistics, key=lambda s: -s[0])[:SHOWN_STATISTICS]]
    places = barrier_places.locus_places(loci, bed)
    threshold = settings["barrier_threshold"]
    rows = [("model", model), ("draws", draws), ("training_loci", len(y)),
            ("loci_per_draw", per_draw), ("trees", settings["trees"]),
            ("mean_prior_share", FORMAT % share)]
    rows += forest_measures(fitted, probability, threshold)
    rows += validation_measures(pod_probability, truth, per_pod)
    rows += [(f"importance_{name}", FORMAT % value) for value, name in statistics]
    return Scan(model=model, places=places, probability=probability, features=x_obs,
                shown=shown, threshold=threshold, measures=rows,
                calibration=barrier_forest.calibration(pod_probability, truth))
