"""The seven divergence models: their simulator command lines, the parameters each one draws,
the translation of a replicate's values into scrm options and the "//" line of its blocks."""

import functools

# Command lines of the simulator as vorlin --version prints them, after the program name.
# Every "tbs" is filled, in order, from the model's slot list below.
TEMPLATES = {
    "iso": "tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 tbs -m 2 1 tbs -n 1 tbs -n 2 tbs"
           " -ej tbs 2 1 -eN tbs tbs",
    "island": "tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 tbs -m 2 1 tbs -n 1 tbs -n 2 tbs"
              " -ej tbs 2 1 -eN tbs tbs",
    "sym": "tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 0 -m 2 1 0 -n 1 tbs -n 2 tbs"
           " -ema tbs 2 0 tbs tbs 0 -ej tbs 2 1 -eN tbs tbs",
    "psym": "tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 0 -m 2 1 0 -n 1 tbs -n 2 tbs"
            " -em tbs 1 2 tbs -em tbs 2 1 tbs -em tbs 1 2 0 -em tbs 2 1 0 -em tbs 1 2 tbs"
            " -em tbs 2 1 tbs -ej tbs 2 1 -eN tbs tbs",
    "allo": "tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 tbs -m 2 1 tbs -n 1 tbs -n 2 tbs"
            " -eM tbs 0 -ej tbs 2 1 -eN tbs tbs",
    "pallo": "tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 tbs -m 2 1 tbs -n 1 tbs -n 2 tbs"
             " -em tbs 1 2 0 -em tbs 2 1 0 -em tbs 1 2 tbs -em tbs 2 1 tbs -em tbs 1 2 0"
             " -em tbs 2 1 0 -ej tbs 2 1 -eN tbs tbs",
    "eqmig": "tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 tbs -m 2 1 tbs -n 1 tbs -n 2 tbs",
}

# Slots of every model: the six locus values, then the model's own values. "zero" is a
# migration rate the model holds at 0 (isolation keeps the island model's line).
LOCUS_SLOTS = ["nsam", "theta", "rho", "nsites", "nA", "nB"]
MODEL_SLOTS = {
    "iso": ["zero", "zero", "N1", "N2", "Tsplit", "Tsplit", "Na"],
    "island": ["M12", "M21", "N1", "N2", "Tsplit", "Tsplit", "Na"],
    "sym": ["N1", "N2", "Tam", "M12", "M21", "Tsplit", "Tsplit", "Na"],
    "psym": ["N1", "N2", "T1", "M12", "T1", "M21", "T2", "T2", "T3", "M12", "T3", "M21",
             "Tsplit", "Tsplit", "Na"],
    "allo": ["M12", "M21", "N1", "N2", "Tsc", "Tsplit", "Tsplit", "Na"],
    "pallo": ["M12", "M21", "N1", "N2", "T1", "T1", "T2", "M12", "T2", "M21", "T3", "T3",
              "Tsplit", "Tsplit", "Na"],
    "eqmig": ["M12", "M21", "N1", "N2"],
}

# Parameters a replicate draws from the priors of the config, in table order.
DRAWN = {
    "iso": ["theta", "rho", "N1", "N2", "Na", "Tsplit"],
    "island": ["theta", "rho", "N1", "N2", "Na", "Tsplit", "M12", "M21"],
    "sym": ["theta", "rho", "N1", "N2", "Na", "Tsplit", "M12", "M21"],
    "psym": ["theta", "rho", "N1", "N2", "Na", "Tsplit", "M12", "M21"],
    "allo": ["theta", "rho", "N1", "N2", "Na", "Tsplit", "M12", "M21"],
    "pallo": ["theta", "rho", "N1", "N2", "Na", "Tsplit", "M12", "M21"],
    "eqmig": ["theta", "rho", "N1", "N2", "M12", "M21"],
}

# Times of the migration periods, drawn uniformly between 0 and Tsplit and sorted, so that
# the periods follow each other in the model's order.
PERIOD_TIMES = {
    "iso": [], "island": [], "eqmig": [],
    "sym": ["Tam"], "allo": ["Tsc"],
    "psym": ["T1", "T2", "T3"], "pallo": ["T1", "T2", "T3"],
}

SLASH_VALUES = 12  # the sample reader needs at least twelve values on every "//" line


def format_value(value):
    """The text of a value on a command line, in a table and on a "//" line: whole numbers
    as integers, reals in their shortest exact form."""
    if isinstance(value, int):
        return str(value)
    return repr(float(value))


def locus_values(locus, params):
    """The six locus slots: the sample's size, theta and rho of the whole locus (per-site
    values times length times the locus's scale factors), sites and sample sizes."""
    length = locus["length"]
    return {
        "nsam": locus["nA"] + locus["nB"],
        "theta": params["theta"] * length * locus["theta_factor"],
        "rho": params["rho"] * length * locus["rho_factor"],
        "nsites": length,
        "nA": locus["nA"],
        "nB": locus["nB"],
    }


def slot_names(model):
    return LOCUS_SLOTS + MODEL_SLOTS[model]


def slot_values(model, locus, params):
    """Values of every "tbs" of the model's command line, in order."""
    values = dict(params, zero=0.0)
    values.update(locus_values(locus, params))
    return [values[name] for name in slot_names(model)]


def to_scrm(words):
    """The banner's options as scrm takes them: scrm's -ema gives the time and then the
    migration matrix (row by row, as the banner's), without the number of populations."""
    args = []
    for i, word in enumerate(words):
        if not (i >= 2 and words[i - 2] == "-ema"):
            args.append(word)
    return args


@functools.lru_cache(maxsize=None)
def scrm_template(model):
    """The model's scrm command line as words, and for each slot the index of its word."""
    words = TEMPLATES[model].split()
    if len(slot_names(model)) != words.count("tbs"):
        raise ValueError(f"model {model}: {len(slot_names(model))} values for"
                         f" {words.count('tbs')} slots")
    slots = iter(range(words.count("tbs")))
    numbered = to_scrm([next(slots) if w == "tbs" else w for w in words])
    places = [(i, w) for i, w in enumerate(numbered) if not isinstance(w, str)]
    return [w if isinstance(w, str) else "" for w in numbered], places


def slot_texts(model, locus, params):
    """The texts of every slot's value."""
    return [format_value(v) for v in slot_values(model, locus, params)]


def scrm_arguments(model, locus, params, nreps, seed):
    """The scrm command line (without the program name) that simulates nreps copies of the
    locus for one replicate."""
    return scrm_words(model, slot_texts(model, locus, params), nreps, seed)


def scrm_words(model, texts, nreps, seed):
    """scrm_arguments from the texts of the slots."""
    words, places = scrm_template(model)
    args = list(words)
    for i, slot in places:
        args[i] = texts[slot]
    args[1] = str(nreps)
    return args + ["-seed", str(seed)]


def slash_line(model, locus, params, shared=None):
    """The "//" line of a block: the values of the model's command line in order, padded with
    zeros to twelve. The twelfth value is taken from `shared` (the replicate's own values)
    when given, so that it is the same at every locus of a replicate, as the sample reader
    requires, where a locus's value of that slot differs from the replicate's."""
    twelfth = None if shared is None else shared_twelfth(model, locus, shared)
    return slash_text(slot_texts(model, locus, params), twelfth)


def shared_twelfth(model, locus, shared):
    """The text of the twelfth value of a replicate's "//" lines (a value of the model's own
    slots, so the same at every locus), None when the model has fewer slots."""
    values = slot_values(model, locus, shared)
    return format_value(values[SLASH_VALUES - 1]) if len(values) >= SLASH_VALUES else None


def slash_text(texts, twelfth=None):
    """slash_line from the texts of the slots and the replicate's twelfth value."""
    if twelfth is not None:
        texts = texts[:SLASH_VALUES - 1] + [twelfth] + texts[SLASH_VALUES:]
    return "// " + " ".join(texts + ["0"] * (SLASH_VALUES - len(texts)))
