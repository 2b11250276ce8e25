// Option set, command-line and argument-file parsing, help listing and quiet mode.
#include "options.h"

#include "banner.h"

#include <boost/program_options.hpp>

#include <fstream>
#include <sstream>

namespace po = boost::program_options;

namespace vorlin {

namespace {

// An unsigned 32-bit option that refuses a leading minus sign, which the plain conversion
// would wrap round to a huge count.
class unsigned_value : public po::typed_value<std::uint32_t> {
public:
    using po::typed_value<std::uint32_t>::typed_value;

    void xparse(boost::any& store, const std::vector<std::string>& tokens) const override {
        for (const std::string& token : tokens)
            if (!token.empty() && token[0] == '-') throw po::invalid_option_value(token);
        po::typed_value<std::uint32_t>::xparse(store, tokens);
    }
};

po::typed_value<std::uint32_t>* unsigned_option(std::uint32_t* field) {
    return new unsigned_value(field);
}

// The option set, each option bound to its field of `a`; `a` must outlive the result.
po::options_description describe(args& a) {
    const std::vector<double> no_prop = {0, 0};
    po::options_description desc(80, 40);
    desc.add_options()
        ("bpfile", po::value<std::string>(&a.bpfile)->default_value("bpfile"),
         "input file with lengths of loci / nsam_sp1 / nsam_sp2 / theta / rho")
        ("prior", po::value<std::string>(&a.prior)->default_value("priorfile"),
         "file for prior output")
        ("model,m", po::value<std::string>(&a.model)->default_value("iso"),
         "speciation model: island, allo, pallo, sym, psym, iso, eqmig")
        ("mig,M", po::value<std::string>(&a.mig)->default_value("homo"),
         "'homo' for homogenous migration, 'hetero' for heterogeneous migration")
        ("dir,d", po::value<std::string>(&a.dir)->default_value("asym"),
         "symetrical or asymetrical direction of migration")
        ("size,d", po::value<std::string>(&a.size)->default_value("equal"),
         "equal or unequal size of first category of genomic regions")
        ("nreps,N", unsigned_option(&a.nreps)->default_value(1000),
         "total number of multilocus sims")
        ("seed,s", unsigned_option(&a.seed)->default_value(1234), "random seed")
        ("prop", po::value<std::vector<double>>(&a.prop)->default_value(no_prop, list_text(no_prop)),
         "Proportion of sites misoriented")
        ("version", po::bool_switch(&a.version), "display version information")
        ("help", po::bool_switch(&a.help), "display help message")
        ("quiet", po::bool_switch(&a.quiet), "disable all warnings and error messages")
        ("arg-file", po::value<std::string>(&a.arg_file)->default_value("", ""),
         "read arguments from file");
    return desc;
}

// Stores the options of an argument file; the command line's values stay final.
void read_arg_file(const std::string& name, std::istream& in, const po::options_description& desc,
                   po::variables_map& vm) {
    if (name == "-") {
        po::store(po::parse_config_file(in, desc, false), vm);
        return;
    }
    std::ifstream file(name);
    if (!file) throw po::error("unable to open argument file " + name);
    po::store(po::parse_config_file(file, desc, false), vm);
    // A read error (a directory, for one) would otherwise look like an empty file.
    if (file.bad()) throw po::error("unable to open argument file " + name);
}

}  // namespace

std::string list_text(const std::vector<double>& values) {
    std::ostringstream text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text << ' ';
        text << values[i];
    }
    return text.str();
}

startup start_up(int argc, const char* const argv[], std::istream& in, std::ostream& err, args& a) {
    try {
        const po::options_description desc = describe(a);
        po::variables_map vm;
        po::store(po::parse_command_line(argc, argv, desc), vm);
        po::notify(vm);
        if (a.help) {
            err << desc << "\n";
            return {false, 0};
        }
        if (a.version) {
            write_banner(err);
            return {false, 1};
        }
        if (a.quiet) err.setstate(std::ios::badbit);
        if (!a.arg_file.empty()) {
            read_arg_file(a.arg_file, in, desc, vm);
            po::notify(vm);
        }
    } catch (const po::error& e) {
        err << e.what() << "\n";
        return {false, 255};
    }
    return {true, 0};
}

}  // namespace vorlin
