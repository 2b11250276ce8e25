"""Calibration of model choice level by level on a grid of 8 models (allo and island, each
with migration homo and hetero and Ne homo and hetero, the bundled study's priors and loci):
the workflow simulates the reference tables; pseudo-observed replicates held out of them go
down the grid's natural levels (isolation against migration, then the migration switch, then
Ne), every forest of every group grown once on the other replicates; at each level the
posterior of the group chosen is binned against the fraction of pseudo-observed replicates
whose model it holds, over those whose model was still in play, and the product of the
levels' posteriors against the fraction that reach their own model, beside a forest of every
model at once.

Usage: taskset -c 0-3 /usr/bin/python3 bench/levels.py [--replicates N] [--pods N]
           [--loci N] [--trees N] [--threads N] [--keep DIR]
(default: 3000 replicates per model, 150 of them pseudo-observed, the bundled 4 loci, 500
trees, 4 threads)"""

import argparse
import copy
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "workflow", "scripts"))
import abc_data  # noqa: E402
import levels_descent  # noqa: E402
import study_config  # noqa: E402

GRID = {"models": ["allo", "island"], "migration": ["homo", "hetero"], "Ne": ["homo", "hetero"]}
EDGES = np.array([0.0, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95, 1.0001])  # of a level's posterior
PRODUCT_EDGES = np.array([0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0001])


def study(replicates, loci):
    """The grid of the bundled study's priors, with `loci` loci (the bundled four in turn)."""
    with open(os.path.join(ROOT, "config", "config.yaml")) as f:
        config = yaml.safe_load(f)
    shared = copy.deepcopy(config["models"]["island"])
    # A first shape below 1 draws size factors of 1e-17 and less, which scrm cannot simulate.
    shared.update(shape_a=["uniform", 1, 20], shape_b=["uniform", 1, 20])
    del config["models"]
    config.update(priors=shared, grid=GRID, replicates=replicates, observed=None,
                  loci=[config["loci"][i % len(config["loci"])] for i in range(loci)])
    config.pop("chunk_size", None)
    return config


def simulate(config, run_dir, cores):
    """The reference tables of the grid's models, by the workflow."""
    path = os.path.join(run_dir, "grid.yaml")
    os.makedirs(run_dir, exist_ok=True)
    with open(path, "w") as f:
        yaml.safe_dump(config, f, sort_keys=False)
    names = list(study_config.prepared(copy.deepcopy(config))["models"])
    targets = [f"{kind}/{m}.tsv" for m in names for kind in ("tables", "spectra")]
    if not all(os.path.exists(os.path.join(run_dir, t)) for t in targets):
        subprocess.run(["/usr/bin/snakemake", "-s", os.path.join(ROOT, "workflow", "Snakefile"),
                        *targets, "--directory", run_dir, "--configfile", path, "--cores",
                        str(cores), "--config", f"bin_dir={os.path.join(ROOT, 'build', 'bin')}"],
                       check=True, timeout=7200, stdout=subprocess.DEVNULL)
    return names, [(os.path.join(run_dir, f"tables/{m}.tsv"),
                    os.path.join(run_dir, f"spectra/{m}.tsv")) for m in names]


def rows_of(names, pairs, statistics="both"):
    """Every model's finite rows as features and model index."""
    loaded = [abc_data.load_model(m, t, s, statistics, params=False)
              for m, (t, s) in zip(names, pairs)]
    keep, _, _ = abc_data.used(loaded)
    x, y = [], []
    for i, m in enumerate(loaded):
        where = np.flatnonzero(m.finite(keep))
        x.append(m.take(where)[2][:, keep])
        y.append(np.full(where.size, i))
    return np.vstack(x), np.concatenate(y)


def held_out(y, pods, seed):
    """`pods` rows of each model drawn at random as pseudo-observed data."""
    rng = np.random.default_rng(seed)
    mask = np.zeros(len(y), dtype=bool)
    for model in np.unique(y):
        mask[rng.choice(np.flatnonzero(y == model), pods, replace=False)] = True
    return mask


def grow_nodes(levels, names, x, y, trees, threads, number=1, in_play=None, nodes=None):
    """A Level for every group of models in play that a level parts, grown once: a mapping
    (level number, models in play) -> (group names, group members, Level)."""
    nodes = {} if nodes is None else nodes
    in_play = list(range(len(names))) if in_play is None else in_play
    if number > len(levels):
        return nodes
    groups = levels_descent.groups_in_play(levels[number - 1], names, in_play)
    if len(groups) < 2:
        return grow_nodes(levels, names, x, y, trees, threads, number + 1, in_play, nodes)
    rows = np.isin(y, in_play)
    label_of = {m: g for g, (_, members) in enumerate(groups) for m in members}
    labels = np.array([label_of[m] for m in y[rows]])
    parts = {p: levels_descent.level_seed(2026, number, p) for p in ("aside", "groups", "posterior")}
    start = time.time()
    level = levels_descent.Level(x[rows], labels, len(groups), trees, parts, threads)
    print(f"level {number} over {len(in_play)} models: {rows.sum()} rows,"
          f" {time.time() - start:.0f} s, out-of-bag error {level.error:.3f}", file=sys.stderr)
    nodes[(number, tuple(in_play))] = ([g for g, _ in groups], [m for _, m in groups], level)
    for _, members in groups:
        grow_nodes(levels, names, x, y, trees, threads, number + 1, members, nodes)
    return nodes


def descend_pods(nodes, levels, names, pods, truth):
    """Each pod down the levels: per level answered, (level, posterior, right, in play), and
    each pod's model reached and product of posteriors."""
    records, reached, product = [], np.full(len(pods), -1), np.ones(len(pods))
    kept = np.ones(len(pods))  # the product of the levels' out-of-bag rates of right choices
    answers = {key: node[2].answers(pods) for key, node in nodes.items()}
    for p in range(len(pods)):
        in_play = list(range(len(names)))
        for number in range(1, len(levels) + 1):
            key = (number, tuple(in_play))
            if key not in nodes:
                continue
            _, members, _ = nodes[key]
            _, chosen, posterior = (a[p] for a in answers[key])
            records.append((number, posterior[()], truth[p] in members[chosen],
                            truth[p] in in_play))
            product[p] *= posterior
            kept[p] *= 1 - nodes[key][2].error
            in_play = members[chosen]
        reached[p] = in_play[0]
    return records, reached, product, 1 - kept


def binned(posterior, right, edges=EDGES):
    lines = []
    bins = np.digitize(posterior, edges) - 1
    for b in range(len(edges) - 1):
        inside = bins == b
        if inside.any():
            lines.append(f"    [{edges[b]:.2f}, {min(edges[b + 1], 1):.2f})  {inside.sum():5d}"
                         f"  {posterior[inside].mean():.3f}  {right[inside].mean():.3f}")
    return lines


def standard_error(right):
    """Of the fraction right of 0/1 outcomes."""
    return np.sqrt(right.mean() * (1 - right.mean()) / len(right))


def report(records, reached, product, path_error, truth, nodes):
    print("posterior of the group chosen against the fraction right, over the pseudo-observed"
          " replicates whose model was in play (bin, replicates, mean posterior, fraction right)")
    levels = sorted({r[0] for r in records})
    for number in levels:
        rows = [r for r in records if r[0] == number and r[3]]
        posterior = np.array([r[1] for r in rows])
        right = np.array([r[2] for r in rows], dtype=float)
        errors = [n[2].error for k, n in nodes.items() if k[0] == number]
        print(f"level {number}: {len(rows)} replicates, mean posterior {posterior.mean():.3f},"
              f" fraction right {right.mean():.3f} (+- {standard_error(right):.3f}),"
              f" out-of-bag error of its forests {', '.join(f'{e:.3f}' for e in errors)}")
        print("\n".join(binned(posterior, right)))
    right = (reached == truth).astype(float)
    print(f"the model reached: product of the posteriors {product.mean():.3f}, fraction right"
          f" {right.mean():.3f} (+- {standard_error(right):.3f})")
    print("\n".join(binned(product, right, PRODUCT_EDGES)))
    print(f"the prior error rate of the path the summary gives, mean over the replicates"
          f" {path_error.mean():.3f}, against the fraction that miss their model"
          f" {1 - right.mean():.3f}")


def flat(names, x, y, pods, truth, trees, threads):
    """The same features and forests choosing among every model at once, for comparison."""
    parts = {p: levels_descent.level_seed(2026, 0, p) for p in ("aside", "groups", "posterior")}
    _, chosen, posterior = levels_descent.Level(x, y, len(names), trees, parts, threads).answers(pods)
    right = (chosen == truth).astype(float)
    print(f"every model at once: mean posterior {posterior.mean():.3f}, fraction right"
          f" {right.mean():.3f} (+- {standard_error(right):.3f})")
    print("\n".join(binned(posterior, right, PRODUCT_EDGES)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--replicates", type=int, default=3000)
    parser.add_argument("--pods", type=int, default=150)
    parser.add_argument("--loci", type=int, default=4)
    parser.add_argument("--trees", type=int, default=500)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--keep", help="folder of the simulated study, kept (and reused)")
    args = parser.parse_args()
    run_dir = args.keep or tempfile.mkdtemp(prefix="bench-levels-")
    try:
        config = study(args.replicates, args.loci)
        start = time.time()
        names, pairs = simulate(config, run_dir, args.threads)
        print(f"tables of {len(names)} models of {args.replicates} replicates:"
              f" {time.time() - start:.0f} s", file=sys.stderr)
        levels = study_config.prepared(copy.deepcopy(config))["inference"]["levels"]
        print("levels: " + " | ".join(", ".join(level) for level in levels))
        x, y = rows_of(names, pairs)
        pods = held_out(y, args.pods, 7)
        nodes = grow_nodes(levels, names, x[~pods], y[~pods], args.trees, args.threads)
        report(*descend_pods(nodes, levels, names, x[pods], y[pods]), y[pods], nodes)
        flat(names, x[~pods], y[~pods], x[pods], y[pods], args.trees, args.threads)
    finally:
        if not args.keep:
            shutil.rmtree(run_dir)


if __name__ == "__main__":
    main()
