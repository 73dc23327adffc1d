#include "common/MachineIdUtils.h"

#include "common/RegistryUtils.h"
#include "ipc/UuidString.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "log/LogUtils.h"
#include "platform/MachineGuid.h"
#include "security/CryptoUtils.h"
#include "sys_collector/HostSystemInfoCollector.h"

namespace MachineIdUtils {

namespace {

constexpr size_t kIdHexLength = 32;
constexpr size_t kIdBytes = 16;

const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string GetMachineId(bool regenerate) {
  const std::string facts = CollectMachineFacts(regenerate);
  const std::string digest =
      CryptoUtils::GetInstance()->GetBufferSha256Hex(Bytes(facts), facts.size());
  if (digest.size() < kIdHexLength) {
    KLOG_ERROR("[MachineIdUtils] Generate Machine id failed, hash:%s", digest.c_str());
    return std::string();
  }
  KLOG_INFO("[MachineIdUtils] Generate Machine success.");
  return digest.substr(0, kIdHexLength);
}

std::string GetMachineIdBuffer(bool regenerate) {
  const std::string facts = CollectMachineFacts(regenerate);
  const std::string digest =
      CryptoUtils::GetInstance()->GetBufferSha256(Bytes(facts), facts.size());
  if (digest.size() < 2 * kIdBytes) {
    KLOG_ERROR("[MachineIdUtils] Generate Machine id buffer failed, hash:%s", digest.c_str());
    return std::string();
  }
  KLOG_INFO("[MachineIdUtils] Generate Machine success.");
  return digest.substr(0, kIdBytes);
}

std::string CollectMachineFacts(bool regenerate) {
  // The stored part first: a broken hive is met, and said, by its reader.
  const std::string salt = GetRandomSafeStr(regenerate);
  korva::sdk::RegistryUtils registry;
  std::string error;
  std::string sqm_machine_id;
  std::string product_id;
  registry.ReadValue(HKEY_LOCAL_MACHINE, SqmClientKey, "MachineId", sqm_machine_id, error, false);
  const std::string machine_guid = MachineGuid::Read();
  registry.ReadValue(HKEY_LOCAL_MACHINE, WindowsNtCurrentVersionKey, "ProductId", product_id, error,
                     false);

  HostSystemInfoCollector collector;
  const std::string processor_id = collector.GetProcessorId();
  const std::string disk = collector.GetSystemDiskDeviceID();
  const std::string disk_serial = collector.GetDiskSerialNumber(disk);

  return sqm_machine_id + machine_guid + product_id + processor_id + disk_serial + salt;
}

std::string GetRandomSafeStr(bool regenerate) {
  korva::sdk::RegistryUtils registry;
  std::string error;
  // A registry that cannot be read is said, never passed over: the stored
  // salt stays as it is (nothing is written in its place) and the id
  // computed meanwhile is not the machine's stored one.
  if (!registry.CreateKey(HKEY_LOCAL_MACHINE, RandomKey, error)) {
    KLOG_ERROR("[MachineIdUtils] registry unreadable (%s): the machine id's stored part is "
               "missing and is not replaced",
               error.c_str());
    return std::string();
  }
  if (!regenerate) {
    std::string salt;
    if (!registry.ReadValue(HKEY_LOCAL_MACHINE, CurrentVersionKey, "Random", salt, error, false) &&
        error != "value doesn't exist") {
      KLOG_ERROR("[MachineIdUtils] registry unreadable (%s): the machine id's stored part is "
                 "missing and is not replaced",
                 error.c_str());
    }
    return salt;
  }
  KLOG_INFO("[MachineIdUtils] GetRandomSafeStr: regenerate machine ID...");
  const std::string salt = GenerateUuidString();
  registry.WriteValue(HKEY_LOCAL_MACHINE, CurrentVersionKey, "Random", salt, error);
  return salt;
}

bool PersistMachineId(const std::string& id) {
  korva::sdk::RegistryUtils registry;
  std::string error;
  if (!registry.CreateKey(HKEY_LOCAL_MACHINE, MachineIdKey, error)) {
    KLOG_ERROR("[MachineIdUtils] PersistMachineId: failed");
    return false;
  }
  const std::string value = id.empty() ? GetMachineId(false) : id;
  if (!registry.WriteValue(HKEY_LOCAL_MACHINE, CurrentVersionKey, "MachineId", value, error)) {
    KLOG_ERROR("[MachineIdUtils] PersistMachineId: failed");
    return false;
  }
  KLOG_INFO("[MachineIdUtils] PersistMachineId: success");
  return true;
}

}  // namespace MachineIdUtils
