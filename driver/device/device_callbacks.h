// The device dispatch handed to kernel streaming.
#pragma once

#include "platform/ks.h"

extern const KSDEVICE_DESCRIPTOR DeviceDescriptor;

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
