// Per-locus polymorphism and divergence statistics, and their summary over the loci.
#include "sidna.h"
