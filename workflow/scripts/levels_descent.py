"""Model choice level by level (inference.levels): at each level, a random forest of the
groups of the models still in play, from the statistics the model choice learns from and
their linear discriminant axes of the groups (the grouping of Pudlo et al. 2016: the rows
of a group's models all take the group's label), chooses a group; the next level chooses
within it, until one model is left. A level where the models in play fill one group is
passed over.

At each level a fifth of each group's training rows, drawn with the seed, is set aside to
fit the discriminant axes and the forest grows on the others, so that its out-of-bag
error and the posterior probability of its choice (one minus a regression forest's
prediction of the out-of-bag misclassification, as model choice's) are measured on rows
whose axes were not fitted on them. The model the levels reach, with its posterior and
prior error rate, takes the place of model choice's in its summary."""

import numpy as np

import abc_data
import discriminant_axes
import forests
import seeds


ASIDE = 5  # one training row in ASIDE of each group fits the discriminant axes


def level_seed(study_seed, level, part):
    return seeds.derive_seed("levels", study_seed, level, part) % (2**31 - 1)


def training_set(loaded, observed, limit, study_seed):
    """The training rows of every model (those model choice trains on: the same draw of at
    most `limit` of its rows finite in the features it uses) as features x and model index
    y, and the observed data's features.

    Parameters
    ----------
    loaded : list of abc_data.Model
    observed : ndarray of float32, shape (features,)

    Returns
    -------
    x : ndarray of float32, shape (training rows, features used)
    y : ndarray of int64, shape (training rows,)
    point : ndarray of float32, shape (features used,)
    """
    keep, _, _ = abc_data.used(loaded, observed)
    rows = [m.finite(keep) for m in loaded]
    abc_data.refuse_too_few("model choice by levels", abc_data.FEWEST, "its forests' out-of-bag"
                            " error and posteriors are measured on them", loaded, rows, keep)
    x, y = [], []
    for i, (m, r) in enumerate(zip(loaded, rows)):
        where = np.flatnonzero(r)
        pick = abc_data.model_training_rows(where.size, limit, study_seed, m.name)
        x.append(m.take(where[pick])[2][:, keep])
        y.append(np.full(pick.size, i))
    return np.vstack(x), np.concatenate(y), observed[keep]


def set_aside(labels, seed, share=ASIDE):
    """Which rows fit the discriminant axes: of each label's rows, in a random order, one in
    `share` (at least one, and one at least left for the forest): ndarray of bool, shape
    (rows,), for labels of ndarray of int64, shape (rows,)."""
    rng = np.random.default_rng(seed)
    aside = np.zeros(len(labels), dtype=bool)
    for label in np.unique(labels):
        where = rng.permutation(np.flatnonzero(labels == label))
        count = min(max(1, len(where) // share), len(where) - 1)
        aside[where[:count]] = True
    return aside


class Level:
    """The forest of one level, grown on the rows x of their group `labels` (0 .. count - 1),
    with its error forest and out-of-bag error rate. `parts` gives the seeds of the rows set
    aside, the forest and the error forest.

    Parameters
    ----------
    x : ndarray of float32, shape (rows, features)
    labels : ndarray of int64, shape (rows,)
    """

    def __init__(self, x, labels, count, trees, parts, threads):
        self.count = count
        aside = set_aside(labels, parts["aside"])
        self.lda = discriminant_axes.fit_plain(x[aside], labels[aside])
        train, y = discriminant_axes.with_axes(self.lda, x[~aside]), labels[~aside]
        self.forest = forests.classifier(train, y, trees, parts["groups"], threads)
        oob, _ = forests.oob_votes(self.forest, train, y)
        predicted = forests.oob_predictions(self.forest, oob)
        self.errors = forests.error_forest(train, predicted, y, trees, parts["posterior"],
                                           threads, step="model choice by levels")
        self.error = forests.error_rate(predicted, y)
        self.scored = int((predicted >= 0).sum())

    def answers(self, points):
        """At each point (rows of features): the mean over the trees of each group's share of
        the point's leaf (the leaves are grown to purity: the share of the trees voting for
        it), the group of most votes and the posterior probability that it is right.

        Parameters
        ----------
        points : ndarray of float32, shape (points, features)

        Returns
        -------
        votes : ndarray of float64, shape (points, groups)
        chosen : ndarray of int64, shape (points,)
        posterior : ndarray of float64, shape (points,)
        """
        at = discriminant_axes.with_axes(self.lda, np.asarray(points, dtype=np.float32))
        votes = np.zeros((len(at), self.count))
        votes[:, self.forest.classes_] = self.forest.predict_proba(at)
        return votes, np.argmax(votes, axis=1), 1.0 - self.errors.predict(at)

    def answer(self, point):
        """Level.answers at one point (ndarray of float32, shape (features,)), as plain
        values."""
        votes, chosen, posterior = self.answers(point[None, :])
        return {"votes": votes[0], "chosen": int(chosen[0]), "posterior": float(posterior[0]),
                "error": self.error, "scored": self.scored}


def groups_in_play(level, models, in_play):
    """The groups of a level that hold models in play, as (name, model indices)."""
    found = [(group, [models.index(m) for m in members if models.index(m) in in_play])
             for group, members in level.items()]
    return [(group, members) for group, members in found if members]


def descend(levels, x, y, models, point, trees, study_seed, threads):
    """Every level answered, in order, as (level number, group names, Level.answer), and the
    model the levels reach.

    Parameters
    ----------
    x : ndarray of float32, shape (rows, features)
    y : ndarray of int64, shape (rows,)
        The index of each row's model in `models`.
    point : ndarray of float32, shape (features,)
    """
    in_play, answers = list(range(len(models))), []
    for number, level in enumerate(levels, 1):
        groups = groups_in_play(level, models, in_play)
        if len(groups) < 2:
            continue
        rows = np.isin(y, in_play)
        label_of = {m: g for g, (_, members) in enumerate(groups) for m in members}
        labels = np.array([label_of[m] for m in y[rows]])
        parts = {p: level_seed(study_seed, number, p) for p in ("aside", "groups", "posterior")}
        answer = Level(x[rows], labels, len(groups), trees, parts, threads).answer(point)
        answers.append((number, [g for g, _ in groups], answer))
        in_play = groups[answer["chosen"]][1]
    if len(in_play) != 1:
        raise abc_data.DataError("model choice by levels: the levels end at "
                                 + ", ".join(models[m] for m in in_play) + "; add a level that"
                                 " parts them")
    return answers, models[in_play[0]]


def chosen_of(answers, model):
    """The model the levels reach, the probability that every level chose right (the product
    of their posteriors: each level's is that of its choice among models that hold the
    truth when the levels before chose right) and the prior error rate of the path, one
    minus the product of each level's out-of-bag rate of right choices."""
    posterior = float(np.prod([a["posterior"] for _, _, a in answers]))
    error = 1.0 - float(np.prod([1.0 - a["error"] for _, _, a in answers]))
    return {"chosen": model, "posterior": posterior, "prior_error_rate": error,
            "levels": len(answers)}


SUMMARY_KEYS = ("chosen", "posterior", "prior_error_rate")


def with_choice(summary_text, choice_text):
    """A model choice summary's lines with the levels' chosen, posterior and prior error rate."""
    choice = dict(line.split("\t", 1) for line in choice_text.splitlines() if line)
    lines = summary_text.splitlines(keepends=True)
    keys = [line.split("\t", 1)[0] for line in lines]
    for key in SUMMARY_KEYS:
        if key not in choice or key not in keys:
            raise abc_data.DataError(f"no {key} in both the levels' choice and the summary")
        lines[keys.index(key)] = f"{key}\t{choice[key]}\n"
    return "".join(lines)


def descend_on_observed(study, paths, stats_path, spectrum_path, threads):
    """Every level answered on the observed statistics and spectrum and the model the levels
    reach (of descend), over the models' tables and spectra `paths` (TABLE SPECTRA ...)."""
    settings = study.inference
    levels = settings["levels"]
    if not levels:
        raise abc_data.DataError("the config gives no inference.levels")
    observed, _ = abc_data.load_observed(stats_path, spectrum_path, settings["statistics"])
    loaded = [abc_data.load_model(abc_data.model_of(t), t, s, settings["statistics"], params=False)
              for t, s in zip(paths[0::2], paths[1::2])]
    x, y, point = training_set(loaded, observed, settings["training_rows"], study.seed)
    return descend(levels, x, y, [m.name for m in loaded], point, settings["trees"],
                   study.seed, threads)
