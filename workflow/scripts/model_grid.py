"""Model grids: the `grid:` block of a study config, base models crossed with the values of
their switches, expanded into named models (island_Mhetero_Nhomo) beside the models the
config names itself, and the natural levels of model choice over them: the kind of history
(isolation or migration), the base model, then each switch in turn.

A grid's model is named after its base model and, for each switch the grid crosses (gives
more than one value), the switch's letter and value: M for migration, D for direction, N
for Ne. A base model without migration (iso) crosses Ne alone."""

import itertools

import heterogeneity
import models
from errors import ConfigError

# The switches a grid crosses, in the order of the names, with their letters.
LETTERS = {"migration": "M", "direction": "D", "Ne": "N"}
# Switches that only a model with migration takes.
MIGRATION_SWITCHES = ("migration", "direction")
# The kinds of history of the first natural level: the base models without ongoing gene
# flow since the split, and those with it.
KINDS = {"isolation": ("iso", "allo"), "migration": ("island", "sym", "psym", "pallo", "eqmig")}


def has_migration(base):
    return "M12" in models.DRAWN[base]


def crossed(grid):
    """The switches the grid gives more than one value, in the order of the names."""
    return [s for s in LETTERS if len(grid.get(s, ())) > 1]


def model_name(base, switches, named):
    """The name of a grid's model: its base, then the letter and value of each switch of
    `named` that it takes."""
    return "_".join([base] + [f"{LETTERS[s]}{switches[s]}" for s in named if s in switches])


def grid_models(grid):
    """The named models of a grid, in its order (base models first, then the switches'
    values in theirs): name -> entry of the base model and its switches."""
    named = crossed(grid)
    found = {}
    for base in grid["models"]:
        taken = [s for s in LETTERS if s in grid and (has_migration(base) or s not in
                                                       MIGRATION_SWITCHES)]
        for values in itertools.product(*(grid[s] for s in taken)):
            switches = dict(zip(taken, values))
            found[model_name(base, switches, named)] = {"model": base, **switches}
    return found


def expanded_models(config):
    """The config's own models, then those of its grid; a name of both is refused."""
    own = dict(config.get("models") or {})
    grid = config.get("grid")
    if not grid:
        return own
    made = grid_models(grid)
    twice = [name for name in made if name in own]
    if twice:
        raise ConfigError(
            f"models.{twice[0]}: also a model of the grid ({', '.join(twice)} given twice);"
            " rename the config's own model or leave its base model out of grid.models")
    return {**own, **made}


def switch_group(switch, entry, name):
    """The group of a model at the level of a switch: its letter and value."""
    v = heterogeneity.variant(name, entry)
    return f"{LETTERS[switch]}{getattr(v, switch)}"


def kind_of(base):
    return next(kind for kind, bases in KINDS.items() if base in bases)


def natural_levels(entries):
    """The levels of a grid's models: isolation against migration, the base model, then the
    migration, direction and Ne switches; each level a mapping of its groups to their
    models, kept only where it parts the models of some group of the levels before it."""
    keys = [lambda n, e: kind_of(heterogeneity.variant(n, e).base),
            lambda n, e: heterogeneity.variant(n, e).base]
    keys += [lambda n, e, s=s: switch_group(s, e, n) for s in LETTERS]
    levels, cells = [], [list(entries)]
    for key in keys:
        level = {}
        for name in entries:
            level.setdefault(key(name, entries[name]), []).append(name)
        group_of = {name: group for group, names in level.items() for name in names}
        if any(len({group_of[n] for n in cell}) > 1 for cell in cells):
            levels.append(level)
            cells = [[n for n in cell if group_of[n] == g] for cell in cells
                     for g in dict.fromkeys(group_of[n] for n in cell)]
    return levels


def expanded(config):
    """The config with its grid's models among its models, and the grid's natural levels
    as inference.levels when the config gives none (inference.levels: [] chooses among
    the models at once). A config without a grid is returned as it is."""
    if not config.get("grid"):
        return config
    config = dict(config, models=expanded_models(config))
    inference = dict(config.get("inference") or {})
    if inference.get("levels") is None:
        inference["levels"] = natural_levels(config["models"])
        config["inference"] = inference
    return config
