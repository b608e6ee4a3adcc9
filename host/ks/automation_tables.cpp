#include "host/ks/automation_tables.h"

#include "host/ks/filter_topology.h"

namespace host::ks {

namespace {

template <class Item>
const Item* ItemAt(const Item* items, ULONG stride, ULONG index) {
    if (stride == 0) stride = sizeof(Item);
    return reinterpret_cast<const Item*>(reinterpret_cast<const uint8_t*>(items) +
                                         size_t{stride} * index);
}

template <class Set>
const Set* FindSet(const Set* sets, ULONG count, const GUID& id) {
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
        if (copy.request_length() < sizeof(KSP_NODE)) return STATUS_INVALID_BUFFER_SIZE;
        if (file->kind != FileKind::Pin) return STATUS_INVALID_DEVICE_REQUEST;
        ULONG node_id = copy.request_as<KSP_NODE>()->NodeId;
        const KSNODE_DESCRIPTOR* node = NodeDescriptorOf(filter, node_id);
        if (node == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
        if (!PinControlsNode(filter, file->pin->ks.Id, node_id)) return STATUS_NOT_FOUND;
        tables->own = node->AutomationTable;
        return STATUS_SUCCESS;
    }
    if (file->kind == FileKind::Pin) {
        tables->own = file->pin->ks.Descriptor->AutomationTable;
        return STATUS_SUCCESS;
    }
    tables->own = filter.ks.Descriptor == nullptr ? nullptr : filter.ks.Descriptor->AutomationTable;
    const BDA_FILTER_TEMPLATE* bound = BoundTemplate(filter);
    if (bound != nullptr && bound->pFilterDescriptor != nullptr &&
        bound->pFilterDescriptor->AutomationTable != tables->own)
        tables->fallback = bound->pFilterDescriptor->AutomationTable;
    return STATUS_SUCCESS;
}

const KSPROPERTY_ITEM* FindPropertyItem(const Tables& tables, const KSIDENTIFIER& id,
                                        bool* set_found) {
    *set_found = false;
    for (const KSAUTOMATION_TABLE* table : {tables.own, tables.fallback}) {
        if (table == nullptr) continue;
        const KSPROPERTY_SET* set = FindSet(table->PropertySets, table->PropertySetsCount, id.Set);
        if (set == nullptr) continue;
        *set_found = true;
        for (ULONG i = 0; i < set->PropertiesCount && set->PropertyItem != nullptr; ++i) {
            const KSPROPERTY_ITEM* item = ItemAt(set->PropertyItem, table->PropertyItemSize, i);
            if (item->PropertyId == id.Id) return item;
        }
        return nullptr;
    }
    return nullptr;
}

const KSMETHOD_ITEM* FindMethodItem(const Tables& tables, const KSIDENTIFIER& id, bool* set_found) {
    *set_found = false;
    for (const KSAUTOMATION_TABLE* table : {tables.own, tables.fallback}) {
        if (table == nullptr) continue;
        const KSMETHOD_SET* set = FindSet(table->MethodSets, table->MethodSetsCount, id.Set);
        if (set == nullptr) continue;
        *set_found = true;
        for (ULONG i = 0; i < set->MethodsCount && set->MethodItem != nullptr; ++i) {
            const KSMETHOD_ITEM* item = ItemAt(set->MethodItem, table->MethodItemSize, i);
            if (item->MethodId == id.Id) return item;
        }
        return nullptr;
    }
    return nullptr;
}

const KSEVENT_ITEM* FindEventItem(const Tables& tables, const KSIDENTIFIER& id, bool* set_found,
                                  const KSEVENT_SET** found_set) {
    *set_found = false;
    for (const KSAUTOMATION_TABLE* table : {tables.own, tables.fallback}) {
        if (table == nullptr) continue;
        const KSEVENT_SET* set = FindSet(table->EventSets, table->EventSetsCount, id.Set);
        if (set == nullptr) continue;
        *set_found = true;
        *found_set = set;
        for (ULONG i = 0; i < set->EventsCount && set->EventItem != nullptr; ++i) {
            const KSEVENT_ITEM* item = ItemAt(set->EventItem, table->EventItemSize, i);
            if (item->EventId == id.Id) return item;
        }
        return nullptr;
    }
    return nullptr;
}

}  // namespace host::ks
