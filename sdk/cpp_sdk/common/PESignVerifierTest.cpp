#include "common/PESignVerifier.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/LibraryOperation.h"
#include "platform/DetachedSignature.h"
#include "platform/RuntimeFolders.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

void Copy(const std::string& from, const std::string& to, mode_t mode) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  ASSERT_EQ(chmod(to.c_str(), mode), 0) << to;
}

void MakeDir(const std::string& path, mode_t mode) {
  ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;  // whatever the umask
}

void FlipByteInTheMiddle(const std::string& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(0, std::ios::end);
  std::streamoff middle = file.tellg() / 2;
  char byte = 0;
  file.seekg(middle);
  file.get(byte);
  file.seekp(middle);
  file.put(static_cast<char>(byte ^ 0xff));
  ASSERT_TRUE(file.good()) << path;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%x", value);
  return text;
}

std::string RefusedLine(uint32_t status, uint32_t code, const std::string& path) {
  return "Verify file signature failed,lstatus:" + Hex(status) +
         ",errorcode:" + std::to_string(code) + ",path:" + path;
}

// A temporary tree with the build's publisher key in <tmp>/trust and signed
// copies of the test module in <tmp>/lib, both folders 0755.
struct SignedTree {
  SignedTree() {
    MakeDir(tmp.Sub("trust"), 0755);
    MakeDir(tmp.Sub("lib"), 0755);
    Copy(KORVA_TEST_PUBLISHER_KEY, key, 0644);
  }

  // Copies the test module and its signature to lib/<name>.
  std::string SignedCopy(const std::string& name) {
    std::string path = tmp.Sub("lib/" + name);
    Copy(KORVA_TEST_MODULE, path, 0755);
    Copy(DetachedSignature::SignaturePath(KORVA_TEST_MODULE),
         DetachedSignature::SignaturePath(path), 0644);
    return path;
  }

  TempDir tmp;
  std::string key = tmp.Sub("trust/publisher.pem");
};

class PESignVerifierTest : public testing::Test {
 protected:
  SignedTree tree_;
};

TEST_F(PESignVerifierTest, SignedLibraryIsVerifiedThenLoaded) {
  // A name outside ASCII checks the UTF-16 path on its way to the file system.
  std::string path = tree_.SignedCopy("m\xc3\xb6" "dule.so");
  std::u16string wide = U16(tree_.tmp.Sub("lib/m")) + u"\u00f6dule.so";
  LogCapture log;

  ASSERT_TRUE(PESignVerifier(tree_.key).Verify(wide.c_str())) << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_DEBUG, "Verify file signature successfully: " + path))
      << log.Dump();

  HMODULE module = LibraryOperation::OpenLibrary(path);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(LibraryOperation::GetFuncAddress(module, "GetClassObject"), nullptr);
  EXPECT_TRUE(LibraryOperation::CloseLibrary(module));
}

TEST_F(PESignVerifierTest, RefusesWhatItCannotTrust) {
  struct Case {
    const char* name;
    void (*prepare)(SignedTree& t, const std::string& path);
    uint32_t status;
    uint32_t code;
  } cases[] = {
      {"missing", [](SignedTree&, const std::string&) {}, TRUST_E_NOSIGNATURE, 2},
      {"unsigned",
       [](SignedTree& t, const std::string& path) {
         t.SignedCopy("unsigned.so");
         std::remove(DetachedSignature::SignaturePath(path).c_str());
       },
       TRUST_E_NOSIGNATURE, 2},
      {"tampered",
       [](SignedTree& t, const std::string& path) {
         t.SignedCopy("tampered.so");
         FlipByteInTheMiddle(path);
       },
       TRUST_E_BAD_DIGEST, TRUST_E_BAD_DIGEST},
      {"short_signature",
       [](SignedTree& t, const std::string& path) {
         t.SignedCopy("short_signature.so");
         EXPECT_EQ(truncate(DetachedSignature::SignaturePath(path).c_str(), 63), 0);
       },
       TRUST_E_BAD_DIGEST, TRUST_E_BAD_DIGEST},
      {"group_writable",
       [](SignedTree& t, const std::string& path) {
         t.SignedCopy("group_writable.so");
         chmod(path.c_str(), 0775);
       },
       TRUST_E_SUBJECT_NOT_TRUSTED, 5},
      {"world_writable_folder",
       [](SignedTree& t, const std::string& path) {
         t.SignedCopy("world_writable_folder.so");
         chmod(fs::path(path).parent_path().c_str(), 0777);
       },
       TRUST_E_SUBJECT_NOT_TRUSTED, 5},
      {"symbolic_link",
       [](SignedTree& t, const std::string& path) {
         std::string target = t.SignedCopy("target.so");
         EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0);
         EXPECT_EQ(symlink(DetachedSignature::SignaturePath(target).c_str(),
                           DetachedSignature::SignaturePath(path).c_str()),
                   0);
       },
       TRUST_E_SUBJECT_NOT_TRUSTED, 5},
      {"other_publisher",
       [](SignedTree& t, const std::string& path) {
         std::string error;
         t.SignedCopy("other_publisher.so");
         ASSERT_TRUE(DetachedSignature::GenerateKeyPair(t.tmp.Sub("other.key"),
                                                        t.tmp.Sub("other.pem"), &error));
         ASSERT_TRUE(DetachedSignature::SignFile(t.tmp.Sub("other.key"), path, &error));
       },
       TRUST_E_BAD_DIGEST, TRUST_E_BAD_DIGEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = tree_.tmp.Sub(std::string("lib/") + c.name + ".so");
    c.prepare(tree_, path);
    LogCapture log;
    EXPECT_FALSE(PESignVerifier(tree_.key).Verify(U16(path).c_str()));
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, RefusedLine(c.status, c.code, path))) << log.Dump();
    chmod(tree_.tmp.Sub("lib").c_str(), 0755);
  }
}

TEST_F(PESignVerifierTest, RefusesEverythingWithoutAUsablePublisherKey) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& key);
    uint32_t code;
  } cases[] = {
      {"missing", [](const std::string& key) { std::remove(key.c_str()); }, 2},
      {"group_writable", [](const std::string& key) { chmod(key.c_str(), 0664); }, 5},
      {"not_a_public_key",
       [](const std::string& key) { std::ofstream(key, std::ios::trunc) << "not a key\n"; }, 13},
  };
  std::string path = tree_.SignedCopy("module.so");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Copy(KORVA_TEST_PUBLISHER_KEY, tree_.key, 0644);
    c.prepare(tree_.key);
    LogCapture log;
    EXPECT_FALSE(PESignVerifier(tree_.key).Verify(U16(path).c_str()));
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                        "Verify failed,LoadLibrary failed,code:" + std::to_string(c.code)))
        << log.Dump();
  }
}

TEST_F(PESignVerifierTest, FindsTheKeyInTheEnvironmentElseBesideTheProgram) {
  std::string path = tree_.SignedCopy("module.so");
  {
    ScopedEnv env("KORVA_PUBLISHER_KEY", tree_.key);
    EXPECT_TRUE(PESignVerifier().Verify(U16(path).c_str()));
  }
  // The test program's folder has no trust/ folder.
  ScopedEnv env("KORVA_PUBLISHER_KEY", "");
  LogCapture log;
  EXPECT_FALSE(PESignVerifier().Verify(U16(path).c_str()));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "PESignVerifier cannot use the publisher key " +
                                           RuntimeFolders::ProgramRoot() +
                                           "/trust/publisher.pem"))
      << log.Dump();
}

TEST_F(PESignVerifierTest, NullPathIsRefused) {
  LogCapture log;
  EXPECT_FALSE(PESignVerifier(tree_.key).Verify(nullptr));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "PESignVerifier path is nullptr")) << log.Dump();
}

}  // namespace
