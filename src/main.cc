// Startup and assembly of the desktop host.
#include "host/bundle_data.hh"

int main() {
  return tabbynap::bundle_data::files_in_bundle().empty() ? 1 : 0;
}
