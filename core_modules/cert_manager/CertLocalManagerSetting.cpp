#include "CertLocalManagerSetting.h"

#include <json/reader.h>
#include <json/writer.h>
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>

#include "file/FileUtils.h"
#include "log/LogUtils.h"
#include "platform/AtomicFile.h"

namespace {

constexpr mode_t kIndexMode = 0600;

std::string MemberText(const Json::Value& entry, const char* name) {
  // Throws for an object or an array; a missing member reads as "".
  return entry[name].asString();
}

}  // namespace

CertLocalManagerSetting* CertLocalManagerSetting::GetInstance() {
  static CertLocalManagerSetting instance;
  return &instance;
}

void CertLocalManagerSetting::Init(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (path.empty() || !m_path.empty()) return;
  m_path = path;
  KLOG_INFO("[CertLocalManagerSetting] Persist file path %s", path.c_str());

  FileUtils files;
  if (!files.CheckPathExists(path)) {
    if (!AtomicFile::CreateNew(path, "", kIndexMode)) {
      KLOG_WARN("Create file failed, file: %s", path.c_str());
    }
    return;
  }
  const std::string content = files.GetFileContent(path, 0, std::ios::binary);
  struct stat info;
  if (content.empty()) {
    // Something is there that could not be read: keep it from the next write.
    m_keepUnreadable = stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 0;
    return;
  }
  m_keepUnreadable = !ParseLocked(content);
}

bool CertLocalManagerSetting::ParseFromJsonString(const std::string& content) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ParseLocked(content);
}

bool CertLocalManagerSetting::ParseLocked(const std::string& content) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string error;
  if (!reader->parse(content.data(), content.data() + content.size(), &root, &error)) {
    KLOG_ERROR("[CertLocalManagerSetting] Parse file failed, content(%s) error(%s)",
               content.c_str(), error.c_str());
    return false;
  }

  std::map<std::string, LocalCertInfo> loaded;
  try {
    if (root.isArray() && !root.empty()) {
      throw std::runtime_error("the root is an array of entries, not an object");
    }
    if (root.isObject()) {
      for (auto it = root.begin(); it != root.end(); ++it) {
        LocalCertInfo info;
        if (!ParseFromJson(*it, info)) return false;
        loaded[it.name()] = info;
      }
    }
  } catch (const std::exception& e) {
    KLOG_ERROR("[CertLocalManagerSetting] Exception %s thrown when parsing content(%s)", e.what(),
               content.c_str());
    return false;
  }
  m_localCerts = std::move(loaded);
  KLOG_INFO("[CertLocalManagerSetting] Load success, localCertSize(%zu)", m_localCerts.size());
  return true;
}

bool CertLocalManagerSetting::ParseFromJson(const Json::Value& value, LocalCertInfo& info) {
  try {
    info.cn = MemberText(value, "cn");
    info.user = MemberText(value, "user");
    info.certPath = MemberText(value, "certPath");
    info.pwdPath = MemberText(value, "pwdPath");
    return true;
  } catch (const std::exception& e) {
    KLOG_ERROR("[CertLocalManagerSetting] Exception %s thrown when parsing local cert setting",
               e.what());
    info = LocalCertInfo();
    return false;
  }
}

Json::Value CertLocalManagerSetting::ToJson(const LocalCertInfo& info) {
  Json::Value entry(Json::objectValue);
  entry["cn"] = info.cn;
  entry["user"] = info.user;
  entry["certPath"] = info.certPath;
  entry["pwdPath"] = info.pwdPath;
  return entry;
}

bool CertLocalManagerSetting::Persist() {
  std::lock_guard<std::mutex> lock(mutex_);
  return PersistLocked();
}

bool CertLocalManagerSetting::PersistLocked() {
  if (m_path.empty()) {
    KLOG_ERROR("[CertLocalManagerSetting] not init");
    return false;
  }
  Json::Value root;  // null while the index is empty
  for (const auto& [fingerprint, info] : m_localCerts) root[fingerprint] = ToJson(info);
  const std::string text = Json::writeString(Json::StreamWriterBuilder(), root);

  if (m_keepUnreadable) {
    const std::string kept = m_path + ".bad";
    if (rename(m_path.c_str(), kept.c_str()) != 0) {
      KLOG_ERROR(
          "[CertLocalManagerSetting] cannot keep the unreadable index as %s, nothing written",
          kept.c_str());
      return false;
    }
    m_keepUnreadable = false;
  }
  if (!AtomicFile::ReplaceWithMode(m_path, text, kIndexMode, AtomicFile::kDefaultGroup)) {
    KLOG_ERROR("[CertLocalManagerSetting] Persist setting file error, content(%s) might be lost",
               text.c_str());
    return false;
  }
  KLOG_INFO("[CertLocalManagerSetting] Persist setting file success, localCertSize(%zu)",
            m_localCerts.size());
  return true;
}

void CertLocalManagerSetting::AddLocalCert(const std::string& fingerprint,
                                           const LocalCertInfo& info) {
  if (fingerprint.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  m_localCerts[fingerprint] = info;
  PersistLocked();
}

void CertLocalManagerSetting::RemoveLocalCert(const std::string& fingerprint) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (m_localCerts.erase(fingerprint) == 0) return;
  PersistLocked();
}

bool CertLocalManagerSetting::GetLocalCert(const std::string& fingerprint, LocalCertInfo& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = m_localCerts.find(fingerprint);
  if (it == m_localCerts.end()) return false;
  info = it->second;
  return true;
}

bool CertLocalManagerSetting::FindLocalCert(const std::string& cn, const std::string& user,
                                            std::string& fingerprint, LocalCertInfo& info) {
  if (cn.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, entry] : m_localCerts) {
    if (entry.cn == cn && entry.user == user) {
      fingerprint = key;
      info = entry;
      return true;
    }
  }
  return false;
}
