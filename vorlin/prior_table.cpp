// The prior table file: its header, the batch writer and the check of the model name.
#include "prior_table.h"

namespace vorlin {

std::string status_message(write_status status) {
    switch (status) {
        case write_status::ok: return "";
        case write_status::open_failed: return "Can't open the outputfile\n";
        case write_status::write_failed: return "Can't write the outputfile\n";
        case write_status::model_refused:
            return "\nNot an accepted model type.  Seven accepted models are iso (isolation),"
                   " island (const. migration), allo/pallo (allopatry then g.f.),"
                   " sym/psym (sympatry) and eqmig (migration-drift equilibrium).\n";
    }
    return "";
}

bool accepted_model(const std::string& model) {
    for (const char* name : {"island", "allo", "pallo", "sym", "psym", "iso", "eqmig"})
        if (model == name) return true;
    return false;
}

write_status open_prior_table(std::ofstream& header, const std::string& path) {
    header.open(path, std::ios::out | std::ios::trunc);
    if (!header) return write_status::open_failed;
    header << "star prop \n";
    header.flush();
    return header ? write_status::ok : write_status::write_failed;
}

write_status vec_write(std::ofstream& out, const std::string& path, std::uint32_t& count,
                       locusdata /*loci: no column of the table comes from it*/,
                       std::vector<double>& buffer, args settings) {
    const std::uint32_t rows = count;
    count = 0;
    if (!accepted_model(settings.model)) return write_status::model_refused;
    out.open(path, std::ios::out | std::ios::app);
    if (!out) return write_status::open_failed;
    // Each row is flushed, so the file holds every row written so far.
    for (std::uint32_t i = 0; i < rows && out; ++i) {
        out << "* " << buffer[i] << '\n';
        out.flush();
    }
    const bool written = static_cast<bool>(out);
    out.close();
    return written && out ? write_status::ok : write_status::write_failed;
}

}  // namespace vorlin
