// The version banner of vorlin, with the simulator command line of every model.
#include "banner.h"

namespace vorlin {

// Writes a fixed text to the given stream: a usage example, then one simulator command line for
// each of the seven model names that the prior table accepts, then the migration variants. The
// lists aren't linked in code, so a new model needs its line added here by hand. Adjacent literals
// are joined by the compiler, which is why continuation pieces start with a space; without it two
// arguments would run together. The leading std::endl and "\n\t" produce the opening that the
// start-up test compares. The text must be sent before quiet puts the stream in its bad state,
// which would discard it.
void write_banner(std::ostream& err) {
    err << std::endl;
    err << "\n\tVorlin Mars 2014 : the vorlin developers\n"
        << "\tversion Mars 2014:\n"
        << "\tExample lines assuming 10 multilocus simulations of 20 loci (second argument of ms=200)\n"
        << "\t\t* ./vorlin --bpfile bpfile_test.txt --arg-file argfile_test.txt --prior anal --seed 123 |\n"
        << "\t\t\t tobrel tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 tbs -m 2 1 tbs -n 1 tbs -n 2 tbs"
           " -ej tbs 2 1 -eN tbs tbs # for 'iso(=SI)' \n"
        << "\t\t\t tobrel tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 tbs -m 2 1 tbs -n 1 tbs -n 2 tbs"
           " -ej tbs 2 1 -eN tbs tbs # for 'island(=IM)' \n"
        << "\t\t\t tobrel tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 0 -m 2 1 0 -n 1 tbs -n 2 tbs"
           " -ema tbs 2 0 tbs tbs 0 -ej tbs 2 1 -eN tbs tbs # for 'sym(=AM)' \n"
        << "\t\t\t tobrel tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 0 -m 2 1 0 -n 1 tbs -n 2 tbs"
           " -em tbs 1 2 tbs -em tbs 2 1 tbs -em tbs 1 2 0 -em tbs 2 1 0 -em tbs 1 2 tbs -em tbs 2 1 tbs"
           " -ej tbs 2 1 -eN tbs tbs # for 'psym(=PAM)' \n"
        << "\t\t\t tobrel tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 tbs -m 2 1 tbs -n 1 tbs -n 2 tbs"
           " -eM tbs 0 -ej tbs 2 1 -eN tbs tbs # for 'allo(=SC)' \n"
        << "\t\t\t tobrel tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 tbs -m 2 1 tbs -n 1 tbs -n 2 tbs"
           " -em tbs 1 2 0 -em tbs 2 1 0 -em tbs 1 2 tbs -em tbs 2 1 tbs -em tbs 1 2 0 -em tbs 2 1 0"
           " -ej tbs 2 1 -eN tbs tbs # for 'pallo(=PSC)' \n"
        << "\t\t\t tobrel tbs 200 -t tbs -r tbs tbs -I 2 tbs tbs 0 -m 1 2 tbs -m 2 1 tbs -n 1 tbs -n 2 tbs"
           " # for 'eqmig(=EM)' \n"
        << "\t\t* 7 models according to their temporal pattern of migration\n"
        << "\t\t* 2x2 alternative models of migration : 'homo vs hetero' and 'sym vs asym' for"
           " homogeneous/heterogeneous/symetrical/asymetrical migration\n"
        << "\n\n";
}

}  // namespace vorlin
