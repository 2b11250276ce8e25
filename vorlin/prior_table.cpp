// The prior table file: its header, the batch writer and the check of the model name.
#include "prior_table.h"

#include <filesystem>
#include <sstream>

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

namespace {

// Writes `row` with one flush, so that it reaches the file in one write call.
bool write_row(std::ofstream& out, const std::string& row) {
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
    out.flush();
    return static_cast<bool>(out);
}

// Cuts a regular file back to `size` bytes after a failed write, so that no part of the failed
// row stays; other files (a device, say) cannot be cut and are left as they are.
void cut_back(const std::string& path, std::uintmax_t size) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(path, ignored)) std::filesystem::resize_file(path, size, ignored);
}

}  // namespace

bool accepted_model(const std::string& model) {
    for (const char* name : {"island", "allo", "pallo", "sym", "psym", "iso", "eqmig"})
        if (model == name) return true;
    return false;
}

write_status open_prior_table(std::ofstream& header, const std::string& path) {
    header.open(path, std::ios::out | std::ios::trunc);
    if (!header) return write_status::open_failed;
    if (write_row(header, "star prop \n")) return write_status::ok;
    cut_back(path, 0);
    return write_status::write_failed;
}

write_status vec_write(std::ofstream& out, const std::string& path, std::uint32_t& count,
                       locusdata /*loci: no column of the table comes from it*/,
                       std::vector<double>& buffer, args settings) {
    const std::uint32_t rows = count;
    count = 0;
    if (!accepted_model(settings.model)) return write_status::model_refused;
    out.open(path, std::ios::out | std::ios::app);
    if (!out) return write_status::open_failed;
    std::error_code no_size;
    std::uintmax_t complete = std::filesystem::file_size(path, no_size);
    if (no_size) complete = 0;
    std::ostringstream row;
    for (std::uint32_t i = 0; i < rows; ++i) {
        row.str("");
        row << "* " << buffer[i] << '\n';
        const std::string text = row.str();
        if (!write_row(out, text)) {
            out.close();
            cut_back(path, complete);
            return write_status::write_failed;
        }
        complete += text.size();
    }
    out.close();
    return out ? write_status::ok : write_status::write_failed;
}

}  // namespace vorlin
