// The certificate store adapter on the system certificate stores
// (platform/CertStoreDir): client certificates in "MY", root CA certificates
// and CRLs in the machine's "ROOT", private keys in key containers of the
// machine's or the user's key set.
//
// Where the stores are, per operation:
//   InstallClientCert, LoadCerts,   client store, machine when systemStore,
//   DeleteCerts, Sign               else the logged-on user (impersonated)
//   GetCertsSN, GetCertsTimes       "MY", likewise
//   InstallRootCA, InstallRootCACRL root store of the machine, never
//                                   impersonated
//   DeleteCertByThumbprint          client store as chosen, then the
//                                   machine's root store; then, as the
//                                   service itself, the certificate files of
//                                   every user's "MY"
//   DeleteCRLByFingerprint          root store, machine or user
// An operation that impersonates reverts on the same thread before it
// returns, on every path. Before impersonating, the service makes the user's
// store scope (owned by the user), so that everything inside it is then the
// user's own.
//
// A client certificate's private key goes into the container named by the
// prefix kKeyContainerPrefix and the certificate's common name ("-bak"
// appended when the old container cannot be deleted); the certificate's
// key-provider property names it.
//
// Not safe for use by two threads at once (the operations write the scope,
// the signing parameters and the loaded key); callers use one object per
// thread or serialize the calls.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/CertStoreDir.h"
#include "platform/ScopedFd.h"
#include "security/cert/CertStoreAdapter.h"
#include "security/cert/CertUtils.h"

namespace korva::sdk {

class WinCertStore : public CertStoreAdapter {
 public:
  static constexpr char kKeyContainerPrefix[] = "korva-5FB85D9C-8669-4735-9E5A-BD05CCFDD091-";
  static constexpr char kProviderName[] = "Microsoft Enhanced Cryptographic Provider v1.0";
  static constexpr uint32_t kProvRsaFull = 1;
  static constexpr uint32_t kCryptMachineKeyset = 0x20;
  static constexpr uint32_t kAtKeyExchange = 1;
  static constexpr int32_t kPadNone = 1;
  static constexpr int32_t kPadPkcs1 = 2;
  // The bytes of a SHA-1 hash: the most a thumbprint or fingerprint holds.
  static constexpr uint32_t kSha1Length = 20;

  WinCertStore() = default;
  ~WinCertStore() override;
  WinCertStore(const WinCertStore&) = delete;
  WinCertStore& operator=(const WinCertStore&) = delete;

  bool InstallClientCert(const std::string& certPem, const std::vector<uint8_t>& privateKeyDer,
                         bool systemStore) override;
  std::vector<std::string> LoadCerts(const std::string& subject, bool systemStore) override;
  bool Sign(const std::string& subject, const std::vector<uint8_t>& data,
            std::vector<uint8_t>& signature, const std::string& hashAlgorithm,
            const std::string& paddingScheme, bool systemStore) override;
  bool InstallRootCA(const std::string& certPem, std::string& fingerprint) override;
  bool DeleteCerts(const std::string& subject, bool systemStore) override;
  bool InstallRootCACRL(const std::string& crlPem, std::string& fingerprint) override;
  std::vector<std::pair<std::string, std::string>> GetCertsSN(const std::string& subject,
                                                              bool systemStore) override;
  bool DeleteCertByThumbprint(const std::string& thumbprint, bool systemStore) override;
  bool DeleteCRLByFingerprint(const std::string& fingerprint, bool systemStore) override;
  std::vector<std::pair<int64_t, int64_t>> GetCertsTimes(const std::string& subject,
                                                         bool systemStore) override;

  // Two lower-case hex digits a byte.
  static std::string BytesToHexString(const unsigned char* bytes, size_t length);
  // Two hex digits (any case) a byte into `bytes`, whose capacity `length`
  // gives; `length` then receives the count. False for an empty text, an
  // odd length, more bytes than fit, or a character that is not a hex
  // digit.
  static bool HexStringToBytes(const std::string& text, unsigned char* bytes, uint32_t& length);
  static std::string GetKeyContainerName(const std::string& commonName);

 private:
  // Ends the impersonation an operation began, when the operation's scope
  // ends.
  struct Impersonation {
    Impersonation() = default;
    ~Impersonation();
    Impersonation(const Impersonation&) = delete;
    Impersonation& operator=(const Impersonation&) = delete;
    bool active = false;
  };

  static CertStoreDir::Location LocationOf(bool systemStore);
  static std::unique_ptr<CertStoreDir> OpenStore(const std::u16string& name,
                                                 CertStoreDir::Location location);
  // The certificates of the store whose subject contains `subject`.
  static std::vector<CertStoreDir::Item> FindBySubject(const CertStoreDir& store,
                                                       const std::string& subject);

  // True when the operation may go on as the logged-on user: no switch is
  // needed when the process runs as that user; otherwise the thread
  // impersonates and `impersonated` is set.
  bool Impersonate(bool& impersonated);

  // PEM (or bare Base64) to the DER of a certificate or CRL.
  std::optional<std::string> GetCertContextFromPEM(const std::string& pem);
  std::optional<std::string> GetCRLContextFromPEM(const std::string& pem);
  // SHA-1 of the DER, as lower-case hex.
  bool GetCertFingerprint(const std::string& der, std::string& fingerprint);
  bool GetCRLFingerprint(const std::string& der, std::string& fingerprint);

  // The key into a container (`containerName` receives the name used) and
  // the certificate's key-provider property naming it.
  bool AttachPrivateKey(const std::vector<uint8_t>& keyDer, CertStoreDir& store,
                        const std::string& thumbprint, std::string& containerName);
  // The DER PKCS#1 key as the container's PKCS#8 PEM; empty on failure.
  std::string DecodeRsaPrivateKey(const std::vector<uint8_t>& keyDer);
  // A new container of that name, or of that name with "-bak" when the old
  // one cannot be deleted.
  ScopedFd AcquireCryptoContext(std::string& containerName);

  bool DeleteCertByThumbprintWithApi(const std::string& thumbprint, bool systemStore);
  bool DeleteCertificate(CertStoreDir* store, const std::string& hash,
                         const std::string& thumbprint);
  bool DeleteOtherUserCert(const std::string& thumbprint);

  bool VerifyAlgorithmAndPaddingScheme(const std::string& hashName, const std::string& paddingName,
                                       std::u16string& algorithm, int32_t& paddingFlags);
  bool LoadCertContextAndPrivateKey(const std::string& subject);
  bool CreateHash(const std::vector<uint8_t>& data, std::vector<uint8_t>& digest);
  bool SignHash(const std::vector<uint8_t>& digest, std::vector<uint8_t>& signature);
  void ReleaseKeyAndCert();

  std::u16string mClientStoreName = u"MY";
  std::u16string mRootStoreName = u"ROOT";
  std::u16string mHashAlgorithm = u"SHA256";
  int32_t mPaddingFlags = kPadPkcs1;
  std::map<std::string, std::u16string> mHashAlgorithms;
  std::map<std::string, int32_t> mPaddingSchemes;
  CertUtils::PKeyPtr mKey;   // the key of the certificate loaded for signing
  std::string mLoadedCert;   // its DER
  bool mSystemStore = true;  // the scope of the last operation that set it
};

}  // namespace korva::sdk
