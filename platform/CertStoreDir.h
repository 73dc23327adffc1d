// The stand-in for the Windows system certificate stores (CertOpenStore with
// the system-store provider, the certificate and CRL calls on an open store)
// and for the key containers that hold their private keys
// (CryptAcquireContext, CryptImportKey).
//
// Everything lies below <state folder>/certstores/ (RuntimeFolders), whoever
// the caller is:
//   LocalMachine/<STORE>/   the machine's stores: folders 0755, files 0644
//   LocalMachine/keys/      the machine key set, 0700
//   CurrentUser:<uid>/      a user's scope, owned by the user, 0700; its
//                           <STORE>/ and keys/ are the user's own
// The current user is the calling thread's file-system uid, so a thread that
// impersonates (ThreadImpersonation) reaches the impersonated user's scope.
// A user's scope is made only by MakeUserScope, which the service calls for
// the user it is about to impersonate; a process of that user finds its
// scope once the service has made it. Store names ignore case, as system
// store names do ("My" is "MY"), and hold letters, digits, "_" and "-".
//
// A store folder holds
//   <sha1>.der   one certificate, DER; <sha1> is the lower-case hex SHA-1
//                of the DER (its thumbprint)
//   <sha1>.crl   one CRL, named alike
//   <sha1>.prop  the key-provider property of certificate <sha1>
//   index        the names of the .der and .crl files in order of addition
// Lists follow the index; files it lacks follow in name order, and names
// whose file is gone are skipped, so a file removed by other means (the
// file step of DeleteUserCertificateFile) never breaks a list. A replaced
// certificate keeps its place. Writes take the store folder's flock and
// replace whole files (temporary file, fsync, rename); readers never wait.
//
// A key container is keys/sha256-<hex of the SHA-256 of its name>.pem: the
// key as PKCS#8 PEM, created exclusively, never through a link, and 0600.
// Its name, which may come from a certificate, never leads out of keys/,
// and any length of name makes a file name of one length. Containers of
// earlier releases, keys/<hex of the name>.pem, are still read and removed.
//
// The machine's "ROOT" store is what the whole machine trusts: a certificate
// added to or deleted from it is also placed in or removed from the system
// trust (SystemTrustAnchors); a failure there fails the operation.
//
// Failures: false, null or nullopt with the thread's last error set.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ScopedFd.h"
#include "platform/UserToken.h"

class CertStoreDir {
 public:
  enum class Location { kLocalMachine, kCurrentUser };

  // CERT_KEY_PROV_INFO_PROP_ID: where a certificate's private key lives.
  struct KeyProvInfo {
    std::string container;
    std::string provider;
    uint32_t provider_type = 0;
    uint32_t flags = 0;
    uint32_t key_spec = 0;
  };

  // CertOpenStore: the store `name` of `location`, made when it is missing
  // (inside an existing scope; the machine's scope is made too).
  static std::unique_ptr<CertStoreDir> Open(Location location, const std::string& name);

  // A certificate or CRL of a store: its thumbprint, which names its file,
  // and its DER.
  struct Item {
    std::string thumbprint;
    std::string der;
  };

  // ---- Certificates -----------------------------------------------------

  // Every certificate, in order of addition.
  std::vector<Item> Certificates() const;
  // The certificate with that thumbprint (lower-case hex SHA-1).
  std::optional<std::string> FindCertificate(const std::string& thumbprint) const;
  // CertAddEncodedCertificateToStore with CERT_STORE_ADD_REPLACE_EXISTING:
  // the thumbprint of the stored certificate.
  std::optional<std::string> AddCertificate(std::string_view der);
  // CertDeleteCertificateFromStore: the certificate and its property go; its
  // key container stays.
  bool DeleteCertificate(const std::string& thumbprint);
  // CertSetCertificateContextProperty / CertGetCertificateContextProperty
  // with CERT_KEY_PROV_INFO_PROP_ID, of a certificate in the store.
  bool SetKeyProvInfo(const std::string& thumbprint, const KeyProvInfo& info);
  std::optional<KeyProvInfo> GetKeyProvInfo(const std::string& thumbprint) const;

  // ---- CRLs ---------------------------------------------------------------

  std::vector<Item> Crls() const;
  std::optional<std::string> AddCrl(std::string_view der);
  bool DeleteCrl(const std::string& thumbprint);

  // ---- Key containers of the key set of `location` ------------------------

  // CRYPT_DELETEKEYSET. ERROR_FILE_NOT_FOUND when there is none.
  static bool DeleteKeyContainer(Location location, const std::string& name);
  // CRYPT_NEWKEYSET: a new, empty container, open for its key to be written
  // (ImportKey). ERROR_ALREADY_EXISTS when the name is taken, by whatever.
  static ScopedFd CreateKeyContainer(Location location, const std::string& name);
  // CryptImportKey: writes the key (PKCS#8 PEM) into a new container.
  static bool ImportKey(const ScopedFd& container, std::string_view pem);
  // The key of a container, PKCS#8 PEM; the caller wipes it. nullopt when
  // the container is missing or holds no key.
  static std::optional<std::string> ReadKeyContainer(Location location, const std::string& name);

  // ---- Scopes ---------------------------------------------------------------

  // Makes the scope of `user` (owned by the user, 0700) unless it exists,
  // and gives an existing one to the user. Takes root for a user other than
  // the caller.
  static bool MakeUserScope(const UserToken& user);
  // The uids that have a scope, ascending.
  static std::vector<uid_t> UserScopes();

  // The file step of a service that works in users' scopes as itself:
  // removes <thumbprint>.der (and its .prop) from the store `store` of the
  // scope of `uid` when it is a regular file. Every folder on the way is
  // opened without following links, so a link a user planted in the scope
  // never leads elsewhere. `thumbprint` must be hex digits; any other text
  // finds nothing. `path` receives the certificate file's path.
  enum class FileRemoval { kNotFound, kRemoved, kFailed };
  static FileRemoval DeleteUserCertificateFile(uid_t uid, const std::string& store,
                                               const std::string& thumbprint, std::string* path);

  ~CertStoreDir();
  CertStoreDir(const CertStoreDir&) = delete;
  CertStoreDir& operator=(const CertStoreDir&) = delete;

 private:
  CertStoreDir(std::string folder, ScopedFd fd, mode_t file_mode, bool machine_root)
      : folder_(std::move(folder)),
        fd_(std::move(fd)),
        file_mode_(file_mode),
        machine_root_(machine_root) {}

  // Every listed item with `suffix`, in list order.
  std::vector<Item> List(const std::string& suffix) const;
  std::optional<std::string> Add(std::string_view der, const std::string& suffix);
  bool Delete(const std::string& thumbprint, const std::string& suffix);
  std::vector<std::string> ReadIndex() const;
  // The index without the names that name no item or whose file is gone.
  std::vector<std::string> LiveIndex() const;
  bool WriteIndex(const std::vector<std::string>& names);
  std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
  ScopedFd fd_;  // the store folder: its flock orders the writers
  mode_t file_mode_;
  bool machine_root_;  // the machine's "ROOT": kept in the system trust
};
