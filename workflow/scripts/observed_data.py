"""Turns observed sequence data (aligned FASTA files, one per locus, or a VCF with a BED file
of its loci) of two species and an outgroup into the observed sample of a study: ms blocks,
their run description, the locus table and what was filtered. Run with --help for the rules."""

import argparse
import re
import sys

import observed_read
import observed_rules
import observed_write

USAGE = """
  observed_data.py --populations POPS.tsv --out DIR [--max-missing F] [--min-sequences N]
                   [--missing choose|delete|subsample] [--seed N]
                   [--haplotype-suffix REGEX] FASTA...
  observed_data.py --populations POPS.tsv --out DIR [...] --vcf CALLS.vcf.gz --bed LOCI.bed
                   [--all-sites]"""

DESCRIPTION = """\
Reads the loci of two species (A, B) and an outgroup and writes, in DIR, the observed
sample that spstats and kelvar read.

POPS.tsv: two tab-separated columns, individual (VCF sample, FASTA sequence) name and
population: A, B or outgroup ('#' lines and empty lines skipped). A FASTA sequence named
NAME followed by a match of --haplotype-suffix (default [_/][0-9]+: NAME_1, NAME_2, NAME/1)
is a haplotype of the individual NAME; a sequence listed by its own name is its own. Names
of the data that it does not list are left out and counted; a name it lists that the data
do not hold is refused.

FASTA: one aligned file per locus, plain or gzip, named by its file name without its
extensions (loc7.fa.gz is loc7). A C G T (any case) are bases; N ? - and the ambiguity codes
R Y S W K M B D H V are missing; any other character is refused.
VCF: bgzipped and indexed (tabix -p vcf); one locus per BED region (0-based, half-open,
named by the fourth column or chrom:start-end; regions that overlap or go past the end of
their contig are refused). A position without record is a called site equal to the
reference, or missing data with --all-sites (a VCF with a record at every called position);
a filtered record (FILTER not PASS or .), an indel or a missing genotype is missing data; a
diploid genotype gives two sequences, a haploid one gives one.

Rules per locus, in this order:
  1. A sequence of A or B whose fraction of missing columns is above --max-missing is left
     out. Outgroup sequences are never left out.
  2. With --missing choose (the default), the sequences of A and B kept are chosen so that
     the locus keeps the most data: complete columns (rule 3, among those where the
     outgroup has a base) times sequences, at least --min-sequences of each species (or all
     it has); the best of two greedy paths, taking sequences out one by one and adding them
     one by one. A sequence missing much of one locus is left out of that locus alone.
     With --missing delete, every sequence that rule 1 keeps stays. With --missing
     subsample, the locus takes nA sequences of A and nB of B, those that keep the most
     data (columns with at least nA and nB called sequences, times nA + nB): a callable
     column with fewer called is dropped (counted as missing_column), and each other one
     takes nA of its called sequences of A and nB of B at random (seeded by --seed and the
     locus's name), in input order; the haplotype lines of the locus then mix sequences.
  3. A column is kept when every remaining sequence, outgroup included, has a base there
     (complete deletion); the locus has L sites, its kept columns less those of rule 4.
  4. The ancestral base is the outgroup's: a column where outgroup sequences disagree is
     dropped, then a column with more than two bases among A, B and the outgroup. A column
     where A and B carry one base only is a site that does not segregate. Every other column
     is a segregating site: 0 for the outgroup's base, 1 for the other.
  5. A locus with fewer than --min-sequences sequences of A or of B left, or without a site,
     is left out with its reason.

Writes in DIR, only when the whole run succeeds:
  samples.ms     one ms block per kept locus, in input order, species A first; the site k
                 of L at position (k + 0.5) / L
  spinput.txt    its run description: spstats spinput.txt out.txt runs in DIR
  loci.tsv       per kept locus: locus, length (L), nA, nB, segregating, divergence (the
                 mean proportion of sites at which a sequence of A or B differs from the
                 outgroup)
  filtering.tsv  per input locus: the columns, sequences, sequences left out for missing data
                 (and their names), columns dropped by reason, L, nA, nB, why the locus
                 was left out, then the callable columns (the outgroup called), those
                 dropped where the outgroup misses, the sequences of A and of B, those
                 chosen out by rule 2 (and their names) and the share of the callable
                 columns kept
  filtering_summary.tsv  the totals over the loci
The account of the filtering is printed on standard error: a line per locus, the totals,
and a warning for each kept locus that keeps fewer than half of its callable columns.
Exit status 0 after a complete run, 1 when the input is refused (nothing is written in DIR;
the message names the file and the place), 2 for a wrong command line."""


def fraction(text):
    value = float(text)
    if not 0 <= value <= 1:
        raise argparse.ArgumentTypeError(f"{text} is not between 0 and 1")
    return value


def sequence_count(text):
    value = int(text)
    if value < 2:
        raise argparse.ArgumentTypeError(f"{text}: the statistics need at least 2 sequences")
    return value


def pattern(text):
    try:
        return re.compile(text)
    except re.error as error:
        raise argparse.ArgumentTypeError(f"{text!r} is not a regular expression: {error}")


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="observed_data.py", usage=USAGE, description=DESCRIPTION,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--populations", required=True, metavar="POPS.tsv")
    parser.add_argument("--out", required=True, metavar="DIR")
    parser.add_argument("--max-missing", type=fraction, default=0.5, metavar="F",
                        help="largest fraction of missing columns of a sequence (default 0.5)")
    parser.add_argument("--min-sequences", type=sequence_count, default=2, metavar="N",
                        help="fewest sequences of A and of B at a kept locus (default 2)")
    parser.add_argument("--missing", choices=observed_rules.MISSING_MODES, default="choose",
                        help="choose the sequences of each locus to keep the most data,"
                        " delete every column that a sequence within --max-missing misses,"
                        " or subsample the sequences called at each column (default choose)")
    parser.add_argument("--seed", type=int, default=1, metavar="N",
                        help="seed of the draws of --missing subsample (default 1)")
    parser.add_argument("--haplotype-suffix", type=pattern, metavar="REGEX",
                        default=observed_read.HAPLOTYPE_SUFFIX,
                        help="a FASTA sequence named NAME followed by a match is a haplotype"
                        " of the individual NAME (default [_/][0-9]+)")
    parser.add_argument("--vcf", metavar="CALLS.vcf.gz")
    parser.add_argument("--bed", metavar="LOCI.bed")
    parser.add_argument("--all-sites", action="store_true",
                        help="the VCF has a record at every called position: a position"
                        " without record is missing, not the reference")
    parser.add_argument("fasta", nargs="*", metavar="FASTA")
    args = parser.parse_args(argv)
    if args.fasta and (args.vcf or args.bed):
        parser.error("give FASTA files or --vcf and --bed, not both")
    if not args.fasta and not (args.vcf and args.bed):
        parser.error("give FASTA files, or --vcf and --bed")
    if args.all_sites and not args.vcf:
        parser.error("--all-sites is for a VCF")
    return args


def fasta_alignments(populations, populations_file, fasta, suffix):
    """The alignment of every FASTA file, in input order (a generator); a name of the
    populations file found in none of them is refused after the last."""
    observed_read.check_locus_names([observed_read.locus_name(p) for p in fasta], fasta)
    found = set()
    for path in fasta:
        alignment = observed_read.read_fasta(path, populations, suffix)
        found.update(alignment.individuals)
        yield alignment
    observed_read.check_listed_names(populations, found, populations_file, "sequence",
                                     "the FASTA files")


def alignments(populations, populations_file, fasta, vcf, bed, all_sites=False,
               suffix=re.compile(observed_read.HAPLOTYPE_SUFFIX)):
    """The alignment of every locus, in input order (a generator)."""
    if vcf:
        import observed_vcf  # pysam is needed for VCF input only
        yield from observed_vcf.read_vcf(vcf, observed_vcf.read_bed(bed), populations,
                                         populations_file, all_sites)
        return
    yield from fasta_alignments(populations, populations_file, fasta, suffix)


def convert(populations_file, fasta=(), vcf=None, bed=None, max_missing=0.5, min_sequences=2,
            all_sites=False, missing="choose", suffix=re.compile(observed_read.HAPLOTYPE_SUFFIX),
            seed=1):
    """Every locus, as (alignment, sample) pairs in input order, from FASTA files or from a
    VCF and a BED file; raises InputError on bad input or when no locus is kept."""
    populations = observed_read.read_populations(populations_file)
    loci = []
    for alignment in alignments(populations, populations_file, fasta, vcf, bed, all_sites,
                                suffix):
        sample = observed_rules.locus_sample(alignment.matrix, alignment.populations,
                                             max_missing, min_sequences, missing,
                                             observed_rules.locus_generator(seed, alignment.name))
        loci.append((alignment, sample))
    if all(s.left_out for _, s in loci):
        reasons = "; ".join(f"{a.name}: {s.left_out}" for a, s in loci)
        raise observed_read.InputError(f"no locus is kept ({reasons})")
    return loci


def main(argv):
    args = parse_arguments(argv[1:])
    try:
        loci = convert(args.populations, args.fasta, args.vcf, args.bed, args.max_missing,
                       args.min_sequences, args.all_sites, args.missing, args.haplotype_suffix,
                       args.seed)
    except observed_read.InputError as error:
        print(f"observed_data.py: {error}", file=sys.stderr)
        return 1
    try:
        observed_write.write_all(args.out, observed_write.output_files(loci))
    except OSError as error:
        print(f"observed_data.py: {args.out}: cannot write: {error}", file=sys.stderr)
        return 1
    for line in observed_write.account_lines(loci, args.out):
        print(f"observed_data.py: {line}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
