"""Reads observed data into plain alignments: the populations file and aligned FASTA files
(one per locus, plain or gzip). Every alignment is a matrix of base codes, one row per
sequence; bad input raises InputError with a message naming the file and the place. The VCF
reader (observed_vcf) gives the same alignments."""

import gzip
import io
import os
import re
from dataclasses import dataclass

import numpy as np
from Bio.SeqIO.FastaIO import SimpleFastaParser

import observed_rules

POPULATIONS = ("A", "B", observed_rules.OUTGROUP)
NAMES_SHOWN = 5  # of the names a message lists
MISSING_CHARACTERS = "N?-RYSWKMBDHV"
COMPRESSED_EXTENSIONS = (".gz", ".bgz")
# A FASTA sequence that the populations file does not list by its own name is a haplotype
# of the individual NAME it lists when the sequence is named NAME and a match of this
# pattern (NAME_1, NAME_2, NAME/1...).
HAPLOTYPE_SUFFIX = "[_/][0-9]+"

_INVALID = 255
_CODES = np.full(256, _INVALID, dtype=np.uint8)
for _i, _base in enumerate(observed_rules.BASES):
    _CODES[ord(_base)] = _CODES[ord(_base.lower())] = _i + 1
for _c in MISSING_CHARACTERS:
    _CODES[ord(_c)] = _CODES[ord(_c.lower())] = observed_rules.MISSING


class InputError(Exception):
    pass


@dataclass
class Alignment:
    """One locus: its name, its sequences (names and populations, in input order) and their
    base codes (0 missing, other values a base), the count of names left out because the
    populations file does not list them, and the names of the populations file that its
    sequences belong to (None: the names themselves)."""
    name: str
    names: list
    populations: list
    matrix: np.ndarray
    unlisted: int
    individuals: list = None


def encode(sequence):
    """The base codes of a sequence (A C G T any case; N ? - and IUPAC ambiguity codes
    missing); raises ValueError with the 1-based column of the first other character."""
    try:
        raw = sequence.encode("ascii")
    except UnicodeEncodeError as error:
        raise ValueError(f"column {error.start + 1}: character {sequence[error.start]!r}"
                         " is not a base or a missing-data code") from None
    codes = _CODES[np.frombuffer(raw, dtype=np.uint8)]
    bad = np.flatnonzero(codes == _INVALID)
    if bad.size:
        column = int(bad[0])
        raise ValueError(f"column {column + 1}: character {sequence[column]!r}"
                         " is not a base or a missing-data code")
    return codes


def read_text(path):
    """The text of a file, gunzipped when it starts with the gzip signature."""
    try:
        with open(path, "rb") as f:
            data = f.read()
        if data[:2] == b"\x1f\x8b":
            data = gzip.decompress(data)
        return data.decode("utf-8")
    except (OSError, EOFError, gzip.BadGzipFile) as error:
        raise InputError(f"{path}: cannot read: {error}") from None
    except UnicodeDecodeError as error:
        raise InputError(f"{path}: not text (byte {error.start + 1} is not UTF-8)") from None


def read_populations(path):
    """The populations file: name -> A, B or outgroup. Empty lines and lines starting with
    '#' are skipped."""
    populations, lines = {}, {}
    for number, line in enumerate(read_text(path).splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = [f.strip() for f in line.split("\t")]
        where = f"{path} line {number}"
        if len(fields) != 2 or not fields[0]:
            raise InputError(f"{where}: expected two tab-separated columns, name and population")
        name, population = fields
        if population not in POPULATIONS:
            raise InputError(f"{where}: population {population!r} of {name!r}; give A, B or outgroup")
        if name in populations:
            raise InputError(f"{where}: {name!r} is listed twice (first on line {lines[name]})")
        populations[name], lines[name] = population, number
    if not populations:
        raise InputError(f"{path}: lists no sequence")
    return populations


def check_listed_names(populations, found, populations_file, kind, where):
    """Refuses names of the populations file that the data do not hold (found: the names of
    the data); the message gives the first few, in the order of the file."""
    found = set(found)
    absent = [name for name in populations if name not in found]
    if not absent:
        return
    shown = ", ".join(repr(name) for name in absent[:NAMES_SHOWN])
    more = f" and {len(absent) - NAMES_SHOWN} more" if len(absent) > NAMES_SHOWN else ""
    names = "1 listed name has" if len(absent) == 1 else f"{len(absent)} listed names have"
    raise InputError(f"{populations_file}: {names} no {kind} in {where}: {shown}{more}")


def locus_name(path):
    """The file name without its compression extension and the one before it
    (loc7.fa.gz is loc7)."""
    name = os.path.basename(path)
    for extension in COMPRESSED_EXTENSIONS:
        if name.endswith(extension):
            name = name[:-len(extension)]
            break
    return os.path.splitext(name)[0] or name


def check_locus_names(names, where):
    seen = {}
    for name, place in zip(names, where):
        if not name or any(c in name for c in "\t\r\n"):
            raise InputError(f"{place}: locus name {name!r} is empty or holds a tab or line end")
        if name in seen:
            raise InputError(f"{place}: locus name {name!r} already given by {seen[name]}")
        seen[name] = place


def fasta_records(path):
    """The (name, sequence) pairs of a FASTA file; the name is the first word of the title."""
    text = read_text(path)
    first = next((line for line in text.splitlines() if line.strip()), None)
    if first is None:
        raise InputError(f"{path}: empty file")
    if not first.startswith(">"):
        raise InputError(f"{path}: not FASTA (the first line does not start with '>')")
    records = []
    for title, sequence in SimpleFastaParser(io.StringIO(text)):
        words = title.split(None, 1)
        if not words:
            raise InputError(f"{path}: sequence {len(records) + 1} has no name")
        records.append((words[0], sequence))
    return records


def individual_of(name, populations, suffix):
    """The name of the populations file that a sequence belongs to: its own name when
    listed, else the listed name that it is followed by a match of the compiled pattern
    `suffix`; None when neither."""
    if name in populations:
        return name
    for end in range(len(name) - 1, 0, -1):
        if name[:end] in populations and suffix.fullmatch(name, end):
            return name[:end]
    return None


def read_fasta(path, populations, suffix=re.compile(HAPLOTYPE_SUFFIX)):
    """The alignment of one FASTA file, its sequences listed in the populations file by
    their names or as haplotypes of an individual (`suffix`, see individual_of)."""
    records = fasta_records(path)
    seen = set()
    for name, sequence in records:
        if name in seen:
            raise InputError(f"{path}: sequence {name!r} appears twice")
        seen.add(name)
        if len(sequence) != len(records[0][1]):
            raise InputError(f"{path}: sequence {name!r} has {len(sequence)} columns,"
                             f" {records[0][0]!r} has {len(records[0][1])}")
    owners = {name: individual_of(name, populations, suffix) for name, _ in records}
    listed = [(name, sequence) for name, sequence in records if owners[name] is not None]
    if not any(populations[owners[name]] == observed_rules.OUTGROUP for name, _ in listed):
        raise InputError(f"{path}: no sequence listed as outgroup")
    rows = []
    for name, sequence in listed:
        try:
            rows.append(encode(sequence))
        except ValueError as error:
            raise InputError(f"{path}: sequence {name!r}, {error}") from None
    return Alignment(locus_name(path), [n for n, _ in listed],
                     [populations[owners[n]] for n, _ in listed],
                     np.array(rows, dtype=np.uint8).reshape(len(rows), len(records[0][1])),
                     len(records) - len(listed), sorted({owners[n] for n, _ in listed}))
