// Placeholder until bundle lookup lands; keeps the host library non-empty.
#include "host/bundle_data.hh"
