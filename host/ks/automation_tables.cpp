/*
 * Decides which automation tables a kernel-streaming request may reach and searches them for the
 * request's set and item. TablesFor picks the tables: a node's own table for topology requests,
 * the pin descriptor's table for pins, or for filters the filter descriptor's table with the bound
 * BDA template's table as a fallback. The property, method and event lookups share one generic
 * search, which is given member pointers to each set kind's counts, item arrays and ids. Item
 * arrays are stepped by the item size each table declares.
 */
#include "host/ks/automation_tables.h"

#include "host/ks/filter_topology.h"

namespace host::ks {

namespace {

// A table may declare an item size other than sizeof(Item), and items are then that many bytes
// apart; stride 48 puts index 2 at byte 96. A zero stride means the plain struct size. The offset
// is multiplied in size_t rather than ULONG.
template <class Item>
const Item* ItemAt(const Item* items, ULONG stride, ULONG index) {
    if (stride == 0) stride = sizeof(Item);
    return reinterpret_cast<const Item*>(reinterpret_cast<const uint8_t*>(items) +
                                         size_t{stride} * index);
}

template <class Set>
const Set* FindSet(const Set* sets, ULONG count, const GUID& id) {
    // A null array finds nothing whatever the count says. Entries with a null GUID pointer are
    // skipped, and when a GUID repeats, the first entry wins.
    if (sets == nullptr) return nullptr;
    for (ULONG i = 0; i < count; ++i)
        if (sets[i].Set != nullptr && IsEqualGUID(*sets[i].Set, id)) return &sets[i];
    return nullptr;
}

}  // namespace

NTSTATUS TablesFor(const FilePtr& file, RequestCopy& copy, bool topology, Tables* tables) {
    *tables = Tables{};
    FilterObject& filter = *file->filter;
    if (topology) {
        // The length is checked before NodeId is read through request_as.
        if (copy.request_length() < sizeof(KSP_NODE)) return STATUS_INVALID_BUFFER_SIZE;
        if (file->kind != FileKind::Pin) return STATUS_INVALID_DEVICE_REQUEST;
        ULONG node_id = copy.request_as<KSP_NODE>()->NodeId;
        const KSNODE_DESCRIPTOR* node = NodeDescriptorOf(filter, node_id);
        if (node == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
        // A node the filter lacks is refused before pin control is checked, so it gives
        // STATUS_INVALID_DEVICE_REQUEST rather than STATUS_NOT_FOUND. A node request then searches
        // only the node's table.
        if (!PinControlsNode(filter, file->pin->ks.Id, node_id)) return STATUS_NOT_FOUND;
        tables->own = node->AutomationTable;
        return STATUS_SUCCESS;
    }
    if (file->kind == FileKind::Pin) {
        // A pin request gets only its descriptor's table and never a fallback.
        tables->own = file->pin->ks.Descriptor->AutomationTable;
        return STATUS_SUCCESS;
    }
    tables->own = filter.ks.Descriptor == nullptr ? nullptr : filter.ks.Descriptor->AutomationTable;
    const BDA_FILTER_TEMPLATE* bound = BoundTemplate(filter);
    // The fallback is kept only when it is a different table, so the same table is never searched
    // twice.
    if (bound != nullptr && bound->pFilterDescriptor != nullptr &&
        bound->pFilterDescriptor->AutomationTable != tables->own)
        tables->fallback = bound->pFilterDescriptor->AutomationTable;
    return STATUS_SUCCESS;
}

namespace {

// The one search of the three kinds of sets: the first table holding the set
// decides; its items are `stride` apart.
template <class Set, class Item>
const Item* FindItem(const Tables& tables, const KSIDENTIFIER& id, bool* set_found,
                     const Set** found_set,
                     const Set* (*sets_of)(const KSAUTOMATION_TABLE&, ULONG*),
                     ULONG KSAUTOMATION_TABLE::*stride, ULONG Set::*count, const Item* Set::*items,
                     ULONG Item::*item_id) {
    *set_found = false;
    // The own table is searched first. Once a table holds the set the search ends there, even if
    // the id is missing, so the fallback is never asked about a set the own table defines.
    for (const KSAUTOMATION_TABLE* table : {tables.own, tables.fallback}) {
        if (table == nullptr) continue;
        ULONG sets_count = 0;
        const Set* sets = sets_of(*table, &sets_count);
        const Set* set = FindSet(sets, sets_count, id.Set);
        if (set == nullptr) continue;
        *set_found = true;
        if (found_set != nullptr) *found_set = set;
        // A null item array ends the walk as if the set had no items.
        for (ULONG i = 0; i < set->*count && set->*items != nullptr; ++i) {
            const Item* item = ItemAt(set->*items, table->*stride, i);
            if (item->*item_id == id.Id) return item;
        }
        // The set exists but the id does not: the result is null with set_found true, which
        // callers turn into STATUS_NOT_FOUND.
        return nullptr;
    }
    return nullptr;
}

const KSPROPERTY_SET* PropertySets(const KSAUTOMATION_TABLE& table, ULONG* count) {
    *count = table.PropertySetsCount;
    return table.PropertySets;
}
const KSMETHOD_SET* MethodSets(const KSAUTOMATION_TABLE& table, ULONG* count) {
    *count = table.MethodSetsCount;
    return table.MethodSets;
}
const KSEVENT_SET* EventSets(const KSAUTOMATION_TABLE& table, ULONG* count) {
    *count = table.EventSetsCount;
    return table.EventSets;
}

}  // namespace

const KSPROPERTY_ITEM* FindPropertyItem(const Tables& tables, const KSIDENTIFIER& id,
                                        bool* set_found) {
    return FindItem<KSPROPERTY_SET, KSPROPERTY_ITEM>(
        tables, id, set_found, nullptr, PropertySets, &KSAUTOMATION_TABLE::PropertyItemSize,
        &KSPROPERTY_SET::PropertiesCount, &KSPROPERTY_SET::PropertyItem,
        &KSPROPERTY_ITEM::PropertyId);
}

const KSMETHOD_ITEM* FindMethodItem(const Tables& tables, const KSIDENTIFIER& id, bool* set_found) {
    return FindItem<KSMETHOD_SET, KSMETHOD_ITEM>(
        tables, id, set_found, nullptr, MethodSets, &KSAUTOMATION_TABLE::MethodItemSize,
        &KSMETHOD_SET::MethodsCount, &KSMETHOD_SET::MethodItem, &KSMETHOD_ITEM::MethodId);
}

// The set is written only when one is found; otherwise the caller's value is left unchanged.
const KSEVENT_ITEM* FindEventItem(const Tables& tables, const KSIDENTIFIER& id, bool* set_found,
                                  const KSEVENT_SET** set) {
    return FindItem<KSEVENT_SET, KSEVENT_ITEM>(
        tables, id, set_found, set, EventSets, &KSAUTOMATION_TABLE::EventItemSize,
        &KSEVENT_SET::EventsCount, &KSEVENT_SET::EventItem, &KSEVENT_ITEM::EventId);
}

}  // namespace host::ks
