// Test support: the seventeen fields of the per-locus statistics record of spstats, in record
// order, with their names (the stems of the table's columns).
#pragma once

#include <cstddef>
#include <iterator>

#include "sidna.h"

inline constexpr float result_poly::*kResultPolyFields[] = {
    &result_poly::totsites, &result_poly::bialsites, &result_poly::multisites, &result_poly::sf,
    &result_poly::sxA,      &result_poly::sxB,       &result_poly::ss,         &result_poly::piA,
    &result_poly::piB,      &result_poly::thetaA,    &result_poly::thetaB,     &result_poly::DtajA,
    &result_poly::DtajB,    &result_poly::divAB,     &result_poly::netdivAB,   &result_poly::FST,
    &result_poly::Wald,
};

inline constexpr const char* kResultPolyFieldNames[] = {
    "totsites", "bialsites", "multisites", "sf",     "sxA",   "sxB",      "ss",  "piA",  "piB",
    "thetaA",   "thetaB",    "DtajA",      "DtajB",  "divAB", "netdivAB", "FST", "Wald",
};

// A field added to the record must be added here too.
inline constexpr std::size_t kResultPolyFieldCount = std::size(kResultPolyFields);
static_assert(kResultPolyFieldCount * sizeof(float) == sizeof(result_poly), "a field is missing");
static_assert(std::size(kResultPolyFieldNames) == kResultPolyFieldCount, "one name per field");
