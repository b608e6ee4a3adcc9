// What a filter instance offers, from its own descriptor and, once
// BdaInitFilter bound one, its BDA template: the pin types a client may
// create, the nodes, and which pin controls each node.
//
// Pin ids below the filter's own descriptor's pin count name its own pin
// descriptors; higher ids name the template's (the pins a BDA filter gains
// from its template). Nodes are the template's when one is bound, else the
// filter's own descriptor's.
//
// Node control follows the template's pin pairings: for each pairing, the
// path of connections from its input pin to its output pin is walked; nodes
// met before the pairing's first topology joint are controlled through the
// input pin, the rest through the output pin (with no joint, all of them).
#pragma once

#include "host/ks/ks_objects.h"

namespace host::ks {

const KSPIN_DESCRIPTOR_EX* PinDescriptorOf(FilterObject& filter, ULONG pin_id);
ULONG PinTypeCount(FilterObject& filter);

// The node descriptor, or null for an id the filter does not have.
const KSNODE_DESCRIPTOR* NodeDescriptorOf(FilterObject& filter, ULONG node_id);
// True when requests on pins of type `pin_id` reach node `node_id`.
bool PinControlsNode(FilterObject& filter, ULONG pin_id, ULONG node_id);

// The platform's rule for a format against a data range: a wildcard (null)
// major format accepts anything; otherwise the major format must match, then
// a wildcard subformat, or a matching subformat and specifier (null on either
// side being a wildcard).
bool FormatMatchesRange(const KSDATAFORMAT& format, const KSDATARANGE& range);

const BDA_FILTER_TEMPLATE* BoundTemplate(FilterObject& filter);

}  // namespace host::ks
