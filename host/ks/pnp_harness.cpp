#include "host/ks/pnp_harness.h"

namespace host::ks {

PnpHarness::PnpHarness() = default;
PnpHarness::~PnpHarness() = default;

}  // namespace host::ks
