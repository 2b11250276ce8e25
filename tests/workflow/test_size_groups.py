"""Loci of their own sample sizes: their groups of one pair of sizes and study/groups.tsv;
each group's stream of blocks, which goes on to the other groups when one reader stops; and
the spectra of the groups' kelvar runs put back in locus order, by the chunk's awk in
run_chunk.sh and by in_locus_order alike, a short run refused by both."""

import os
import re
import subprocess
import tempfile
import unittest

import support
import errors
import size_groups

RUN_CHUNK = os.path.join(support.SCRIPTS, "run_chunk.sh")
# Loci 0 and 3 of 4 + 3 sequences, 1 of 3 + 3, 2 of 4 + 2.
SIZES = [(4, 3), (3, 3), (4, 2), (4, 3)]


def chunk_awk():
    """The awk program with which run_chunk.sh puts the groups' spectra in locus order."""
    found = re.search(r"awk -F '\\t' -v replicates=\"\$count\" '(.*?)' \"\$groups\"",
                      support.read(RUN_CHUNK), re.S)
    return found.group(1)


def run_awk(folder, groups_tsv, replicates):
    """The awk's status and output in a folder of spectra.G.txt files."""
    with open(f"{folder}/groups.tsv", "w") as f:
        f.write(groups_tsv)
    done = subprocess.run(["awk", "-F", "\t", "-v", f"replicates={replicates}", chunk_awk(),
                           "groups.tsv"], cwd=folder, stdout=subprocess.PIPE, text=True,
                          timeout=60)
    return done.returncode, done.stdout


class Groups(unittest.TestCase):
    def test_loci_are_grouped_by_their_sizes_in_the_order_of_their_first_locus(self):
        cases = [([(4, 3)] * 3, "4\t3\t0,1,2\n"),
                 (SIZES, "4\t3\t0,3\n3\t3\t1\n4\t2\t2\n")]
        for sizes, text in cases:
            with self.subTest(sizes=sizes):
                self.assertEqual(size_groups.groups_text(size_groups.groups(sizes)), text)
        found = size_groups.groups(SIZES)
        self.assertEqual(found[0], size_groups.Group(4, 3, (0, 3)))
        pieces = ["a", "b", "c", "d"]
        self.assertEqual([size_groups.group_text(pieces, g) for g in found], ["ad", "b", "c"])

    def test_a_group_whose_reader_stopped_is_no_longer_written_to(self):
        found = size_groups.groups(SIZES)
        pipes = [os.pipe() for _ in found]
        os.close(pipes[1][0])  # the reader of group 1 stopped
        # Written a line at a time, so that the stopped reader is found at once.
        streams = size_groups.GroupStreams(found, [f"/dev/fd/{w}" for _, w in pipes], 1)
        for _, w in pipes:
            os.close(w)
        for replicate in range(2):
            streams.write([f"{replicate}.{locus}\n" for locus in range(4)])
        self.assertIsNone(streams.files[1])
        streams.close_all()
        texts = [os.read(r, 1000).decode() for k, (r, _) in enumerate(pipes) if k != 1]
        self.assertEqual(texts, ["0.0\n0.3\n1.0\n1.3\n", "0.2\n1.2\n"])
        with self.assertRaises(errors.SimulationError):
            size_groups.GroupStreams(found, ["/dev/null"], 1)


class LocusOrder(unittest.TestCase):
    def test_the_chunk_and_the_observed_data_put_the_spectra_back_alike(self):
        found = size_groups.groups(SIZES)
        # Two replicates: line "r.l" is the spectrum of locus l of replicate r.
        texts = ["".join(f"{r}.{l}\n" for r in range(2) for l in g.members) for g in found]
        with tempfile.TemporaryDirectory() as tmp:
            for g, text in enumerate(texts):
                with open(f"{tmp}/spectra.{g}.txt", "w") as f:
                    f.write(text)
            status, chunk = run_awk(tmp, size_groups.groups_text(found), 2)
            self.assertEqual((status, chunk), (0, "".join(f"{r}.{l}\n" for r in range(2)
                                                         for l in range(4))))
            one_replicate = [t.split("\n", len(g.members))[-1] for t, g in zip(texts, found)]
            self.assertEqual(size_groups.in_locus_order(one_replicate, found),
                             chunk[len(chunk) // 2:])
            # A run short of a line is refused by both.
            with open(f"{tmp}/spectra.2.txt", "w") as f:
                f.write("0.2\n")
            self.assertEqual(run_awk(tmp, size_groups.groups_text(found), 2)[0], 1)
        with self.assertRaises(errors.SimulationError) as raised:
            size_groups.in_locus_order(["0.0\n", "0.1\n", "0.2\n"], found)
        self.assertEqual(str(raised.exception), "kelvar gave 1 spectra for 2 loci")


if __name__ == "__main__":
    unittest.main()
