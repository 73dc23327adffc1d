// The driver's frame: its entry, the simulated device object and dispatch
// table, the start of the five components in order with rollback, and
// the unload.
#pragma once

#include <cstdint>
#include <string>

#include "platform/NtStatus.h"

struct DeviceObject;
struct Irp {
  uint8_t majorFunction = 0;
  uint32_t ioControlCode = 0;
  NTSTATUS status = STATUS_SUCCESS;  // what the request was completed with
  uint64_t information = 0;
};

enum MajorFunction : uint8_t {
  IRP_MJ_CREATE = 0x00,
  IRP_MJ_CLOSE = 0x02,
  IRP_MJ_READ = 0x03,
  IRP_MJ_WRITE = 0x04,
  IRP_MJ_DEVICE_CONTROL = 0x0e,
  IRP_MJ_MAXIMUM_FUNCTION = 0x1b,
};

using DispatchRoutine = NTSTATUS (*)(DeviceObject* deviceObject, Irp* irp);

struct DriverObject {
  void (*driverUnload)(DriverObject* driverObject) = nullptr;
  DispatchRoutine majorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1] = {};
  DeviceObject* deviceObject = nullptr;
};

struct DeviceObject {
  std::u16string name;
  void* extension[1] = {};  // holds the device object itself
};

NTSTATUS DriverEntry(DriverObject* driverObject, const std::u16string& registryPath);

namespace DrvLib {

NTSTATUS LibDriverEntry(DriverObject* driverObject, const std::u16string& registryPath);
NTSTATUS StartDriverFuncs(DriverObject* driverObject, DeviceObject* deviceObject);
void DriverUnload(DriverObject* driverObject);

// For tests: the component ("Filter", "SystemPort", "Process" or "Net")
// whose start fails with STATUS_UNSUCCESSFUL; null for none.
void InjectStartFailure(const char* component);

}  // namespace DrvLib
