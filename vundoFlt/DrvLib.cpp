#include "vundoFlt/DrvLib.h"

#include <cstring>
#include <memory>

#include "vundoFlt/Callout.h"
#include "vundoFlt/DriverTrace.h"
#include "vundoFlt/Filter.h"
#include "vundoFlt/Net.h"
#include "vundoFlt/Process.h"
#include "vundoFlt/Settings.h"
#include "vundoFlt/SystemPort.h"

NTSTATUS DriverEntry(DriverObject* driverObject, const std::u16string& registryPath) {
  return DrvLib::LibDriverEntry(driverObject, registryPath);
}

namespace DrvLib {

namespace {

constexpr char16_t kDriverName[] = u"VundoDrv";

std::u16string g_deviceName;
std::u16string g_linkName;
std::unique_ptr<DeviceObject> g_device;
const char* g_failingComponent = nullptr;

bool FailureInjected(const char* component) {
  return g_failingComponent && std::strcmp(g_failingComponent, component) == 0;
}

void TraceDispatch(const char* function, DeviceObject* deviceObject, Irp* irp) {
  DriverTrace::Event("DrvLib", function,
                     {TraceProvider::Hex64("deviceObject", DriverTrace::Ptr(deviceObject)),
                      TraceProvider::Hex64("irp", DriverTrace::Ptr(irp)),
                      TraceProvider::Status("status", irp->status)});
}

NTSTATUS Complete(const char* function, DeviceObject* deviceObject, Irp* irp, NTSTATUS status) {
  irp->status = status;
  irp->information = 0;
  TraceDispatch(function, deviceObject, irp);
  return status;
}

NTSTATUS DispatchCreate(DeviceObject* device, Irp* irp) {
  return Complete("DispatchCreate", device, irp, STATUS_SUCCESS);
}
NTSTATUS DispatchClose(DeviceObject* device, Irp* irp) {
  return Complete("DispatchClose", device, irp, STATUS_SUCCESS);
}
NTSTATUS DispatchRead(DeviceObject* device, Irp* irp) {
  return Complete("DispatchRead", device, irp, STATUS_NOT_IMPLEMENTED);
}
NTSTATUS DispatchWrite(DeviceObject* device, Irp* irp) {
  return Complete("DispatchWrite", device, irp, STATUS_NOT_IMPLEMENTED);
}
NTSTATUS DispatchDeviceControl(DeviceObject* device, Irp* irp) {
  return Complete("DispatchDeviceControl", device, irp, STATUS_SUCCESS);
}

// The device "\Device\VundoDrv" and its link "\DosDevices\VundoDrv".
NTSTATUS CreateDeviceAndSymbolicLink(DriverObject* driverObject) {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("DrvLib", "CreateDeviceAndSymbolicLink", &status);
  g_deviceName = std::u16string(u"\\Device\\") + kDriverName;
  g_linkName = std::u16string(u"\\DosDevices\\") + kDriverName;
  g_device = std::make_unique<DeviceObject>();
  g_device->name = g_deviceName;
  g_device->extension[0] = g_device.get();
  driverObject->deviceObject = g_device.get();
  return status;
}

void DeleteDeviceAndSymbolicLink(DriverObject* driverObject) {
  g_linkName.clear();
  driverObject->deviceObject = nullptr;
  g_device.reset();
}

}  // namespace

void InjectStartFailure(const char* component) { g_failingComponent = component; }

NTSTATUS LibDriverEntry(DriverObject* driverObject, const std::u16string& registryPath) {
  // A freshly loaded image: empty stores, no bindings.
  Settings::Load();
  Callout::Load();
  VundoTraceInit();
  NTSTATUS status = STATUS_SUCCESS;
  {
    FunctionScope scope("DrvLib", "LibDriverEntry", &status);
    status = CreateDeviceAndSymbolicLink(driverObject);
    const bool deviceMade = NT_SUCCESS(status);
    if (deviceMade) {
      driverObject->driverUnload = DriverUnload;
      driverObject->majorFunction[IRP_MJ_CREATE] = DispatchCreate;
      driverObject->majorFunction[IRP_MJ_CLOSE] = DispatchClose;
      driverObject->majorFunction[IRP_MJ_READ] = DispatchRead;
      driverObject->majorFunction[IRP_MJ_WRITE] = DispatchWrite;
      driverObject->majorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
      status = StartDriverFuncs(driverObject, driverObject->deviceObject);
    }
    DriverTrace::Event("DrvLib", "LibDriverEntry",
                       {TraceProvider::Status("status", status),
                        TraceProvider::Hex64("driverObject", DriverTrace::Ptr(driverObject)),
                        TraceProvider::WideText("registryPath", registryPath),
                        TraceProvider::WideText("deviceName", kDriverName),
                        TraceProvider::Hex64("driverUnload", 0),
                        TraceProvider::Hex64("dispatchDeviceControl", 0)});
    if (!NT_SUCCESS(status) && deviceMade) DeleteDeviceAndSymbolicLink(driverObject);
  }
  if (!NT_SUCCESS(status)) VundoTraceUninit();
  return status;
}

NTSTATUS StartDriverFuncs(DriverObject* driverObject, DeviceObject* deviceObject) {
  NTSTATUS status = STATUS_SUCCESS;
  FunctionScope scope("DrvLib", "StartDriverFuncs", &status);
  status = FailureInjected("Filter") ? STATUS_UNSUCCESSFUL : Filter::Start(driverObject);
  if (!NT_SUCCESS(status)) return status;
  status = FailureInjected("SystemPort") ? STATUS_UNSUCCESSFUL : SystemPort::Start();
  if (!NT_SUCCESS(status)) {
    Filter::Stop();
    return status;
  }
  Settings::Start();
  status = FailureInjected("Process") ? STATUS_UNSUCCESSFUL : Process::Start();
  if (!NT_SUCCESS(status)) {
    Settings::Stop();
    SystemPort::Stop();
    Filter::Stop();
    return status;
  }
  status = FailureInjected("Net") ? STATUS_UNSUCCESSFUL : Net::Start(deviceObject);
  if (!NT_SUCCESS(status)) {
    Process::Stop();
    Settings::Stop();
    SystemPort::Stop();
    Filter::Stop();
    return status;
  }
  return status;
}

void DriverUnload(DriverObject* driverObject) {
  SystemPort::Stop();
  Settings::Stop();
  Net::Stop();
  Process::Stop();
  Filter::Stop();
  DeleteDeviceAndSymbolicLink(driverObject);
  DriverTrace::Event("DrvLib", "DriverUnload");
  VundoTraceUninit();
}

}  // namespace DrvLib
