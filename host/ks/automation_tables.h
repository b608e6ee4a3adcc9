// Finding a request's set and item in the automation tables it may reach.
//
// A request on a filter matches the filter descriptor's own table first and,
// for a set that table lacks, the table of the BDA template bound to the
// filter. A request on a pin matches the pin descriptor's table. A node
// request (the TOPOLOGY flag, with KSP_NODE, KSM_NODE or KSE_NODE) must be sent
// to a pin that controls the node (filter_topology.h) and matches the node
// descriptor's table only.
#pragma once

#include "host/ks/ks_dispatch.h"
#include "host/ks/request_copy.h"

namespace host::ks {

struct Tables {
    const KSAUTOMATION_TABLE* own = nullptr;
    const KSAUTOMATION_TABLE* fallback = nullptr;
};

// Refusals: a node request shorter than KSP_NODE: STATUS_INVALID_BUFFER_SIZE;
// on a filter, or naming a node the filter does not have:
// STATUS_INVALID_DEVICE_REQUEST; naming a node the pin does not control:
// STATUS_NOT_FOUND.
NTSTATUS TablesFor(const FilePtr& file, RequestCopy& copy, bool topology, Tables* tables);

const KSPROPERTY_ITEM* FindPropertyItem(const Tables& tables, const KSIDENTIFIER& id,
                                        bool* set_found);
const KSMETHOD_ITEM* FindMethodItem(const Tables& tables, const KSIDENTIFIER& id, bool* set_found);
const KSEVENT_ITEM* FindEventItem(const Tables& tables, const KSIDENTIFIER& id, bool* set_found,
                                  const KSEVENT_SET** set);

}  // namespace host::ks
