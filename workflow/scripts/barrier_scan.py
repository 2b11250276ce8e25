"""The barrier scan: which observed loci resist gene flow, under a model with barrier loci
(migration: hetero), the chosen one or the one inference.barrier_scan names.

Parameter sets drawn by weight from the model's posterior sample are simulated twice, the
loci of the study (their lengths, sample sizes and factors; every locus, or as many drawn at
random as keep the loci of a class within inference.barrier_loci_per_class) migrating at the
set's rates and as barriers (both rates 0); spstats gives each simulated locus its per-locus
statistics, and a classification forest of barrier against migrating, trained on them in
equal numbers, gives each observed locus its likelihood ratio and, under the posterior's mean
share of barrier loci, its probability P_barrier of being a barrier (barrier_forest.py says
how). Many draws of few loci each cover the posterior better than few draws of every locus.
Pseudo-observed replicates of the model, from other posterior draws, whose barrier loci are
drawn as the model draws them, are scanned the same way: the ROC area of their P_barrier
against the truth, how the true barriers of each rank among its loci, and the calibration of
P_barrier (binned against the fraction that are barriers). Every draw, scrm call, size factor
and barrier draw takes its seed from the scan's own study seed (seeds.barrier_scan_seed).

Usage: barrier_scan.py --config CONFIG_JSON --summary SUMMARY --posterior POSTERIOR_TSV
           --observed OBSERVED_MS --scrm SCRM --spstats SPSTATS --threads N
           --out-loci TSV --out-scan TSV --out-validation TSV --out-plot PNG [--bed BED]
POSTERIOR_TSV is the scanned model's posterior_MODEL.tsv. Writes the loci (each observed
locus in order: its index, name, contig, start and end from the BED or a name
chrom:start-end, P_barrier, its rank, and its values of the statistics that weigh most in
the forest), the scan (the forest's out-of-bag error and ROC area, the validation's figures,
the statistics' importance), the validation (the calibration bins) and the plot, P_barrier
along the genome."""

import argparse
import dataclasses
import os
import re
import sys
import time

import numpy as np

import abc_data
import barrier_forest
import errors
import heterogeneity
import locus_stats
import models
import ms_blocks
import scrm_process
import seeds
import study_object

SHOWN_STATISTICS = 5  # statistics of most importance written with each locus
FORMAT = "%.6g"


class ScanError(Exception):
    pass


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


def read_posterior(path):
    """The weights and values (by column name) of a posterior sample."""
    names = abc_data.header(path)
    values = abc_data.columns(path, names)
    if len(values) == 0 or names[0] != "weight":
        raise ScanError(f"{path}: no weighted posterior sample")
    weights = values[:, 0]
    if not (np.all(weights >= 0) and weights.sum() > 0):
        raise ScanError(f"{path}: the weights are not positive")
    return weights, dict(zip(names[1:], values[:, 1:].T))


def bounds(study, model, name):
    prior = study.models[model].priors.get(name, heterogeneity.DEFAULT_PRIORS.get(name))
    if prior[0] == "fixed":
        return float(prior[1]), float(prior[1])
    return float(prior[1]), float(prior[2])


def draw_sets(study, model, weights, columns, count, rng):
    """`count` parameter sets (dicts) drawn by weight from the posterior sample, each value
    kept within its prior's bounds and the period times sorted below the split time, as the
    model needs."""
    v = study.models[model].variant
    names = heterogeneity.prior_names(v)
    missing = [n for n in names if n not in columns]
    if missing:
        raise ScanError(f"the posterior sample of model {model} has no column {missing[0]}")
    rows = rng.choice(len(weights), size=count, replace=True, p=weights / weights.sum())
    chosen = {n: np.clip(columns[n][rows], *bounds(study, model, n)) for n in names}
    times = models.PERIOD_TIMES[v.base]
    if times:
        stacked = np.sort(np.column_stack([columns[t][rows] for t in times]), axis=1)
        stacked = np.clip(stacked, 0.0, chosen["Tsplit"][:, None])
        chosen.update({t: stacked[:, k] for k, t in enumerate(times)})
    return [{n: float(values[i]) for n, values in chosen.items()} for i in range(count)]


def barrier_share(v, params, nloc):
    """The share of barrier loci the model gives a replicate of these parameters."""
    fixed = heterogeneity.fixed_barriers(v, nloc)
    return fixed / nloc if fixed is not None else params["P_barrier"]


def locus_subset(own, replicate, count):
    """The loci a replicate of the scan simulates: every locus, or `count` of them drawn
    from the replicate's own generator, in locus order."""
    nloc = len(own.loci)
    if count >= nloc:
        return list(range(nloc))
    rng = np.random.default_rng(seeds.derive_seed("barrier_loci", own.seed, replicate))
    return sorted(int(i) for i in rng.choice(nloc, size=count, replace=False))


def simulate_loci(own, model, replicate, params, barriers, chosen, scrm, cpu_seconds):
    """(locus, block body) of the loci `chosen` of one replicate of the scan, barriers where
    `barriers` (of every locus) says so, their size factors drawn from the replicate's own
    generators."""
    v = own.models[model].variant
    factors = heterogeneity.ne_factors(v, params, own.seed, replicate, len(own.loci))
    for locus, f in enumerate(factors):
        if f is not None and not f > 0:
            raise ScanError(f"barrier scan, replicate {replicate}, locus {locus}: size factor"
                            f" {f}; scrm takes only sizes above 0")
    values = [heterogeneity.locus_parameters(v, params, barriers[i], factors[i]) for i in chosen]
    subset = dataclasses.replace(own, loci=tuple(own.loci[i] for i in chosen))
    bodies = locus_stats.replicate_bodies(subset, model, replicate, values, scrm, cpu_seconds,
                                          f"barrier scan of model {model}")
    return list(zip(chosen, bodies))


def per_replicate(nloc, most, replicates):
    """The loci each of `replicates` simulates so that they simulate at most about `most`
    loci together: every locus, or fewer."""
    return max(1, min(nloc, -(-most // replicates)))


def training_set(own, model, sets, per_draw, scrm, spstats, cpu_seconds):
    """The features and classes of the training loci: per_draw loci of every set migrating
    (replicate 2 d of set d) and a barrier (2 d + 1)."""
    nloc = len(own.loci)
    items, barrier = [], []
    for d, params in enumerate(sets):
        for kind in (False, True):
            replicate = 2 * d + kind
            found = simulate_loci(own, model, replicate, params, [kind] * nloc,
                                  locus_subset(own, replicate, per_draw), scrm, cpu_seconds)
            items += found
            barrier += [kind] * len(found)
    stats = locus_stats.statistics(spstats, own.loci, items, "barrier scan, training loci")
    return barrier_forest.features(stats, fields(own), [i for i, _ in items]), np.array(barrier)


def validation_set(own, model, sets, first, per_pod, scrm, spstats, cpu_seconds):
    """The features and true classes of pseudo-observed replicates (replicate first + k of
    set k), their barrier loci drawn as the model draws them, per_pod loci of each."""
    v = own.models[model].variant
    nloc = len(own.loci)
    items, truth = [], []
    for k, params in enumerate(sets):
        replicate = first + k
        barriers = heterogeneity.barrier_loci(v, params, own.seed, replicate, nloc)
        found = simulate_loci(own, model, replicate, params, barriers,
                              locus_subset(own, replicate, per_pod), scrm, cpu_seconds)
        items += found
        truth += [barriers[i] for i, _ in found]
    stats = locus_stats.statistics(spstats, own.loci, items, "barrier scan, validation")
    return barrier_forest.features(stats, fields(own), [i for i, _ in items]), np.array(truth)


def fields(study):
    """The study's loci as barrier_forest reads them, the mapping of each one's fields."""
    return [vars(locus) for locus in study.loci]


def observed_features(study, path, spstats):
    """The features of the observed loci, from the blocks of the observed sample."""
    loci = study.loci
    with open(path) as f:
        blocks = ms_blocks.split_blocks(f.read())
    if len(blocks) != len(loci):
        raise ScanError(f"{path}: {len(blocks)} blocks for {len(loci)} loci")
    items = [(i, ms_blocks.check_block(b, vars(loci[i]), f"observed data, locus"
                                                         f" {loci[i].label(i)}"))
             for i, b in enumerate(blocks)]
    stats = locus_stats.statistics(spstats, loci, items, "observed loci")
    return barrier_forest.features(stats, fields(study), range(len(loci)))


REGION = re.compile(r"(.+):([0-9]+)-([0-9]+)")


def bed_regions(path):
    """name -> (contig, start, end) of the regions of a BED file, named as the observed
    data's loci are (by the fourth column, else chrom:start-end)."""
    regions = {}
    with open(path) as f:
        for line in f:
            if not line.strip() or line.startswith(("#", "track", "browser")):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 3:
                continue
            name = fields[3].strip() if len(fields) > 3 and fields[3].strip() else \
                f"{fields[0]}:{fields[1]}-{fields[2]}"
            regions[name] = (fields[0], fields[1], fields[2])
    return regions


def locus_places(loci, bed=None):
    """(name, contig, start, end) of every locus (study_object.Locus): from the BED, else
    from a name of the form chrom:start-end, else its name with contig, start and end NA."""
    regions = bed_regions(bed) if bed else {}
    out = []
    for i, locus in enumerate(loci):
        name = locus.label(i)
        place = regions.get(name)
        found = REGION.fullmatch(name)
        if place is None and found:
            place = found.groups()
        out.append((name,) + (tuple(place) if place else ("NA", "NA", "NA")))
    return out


def loci_tsv(places, probability, x, shown):
    """barrier_loci.tsv: the loci in order with P_barrier, rank and the shown statistics."""
    order = np.argsort(-probability, kind="stable")
    rank = np.empty(len(order), dtype=int)
    rank[order] = np.arange(1, len(order) + 1)
    columns = [barrier_forest.FEATURES.index(s) for s in shown]
    lines = ["\t".join(["locus", "name", "contig", "start", "end", "P_barrier", "rank"] + shown)]
    for i, place in enumerate(places):
        lines.append("\t".join([str(i), *place, FORMAT % probability[i], str(rank[i])]
                               + [FORMAT % x[i, c] for c in columns]))
    return "\n".join(lines) + "\n"


def scan_tsv(rows):
    return "measure\tvalue\n" + "".join(f"{name}\t{value}\n" for name, value in rows)


def validation_tsv(rows):
    lines = ["bin_low\tbin_high\tloci\tmean_P_barrier\tbarrier_fraction\tfraction_low"
             "\tfraction_high"]
    lines += ["\t".join([FORMAT % low, FORMAT % high, str(n)] + [FORMAT % v for v in rest])
              for low, high, n, *rest in rows]
    return "\n".join(lines) + "\n"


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


def genome_axis(places):
    """The x position of every locus along the genome, the contigs one after another in
    the order of their first locus with a gap between them, and the contigs' (middle,
    name); by locus order when a locus has no position."""
    if any(p[1] == "NA" for p in places):
        return np.arange(len(places), dtype=float), []
    contigs = {}
    for name, contig, start, end in places:
        span = contigs.setdefault(contig, [int(start), int(end)])
        span[0], span[1] = min(span[0], int(start)), max(span[1], int(end))
    total = sum(e - s for s, e in contigs.values())
    gap = 0.02 * total
    offset, at, ticks = 0.0, {}, []
    for contig, (s, e) in contigs.items():
        at[contig] = offset - s
        ticks.append((offset + (e - s) / 2, contig))
        offset += (e - s) + gap
    x = np.array([at[c] + (int(s) + int(e)) / 2 for _, c, s, e in places])
    return x, ticks


def genome_plot(places, probability, threshold, model, out):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    x, ticks = genome_axis(places)
    above = probability > threshold
    figure, axes = plt.subplots(figsize=(10, 3.8))
    shades = ["#4477aa", "#88aacc"]
    contig_index = {c: k for k, (_, c) in enumerate(ticks)}
    colours = [shades[contig_index.get(p[1], 0) % 2] for p in places]
    axes.scatter(x[~above], probability[~above], s=22,
                 c=[c for c, a in zip(colours, above) if not a])
    axes.scatter(x[above], probability[above], s=40, c="#ee6677", edgecolor="black",
                 label=f"P_barrier above {threshold:g}")
    for i in np.flatnonzero(above)[:30]:
        axes.annotate(places[i][0], (x[i], probability[i]), fontsize=7, rotation=30,
                      xytext=(3, 3), textcoords="offset points")
    axes.axhline(threshold, color="#aa3377", linestyle="--", linewidth=1)
    axes.set_ylim(-0.03, 1.1)
    axes.set_ylabel("P_barrier")
    if ticks:
        axes.set_xticks([t for t, _ in ticks], [c for _, c in ticks], fontsize=8)
        axes.set_xlabel("contig and position")
    else:
        axes.set_xlabel("locus (in the order of the study)")
    axes.set_title(f"barrier scan under {model}: probability that each locus is a barrier")
    if above.any():
        axes.legend(fontsize=8, loc="center right")
    figure.tight_layout()
    figure.savefig(out, dpi=90)
    plt.close(figure)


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


def log(message):
    print(f"barrier_scan.py: {message}", file=sys.stderr, flush=True)


def scan(study, summary, posterior, observed, scrm, spstats, threads, out, bed=None):
    """The scan, written to the paths of `out` (loci, scan, validation, plot)."""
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
    weights, columns = read_posterior(posterior)
    draws, pods = settings["barrier_draws"], settings["barrier_pods"]
    sets = draw_sets(study, model, weights, columns, draws, rng)
    pod_sets = draw_sets(study, model, weights, columns, pods, rng)
    share = float(np.mean([barrier_share(v, p, nloc) for p in sets]))
    most = settings["barrier_loci_per_class"]
    per_draw, per_pod = per_replicate(nloc, most, draws), per_replicate(nloc, most, pods)
    started = time.monotonic()
    x, y = training_set(own, model, sets, per_draw, scrm, spstats, cpu_seconds)
    log(f"model {model}: {len(y)} training loci of {draws} posterior draws simulated in"
        f" {time.monotonic() - started:.1f} s")
    started = time.monotonic()
    fitted = barrier_forest.train(x, y, settings["trees"], own.seed, threads)
    log(f"forest of {settings['trees']} trees grown in {time.monotonic() - started:.1f} s")
    started = time.monotonic()
    x_pods, truth = validation_set(own, model, pod_sets, 2 * draws, per_pod, scrm, spstats,
                                   cpu_seconds)
    pod_probability = barrier_forest.posterior_barrier(barrier_forest.log_ratios(fitted, x_pods),
                                                       share)
    log(f"{pods} pseudo-observed replicates simulated and scanned in"
        f" {time.monotonic() - started:.1f} s")
    x_obs = observed_features(study, observed, spstats)
    probability = barrier_forest.posterior_barrier(barrier_forest.log_ratios(fitted, x_obs),
                                                   share)
    statistics = importances(fitted["forest"])
    shown = [name for _, name in sorted(statistics, key=lambda s: -s[0])[:SHOWN_STATISTICS]]
    places = locus_places(loci, bed)
    threshold = settings["barrier_threshold"]
    rows = [("model", model), ("draws", draws), ("training_loci", len(y)),
            ("loci_per_draw", per_draw), ("trees", settings["trees"]),
            ("mean_prior_share", FORMAT % share)]
    rows += forest_measures(fitted, probability, threshold)
    rows += validation_measures(pod_probability, truth, per_pod)
    rows += [(f"importance_{name}", FORMAT % value) for value, name in statistics]
    texts = {"loci": loci_tsv(places, probability, x_obs, shown), "scan": scan_tsv(rows),
             "validation": validation_tsv(barrier_forest.calibration(pod_probability, truth))}
    for name, text in texts.items():
        with open(out[name], "w") as f:
            f.write(text)
    genome_plot(places, probability, threshold, model, out["plot"])


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="barrier_scan.py", description="Which observed loci"
                                     " resist gene flow, under a model with barrier loci.")
    for option, metavar in (("--config", "CONFIG_JSON"), ("--summary", "SUMMARY_TSV"),
                            ("--posterior", "POSTERIOR_TSV"), ("--observed", "OBSERVED_MS"),
                            ("--scrm", "SCRM"), ("--spstats", "SPSTATS"),
                            ("--out-loci", "TSV"), ("--out-scan", "TSV"),
                            ("--out-validation", "TSV"), ("--out-plot", "PNG")):
        parser.add_argument(option, required=True, metavar=metavar)
    parser.add_argument("--threads", required=True, type=int, metavar="N")
    parser.add_argument("--bed", metavar="BED")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv[1:])
    out = {"loci": args.out_loci, "scan": args.out_scan, "validation": args.out_validation,
           "plot": args.out_plot}
    try:
        study = study_object.load(args.config)
        scan(study, args.summary, args.posterior, args.observed, args.scrm, args.spstats,
             args.threads, out, args.bed)
    except (ScanError, errors.SimulationError, abc_data.DataError, OSError,
            ValueError) as error:
        print(f"barrier_scan.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
