// KSPROPSETID_VendorControl as the initial filter descriptor offers it: ids 0
// to 16 in order, each declaring its VendorBuffer size as the minimum of both
// the request and the data. A get or set without a handler is one the
// application never makes.
#include "driver/vendor_control/vendor_control.h"

namespace {

constexpr KSPROPERTY_ITEM VendorItem(ULONG Id, PFNKSHANDLER Get, PFNKSHANDLER Set,
                                     ULONG Bytes = kVendorBufferBytes) {
    KSPROPERTY_ITEM item{};
    item.PropertyId = Id;
    item.GetPropertyHandler = Get;
    item.MinProperty = Bytes;
    item.MinData = Bytes;
    item.SetPropertyHandler = Set;
    return item;
}

constexpr KSPROPERTY_ITEM kVendorItems[kVendorPropertyCount] = {
    VendorItem(VendorIdDeviceInformation, GetVendorDeviceInformation, AcceptVendorSet),
    VendorItem(VendorIdCodeReport, GetVendorCodeReport, ClearVendorCodeReports),
    VendorItem(VendorIdPidFilter, nullptr, SetVendorPidFilter),
    VendorItem(VendorIdReserved, nullptr, AcceptVendorSet),
    VendorItem(VendorIdI2c, GetVendorI2cResult, SetVendorI2c),
    VendorItem(VendorIdSetting5, nullptr, SetVendorSetting5),
    VendorItem(VendorIdSetting6, nullptr, SetVendorSetting6),
    VendorItem(VendorIdSetting7, nullptr, SetVendorSetting7),
    VendorItem(VendorIdSetting8, nullptr, SetVendorSetting8),
    VendorItem(VendorIdTune, nullptr, SetVendorTune),
    VendorItem(VendorIdSignalStatus, GetVendorSignalStatus, AcceptVendorSet),
    VendorItem(VendorIdMessage, ReceiveVendorMessage, SendVendorMessage, kVendorMessageBufferBytes),
    VendorItem(VendorIdRawCommand, nullptr, SendVendorRawCommand),
    VendorItem(VendorIdTuningValues, nullptr, SetVendorTuningValues),
    VendorItem(VendorIdMessageAlternate, ReceiveVendorMessage, SendVendorMessage,
               kVendorMessageBufferBytes),
    VendorItem(VendorIdSerialise, SerialiseVendorRequest, SerialiseVendorRequest,
               kVendorLargeBufferBytes),
    VendorItem(VendorIdSerialiseAlternate, SerialiseVendorRequest, SerialiseVendorRequest,
               kVendorLargeBufferBytes),
};

}  // namespace

const KSPROPERTY_SET VendorControlPropertySets[1] = {
    {&KSPROPSETID_VendorControl, kVendorPropertyCount, kVendorItems, 0, nullptr},
};
