"""The pilot of a model, before its chunks: a few hundred prior draws of seeds of its own
(none of them in the reference table), simulated to refuse a theta prior whose saturated
replicates, of a locus with more segregating sites than sites, exceed the config's
max_saturated beyond doubt, rather than after every chunk has run. A pilot whose scrm fails
leaves the failure to the chunks, which report it with their replicate."""

import math
import sys

import errors
import scrm_calls
import scrm_process
import seeds

PILOT_REPLICATES = 200  # prior draws of a model's pilot, at most the model's replicates
# A pilot refuses a prior when so many saturated replicates would come this seldom from a
# prior whose share of them is max_saturated.
PILOT_DOUBT = 0.001


def upper_tail(count, total, share):
    """The probability of at least `count` successes of `total` draws of probability `share`."""
    if count <= 0:
        return 1.0
    return sum(math.comb(total, k) * share**k * (1 - share)**(total - k)
               for k in range(count, total + 1))


def pilot_refusal(study, model, count, total):
    """The merge's refusal of a model of too many saturated replicates, for `count` of the
    `total` replicates of its pilot, or None when the count is within reach of
    max_saturated."""
    bound = study.max_saturated
    if count <= bound * total or upper_tail(count, total, bound) >= PILOT_DOUBT:
        return None
    return (f"pilot of model {model}: {count} of its {total} replicates"
            f" ({100 * count / total:.1f} %) have a locus with more segregating sites than sites,"
            f" above max_saturated {bound}: the theta prior {study.models[model].priors['theta']}"
            " reaches values too high for the loci; lower its upper bound (or lengthen the"
            " loci, or raise max_saturated)")


def pilot(study, model, scrm, mem_mb=0, log=sys.stderr):
    """The replicates simulated and the saturated ones of a model's pilot, which stops at
    the first scrm call that fails (its message to `log`)."""
    own = study.with_seed(seeds.pilot_seed(study.seed, model))
    cpu_seconds = scrm_process.scrm_cpu_seconds(study)
    scrm_process.limit_memory(mem_mb)
    done = saturated = 0
    for replicate in range(min(PILOT_REPLICATES, study.replicates)):
        params = own.draw_parameters(model, replicate)
        try:
            _, found = scrm_calls.replicate_blocks(own, model, replicate, params, scrm, mem_mb,
                                                   cpu_seconds)
        except errors.SimulationError as error:
            print(f"simulate.py: pilot of model {model} stopped after {done} replicates, the"
                  f" chunks report the failure: {error}", file=log)
            break
        done += 1
        saturated += bool(found)
    return done, saturated


def counts(study, model, scrm, mem_mb=0):
    """The text of a model's pilot/MODEL.tsv: its replicates and saturated ones; its prior
    refused as the merge would refuse it."""
    done, saturated = pilot(study, model, scrm, mem_mb)
    refusal = pilot_refusal(study, model, saturated, done) if done else None
    if refusal:
        raise errors.SimulationError(refusal)
    return f"model\t{model}\nreplicates\t{done}\nsaturated\t{saturated}\n"
