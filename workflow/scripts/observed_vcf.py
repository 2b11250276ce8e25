"""Reads the loci of a bgzipped, indexed VCF (with pysam) into the alignments of
observed_read: one region of a BED file per locus, every position of a region without a
record a called site equal to the reference (missing in an all-sites VCF), one sequence per
allele of each genotype. The index is checked against the file before any region is read."""

import gzip
import os
import struct
import zlib
from dataclasses import dataclass

import numpy as np
import pysam

import observed_read
import observed_rules
from observed_read import InputError

# The code of a position without record: the reference base, which the VCF does not give
# (any code works, every sequence carries it).
REFERENCE = len(observed_rules.BASES) + 1
DEFAULT_PLOIDY = 2
INDEX_SUFFIXES = (".tbi", ".csi")  # in the order htslib looks for them


@dataclass
class Region:
    name: str
    chrom: str
    start: int
    end: int
    where: str
    line: int

    @property
    def span(self):
        return f"{self.chrom}:{self.start}-{self.end}"


@dataclass
class Sample:
    name: str
    population: str
    index: int  # column of the sample in the VCF


def read_bed(path):
    """The regions of a BED file (0-based, half-open), named by the fourth column or
    chrom:start-end; empty, '#', track and browser lines are skipped."""
    regions = []
    for number, line in enumerate(observed_read.read_text(path).splitlines(), 1):
        if not line.strip() or line.startswith(("#", "track", "browser")):
            continue
        fields = line.split("\t")
        where = f"{path} line {number}"
        try:
            chrom, start, end = fields[0], int(fields[1]), int(fields[2])
        except (IndexError, ValueError):
            raise InputError(f"{where}: expected chrom, start and end separated by tabs") from None
        if not chrom or start < 0 or end <= start:
            raise InputError(f"{where}: region {chrom}:{start}-{end} is empty or negative")
        name = fields[3].strip() if len(fields) > 3 and fields[3].strip() else f"{chrom}:{start}-{end}"
        regions.append(Region(name, chrom, start, end, where, number))
    if not regions:
        raise InputError(f"{path}: no region")
    observed_read.check_locus_names([r.name for r in regions], [r.where for r in regions])
    check_overlaps(regions)
    return regions


def check_overlaps(regions):
    """Refuses two regions that share a position, whose sites would be counted twice; the
    message names the later line of the first such pair in position order."""
    ordered = sorted(regions, key=lambda r: (r.chrom, r.start, r.end, r.line))
    for before, after in zip(ordered, ordered[1:]):
        if after.chrom == before.chrom and after.start < before.end:
            first, second = sorted((before, after), key=lambda r: r.line)
            raise InputError(f"{second.where}: region {second.span} overlaps {first.span} of"
                             f" line {first.line}; its sites would be counted twice")


def check_contig_ends(vcf, path, regions):
    """Refuses a region that goes past the end of its contig, when the header gives the
    contig's length (a contig the header lacks is refused when it is read)."""
    for region in regions:
        contig = vcf.header.contigs.get(region.chrom)
        length = contig.length if contig is not None else None
        if length is not None and region.end > length:
            raise InputError(f"{region.where}: region {region.span} goes past the end of"
                             f" {region.chrom} ({length} bases in {path})")


def index_of(path):
    """The index file of the VCF: the first of path.tbi and path.csi that exists."""
    for suffix in INDEX_SUFFIXES:
        if os.path.exists(path + suffix):
            return path + suffix
    raise InputError(f"{path}: no index; compress it with bgzip and index it with tabix -p vcf")


def index_extents(data):
    """(name, first, end) per reference of a decompressed TBI or CSI index of a VCF: the
    virtual offsets of its first record and of the end of its last one, as the index's
    pseudo-bin gives them; struct.error or ValueError when it cannot be parsed."""
    if data[:4] == b"TBI\x01":
        count, = struct.unpack_from("<i", data, 4)
        names_at, csi, pseudo = 32, False, 37450
    elif data[:4] == b"CSI\x01":
        depth, aux = struct.unpack_from("<ii", data, 8)
        if aux < 28:
            return []  # no names of its own (the index of a BCF): nothing to check
        count, = struct.unpack_from("<i", data, 16 + aux)
        names_at, csi = 16 + 24, True
        pseudo = ((1 << (3 * (depth + 1))) - 1) // 7 + 1
    else:
        raise ValueError("not a TBI or CSI index")
    size, = struct.unpack_from("<i", data, names_at)
    names = data[names_at + 4:names_at + 4 + size].decode("ascii", "replace").split("\0")
    at = 16 + aux + 4 if csi else names_at + 4 + size
    extents = []
    for reference in range(count):
        bins, = struct.unpack_from("<i", data, at)
        at += 4
        for _ in range(bins):
            number, = struct.unpack_from("<I", data, at)
            at += 12 if csi else 4  # a CSI bin has the offset of its first record
            chunks, = struct.unpack_from("<i", data, at)
            at += 4
            if number == pseudo and chunks >= 1:
                extents.append((names[reference], *struct.unpack_from("<QQ", data, at)))
            at += 16 * chunks
        if not csi:
            intervals, = struct.unpack_from("<i", data, at)
            at += 4 + 8 * intervals
    return extents


def bgzf_text(f, offset, size):
    """The uncompressed text of the BGZF block at a file offset, or None when no block of
    the file starts there."""
    if offset >= size:
        return None
    f.seek(offset)
    header = f.read(18)
    if len(header) < 18 or header[:4] != b"\x1f\x8b\x08\x04" or header[12:14] != b"BC":
        return None
    block = f.read(struct.unpack_from("<H", header, 16)[0] + 1 - 18)
    try:
        return zlib.decompress(block[:-8], -15)
    except zlib.error:
        return None


def at_offset(f, offset, size):
    """The text from a virtual offset to the end of the block after its own (enough for the
    first field of a record), and the character before it in its block ('' at a block's
    start); None when the offset is not in a block of the file."""
    within = offset & 0xFFFF
    if offset >> 16 == size and within == 0:
        return b"", b""  # the end of a file without bgzip's empty last block
    text = bgzf_text(f, offset >> 16, size)
    if text is None or within > len(text):
        return None
    following = bgzf_text(f, f.tell(), size) or b""
    return text[within:] + following, text[within - 1:within]


def index_fits(f, size, extents):
    """Whether every reference of the index starts at a record of its own name at a line's
    start, and ends at a line's start inside the file that is no record of that name (the
    records of a reference are together in an indexed file)."""
    for name, first, end in extents:
        record = name.encode("ascii", "replace") + b"\t"
        start, ending = at_offset(f, first, size), at_offset(f, end, size)
        if start is None or start[1] not in (b"", b"\n") or not start[0].startswith(record):
            return False
        if ending is None or ending[1] not in (b"", b"\n") or ending[0].startswith(record):
            return False
    return True


def check_index(path, index, chroms):
    """Refuses an index that does not describe the VCF (that of another file, or of an
    earlier version of it) or that is damaged, at the contigs named (those of the loci)."""
    try:
        with open(index, "rb") as f:
            raw = f.read()
        with open(path, "rb") as f:
            size = os.path.getsize(path)
            try:
                extents = [e for e in index_extents(gzip.decompress(raw)) if e[0] in chroms]
                fits = index_fits(f, size, extents)
            except (OSError, EOFError, ValueError, struct.error, zlib.error, IndexError):
                fits = False
    except OSError as error:
        raise InputError(f"{path}: cannot read it or its index {index}: {error}") from None
    if not fits:
        raise InputError(f"{path}: cannot read it: its index {index} does not belong to it"
                         " (or is damaged); index it again with tabix -p vcf")


def open_vcf(path, chroms):
    """The VCF, opened once its index is checked at the contigs named; htslib's own messages
    are silenced, its errors reach the user as ours."""
    check_index(path, index_of(path), chroms)
    pysam.set_verbosity(0)
    try:
        return pysam.VariantFile(path)
    except (OSError, ValueError) as error:
        raise InputError(f"{path}: cannot read as VCF: {error}") from None


def listed_samples(vcf, path, populations, populations_file):
    """The samples that the populations file lists, in VCF order, and the count of others;
    refuses names of the populations file that are no sample of the VCF."""
    names = list(vcf.header.samples)
    observed_read.check_listed_names(populations, names, populations_file, "sample", path)
    samples = [Sample(name, populations[name], i) for i, name in enumerate(names)
               if name in populations]
    if not any(s.population == observed_rules.OUTGROUP for s in samples):
        raise InputError(f"{path}: no sample listed as outgroup")
    return samples, len(names) - len(samples)


def is_filtered(record):
    keys = list(record.filter.keys())
    return bool(keys) and keys != ["PASS"]


def is_indel(record):
    """A reference or an alternative allele longer than one base (symbolic alleles such as
    <NON_REF> and the spanning deletion * are not bases, so not indels: a genotype carrying
    them is missing)."""
    return len(record.ref) != 1 or any(len(a) != 1 for a in record.alts or ()
                                       if not a.startswith("<"))


def genotypes(record, samples):
    """Each sample's genotype (a tuple of allele indices, None for missing), None without GT."""
    if "GT" not in record.format:
        return [None] * len(samples)
    return [record.samples[s.index]["GT"] for s in samples]


def sample_ploidies(records, samples, where):
    """Per sample, the number of alleles of its calls in the region (refused when they
    differ); without a call, that of its missing genotypes, else diploid."""
    called = [set() for _ in samples]
    missing = [set() for _ in samples]
    for record in records:
        for i, gt in enumerate(genotypes(record, samples)):
            if gt is None:
                continue
            (missing if all(a is None for a in gt) else called)[i].add(len(gt))
    ploidies = []
    for sample, calls, gaps in zip(samples, called, missing):
        if len(calls) > 1:
            raise InputError(f"{where}: sample {sample.name!r} has calls of {sorted(calls)} alleles")
        ploidies.append(min(calls) if calls else max(gaps) if gaps else DEFAULT_PLOIDY)
    return ploidies


def allele_codes(record):
    """The base code of each allele of a record; 0 (missing) for alleles that are not a base."""
    return [observed_read.encode(a)[0] if len(a) == 1 and a.upper() in observed_rules.BASES
            else observed_rules.MISSING for a in record.alleles]


def call_column(matrix, column, record, samples, ploidies):
    """Sets one column from the genotypes of a record: a sample's rows one per allele."""
    codes = allele_codes(record)
    row = 0
    for gt, ploidy in zip(genotypes(record, samples), ploidies):
        for k in range(ploidy):
            allele = gt[k] if gt is not None and len(gt) == ploidy else None
            matrix[row + k, column] = observed_rules.MISSING if allele is None else codes[allele]
        row += ploidy


def region_records(vcf, region, path):
    try:
        return list(vcf.fetch(region.chrom, region.start, region.end))
    except ValueError as error:
        raise InputError(f"{region.where}: {region.chrom} cannot be read from {path}: {error}") from None
    except OSError as error:
        raise InputError(f"{path}: cannot read {region.span} ({region.where}): {error}") from None


def read_region(vcf, path, region, samples, unlisted, all_sites=False):
    """The alignment of one region: filtered records and indels missing over the positions
    they cover, for every sequence; a missing genotype missing for its sample's sequences;
    a position without record the reference, or missing in an all-sites VCF."""
    records = region_records(vcf, region, path)
    ploidies = sample_ploidies(records, samples, f"{path}, locus {region.name}")
    absent = observed_rules.MISSING if all_sites else REFERENCE
    matrix = np.full((sum(ploidies), region.end - region.start), absent, dtype=np.uint8)
    called, gaps = set(), []
    for record in records:
        where = f"{path}: {record.chrom}:{record.pos}"
        low = max(record.start, region.start) - region.start
        high = min(record.stop, region.end) - region.start
        if low >= high:
            continue
        if is_filtered(record) or is_indel(record):
            gaps.append((low, high))
            continue
        if record.stop - record.start != 1:
            raise InputError(f"{where}: a record covering {record.stop - record.start} positions"
                             " (a reference block); give one record per position")
        if low in called:
            raise InputError(f"{where}: two records at one position; join them into one"
                             " (bcftools norm -m +any)")
        called.add(low)
        call_column(matrix, low, record, samples, ploidies)
    for low, high in gaps:
        matrix[:, low:high] = observed_rules.MISSING
    names, populations = [], []
    for sample, ploidy in zip(samples, ploidies):
        names += [sample.name] if ploidy == 1 else [f"{sample.name}/{k + 1}" for k in range(ploidy)]
        populations += [sample.population] * ploidy
    return observed_read.Alignment(region.name, names, populations, matrix, unlisted)


def read_vcf(path, regions, populations, populations_file, all_sites=False):
    """The alignments of the regions, in BED order (a generator); the VCF is closed however
    the reading ends."""
    vcf = open_vcf(path, {region.chrom for region in regions})
    try:
        check_contig_ends(vcf, path, regions)
        samples, unlisted = listed_samples(vcf, path, populations, populations_file)
        for region in regions:
            yield read_region(vcf, path, region, samples, unlisted, all_sites)
    finally:
        vcf.close()
