// The constant tables both filter descriptors are built from.
#pragma once

#include "platform/bda.h"

enum : ULONG {
    kAntennaPinId = 0,
    kTransportPinId = 1,
    kTunerPinCount = 2,
};

constexpr ULONG kTunerNodeCount = 8;
constexpr ULONG kTunerConnectionCount = 9;

extern const KSPIN_DESCRIPTOR_EX TunerPinDescriptors[kTunerPinCount];
extern const KSNODE_DESCRIPTOR TunerNodeDescriptors[kTunerNodeCount];
extern const KSTOPOLOGY_CONNECTION TunerConnections[kTunerConnectionCount];
extern const BDA_PIN_PAIRING TunerPinPairing;

// Filter-level automation: the initial descriptor's and the template's.
extern const KSAUTOMATION_TABLE InitialFilterAutomation;
extern const KSAUTOMATION_TABLE TemplateFilterAutomation;
