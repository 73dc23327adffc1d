#include "CertLocalManager.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/SecureMemset.h"
#include "file/FileUtils.h"
#include "log/LogUtils.h"
#include "platform/AtomicFile.h"
#include "platform/RuntimeFolders.h"
#include "security/CryptoUtils.h"
#include "security/account/AccountUtils.h"

namespace {

constexpr mode_t kSecretFileMode = 0600;
constexpr mode_t kPemFileMode = 0644;
constexpr mode_t kStoreDirMode = 0700;
constexpr int kPasswordLength = 12;

// Makes the folder (0700) when it is missing and accepts it only when it is
// a real folder of the process's user: the stores below are trusted.
bool EnsureOwnedFolder(const std::string& path) {
  if (mkdir(path.c_str(), kStoreDirMode) != 0 && errno != EEXIST) {
    KLOG_ERROR("[CertLocal] cannot make store folder %s, errno %d", path.c_str(), errno);
    return false;
  }
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
    KLOG_ERROR("[CertLocal] store folder %s refused: not a folder of this user", path.c_str());
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const std::string_view content, mode_t mode) {
  return AtomicFile::ReplaceWithMode(path, content, mode, AtomicFile::kDefaultGroup);
}

struct FileClose {
  void operator()(FILE* file) const { fclose(file); }
};

}  // namespace

CertLocalManager* CertLocalManager::GetInstance() {
  static CertLocalManager instance(CertLocalManagerSetting::GetInstance(),
                                   [] { return AccountUtils::GetCurrentUserName(); });
  return &instance;
}

CertLocalManager::CertLocalManager(CertLocalManagerSetting* setting, UserNameSource userName,
                                   RsaKeyPool::Limits keyPool)
    : m_setting(setting), m_userName(std::move(userName)), m_keyPool(keyPool) {}

bool CertLocalManager::IsStoreName(const std::string& cn) {
  if (cn.empty() || cn == "." || cn == "..") return false;
  return std::none_of(cn.begin(), cn.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
  });
}

bool CertLocalManager::AreaUser(bool allUsers, std::string& user) {
  user.clear();
  if (allUsers) return true;
  user = m_userName ? m_userName() : std::string();
  if (user.empty()) {
    KLOG_ERROR("[CertLocal] no user in the current session, the per-user store is unavailable");
    return false;
  }
  if (!IsStoreName(user)) {
    KLOG_ERROR("[CertLocal] user name %s cannot name a store folder", user.c_str());
    return false;
  }
  return true;
}

bool CertLocalManager::GetStoreDir(bool allUsers, std::string& dir) {
  std::string user;
  if (!AreaUser(allUsers, user)) return false;
  const std::string data = FileUtils::JoinPath({RuntimeFolders::StateDir(), "data"}, false, false);
  FileUtils files;
  if (files.CreateDir(data, "700") != 0) {
    KLOG_ERROR("[CertLocal] cannot make folder %s", data.c_str());
    return false;
  }
  std::string path = FileUtils::JoinPath({data, "cert"}, false, false);
  if (!EnsureOwnedFolder(path)) return false;
  if (!allUsers) {
    path = FileUtils::JoinPath({path, user}, false, false);
    if (!EnsureOwnedFolder(path)) return false;
  }
  dir = path;
  return true;
}

bool CertLocalManager::StorePath(const std::string& cn, bool allUsers, const char* suffix,
                                 std::string& path) {
  std::string dir;
  if (!IsStoreName(cn) || !GetStoreDir(allUsers, dir)) return false;
  path = FileUtils::JoinPath({dir, cn + suffix}, false, false);
  return true;
}

int CertLocalManager::InitSetting() {
  std::string dir;
  if (GetStoreDir(true, dir)) {
    m_setting->Init(FileUtils::JoinPath({dir, "settings.json"}, false, false));
  }
  return 0;
}

bool CertLocalManager::CheckPKCS12Exist(const std::string& cn, bool allUsers) {
  std::string pwdPath;
  std::string p12Path;
  if (!StorePath(cn, allUsers, ".pwd", pwdPath) || !StorePath(cn, allUsers, ".p12", p12Path)) {
    return false;
  }
  FileUtils files;
  const bool keyExists = files.CheckPathExists(pwdPath);
  const bool certExists = files.CheckPathExists(p12Path);
  KLOG_INFO("[CertLocal] key exist=%d, cert exist=%d", keyExists, certExists);
  return keyExists && certExists;
}

// ---- Root CA and issued certificates -----------------------------------------

std::string CertLocalManager::GenerateRootCA(bool allUsers, std::string& pem, bool& existed,
                                             std::string* replaced) {
  // Whoever asks for a root CA is about to ask for leaves.
  m_keyPool.Start();
  std::lock_guard<std::recursive_mutex> lock(m_storeMutex);
  existed = false;
  std::string path;
  if (!StorePath(kRootCaName, allUsers, ".pem", path)) return std::string();
  if (CheckPKCS12Exist(kRootCaName, allUsers)) {
    if (RootCaUsable(allUsers)) {
      KLOG_INFO("[CertLocal] root CA already exist in %s", path.c_str());
      if (!ReadRootCaPem(path, allUsers, pem)) return std::string();
      existed = true;
      return path;
    }
    // Kept for a look, never used again: a new CA takes its place.
    const std::string old = CertUtils::GetFingerprintFromPem(FileUtils::ReadFromFile(path, false));
    if (replaced != nullptr) *replaced = old;
    MoveRootCaAside(allUsers);
  }

  CertUtils::X509Ptr cert;
  CertUtils::PKeyPtr key;
  if (!CertUtils::GenerateSelfSignedCert(cert, key, kRootCaName, kRootCaDays, kKeyBits)) {
    KLOG_ERROR("[CertLocal] generate root ca err");
    return std::string();
  }
  if (StorePKCS12(key.get(), cert.get(), allUsers) != 0) {
    KLOG_ERROR("[CertLocal] store ca pkcs12 err");
    return std::string();
  }
  pem = CertUtils::X509ToPEM(cert.get());
  if (pem.empty() || !WriteFile(path, pem, kPemFileMode)) {
    KLOG_ERROR("[CertLocal] write pem file err, path=%s", path.c_str());
    return std::string();
  }
  KLOG_INFO("[CertLocal] generate root ca success:%s", path.c_str());
  return path;
}

bool CertLocalManager::RootCaUsable(bool allUsers) {
  std::string p12;
  StorePath(kRootCaName, allUsers, ".p12", p12);
  CertUtils::PKeyPtr key;
  CertUtils::X509Ptr cert;
  if (ParsePKCS12(kRootCaName, key, cert, allUsers) != 0) {
    KLOG_ERROR("[CertLocal] root CA %s does not open with its protected password: it is moved "
               "aside and a new root CA is made",
               p12.c_str());
    return false;
  }
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    KLOG_ERROR("[CertLocal] root CA %s holds a key that does not match its certificate: it is "
               "moved aside and a new root CA is made",
               p12.c_str());
    return false;
  }
  return true;
}

void CertLocalManager::MoveRootCaAside(bool allUsers) {
  const std::string stamp = std::to_string(std::time(nullptr));
  for (const char* suffix : {".p12", ".pwd", ".pem"}) {
    std::string path;
    if (!StorePath(kRootCaName, allUsers, suffix, path)) continue;
    const std::string aside = path + ".broken-" + stamp;
    if (std::rename(path.c_str(), aside.c_str()) == 0) {
      KLOG_WARN("[CertLocal] unusable root CA file kept as %s", aside.c_str());
    } else if (errno != ENOENT) {
      KLOG_ERROR("[CertLocal] cannot move %s aside: %s", path.c_str(), std::strerror(errno));
    }
  }
}

bool CertLocalManager::ReadRootCaPem(const std::string& pemPath, bool allUsers, std::string& pem) {
  std::string text = FileUtils::ReadFromFile(pemPath, false);
  if (!text.empty() && CertUtils::PEMToX509(text)) {
    pem = std::move(text);
    return true;
  }
  // Without its .pem the CA still exists: its certificate is in the store.
  KLOG_WARN("[CertLocal] root CA pem %s missing or unreadable, written again from the store",
            pemPath.c_str());
  CertUtils::PKeyPtr key;
  CertUtils::X509Ptr cert;
  if (ParsePKCS12(kRootCaName, key, cert, allUsers) != 0) {
    KLOG_ERROR("[CertLocal] root CA store unreadable, no pem for %s", pemPath.c_str());
    return false;
  }
  text = CertUtils::X509ToPEM(cert.get());
  if (text.empty() || !WriteFile(pemPath, text, kPemFileMode)) {
    KLOG_ERROR("[CertLocal] write pem file err, path=%s", pemPath.c_str());
    return false;
  }
  pem = std::move(text);
  return true;
}

std::string CertLocalManager::RootCaFilesStamp() {
  std::string stamp;
  for (const char* suffix : {".p12", ".pwd"}) {
    std::string path;
    struct stat info;
    if (!StorePath(kRootCaName, true, suffix, path) || stat(path.c_str(), &info) != 0) return "";
    // Files are replaced through a rename, so a new one has a new inode.
    stamp += std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
             std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
             std::to_string(info.st_mtim.tv_nsec) + ";";
  }
  return stamp;
}

bool CertLocalManager::SigningCa(CertUtils::PKeyPtr& key, CertUtils::X509Ptr& cert) {
  std::lock_guard<std::recursive_mutex> lock(m_storeMutex);
  const std::string stamp = RootCaFilesStamp();
  if (stamp.empty() || stamp != m_caStamp) {
    m_caKey.reset();
    m_caCert.reset();
    m_caStamp.clear();
    if (stamp.empty() || ParsePKCS12(kRootCaName, m_caKey, m_caCert, true) != 0) {
      KLOG_ERROR("[CertLocal] failed to load root CA");
      return false;
    }
    m_caStamp = stamp;
  }
  // References of the caller's own: the held ones may be replaced meanwhile.
  if (EVP_PKEY_up_ref(m_caKey.get()) != 1) return false;
  key.reset(m_caKey.get());
  if (X509_up_ref(m_caCert.get()) != 1) return false;
  cert.reset(m_caCert.get());
  return true;
}

int CertLocalManager::GenerateSignedCert(const std::string& cn,
                                         const std::vector<std::string>& sans, std::string& certPem,
                                         std::string& keyPem) {
  if (cn.empty()) {
    KLOG_ERROR("[CertLocal] generate signed cert err, empty cn");
    return -1;
  }
  // Always the all-users CA, whichever area a root CA was asked for.
  CertUtils::PKeyPtr caKey;
  CertUtils::X509Ptr caCert;
  if (!SigningCa(caKey, caCert)) return -1;
  CertUtils::PKeyPtr key = m_keyPool.Take();
  CertUtils::X509Ptr cert;
  if (!key || !CertUtils::SignCertForKey(cert, key.get(), caCert.get(), caKey.get(), cn, sans,
                                         kSignedCertDays)) {
    KLOG_ERROR("[CertLocal] generate signed cert err");
    return -1;
  }
  certPem = CertUtils::X509ToPEM(cert.get());
  keyPem = CertUtils::PrivateKeyToPEM(key.get());
  if (certPem.empty() || keyPem.empty()) {
    KLOG_ERROR("[CertLocal] convert to pem err");
    SecureClearString(keyPem);
    return -1;
  }
  KLOG_INFO("[CertLocal] generate signed cert success, cn=%s", cn.c_str());
  return 0;
}

// ---- Stores ----------------------------------------------------------------------

int CertLocalManager::StorePKCS12(EVP_PKEY* key, X509* cert, bool allUsers) {
  std::lock_guard<std::recursive_mutex> lock(m_storeMutex);
  if (key == nullptr || cert == nullptr) {
    KLOG_ERROR("[CertLocal] store p12 err, invalid input");
    return -1;
  }
  KLOG_INFO("[CertLocal] begin to store pkcs12, all users=%d", allUsers);
  // The files are named after the certificate's own common name.
  const std::string cn = CertUtils::GetCommonName(cert);
  if (cn.empty()) {
    KLOG_ERROR("[CertLocal] empty cn");
    return -1;
  }
  if (!IsStoreName(cn)) {
    KLOG_ERROR("[CertLocal] store p12 err, invalid input");
    return -1;
  }
  std::string p12Path;
  std::string pwdPath;
  if (!StorePath(cn, allUsers, ".p12", p12Path) || !StorePath(cn, allUsers, ".pwd", pwdPath)) {
    return -1;
  }

  char* drawn = nullptr;
  int drawnLength = 0;
  if (CryptoUtils::GeneratePwd(&drawn, &drawnLength, kPasswordLength) != 0) {
    KLOG_ERROR("[CertLocal] generate pwd err");
    return -1;
  }
  std::string password(drawn, static_cast<size_t>(drawnLength));
  SecureZero(drawn, static_cast<size_t>(drawnLength));
  free(drawn);

  CertUtils::Pkcs12Ptr bundle = CertUtils::GeneratePKCS12(key, cert, password.c_str());
  if (!bundle) {
    KLOG_ERROR("[CertLocal] PKCS12_create err=%lu", ERR_get_error());
    SecureClearString(password);
    return -1;
  }
  DeleteCerts(cn, allUsers);
  if (!StorePKCS12File(bundle.get(), p12Path)) {
    SecureClearString(password);
    return -1;
  }
  if (StorePwdFile(password, pwdPath, allUsers) != 0) {
    std::string error;
    FileUtils().RemoveFile(p12Path, error);
    SecureClearString(password);
    return -1;
  }
  UpdateSetting(cert, cn, allUsers, p12Path, pwdPath);
  SecureClearString(password);
  return 0;
}

int CertLocalManager::StorePKCS12(const std::vector<uint8_t>& keyDer, const std::string& certPem,
                                  bool allUsers) {
  if (keyDer.empty() || certPem.empty()) {
    KLOG_ERROR("[CertLocal] store p12 err, invalid input");
    return -1;
  }
  const unsigned char* in = keyDer.data();
  CertUtils::PKeyPtr key(d2i_AutoPrivateKey(nullptr, &in, static_cast<long>(keyDer.size())));
  if (!key) {
    KLOG_ERROR("[CertLocal] d2i_PrivateKey err=%lu", ERR_get_error());
    return -1;
  }
  CertUtils::X509Ptr cert = CertUtils::PEMToX509(certPem);
  if (!cert) {
    KLOG_ERROR("[CertLocal] pem to x509 err=%lu", ERR_get_error());
    return -1;
  }
  return StorePKCS12(key.get(), cert.get(), allUsers);
}

bool CertLocalManager::StorePKCS12File(PKCS12* bundle, const std::string& path) {
  if (bundle == nullptr) {
    KLOG_ERROR("[CertLocal] store p12 file err, invalid input");
    return false;
  }
  unsigned char* der = nullptr;
  const int length = i2d_PKCS12(bundle, &der);
  if (length <= 0) {
    KLOG_ERROR("[CertLocal] i2d_PKCS12_fp err=%lu", ERR_get_error());
    return false;
  }
  const bool written =
      WriteFile(path, std::string_view(reinterpret_cast<char*>(der), length), kSecretFileMode);
  OPENSSL_clear_free(der, static_cast<size_t>(length));
  if (!written) {
    KLOG_ERROR("[CertLocal] open file err, filepath=%s", path.c_str());
    return false;
  }
  return true;
}

int CertLocalManager::StorePwdFile(std::string& password, const std::string& path, bool allUsers) {
  std::string sealed = CryptoUtils::GetInstance()->Encrypt(password, allUsers);
  if (sealed.empty()) {
    KLOG_ERROR("[CertLocal] encrypt pwd err");
    return -1;
  }
  const bool written = WriteFile(path, sealed, kSecretFileMode);
  SecureClearString(sealed);
  if (!written) {
    KLOG_ERROR("[CertLocal] write pwd err");
    return -1;
  }
  return 0;
}

int CertLocalManager::GetPwd(const std::string& cn, bool allUsers, std::string& password) {
  std::string path;
  if (!StorePath(cn, allUsers, ".pwd", path)) return -1;
  std::string sealed = FileUtils::ReadFromFile(path, false);
  if (sealed.empty()) return -1;
  const int result = CryptoUtils::GetInstance()->Decrypt(sealed, password, allUsers);
  SecureClearString(sealed);
  return result;
}

int CertLocalManager::ParsePKCS12(const std::string& cn, CertUtils::PKeyPtr& key,
                                  CertUtils::X509Ptr& cert, bool allUsers) {
  std::lock_guard<std::recursive_mutex> lock(m_storeMutex);
  if (!IsStoreName(cn)) {
    KLOG_ERROR("[CertLocal] parse p12 err, invalid input");
    return -1;
  }
  if (!CheckPKCS12Exist(cn, allUsers)) {
    KLOG_ERROR("[CertLocal] p12 not exist");
    return -1;
  }
  std::string path;
  if (!StorePath(cn, allUsers, ".p12", path)) return -1;
  CertUtils::Pkcs12Ptr bundle;
  {
    std::unique_ptr<FILE, FileClose> file(fopen(path.c_str(), "rbe"));
    if (!file) {
      KLOG_ERROR("[CertLocal] open %s err", path.c_str());
      return -1;
    }
    bundle.reset(d2i_PKCS12_fp(file.get(), nullptr));
  }
  if (!bundle) {
    KLOG_ERROR("[CertLocal] open p12 %s err", path.c_str());
    return -1;
  }
  std::string password;
  if (GetPwd(cn, allUsers, password) != 0) {
    KLOG_ERROR("[CertLocal] get pwd err");
    return -1;
  }
  EVP_PKEY* parsedKey = nullptr;
  X509* parsedCert = nullptr;
  const int parsed = PKCS12_parse(bundle.get(), password.c_str(), &parsedKey, &parsedCert, nullptr);
  SecureClearString(password);
  key.reset(parsedKey);
  cert.reset(parsedCert);
  if (parsed != 1 || !key || !cert) {
    KLOG_ERROR("[CertLocal] parse p12 err=%lu", ERR_get_error());
    key.reset();
    cert.reset();
    return -1;
  }
  return 0;
}

int CertLocalManager::UpdateSetting(X509* cert, const std::string& cn, bool allUsers,
                                    const std::string& p12Path, const std::string& pwdPath) {
  const std::string fingerprint = CertUtils::GetFingerprint(cert);
  if (fingerprint.empty()) {
    KLOG_ERROR("[CertLocal] get cert finger err");
    return -1;
  }
  LocalCertInfo info;
  if (!AreaUser(allUsers, info.user)) return -1;
  info.cn = cn;
  info.certPath = p12Path;
  info.pwdPath = pwdPath;
  m_setting->AddLocalCert(fingerprint, info);
  return 0;
}

int CertLocalManager::UpdatePKCS12Pwd(const std::string& cn, bool allUsers) {
  CertUtils::PKeyPtr key;
  CertUtils::X509Ptr cert;
  if (ParsePKCS12(cn, key, cert, allUsers) != 0) return -1;
  return StorePKCS12(key.get(), cert.get(), allUsers);
}

// ---- Conversions -------------------------------------------------------------------

int CertLocalManager::CertPemToDer(const std::string& pem, std::vector<uint8_t>& der) {
  CertUtils::X509Ptr cert = CertUtils::PEMToX509(pem);
  der = cert ? CertUtils::X509ToDER(cert.get()) : std::vector<uint8_t>();
  return der.empty() ? -1 : 0;
}

int CertLocalManager::KeyPemToDer(const std::string& pem, std::vector<uint8_t>& der) {
  der.clear();
  CertUtils::PKeyPtr key = CertUtils::PEMToPrivateKey(pem);
  unsigned char* out = nullptr;
  const int length = key ? i2d_PrivateKey(key.get(), &out) : 0;
  if (length <= 0) return -1;
  der.assign(out, out + length);
  OPENSSL_clear_free(out, static_cast<size_t>(length));
  return 0;
}

int CertLocalManager::CertDerToPem(const std::vector<uint8_t>& der, std::string& pem) {
  const unsigned char* in = der.data();
  CertUtils::X509Ptr cert(der.empty() ? nullptr
                                      : d2i_X509(nullptr, &in, static_cast<long>(der.size())));
  pem = CertUtils::X509ToPEM(cert.get());
  return pem.empty() ? -1 : 0;
}

int CertLocalManager::KeyDerToPem(const std::vector<uint8_t>& der, std::string& pem) {
  const unsigned char* in = der.data();
  CertUtils::PKeyPtr key(
      der.empty() ? nullptr : d2i_AutoPrivateKey(nullptr, &in, static_cast<long>(der.size())));
  pem = key ? CertUtils::PrivateKeyToPEM(key.get()) : std::string();
  return pem.empty() ? -1 : 0;
}

// ---- CertStoreAdapter ----------------------------------------------------------------

bool CertLocalManager::InstallClientCert(const std::string& certPem,
                                         const std::vector<uint8_t>& privateKeyDer,
                                         bool systemStore) {
  return StorePKCS12(privateKeyDer, certPem, systemStore) == 0;
}

std::vector<std::string> CertLocalManager::LoadCerts(const std::string& cn, bool systemStore) {
  CertUtils::PKeyPtr key;
  CertUtils::X509Ptr cert;
  if (ParsePKCS12(cn, key, cert, systemStore) != 0) return {};
  std::string pem = CertUtils::X509ToPEM(cert.get());
  if (pem.empty()) return {};
  return {pem};
}

bool CertLocalManager::Sign(const std::string&, const std::vector<uint8_t>&, std::vector<uint8_t>&,
                            const std::string&, const std::string&, bool) {
  return false;
}

bool CertLocalManager::InstallRootCA(const std::string&, std::string&) { return false; }

bool CertLocalManager::DeleteCerts(const std::string& cn, bool systemStore) {
  if (cn.empty()) return true;
  std::string user;
  std::string p12Path;
  std::string pwdPath;
  if (!IsStoreName(cn) || !AreaUser(systemStore, user) ||
      !StorePath(cn, systemStore, ".p12", p12Path) ||
      !StorePath(cn, systemStore, ".pwd", pwdPath)) {
    KLOG_ERROR("[CertLocal] delete certs err, invalid input");
    return false;
  }
  std::string fingerprint;
  LocalCertInfo info;
  if (m_setting->FindLocalCert(cn, user, fingerprint, info))
    m_setting->RemoveLocalCert(fingerprint);
  FileUtils files;
  std::string error;
  files.RemoveFile(p12Path, error);
  files.RemoveFile(pwdPath, error);
  return true;
}

bool CertLocalManager::InstallRootCACRL(const std::string&, std::string&) { return false; }

std::vector<std::pair<std::string, std::string>> CertLocalManager::GetCertsSN(const std::string& cn,
                                                                              bool systemStore) {
  std::vector<std::pair<std::string, std::string>> serials;
  for (const std::string& pem : LoadCerts(cn, systemStore)) {
    std::string serial = CertUtils::QuerySN(pem);
    if (!serial.empty()) serials.emplace_back(std::move(serial), CertUtils::GetUpnFromSAN(pem));
  }
  return serials;
}

bool CertLocalManager::DeleteCertByThumbprint(const std::string& thumbprint, bool) {
  std::string fingerprint = thumbprint;
  std::transform(fingerprint.begin(), fingerprint.end(), fingerprint.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  LocalCertInfo info;
  if (!m_setting->GetLocalCert(fingerprint, info)) return false;
  m_setting->RemoveLocalCert(fingerprint);
  FileUtils files;
  std::string error;
  files.RemoveFile(info.certPath, error);
  files.RemoveFile(info.pwdPath, error);
  return true;
}

bool CertLocalManager::DeleteCRLByFingerprint(const std::string&, bool) { return false; }

std::vector<std::pair<int64_t, int64_t>> CertLocalManager::GetCertsTimes(const std::string& cn,
                                                                         bool systemStore) {
  std::vector<std::pair<int64_t, int64_t>> times;
  for (const std::string& pem : LoadCerts(cn, systemStore)) {
    times.push_back(CertUtils::GetCertsTimes(pem));
  }
  return times;
}
