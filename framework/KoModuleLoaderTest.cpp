#include "framework/KoModuleLoader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/SignedFiles.h"
#include "support/TempDir.h"

namespace {

using korva::IKoModule;
using korva::KoModuleLoader;
using korva::KoObjectPtr;
using korva::ModuleInfo;

constexpr char kLibrary[] = "libmodule.so";

class KoModuleLoaderTest : public testing::Test {
 protected:
  void SetUp() override { CopySignedFile(KORVA_TEST_RECORDER_MODULE, dir_.Sub(kLibrary)); }

  // A record of the recorder library that journals to journal().
  ModuleInfo Record(const std::string& id, const std::string& uuid = "recorder",
                    const std::string& location = kLibrary) {
    ModuleInfo module;
    module.id = id;
    module.uuid = uuid;
    module.location = location;
    return module;
  }

  // Loads and initialises `module`; the recorder journals from Init on.
  KoObjectPtr<IKoModule> LoadAndInit(KoModuleLoader& loader, const ModuleInfo& module) {
    KoObjectPtr<IKoModule> object = loader.LoadModule(dir_.path(), module);
    if (object) object->Init(module.id.c_str(), Policy().c_str(), nullptr);
    return object;
  }

  std::string Policy() const { return "{\"journal\": \"" + journal() + "\"}"; }
  std::string journal() const { return dir_.Sub("journal"); }
  bool IsLoaded(const std::string& path) const {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
  }

  TempDir dir_;
  ScopedEnv key_{"KORVA_PUBLISHER_KEY", KORVA_TEST_PUBLISHER_KEY};
};

TEST_F(KoModuleLoaderTest, LoadsTheModuleWithOneReferenceAndKeepsTheLibrary) {
  auto loader = std::make_unique<KoModuleLoader>();
  KoObjectPtr<IKoModule> module = LoadAndInit(*loader, Record("m"));
  ASSERT_TRUE(module);
  EXPECT_EQ(ReadLines(journal()), std::vector<std::string>({"Init m"}));

  // The loader keeps no reference: dropping the one pointer frees the module.
  module = KoObjectPtr<IKoModule>();
  EXPECT_EQ(ReadLines(journal()), std::vector<std::string>({"Init m", "Release m"}));
  EXPECT_TRUE(IsLoaded(dir_.Sub(kLibrary)));

  LogCapture log;
  loader.reset();
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Close library for module m")) << log.Dump();
  EXPECT_FALSE(IsLoaded(dir_.Sub(kLibrary)));
  EXPECT_EQ(ReadLines(journal()).back(), "Library unloaded");
}

TEST_F(KoModuleLoaderTest, TheLibraryLoadedIsTheFileThatWasVerified) {
  // The moment the signature check has passed, a library without the entry
  // point takes the path's place.
  const std::string path = dir_.Sub(kLibrary);
  const std::string other = dir_.Sub("other.so");
  CopySignedFile(KORVA_TEST_NO_ENTRY_MODULE, other);
  bool swapped = false;
  LogCapture log([&](const LogCapture::Line& line) {
    if (!swapped && line.message == "Verify file signature successfully: " + path) {
      swapped = std::rename(other.c_str(), path.c_str()) == 0;
    }
  });
  KoModuleLoader loader;
  KoObjectPtr<IKoModule> module = LoadAndInit(loader, Record("m"));
  ASSERT_TRUE(swapped) << log.Dump();
  ASSERT_TRUE(module) << log.Dump();
  EXPECT_EQ(ReadLines(journal()), std::vector<std::string>({"Init m"}));
}

TEST_F(KoModuleLoaderTest, TwoRecordsOfOneLibraryAreFreedInIdOrderAndTheLibraryWithTheLast) {
  auto loader = std::make_unique<KoModuleLoader>();
  KoObjectPtr<IKoModule> second = LoadAndInit(*loader, Record("b"));
  KoObjectPtr<IKoModule> first = LoadAndInit(*loader, Record("a"));
  ASSERT_TRUE(first && second);
  first = KoObjectPtr<IKoModule>();
  second = KoObjectPtr<IKoModule>();

  LogCapture log;
  loader.reset();
  std::vector<std::string> closed;
  for (const LogCapture::Line& line : log.lines()) {
    if (line.message.rfind("Close library for module ", 0) == 0) closed.push_back(line.message);
  }
  EXPECT_EQ(closed, std::vector<std::string>(
                        {"Close library for module a", "Close library for module b"}));
  const std::vector<std::string> journal_lines = ReadLines(journal());
  EXPECT_EQ(std::count(journal_lines.begin(), journal_lines.end(), "Library unloaded"), 1);
  EXPECT_EQ(journal_lines.back(), "Library unloaded");
}

TEST_F(KoModuleLoaderTest, ADuplicateIdIsRefusedAndTheFirstModuleStays) {
  KoModuleLoader loader;
  KoObjectPtr<IKoModule> first = LoadAndInit(loader, Record("m"));
  ASSERT_TRUE(first);
  LogCapture log;
  EXPECT_FALSE(loader.LoadModule(dir_.path(), Record("m", "another", "elsewhere.so")));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Skipping duplicated module ID m")) << log.Dump();
  EXPECT_EQ(log.lines().size(), 1u) << log.Dump();
  EXPECT_TRUE(IsLoaded(dir_.Sub(kLibrary)));
}

TEST_F(KoModuleLoaderTest, RefusesLibrariesThatAreNotSignedOrThatOthersCanChange) {
  CopySignedFile(KORVA_TEST_RECORDER_MODULE, dir_.Sub("unsigned.so"));
  std::filesystem::remove(dir_.Sub("unsigned.so.sig"));
  CopySignedFile(KORVA_TEST_RECORDER_MODULE, dir_.Sub("writable.so"));
  ASSERT_EQ(chmod(dir_.Sub("writable.so").c_str(), 0664), 0);

  KoModuleLoader loader;
  // An empty location names the folder itself.
  for (const std::string location : {"unsigned.so", "writable.so", "missing.so", ""}) {
    LogCapture log;
    const std::string path = dir_.path() + "/" + location;
    EXPECT_FALSE(loader.LoadModule(dir_.path(), Record("m", "recorder", location))) << location;
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Verify process failed:" + path)) << log.Dump();
    EXPECT_FALSE(IsLoaded(path)) << location;
  }
  // Nothing was kept under the id.
  EXPECT_TRUE(LoadAndInit(loader, Record("m")));
}

TEST_F(KoModuleLoaderTest, ALibraryWithoutTheEntryPointIsFreedAgainAndLeavesTheIdFree) {
  CopySignedFile(KORVA_TEST_NO_ENTRY_MODULE, dir_.Sub("noentry.so"));
  KoModuleLoader loader;
  LogCapture log;
  EXPECT_FALSE(loader.LoadModule(dir_.path(), Record("m", "recorder", "noentry.so")));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "GetFuncAddress failed,path:" + dir_.Sub("noentry.so")))
      << log.Dump();
  EXPECT_FALSE(IsLoaded(dir_.Sub("noentry.so")));
  EXPECT_TRUE(LoadAndInit(loader, Record("m")));
}

// A library the module needs from its own folder is checked as the module
// is, before either is loaded.
TEST_F(KoModuleLoaderTest, ALibraryTheModuleNeedsBesideItIsCheckedToo) {
  const std::string module = dir_.Sub("needing.so");
  const std::string needed = dir_.Sub("libkorva_test_needed_library.so");
  const std::string refused = "Verify process failed:" + needed;
  struct Case {
    const char* name;
    std::function<void()> spoil;
    bool refusedForIt;
  };
  const std::vector<Case> cases = {
      {"signed", [] {}, false},
      {"unsigned", [&] { std::filesystem::remove(needed + ".sig"); }, true},
      {"writable", [&] { ASSERT_EQ(chmod(needed.c_str(), 0664), 0); }, true},
  };
  for (const Case& c : cases) {
    CopySignedFile(KORVA_TEST_NEEDING_MODULE, module);
    CopySignedFile(KORVA_TEST_NEEDED_LIBRARY, needed);
    c.spoil();
    KoModuleLoader loader;
    LogCapture log;
    EXPECT_FALSE(loader.LoadModule(dir_.path(), Record("m", "recorder", "needing.so"))) << c.name;
    EXPECT_EQ(log.Has(KORVA_LOG_ERROR, refused), c.refusedForIt) << c.name << log.Dump();
    // The module itself has no entry point: what passed the checks gets
    // that far, and is unloaded again.
    EXPECT_EQ(log.Has(KORVA_LOG_ERROR, "GetFuncAddress failed,path:" + module), !c.refusedForIt)
        << c.name << log.Dump();
    EXPECT_FALSE(IsLoaded(module)) << c.name;
    EXPECT_FALSE(IsLoaded(needed)) << c.name;
    std::filesystem::remove(needed);
    std::filesystem::remove(needed + ".sig");
  }
}

TEST_F(KoModuleLoaderTest, AThrowingOrEmptyGetClassObjectLoadsNothing) {
  KoModuleLoader loader;
  const std::string path = dir_.Sub(kLibrary);
  {
    LogCapture log;
    EXPECT_FALSE(loader.LoadModule(dir_.path(), Record("t", "throws")));
    std::vector<std::string> errors;
    for (const LogCapture::Line& line : log.lines()) {
      if (line.level == KORVA_LOG_ERROR) errors.push_back(line.message);
    }
    EXPECT_EQ(errors, std::vector<std::string>({"Caught exception while getting class object from t",
                                                "Unable to get class object from " + path}));
  }
  {
    LogCapture log;
    EXPECT_FALSE(loader.LoadModule(dir_.path(), Record("u", "unknown-class")));
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Unable to get class object from " + path));
  }
  // Each failed load let go of the library again.
  EXPECT_FALSE(IsLoaded(path));
  EXPECT_TRUE(LoadAndInit(loader, Record("t")));
}

}  // namespace
