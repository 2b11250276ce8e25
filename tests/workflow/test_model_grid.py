"""Model grids and the levels of model choice in the config: a grid's named models with the
shared priors, beside the config's own; its natural levels; the refusals of a name given
twice and of levels that do not part every model."""

import copy
import os
import unittest

import yaml

import support  # noqa: F401 (puts the workflow's modules on the path)
import study
import study_config

TINY = yaml.safe_load(support.read(os.path.join(support.HERE, "tiny.yaml")))
SHARED = dict(TINY["models"]["island"], M=["loguniform", 1, 10])
BARRIER = ["uniform", 0, 1]
SHAPE = ["uniform", 0.1, 20]


def prepared(grid, models=None, **changes):
    config = copy.deepcopy(TINY)
    del config["models"]
    config.update(dict(priors=copy.deepcopy(SHARED), grid=grid), **changes)
    if models is not None:
        config["models"] = models
    return study_config.prepared(config)


def priors_of(entry):
    return {k: v for k, v in entry.items() if k not in ("model", "migration", "direction", "Ne")}


class Expansion(unittest.TestCase):
    def test_grids_give_their_named_models_with_the_shared_priors(self):
        drawn = {k: SHARED[k] for k in ("theta", "rho", "N1", "N2", "Na", "Tsplit")}
        rates = {"M12": SHARED["M12"], "M21": SHARED["M21"]}
        cases = [
            ({"models": ["iso", "island"]}, {
                "iso_Nhomo": ({"model": "iso", "Ne": "homo"}, drawn),
                "iso_Nhetero": ({"model": "iso", "Ne": "hetero"},
                                dict(drawn, shape_a=SHAPE, shape_b=SHAPE)),
                "island_Mhomo_Nhomo": ({"model": "island", "migration": "homo", "Ne": "homo"},
                                       dict(drawn, **rates)),
                "island_Mhomo_Nhetero": ({"model": "island", "migration": "homo", "Ne": "hetero"},
                                         dict(drawn, **rates, shape_a=SHAPE, shape_b=SHAPE)),
                "island_Mhetero_Nhomo": ({"model": "island", "migration": "hetero", "Ne": "homo"},
                                         dict(drawn, **rates, P_barrier=BARRIER)),
                "island_Mhetero_Nhetero": (
                    {"model": "island", "migration": "hetero", "Ne": "hetero"},
                    dict(drawn, **rates, P_barrier=BARRIER, shape_a=SHAPE, shape_b=SHAPE)),
            }),
            # A switch of one value applies to every model and stays out of the names; sym
            # takes the one rate M.
            ({"models": ["eqmig"], "migration": ["hetero"], "direction": ["asym", "sym"],
              "Ne": ["homo"]}, {
                "eqmig_Dasym": ({"model": "eqmig", "migration": "hetero", "direction": "asym",
                                 "Ne": "homo"},
                                dict({k: SHARED[k] for k in ("theta", "rho", "N1", "N2")},
                                     **rates, P_barrier=BARRIER)),
                "eqmig_Dsym": ({"model": "eqmig", "migration": "hetero", "direction": "sym",
                                "Ne": "homo"},
                               dict({k: SHARED[k] for k in ("theta", "rho", "N1", "N2")},
                                    M=SHARED["M"], P_barrier=BARRIER)),
            }),
        ]
        for grid, expected in cases:
            with self.subTest(grid=grid):
                made = prepared(grid)["models"]
                self.assertEqual(list(made), list(expected))
                for name, (switches, priors) in expected.items():
                    entry = made[name]
                    self.assertEqual({k: entry[k] for k in switches}, switches)
                    self.assertEqual(entry.get("direction", "asym"),
                                     switches.get("direction", "asym"))
                    self.assertEqual(priors_of(entry), priors)

    def test_the_configs_own_models_come_first_as_written(self):
        own = {"iso": dict(TINY["models"]["iso"], theta=["fixed", 0.01])}
        made = prepared({"models": ["island"], "Ne": ["homo"]}, models=own,
                        priors=dict(SHARED, P_barrier=["uniform", 0, 0.5]))["models"]
        self.assertEqual(list(made), ["iso", "island_Mhomo", "island_Mhetero"])
        self.assertEqual(made["iso"]["theta"], ["fixed", 0.01])
        self.assertEqual(made["island_Mhetero"]["P_barrier"], ["uniform", 0, 0.5])

    def test_a_config_without_a_grid_is_prepared_as_before(self):
        config = copy.deepcopy(TINY)
        self.assertEqual(study_config.prepared(copy.deepcopy(config))["models"],
                         {m: dict(e) for m, e in config["models"].items()})
        self.assertNotIn("levels", study_config.prepared(config)["inference"])


class Levels(unittest.TestCase):
    def test_a_grid_has_its_natural_levels(self):
        config = prepared({"models": ["iso", "allo", "island"], "Ne": ["homo"]})
        levels = config["inference"]["levels"]
        self.assertEqual(levels, [
            {"isolation": ["iso", "allo_Mhomo", "allo_Mhetero"],
             "migration": ["island_Mhomo", "island_Mhetero"]},
            {"iso": ["iso"], "allo": ["allo_Mhomo", "allo_Mhetero"],
             "island": ["island_Mhomo", "island_Mhetero"]},
            {"Mhomo": ["iso", "allo_Mhomo", "island_Mhomo"],
             "Mhetero": ["allo_Mhetero", "island_Mhetero"]},
        ])

    def test_levels_given_are_kept_and_none_chooses_at_once(self):
        given = [{"a": ["island_Mhomo_Nhomo", "island_Mhomo_Nhetero"],
                  "b": ["island_Mhetero_Nhomo", "island_Mhetero_Nhetero"]},
                 {"c": ["island_Mhomo_Nhomo", "island_Mhetero_Nhomo"],
                  "d": ["island_Mhomo_Nhetero", "island_Mhetero_Nhetero"]}]
        for levels in (given, []):
            with self.subTest(levels=levels):
                config = prepared({"models": ["island"]}, inference={"levels": levels})
                self.assertEqual(config["inference"]["levels"], levels)

    def test_refusals(self):
        grid = {"models": ["island"], "Ne": ["homo"]}
        cases = [
            (dict(grid=grid, models={"island_Mhetero": None}),
             "models.island_Mhetero: also a model of the grid"),
            (dict(grid=None), "'models' is a required property"),
            (dict(grid={"models": ["isle"]}), "grid.models.0: 'isle' is not one of"),
            (dict(grid=grid, inference={"levels": [{"a": ["island_Mhomo", "island_Mhetero"]}]}),
             "inference.levels.0: {'a': ['island_Mhomo', 'island_Mhetero']} does not have"
             " enough properties"),
            (dict(grid=grid, inference={"levels": [{"a": ["island_Mhomo"], "b": ["isle"]}]}),
             "inference.levels.0.b: isle is not a model of the study"),
            (dict(grid=grid, inference={"levels": [{"a": ["island_Mhomo"],
                                                    "b": ["island_Mhomo", "island_Mhetero"]}]}),
             "inference.levels.0: island_Mhomo is in groups a and b"),
            (dict(grid=dict(grid, models=["island", "sym"]),
                  inference={"levels": [{"a": ["island_Mhomo"], "b": ["island_Mhetero"]}]}),
             "inference.levels.0: sym_Mhomo, sym_Mhetero in no group"),
            (dict(grid=dict(grid, models=["island", "sym"]),
                  inference={"levels": [{"a": ["island_Mhomo", "sym_Mhomo"],
                                         "b": ["island_Mhetero", "sym_Mhetero"]}]}),
             "inference.levels: island_Mhomo and sym_Mhomo share a group at every level"),
        ]
        for changes, message in cases:
            with self.subTest(message=message):
                config = copy.deepcopy(TINY)
                del config["models"]
                config["priors"] = copy.deepcopy(SHARED)
                config.update(copy.deepcopy(changes))
                if config["grid"] is None:
                    del config["grid"]
                with self.assertRaises(study.ConfigError) as caught:
                    study_config.prepared(config)
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
