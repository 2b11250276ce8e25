"""Seeds of every random stream of a study, derived from the study seed and the item's
global indices, so that no result depends on how the study is split into chunks.

seed = 1 + (first 8 bytes of SHA-256("part:part:..."), big-endian) mod (2^31 - 1)

The text joins the parts with ":", e.g. "scrm:2026:17:3" for the scrm call of locus 3 of
global replicate 17 of a study with seed 2026. Seeds lie in 1 .. 2^31 - 1, which every
program of the study accepts."""

import hashlib

SEED_MODULUS = 2**31 - 1


def derive_seed(*parts):
    text = ":".join(str(p) for p in parts)
    digest = hashlib.sha256(text.encode("utf-8")).digest()
    return 1 + int.from_bytes(digest[:8], "big") % SEED_MODULUS


def params_seed(study_seed, replicate):
    """Generator of the demographic parameters of one replicate."""
    return derive_seed("params", study_seed, replicate)


def scrm_seed(study_seed, replicate, locus):
    """scrm call of a replicate whose first simulated locus is `locus`."""
    return derive_seed("scrm", study_seed, replicate, locus)


def barrier_seed(study_seed, replicate, locus):
    """Draw of whether a locus of a replicate is a barrier locus."""
    return derive_seed("barrier", study_seed, replicate, locus)


def nefactor_seed(study_seed, replicate, locus):
    """Draw of the size factor of a locus of a replicate."""
    return derive_seed("nefactor", study_seed, replicate, locus)


def thinning_seed(study_seed, replicate, locus):
    """Draws of which mutations of a locus of a replicate, cut from the locus of an scrm call
    that simulates more of them, are kept."""
    return derive_seed("thinning", study_seed, replicate, locus)


def pilot_seed(study_seed, model):
    """Study seed of a model's pilot, whose prior draws and scrm calls take their seeds from
    it as the study's take theirs from the study seed: none is one of the study's."""
    return derive_seed("pilot", study_seed, model)


def vorlin_seed(study_seed):
    """The single vorlin run of the study."""
    return derive_seed("vorlin", study_seed)


def kelvar_seed(study_seed, model, chunk):
    """kelvar run of one chunk."""
    return derive_seed("kelvar", study_seed, model, chunk)


def ppc_kelvar_seed(study_seed):
    """kelvar run of the posterior predictive check's simulations."""
    return derive_seed("kelvar", study_seed, "ppc")


def pods_seed(study_seed):
    """Choice of the pseudo-observed replicates of the model check."""
    return derive_seed("pods", study_seed)


def lda_points_seed(study_seed):
    """Choice of the reference replicates shown on model choice's discriminant axes."""
    return derive_seed("lda_points", study_seed)


def barrier_scan_seed(study_seed, model):
    """Study seed of the barrier scan of a model, whose posterior draws, scrm calls, size
    factors and barrier draws take their seeds from it as the study's take theirs from the
    study seed: none is one of the study's."""
    return derive_seed("barrier_scan", study_seed, model)
