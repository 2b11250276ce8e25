"""The parameter sets of the posterior predictive check: drawn by weight from the local-linear
posterior sample of the model that model choice chose, to be simulated by the chunk steps."""

import os

import numpy as np

import abc_data
import models
import seeds


def read_summary(path):
    with open(path) as f:
        return dict(line.rstrip("\n").split("\t", 1) for line in f if "\t" in line)


def read_posterior(path):
    """The weights and values (by column name) of a posterior sample: ndarray of float64,
    shape (rows,), and a dict of them."""
    names = abc_data.header(path)
    values = abc_data.columns(path, names)
    return values[:, 0], dict(zip(names[1:], values[:, 1:].T))


def draw_sets(study, model, weights, columns, count):
    """`count` rows of the posterior sample drawn by weight; period times sorted and kept
    below the split time, as the model needs.

    Parameters
    ----------
    weights : ndarray of float64, shape (rows,)
    columns : dict of ndarray of float64, shape (rows,), by parameter

    Returns
    -------
    dict of ndarray of float64, shape (count,), by parameter
    """
    rng = np.random.default_rng(seeds.derive_seed("ppc", study.seed, model))
    rows = rng.choice(len(weights), size=count, replace=True, p=weights / weights.sum())
    chosen = {name: values[rows] for name, values in columns.items()}
    times = models.PERIOD_TIMES[study.models[model].base]
    if times:
        stacked = np.sort(np.column_stack([chosen[t] for t in times]), axis=1)
        stacked = np.minimum(stacked, chosen["Tsplit"][:, None])
        for k, t in enumerate(times):
            chosen[t] = stacked[:, k]
    return chosen


def chosen_posterior(model, posteriors):
    """The posterior sample of the model among the paths, by its name posterior_MODEL.tsv."""
    for path in posteriors:
        if os.path.basename(path) == f"posterior_{model}.tsv":
            return path
    raise abc_data.DataError(f"no posterior_{model}.tsv among the posterior samples given")


def draw(study, summary_path, posteriors):
    """The model chosen by the model choice summary and its parameter sets (of draw_sets),
    `ppc_replicates` of them, from its posterior sample among the paths `posteriors`."""
    model = read_summary(summary_path).get("chosen")
    if model is None:
        raise abc_data.DataError(f"{summary_path}: no chosen model")
    if model not in study.models:
        raise abc_data.DataError(f"{summary_path}: the chosen model {model} is not one of the"
                                 f" study's ({', '.join(study.model_names)})")
    weights, columns = read_posterior(chosen_posterior(model, posteriors))
    return model, draw_sets(study, model, weights, columns, study.inference["ppc_replicates"])
