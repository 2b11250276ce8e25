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

// The option set, each option bound to its field of `a`; `a` must outlive the result. The
// defaults are those of a fresh `args`, so they are written in one place.
po::options_description describe(args& a) {
    const args d;
    po::options_description desc(80, 40);
    desc.add_options()
        ("bpfile", po::value<std::string>(&a.bpfile)->default_value(d.bpfile),
         "input file with lengths of loci / nsam_sp1 / nsam_sp2 / theta / rho")
        ("prior", po::value<std::string>(&a.prior)->default_value(d.prior),
         "file for prior output")
        ("model,m", po::value<std::string>(&a.model)->default_value(d.model),
         "speciation model: island, allo, pallo, sym, psym, iso, eqmig")
        ("mig,M", po::value<std::string>(&a.mig)->default_value(d.mig),
         "'homo' for homogenous migration, 'hetero' for heterogeneous migration")
        ("dir,d", po::value<std::string>(&a.dir)->default_value(d.dir),
         "symetrical or asymetrical direction of migration")
        ("size,d", po::value<std::string>(&a.size)->default_value(d.size),
         "equal or unequal size of first category of genomic regions")
        ("nreps,N", unsigned_option(&a.nreps)->default_value(d.nreps),
         "total number of multilocus sims")
        ("seed,s", unsigned_option(&a.seed)->default_value(d.seed), "random seed")
        ("prop", po::value<std::vector<double>>(&a.prop)->default_value(d.prop, list_text(d.prop)),
         "Proportion of sites misoriented")
        ("version", po::bool_switch(&a.version), "display version information")
        ("help", po::bool_switch(&a.help), "display help message")
        ("quiet", po::bool_switch(&a.quiet), "disable all warnings and error messages")
        ("arg-file", po::value<std::string>(&a.arg_file)->default_value(d.arg_file, ""),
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

// The library builds its messages by replacing each "%name%" placeholder of a template with
// the offending text until none is left, which never ends when that text holds its own
// placeholder ("--nreps %value%"). The message is built instead from a copy of the error whose
// texts carry no "%", and every "%" is put back afterwards.
constexpr char mark = '\x01';

std::string hide_percent(const std::string& text) {
    std::string hidden;
    for (char c : text) {
        if (c == '%') hidden += {mark, 'p'};
        else if (c == mark) hidden += {mark, 'm'};
        else hidden += c;
    }
    return hidden;
}

std::string restore_percent(const std::string& text) {
    std::string restored;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == mark && i + 1 < text.size()) restored += text[++i] == 'p' ? '%' : mark;
        else restored += text[i];
    }
    return restored;
}

template <class Error>
class percent_safe : public Error {
public:
    explicit percent_safe(const Error& original) : Error(original) {
        for (auto& substitution : this->m_substitutions) substitution.second = hide_percent(substitution.second);
    }
    std::string message() const { return restore_percent(this->what()); }
};

std::string message_of(const po::error& e) {
    // The ambiguity message lists the matching names itself, so it keeps its own type.
    if (const auto* ambiguous = dynamic_cast<const po::ambiguous_option*>(&e))
        return percent_safe<po::ambiguous_option>(*ambiguous).message();
    if (const auto* named = dynamic_cast<const po::error_with_option_name*>(&e))
        return percent_safe<po::error_with_option_name>(*named).message();
    return e.what();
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
        err << message_of(e) << "\n";
        return {false, 255};
    }
    return {true, 0};
}

}  // namespace vorlin
