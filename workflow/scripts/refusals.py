"""How the model check and the inference steps word their refusal of a study whose models
have too few usable replicates."""


def listed(names, most=6):
    """The names, comma-separated, the first `most` of a long list and how many more."""
    if len(names) <= most:
        return ", ".join(names)
    return f"{', '.join(names[:most])} and {len(names) - most} more"


def too_few(step, fewest, reason, counts, never=None):
    """The refusal of the models of `counts` (name: usable replicates) with fewer than
    `fewest`, or None: `reason` says what the step does with them, and `never` (name: the
    statistics in use that none of its replicates has finite, as of never_finite) why a
    model has fewer."""
    told = [f"{m} has {n}" + (f" ({listed(never[m])} not finite in any of its replicates)"
                              if never and never.get(m) else "")
            for m, n in counts.items() if n < fewest]
    if not told:
        return None
    return (f"{step} needs at least {fewest} replicates of each model finite in every statistic"
            f" it uses ({reason}): {', '.join(told)}")
