"""Reads the loci of a bgzipped, indexed VCF (with pysam) into the alignments of
observed_read: one region of a BED file per locus, every position of a region without a
record a called site equal to the reference, one sequence per allele of each genotype."""

import os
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


@dataclass
class Region:
    name: str
    chrom: str
    start: int
    end: int
    where: str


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
        regions.append(Region(name, chrom, start, end, where))
    if not regions:
        raise InputError(f"{path}: no region")
    observed_read.check_locus_names([r.name for r in regions], [r.where for r in regions])
    return regions


def open_vcf(path):
    if not any(os.path.exists(path + suffix) for suffix in (".tbi", ".csi")):
        raise InputError(f"{path}: no index; compress it with bgzip and index it with tabix -p vcf")
    try:
        vcf = pysam.VariantFile(path)
    except (OSError, ValueError) as error:
        raise InputError(f"{path}: cannot read as VCF: {error}") from None
    return vcf


def listed_samples(vcf, path, populations):
    """The samples that the populations file lists, in VCF order, and the count of others."""
    samples = [Sample(name, populations[name], i)
               for i, name in enumerate(vcf.header.samples) if name in populations]
    if not any(s.population == observed_rules.OUTGROUP for s in samples):
        raise InputError(f"{path}: no sample listed as outgroup")
    return samples, len(vcf.header.samples) - len(samples)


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


def read_region(vcf, path, region, samples, unlisted):
    """The alignment of one region: filtered records and indels missing over the positions
    they cover, for every sequence; a missing genotype missing for its sample's sequences."""
    records = region_records(vcf, region, path)
    ploidies = sample_ploidies(records, samples, f"{path}, locus {region.name}")
    matrix = np.full((sum(ploidies), region.end - region.start), REFERENCE, dtype=np.uint8)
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


def read_vcf(path, regions, populations):
    """The alignments of the regions, in BED order (a generator)."""
    vcf = open_vcf(path)
    samples, unlisted = listed_samples(vcf, path, populations)
    for region in regions:
        yield read_region(vcf, path, region, samples, unlisted)
