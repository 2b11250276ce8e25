"""The levels of model choice in a study config (inference.levels): each level a mapping
of named groups to their models, every model of the study in one group of each level, and
the levels together parting every two models, so that choosing a group at each level,
within the group chosen before, ends at one model."""

from errors import ConfigError


def levels_of(config):
    """The levels of a prepared config, [] when it chooses among the models at once."""
    return (config.get("inference") or {}).get("levels") or []


def check_level(index, level, names):
    """Every group's models known, and every model of the study in one group."""
    where = f"inference.levels.{index}"
    group_of = {}
    for group, members in level.items():
        for name in members:
            if name not in names:
                raise ConfigError(f"{where}.{group}: {name} is not a model of the study"
                                        f" (models: {', '.join(names)})")
            if name in group_of:
                raise ConfigError(f"{where}: {name} is in groups {group_of[name]} and"
                                        f" {group}; give each model one group of the level")
            group_of[name] = group
    missing = [n for n in names if n not in group_of]
    if missing:
        raise ConfigError(f"{where}: {', '.join(missing)} in no group; every level"
                                " holds each model of the study once")
    return group_of


def unparted(levels, names):
    """Two models that share a group at every level, or None."""
    seen = {}
    for name in names:
        key = tuple(next(g for g, members in level.items() if name in members)
                    for level in levels)
        if key in seen:
            return seen[key], name
        seen[key] = name
    return None


def checked(config):
    """The config, or ConfigError saying how its levels fall short."""
    levels = levels_of(config)
    if not levels:
        return config
    names = list(config["models"])
    for index, level in enumerate(levels):
        check_level(index, level, names)
    pair = unparted(levels, names)
    if pair:
        raise ConfigError(f"inference.levels: {pair[0]} and {pair[1]} share a group at"
                                " every level, so the levels cannot choose between them; add"
                                " a level that parts them, or give inference.levels: [] to"
                                " choose among the models at once")
    return config
