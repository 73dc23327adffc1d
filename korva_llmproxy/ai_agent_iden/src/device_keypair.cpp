#include "device_keypair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "korva/utf8.h"
#include "platform/AtomicFile.h"
#include "platform/LastError.h"

namespace korva::ai_agent_iden::device_keypair {
namespace {

using Kind = IdentityError::Kind;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

constexpr char kFileName[] = "device_keypair.pem";

// OpenSSL's reason for the last failure, its queue cleared.
std::string ssl_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

// The public key's SPKI PEM and the base64 of its DER; the failing step's
// text otherwise.
bool public_forms(EVP_PKEY* key, Kind kind, std::string* pem, std::string* base64,
                  IdentityError* error) {
  Bio out(BIO_new(BIO_s_mem()), &BIO_free);
  if (!out || PEM_write_bio_PUBKEY(out.get(), key) != 1) {
    *error = {kind, "Failed to encode SPKI PEM: " + ssl_reason()};
    return false;
  }
  *pem = bio_text(out.get());
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) {
    *error = {kind, "Failed to encode SPKI DER: " + ssl_reason()};
    return false;
  }
  std::vector<unsigned char> text(4 * ((static_cast<size_t>(length) + 2) / 3) + 1);
  const int written = EVP_EncodeBlock(text.data(), der, length);
  OPENSSL_free(der);
  base64->assign(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(written));
  return true;
}

IdentityError io(const std::string& path, int err) { return {Kind::kIo, path + ": " + ErrnoText(err)}; }

// The whole file; false with `*error` set when it cannot be read.
bool read_file(const std::string& path, std::string* content, IdentityError* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = io(path, errno);
    return false;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = io(path, errno);
      close(fd);
      return false;
    }
    if (got == 0) break;
    content->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

// The RSA key of the first PEM block when it is an unencrypted PKCS#8
// "PRIVATE KEY"; null with the reason otherwise.
Key parse_pkcs8(const std::string& text, std::string* reason) {
  Key none(nullptr, &EVP_PKEY_free);
  Bio in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  if (!in || PEM_read_bio(in.get(), &name, &header, &data, &length) != 1) {
    *reason = ssl_reason();
    return none;
  }
  const bool pkcs8 = std::strcmp(name, PEM_STRING_PKCS8INF) == 0 && header[0] == '\0';
  *reason = pkcs8 ? "" : std::string("expected an unencrypted \"PRIVATE KEY\" block, found \"") +
                             name + "\"";
  const unsigned char* cursor = data;
  PKCS8_PRIV_KEY_INFO* info = pkcs8 ? d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, length) : nullptr;
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  if (info == nullptr) {
    if (reason->empty()) *reason = ssl_reason();
    return none;
  }
  Key key(EVP_PKCS82PKEY(info), &EVP_PKEY_free);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!key) {
    *reason = ssl_reason();
    return none;
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    *reason = "not an RSA key";
    return none;
  }
  return key;
}

}  // namespace

IdentityResult<DeviceKeyPair> load_or_generate(const std::string& storage_dir) {
  const std::string path =
      storage_dir.empty() ? kFileName : (std::filesystem::path(storage_dir) / kFileName).string();
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return load(path);
  return generate(path);
}

IdentityResult<DeviceKeyPair> load(const std::string& path) {
  std::string text;
  IdentityError error{Kind::kIo, ""};
  if (!read_file(path, &text, &error)) return error;
  if (!is_valid_utf8(text)) return IdentityError{Kind::kIo, path + ": stream did not contain valid UTF-8"};
  std::string reason;
  Key key = parse_pkcs8(text, &reason);
  if (!key) return IdentityError{Kind::kRsaKeyLoading, "Failed to parse PKCS#8 PEM: " + reason};
  std::string pem, base64;
  if (!public_forms(key.get(), Kind::kRsaKeyLoading, &pem, &base64, &error)) return error;
  return DeviceKeyPair(text, pem, base64);
}

IdentityResult<DeviceKeyPair> generate(const std::string& path) {
  Key key(EVP_RSA_gen(2048), &EVP_PKEY_free);
  if (!key) {
    return IdentityError{Kind::kRsaKeyGeneration, "Failed to generate RSA keypair: " + ssl_reason()};
  }
  Bio out(BIO_new(BIO_s_mem()), &BIO_free);
  if (!out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                       nullptr) != 1) {
    return IdentityError{Kind::kRsaKeyGeneration,
                         "Failed to serialize PKCS#8 PEM: " + ssl_reason()};
  }
  const std::string private_pem = bio_text(out.get());
  std::string pem, base64;
  IdentityError error{Kind::kIo, ""};
  if (!public_forms(key.get(), Kind::kRsaKeyGeneration, &pem, &base64, &error)) return error;

  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code made;
    if (parent.has_parent_path()) std::filesystem::create_directories(parent.parent_path(), made);
    if (made) return IdentityError{Kind::kIo, parent.string() + ": " + made.message()};
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return io(parent.string(), errno);
  }
  if (!AtomicFile::ReplaceWithMode(path, private_pem, 0600, AtomicFile::kDefaultGroup)) {
    return io(path, errno);
  }
  return DeviceKeyPair(private_pem, pem, base64);
}

}  // namespace korva::ai_agent_iden::device_keypair
