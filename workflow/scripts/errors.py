"""The refusals that cross modules: of a study's config, of a table that is not in its
format, and of a simulation or sample stream that cannot be used. Each step tells them as a one-line message and a failure status."""


class ConfigError(Exception):
    """A study config, or a file it names, that the workflow refuses."""


class TableError(ValueError):
    """A table, or a file a step writes for another to read, not in its format."""


class SimulationError(Exception):
    """A simulation, or a sample stream, that cannot be used."""
