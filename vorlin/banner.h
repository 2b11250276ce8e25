// The version banner of vorlin, with the simulator command line of every model.
#pragma once

#include <ostream>

namespace vorlin {

void write_banner(std::ostream& err);

}  // namespace vorlin
