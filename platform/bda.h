// The Broadcast Driver Architecture as a tuner driver meets it: the BDA support
// library's filter factory, template and change-transaction services, the
// standard BDA property, method and event sets with their item ids, the node
// types, and the data formats of the antenna and transport pins.
#pragma once

#include "platform/ks.h"

// Each name becomes an inline constexpr GUID, so every file that includes this header sees one and
// the same object, and it can be used in constant expressions; the eight trailing bytes fill Data4
// in order.
#define DEFINE_PLATFORM_GUID(name, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
    inline constexpr GUID name = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}}

// ---------------------------------------------------------------- kernel streaming sets
DEFINE_PLATFORM_GUID(KSPROPSETID_Pin, 0x8C134960, 0x51AD, 0x11CF, 0x87, 0x8A, 0x94, 0xF8, 0x01,
                     0xC1, 0x00, 0x00);
DEFINE_PLATFORM_GUID(KSPROPSETID_Connection, 0x1D58C920, 0xAC9B, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB,
                     0x04, 0xC1, 0x00, 0x00);
DEFINE_PLATFORM_GUID(KSINTERFACESETID_Standard, 0x1A8766A0, 0x62CE, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB,
                     0x04, 0xC1, 0x00, 0x00);
DEFINE_PLATFORM_GUID(KSMEMORY_TYPE_KERNEL_NONPAGED, 0x4A6D5FC4, 0x7895, 0x11D1, 0xB0, 0x69, 0x00,
                     0xA0, 0xC9, 0x06, 0x28, 0x02);

// Item ids are positions within their own set: CTYPES and DATAINTERSECTION belong to the pin set
// and CONNECTION_STATE to the connection set. Both sets therefore have an item 0, and only the set
// GUID tells the two apart.
#define KSPROPERTY_PIN_CTYPES 0
#define KSPROPERTY_PIN_DATAINTERSECTION 4
#define KSPROPERTY_CONNECTION_STATE 0

// The head of a list of variable-size items (data ranges in an intersection).
typedef struct {
    // In the kernel streaming convention Size counts the bytes of the whole list, this head
    // included, and Count counts the items that follow the head.
    ULONG Size;
    ULONG Count;
} KSMULTIPLE_ITEM, *PKSMULTIPLE_ITEM;

// ---------------------------------------------------------------- categories and names
DEFINE_PLATFORM_GUID(KSCATEGORY_BDA_NETWORK_TUNER, 0x71985F48, 0x1CA1, 0x11D3, 0x9C, 0xC8, 0x00,
                     0xC0, 0x4F, 0x79, 0x71, 0xE0);
DEFINE_PLATFORM_GUID(KSCATEGORY_BDA_RECEIVER_COMPONENT, 0xFD0A5AF4, 0xB41D, 0x11D2, 0x9C, 0x95,
                     0x00, 0xC0, 0x4F, 0x79, 0x71, 0xE0);
DEFINE_PLATFORM_GUID(PINNAME_BDA_TRANSPORT, 0x78216A81, 0xCFA8, 0x493E, 0x97, 0x11, 0x36, 0xA6,
                     0x1C, 0x08, 0xBD, 0x9D);

// ---------------------------------------------------------------- data formats
DEFINE_PLATFORM_GUID(KSDATAFORMAT_TYPE_BDA_ANTENNA, 0x71985F41, 0x1CA1, 0x11D3, 0x9C, 0xC8, 0x00,
                     0xC0, 0x4F, 0x79, 0x71, 0xE0);
DEFINE_PLATFORM_GUID(KSDATAFORMAT_SUBTYPE_NONE, 0xE436EB8E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20,
                     0xAF, 0x0B, 0xA7, 0x70);
DEFINE_PLATFORM_GUID(KSDATAFORMAT_SPECIFIER_NONE, 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00,
                     0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_PLATFORM_GUID(KSDATAFORMAT_TYPE_STREAM, 0xE436EB83, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20,
                     0xAF, 0x0B, 0xA7, 0x70);
DEFINE_PLATFORM_GUID(KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT, 0xF4AEB342, 0x0329, 0x4FDD, 0xA8,
                     0xFD, 0x4A, 0xFF, 0x49, 0x26, 0xC9, 0x78);
DEFINE_PLATFORM_GUID(KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT, 0x8DEDA6FD, 0xAC5F, 0x4334, 0x8E, 0xCF,
                     0xA4, 0xBA, 0x8F, 0xA7, 0xD0, 0xF0);

typedef struct {
    ULONG ulcbPhyiscalPacket;
    ULONG ulcbPhyiscalFrame;
    ULONG ulcbPhyiscalFrameAlignment;
    REFERENCE_TIME AvgTimePerFrame;
} KS_BDA_TRANSPORT_INFO, *PKS_BDA_TRANSPORT_INFO;

// The antenna range adds nothing to KSDATARANGE; the wrapper only gives it a type of its own, so
// its size is exactly that of KSDATARANGE.
typedef struct {
    KSDATARANGE DataRange;
} KS_DATARANGE_BDA_ANTENNA, *PKS_DATARANGE_BDA_ANTENNA;

// A transport range is the common KSDATARANGE followed by the transport info: three ULONGs take 12
// bytes, and four bytes of padding put the 8-byte AvgTimePerFrame at 16, for 24 bytes in all.
typedef struct {
    KSDATARANGE DataRange;
    KS_BDA_TRANSPORT_INFO BdaTransportInfo;
} KS_DATARANGE_BDA_TRANSPORT, *PKS_DATARANGE_BDA_TRANSPORT;

// 64 bytes for the bare range and 64 + 24 = 88 with the transport info appended; a change to
// either struct fails the build here.
static_assert(sizeof(KS_DATARANGE_BDA_ANTENNA) == 64, "antenna data range layout");
static_assert(sizeof(KS_DATARANGE_BDA_TRANSPORT) == 88, "transport data range layout");

// ---------------------------------------------------------------- node types
DEFINE_PLATFORM_GUID(KSNODE_BDA_RF_TUNER, 0x71985F4C, 0x1CA1, 0x11D3, 0x9C, 0xC8, 0x00, 0xC0, 0x4F,
                     0x79, 0x71, 0xE0);
DEFINE_PLATFORM_GUID(KSNODE_BDA_COFDM_DEMODULATOR, 0x2DAC6E05, 0xEDBE, 0x4B9C, 0xB3, 0x87, 0x1B,
                     0x6F, 0xAD, 0x7D, 0x64, 0x95);
DEFINE_PLATFORM_GUID(KSNODE_BDA_TS_SELECTOR, 0x5EDDF185, 0xFED1, 0x4F45, 0x96, 0x85, 0xBB, 0xB7,
                     0x3C, 0x32, 0x3C, 0xFC);
DEFINE_PLATFORM_GUID(KSNODE_BDA_PBDA_MUX, 0xF88C7787, 0x6678, 0x4F4B, 0xA1, 0x3E, 0xDA, 0x09, 0x86,
                     0x1D, 0x68, 0x2B);
DEFINE_PLATFORM_GUID(KSNODE_BDA_PID_FILTER, 0xF5412789, 0xB0A0, 0x44E1, 0xAE, 0x4F, 0xEE, 0x99,
                     0x9B, 0x1B, 0x7F, 0xBE);

// ---------------------------------------------------------------- tuning and statistics
DEFINE_PLATFORM_GUID(KSPROPSETID_BdaFrequencyFilter, 0x71985F47, 0x1CA1, 0x11D3, 0x9C, 0xC8, 0x00,
                     0xC0, 0x4F, 0x79, 0x71, 0xE0);
DEFINE_PLATFORM_GUID(KSPROPSETID_BdaSignalStats, 0x1347D106, 0xCF3A, 0x428A, 0xA5, 0xCB, 0xAC, 0x0D,
                     0x9A, 0x2A, 0x43, 0x38);
DEFINE_PLATFORM_GUID(KSPROPSETID_BdaDigitalDemodulator, 0xEF30F379, 0x985B, 0x4D10, 0xB6, 0x40,
                     0xA7, 0x9D, 0x5E, 0x04, 0xE1, 0xE0);

// Property ids in each set are the enumerator positions counted from 0, so the entries must stay
// in this order: FREQUENCY is 0, BANDWIDTH is 4 and FREQUENCY_MULTIPLIER is 5.
enum {
    KSPROPERTY_BDA_RF_TUNER_FREQUENCY = 0,
    KSPROPERTY_BDA_RF_TUNER_POLARITY,
    KSPROPERTY_BDA_RF_TUNER_RANGE,
    KSPROPERTY_BDA_RF_TUNER_TRANSPONDER,
    KSPROPERTY_BDA_RF_TUNER_BANDWIDTH,
    KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER,
};

enum {
    KSPROPERTY_BDA_SIGNAL_STRENGTH = 0,
    KSPROPERTY_BDA_SIGNAL_QUALITY,
    KSPROPERTY_BDA_SIGNAL_PRESENT,
    KSPROPERTY_BDA_SIGNAL_LOCKED,
    KSPROPERTY_BDA_SAMPLE_TIME,
};

enum {
    KSPROPERTY_BDA_MODULATION_TYPE = 0,
    KSPROPERTY_BDA_INNER_FEC_TYPE,
    KSPROPERTY_BDA_INNER_FEC_RATE,
    KSPROPERTY_BDA_OUTER_FEC_TYPE,
    KSPROPERTY_BDA_OUTER_FEC_RATE,
    KSPROPERTY_BDA_SYMBOL_RATE,
    KSPROPERTY_BDA_SPECTRAL_INVERSION,
    KSPROPERTY_BDA_GUARD_INTERVAL,
    KSPROPERTY_BDA_TRANSMISSION_MODE,
};

// Values of the demodulator properties that the tuner accepts.
#define BDA_MOD_16QAM 1
// The accepted modulation values are not consecutive (1, 3 and 20), so acceptance has to test each
// value by name; a bounds test from 1 to 20 would also let in every value in between.
#define BDA_MOD_64QAM 3
#define BDA_MOD_QPSK 20
#define BDA_FEC_VITERBI 1
// The code rates are sparse in the same way: 1, 2, 3, 6 and 8.
#define BDA_BCC_RATE_1_2 1
#define BDA_BCC_RATE_2_3 2
#define BDA_BCC_RATE_3_4 3
#define BDA_BCC_RATE_5_6 6
#define BDA_BCC_RATE_7_8 8

// ---------------------------------------------------------------- PID mapping and sections
DEFINE_PLATFORM_GUID(KSPROPSETID_BdaPIDFilter, 0xD0A67D65, 0x08DF, 0x4FEC, 0x85, 0x33, 0xE5, 0xB5,
                     0x50, 0x41, 0x0B, 0x85);
DEFINE_PLATFORM_GUID(KSPROPSETID_BdaTableSection, 0x516B99C5, 0x971C, 0x4AAF, 0xB3, 0xF3, 0xD9,
                     0xFD, 0xA8, 0xA1, 0x5E, 0x16);
DEFINE_PLATFORM_GUID(KSMETHODSETID_BdaMux, 0x942AAFEC, 0x4C05, 0x4C74, 0xB8, 0xEB, 0x87, 0x06, 0xC2,
                     0xA4, 0x94, 0x3F);
DEFINE_PLATFORM_GUID(KSMETHODSETID_BdaTSSelector, 0x1DCFAFE9, 0xB45E, 0x41B3, 0xBB, 0x2A, 0x56,
                     0x1E, 0xB1, 0x29, 0xAE, 0x98);

enum {
    KSPROPERTY_BDA_PIDFILTER_MAP_PIDS = 0,
    KSPROPERTY_BDA_PIDFILTER_UNMAP_PIDS,
    KSPROPERTY_BDA_PIDFILTER_LIST_PIDS,
};

enum {
    KSPROPERTY_BDA_TABLE_SECTION = 0,
};

// Method ids, like property ids, count from 0 within their own set, so GETPIDLIST in the mux set
// and SETTSID in the TS selector set are both 0.
enum {
    KSMETHOD_BDA_MUX_GETPIDLIST = 0,
    KSMETHOD_BDA_MUX_SETPIDLIST,
};

enum {
    KSMETHOD_BDA_TS_SELECTOR_SETTSID = 0,
    KSMETHOD_BDA_TS_SELECTOR_GETTSINFORMATION,
};

// Content kinds count from 0, with TRANSPORT_PACKET first; a PID map names one kind for all of the
// PIDs it lists.
typedef enum {
    MEDIA_TRANSPORT_PACKET,
    MEDIA_ELEMENTARY_STREAM,
    MEDIA_MPEG2_PSI,
    MEDIA_TRANSPORT_PAYLOAD,
} MEDIA_SAMPLE_CONTENT;

// The declared array has room for one PID. A map of n PIDs takes 8 + 4·n bytes, which is 12 for a
// single PID as the assert below checks, and ulcPIDs says how many follow.
typedef struct {
    MEDIA_SAMPLE_CONTENT MediaSampleContent;
    ULONG ulcPIDs;
    ULONG aulPIDs[1];
} BDA_PID_MAP, *PBDA_PID_MAP;

// The same variable tail without a content kind: n PIDs take 4 + 4·n bytes.
typedef struct {
    ULONG ulcPIDs;
    ULONG aulPIDs[1];
} BDA_PID_UNMAP, *PBDA_PID_UNMAP;

// Three ULONGs form a 12-byte head, the section data begins at offset 12, and ulcbSectionLength
// gives its length.
typedef struct {
    ULONG ulPrimarySectionId;
    ULONG ulSecondarySectionId;
    ULONG ulcbSectionLength;
    ULONG argbSectionData[1];
} BDA_TABLE_SECTION, *PBDA_TABLE_SECTION;

// PID_OTHER at -1 gives the enum a signed range; the other two types are 0 and 1.
typedef enum {
    PID_OTHER = -1,
    PID_ELEMENTARY_STREAM = 0,
    PID_MPEG2_SECTION_PSI_SI = 1,
} MUX_PID_TYPE;

// Two USHORTs and the 4-byte type make 8 bytes per item, so n items take 8·n bytes.
typedef struct {
    USHORT usPIDNumber;
    USHORT usProgramNumber;
    MUX_PID_TYPE ePIDType;
} BDA_MUX_PIDLISTITEM, *PBDA_MUX_PIDLISTITEM;

// A node method's input carrying a sized byte buffer.
typedef struct {
    // The node method header fills the first 32 bytes, so ulBufferSize sits at 32 and the buffer
    // at 36, as the asserts check. With its one declared byte the struct rounds up to 40.
    KSM_NODE NodeMethod;
    ULONG ulBufferSize;
    UCHAR argbBuffer[1];
} KSM_BDA_BUFFER, *PKSM_BDA_BUFFER;

// A method's output carrying a result and a sized byte buffer.
typedef struct {
    // lResult and ulBufferSize take 8 bytes and the buffer starts at 8; with its one declared byte
    // the struct pads to 12.
    LONG lResult;
    ULONG ulBufferSize;
    UCHAR argbBuffer[1];
} BDA_BUFFER, *PBDA_BUFFER;

typedef struct {
    // A 32-byte node method plus a 2-byte TSID, padded to 40.
    KSM_NODE NodeMethod;
    USHORT usTSID;
} KSM_BDA_TS_SELECTOR_SETTSID, *PKSM_BDA_TS_SELECTOR_SETTSID;

// Each size includes the one-element placeholder at the end. A PID map of three PIDs therefore
// needs 12 + 2·4 = 20 bytes, not 12 + 3·4.
static_assert(sizeof(BDA_PID_MAP) == 12, "PID map layout");
static_assert(sizeof(BDA_PID_UNMAP) == 8, "PID unmap layout");
static_assert(sizeof(BDA_TABLE_SECTION) == 16, "table section layout");
static_assert(sizeof(BDA_MUX_PIDLISTITEM) == 8, "MUX PID list item layout");
static_assert(FIELD_OFFSET(KSM_BDA_BUFFER, argbBuffer) == 36, "buffer method layout");
static_assert(sizeof(KSM_BDA_BUFFER) == 40, "buffer method layout");
static_assert(sizeof(BDA_BUFFER) == 12, "buffer reply layout");
static_assert(sizeof(KSM_BDA_TS_SELECTOR_SETTSID) == 40, "TSID method layout");

// ---------------------------------------------------------------- change transactions
DEFINE_PLATFORM_GUID(KSMETHODSETID_BdaChangeSync, 0xFD0A5AF3, 0xB41D, 0x11D2, 0x9C, 0x95, 0x00,
                     0xC0, 0x4F, 0x79, 0x71, 0xE0);
DEFINE_PLATFORM_GUID(KSMETHODSETID_BdaDeviceConfiguration, 0x71985F45, 0x1CA1, 0x11D3, 0x9C, 0xC8,
                     0x00, 0xC0, 0x4F, 0x79, 0x71, 0xE0);

// The change-sync method ids 0 to 3 follow the order of the library calls BdaStartChanges through
// BdaGetChangeState declared below.
enum {
    KSMETHOD_BDA_START_CHANGES = 0,
    KSMETHOD_BDA_CHECK_CHANGES,
    KSMETHOD_BDA_COMMIT_CHANGES,
    KSMETHOD_BDA_GET_CHANGE_STATE,
};

// CREATE_TOPOLOGY is id 2 in this set, the method that BdaMethodCreateTopology serves.
enum {
    KSMETHOD_BDA_CREATE_PIN_FACTORY = 0,
    KSMETHOD_BDA_DELETE_PIN_FACTORY,
    KSMETHOD_BDA_CREATE_TOPOLOGY,
};

// COMPLETE is 0, so a zeroed state reads as no changes pending.
typedef enum {
    BDA_CHANGES_COMPLETE = 0,
    BDA_CHANGES_PENDING,
} BDA_CHANGE_STATE,
    *PBDA_CHANGE_STATE;

// CREATE_TOPOLOGY's request: the pins of the filter to join.
typedef struct {
    // A 24-byte KSMETHOD header followed by the two pin ids, 32 bytes in all as asserted below.
    KSMETHOD Method;
    ULONG InputPinId;
    ULONG OutputPinId;
} KSM_BDA_PIN_PAIR, *PKSM_BDA_PIN_PAIR;

static_assert(sizeof(KSM_BDA_PIN_PAIR) == 32, "pin pair method layout");

// ---------------------------------------------------------------- PBDA events and methods
DEFINE_PLATFORM_GUID(KSEVENTSETID_BdaEvent, 0xAE7E55B2, 0x96D7, 0x4E29, 0x90, 0x8F, 0x62, 0xF9,
                     0x5B, 0x2A, 0x16, 0x79);
DEFINE_PLATFORM_GUID(KSMETHODSETID_BdaEventing, 0xF99492DA, 0x6193, 0x4EB0, 0x86, 0x90, 0x66, 0x86,
                     0xCB, 0xFF, 0x71, 0x3E);
DEFINE_PLATFORM_GUID(KSMETHODSETID_BdaDebug, 0x0D4A90EC, 0xC69D, 0x4EE2, 0x8C, 0x5A, 0xFB, 0x1F,
                     0x63, 0xA5, 0x0D, 0xA1);

enum {
    KSEVENT_BDA_EVENT_PENDINGEVENT = 0,
};

enum {
    KSMETHOD_BDA_EVENT_DATA = 0,
    KSMETHOD_BDA_EVENT_COMPLETE,
};

enum {
    KSMETHOD_BDA_DEBUG_LEVEL = 0,
    KSMETHOD_BDA_DEBUG_DATA,
};

// The general purpose name/value (GPNV) service of a PBDA filter.
DEFINE_PLATFORM_GUID(KSMETHODSETID_BdaGPNVService, 0x36E07304, 0x9F0D, 0x4E88, 0x91, 0x18, 0xAC,
                     0x0B, 0xA3, 0x17, 0xB7, 0xF2);

enum {
    KSMETHOD_BDA_GPNV_GETVALUE = 0,
    KSMETHOD_BDA_GPNV_SETVALUE,
    KSMETHOD_BDA_GPNV_NAMEFROMINDEX,
    KSMETHOD_BDA_GPNV_GETVALUEUPDATENAME,
};

// ---------------------------------------------------------------- filter templates
typedef struct _BDA_PIN_PAIRING {
    ULONG ulInputPin;
    ULONG ulOutputPin;
    ULONG ulcMaxInputsPerOutput;
    ULONG ulcMinInputsPerOutput;
    ULONG ulcMaxOutputsPerInput;
    ULONG ulcMinOutputsPerInput;
    ULONG ulcTopologyJoints;
    // pTopologyJoints must point at ulcTopologyJoints ULONGs.
    const ULONG* pTopologyJoints;
} BDA_PIN_PAIRING, *PBDA_PIN_PAIRING;

typedef struct _BDA_FILTER_TEMPLATE {
    // The template's descriptor is separate from the initial descriptor that
    // BdaCreateFilterFactoryEx also takes; ulcPinPairs counts the entries at pPinPairs.
    const KSFILTER_DESCRIPTOR* pFilterDescriptor;
    ULONG ulcPinPairs;
    const BDA_PIN_PAIRING* pPinPairs;
} BDA_FILTER_TEMPLATE, *PBDA_FILTER_TEMPLATE;

extern "C" {

// C linkage keeps these names unmangled so they match the library's exports. The new factory comes
// back through ppKSFilterFactory.
NTSTATUS BdaCreateFilterFactoryEx(PKSDEVICE pKSDevice,
                                  const KSFILTER_DESCRIPTOR* pInitialFilterDescriptor,
                                  const BDA_FILTER_TEMPLATE* pBdaFilterTemplate,
                                  PKSFILTERFACTORY* ppKSFilterFactory);

NTSTATUS BdaFilterFactoryUpdateCacheData(PKSFILTERFACTORY pFilterFactory,
                                         const KSFILTER_DESCRIPTOR* pFilterDescriptor);

// Binds a template to a new filter: its pins, topology and pin pairing come
// from the template from now on.
NTSTATUS BdaInitFilter(PKSFILTER pKSFilter, const BDA_FILTER_TEMPLATE* pBdaFilterTemplate);

// The filter's change transaction, found from the request.
NTSTATUS BdaStartChanges(PIRP pIrp);
NTSTATUS BdaCheckChanges(PIRP pIrp);
NTSTATUS BdaCommitChanges(PIRP pIrp);
// The caller provides the storage that BdaGetChangeState writes the state into.
NTSTATUS BdaGetChangeState(PIRP pIrp, PBDA_CHANGE_STATE pChangeState);

// The library's own KSMETHOD_BDA_CREATE_TOPOLOGY handler, bound directly in a
// driver's method table.
NTSTATUS BdaMethodCreateTopology(PIRP pIrp, PKSMETHOD pKSMethod, PVOID pvIgnored);

}  // extern "C"
