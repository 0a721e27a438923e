// Test support for the extraction tests: a package written into a fresh folder and opened
// by the engine, a target folder, and the engine's start-up and finalisation around each test.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sfxeng/zip_format.h"
#include "platform/fault.h"
#include "sfxeng/engine.h"
#include "sfxeng/engine_state.h"
#include "sfxeng/extract.h"
#include "tests/support/package_builder.h"
#include "tests/support/test_files.h"
#include "tests/support/test_engine.h"

namespace qbtest {

struct RunOptions {
  bool OverwriteExisting = true;
  bool OnlyIfNewer = false;
  bool UseFolderNames = true;
  bool TestOnly = false;
  std::string Password;
  TProgressProc Progress = nullptr;
};

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FaultReset();
    EngineStartup(Engine);
  }
  void TearDown() override {
    if (opened_) ClosePackage(Engine);
    EngineFinalise(Engine);
    FaultReset();
  }

  // Writes the package as PKG.EXE and opens it; the fault counters start afresh afterwards,
  // so a test's rules count only the extraction's calls.
  BuiltPackage Open(const std::vector<FixtureEntry>& entries, const FixtureOptions& options = {}) {
    BuiltPackage built = BuildPackage(entries, options);
    OpenBytes(built.Bytes);
    return built;
  }
  void OpenBytes(const std::string& bytes) {
    if (opened_) ClosePackage(Engine);
    opened_ = false;
    FaultReset();
    packagePath_ = work_ / "PKG.EXE";
    ASSERT_TRUE(WriteWholeFile(packagePath_, bytes));
    ASSERT_EQ(OpenPackage(Engine, packagePath_.c_str()), 0) << Engine.Report.Message.Chars;
    opened_ = true;
    FaultReset();
  }

  EngineStatus Extract(const RunOptions& o = {}) { return ExtractTo(Target(), o); }
  EngineStatus ExtractTo(const std::string& target, const RunOptions& o = {}) {
    return ExtractEntries(Engine, target.c_str(), o.Password.c_str(), o.OverwriteExisting, o.OnlyIfNewer,
                          o.UseFolderNames, o.TestOnly, o.Progress);
  }

  const std::string& Target() const { return out_.Path(); }
  std::string Out(const std::string& relative) const { return out_ / relative; }
  std::vector<std::string> Tree() const { return ListTree(out_.Path()); }
  std::string Message() const { return Engine.Report.Message.Chars; }
  const std::string& PackagePath() const { return packagePath_; }

 private:
  TempDir work_;
  TempDir out_;
  std::string packagePath_;
  bool opened_ = false;
};

inline FixtureEntry Stored(const std::string& name, const std::string& data) { return MakeEntry(name, data); }

}  // namespace qbtest
