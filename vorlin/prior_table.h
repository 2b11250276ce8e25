// The prior table file: its header, the batch writer and the check of the model name.
#pragma once

#include "locus_table.h"
#include "options.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace vorlin {

enum class write_status { ok, open_failed, write_failed, model_refused };

// The message for a failed status, newline included; empty for ok.
std::string status_message(write_status status);

// True for the seven model names the simulator command lines exist for.
bool accepted_model(const std::string& model);

// Creates or empties the table at `path` and writes its header on `header`, which stays open.
write_status open_prior_table(std::ofstream& header, const std::string& path);

// Appends the first `count` values of `buffer` to the table at `path` through `out`, one row
// each, then closes `out` and sets `count` to 0. Refuses a model that is not accepted.
write_status vec_write(std::ofstream& out, const std::string& path, std::uint32_t& count,
                       locusdata loci, std::vector<double>& buffer, args settings);

}  // namespace vorlin
