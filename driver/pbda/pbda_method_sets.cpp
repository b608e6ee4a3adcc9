/*
 * Builds the three KS method tables of the PBDA sets with MethodItem. MethodItem zero-initialises
 * an item, then sets its id, handler, minimum request and data sizes and flags, with no support
 * handler. Each table's length comes from the header's counts, so a table cannot hold more
 * initialisers than its count allows. Most items carry both modify and source flags; only debug
 * data, which may come without a data buffer, is modify alone.
 */
#include "driver/pbda/pbda_method_sets.h"

#include "driver/pbda/events/debug_methods.h"
#include "driver/pbda/events/eventing_methods.h"
#include "driver/pbda/gpnv/gpnv_methods.h"
#include "driver/pbda/gpnv/gpnv_reply.h"

namespace {

constexpr ULONG kModifySource = KSMETHOD_TYPE_MODIFY | KSMETHOD_TYPE_SOURCE;
// The minimum request for an item whose request carries nothing past the KSMETHOD header.
constexpr ULONG kMethodOnly = sizeof(KSMETHOD);

constexpr KSMETHOD_ITEM MethodItem(ULONG Id, PFNKSHANDLER Handler, ULONG MinMethod, ULONG MinData,
                                   ULONG Flags) {
    KSMETHOD_ITEM item{};
    item.MethodId = Id;
    item.MethodHandler = Handler;
    item.MinMethod = MinMethod;
    item.MinData = MinData;
    item.SupportHandler = nullptr;
    item.Flags = Flags;
    return item;
}

}  // namespace

// Event data asks for nothing past the header but needs room for its reply; completion brings a
// request of its own.
const KSMETHOD_ITEM EventingMethodItems[kEventingMethodCount] = {
    MethodItem(KSMETHOD_BDA_EVENT_DATA, EventDataMethod, kMethodOnly, kEventDataReplyBytes,
               kModifySource),
    MethodItem(KSMETHOD_BDA_EVENT_COMPLETE, EventCompleteMethod, kEventCompleteRequestBytes,
               kEventCompleteReplyBytes, kModifySource),
};

// Debug data needs no buffer: without one it answers the size of what waits.
const KSMETHOD_ITEM DebugMethodItems[kDebugMethodCount] = {
    MethodItem(KSMETHOD_BDA_DEBUG_DATA, DebugDataMethod, kMethodOnly, 0, KSMETHOD_TYPE_MODIFY),
    MethodItem(KSMETHOD_BDA_DEBUG_LEVEL, DebugLevelMethod, kDebugLevelRequestBytes,
               kDebugLevelReplyBytes, kModifySource),
};

// GetValueUpdateName needs only the header, like event data. Every item here except SetValue
// shares the kGPNVReplyBytes reply minimum.
const KSMETHOD_ITEM GPNVMethodItems[kGPNVMethodCount] = {
    MethodItem(KSMETHOD_BDA_GPNV_GETVALUE, GPNVGetValue, kGetValueRequestBytes, kGPNVReplyBytes,
               kModifySource),
    MethodItem(KSMETHOD_BDA_GPNV_SETVALUE, GPNVSetValue, kSetValueRequestBytes, kSetValueReplyBytes,
               kModifySource),
    MethodItem(KSMETHOD_BDA_GPNV_NAMEFROMINDEX, GPNVNameFromIndex, kNameFromIndexRequestBytes,
               kGPNVReplyBytes, kModifySource),
    MethodItem(KSMETHOD_BDA_GPNV_GETVALUEUPDATENAME, GPNVGetValueUpdateName, kMethodOnly,
               kGPNVReplyBytes, kModifySource),
};
