"""Makes calls.vcf.gz (bgzipped) and its index calls.vcf.gz.tbi from calls.vcf beside this
file, as the VCF example study reads them: /usr/bin/python3 config/vcf/make_vcf_gz.py"""

import os

import pysam

HERE = os.path.dirname(os.path.abspath(__file__))

if __name__ == "__main__":
    made = pysam.tabix_index(os.path.join(HERE, "calls.vcf"), preset="vcf", force=True,
                             keep_original=True)
    print(made)
