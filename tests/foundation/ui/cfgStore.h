/*
 * Gives each test its own configuration file in a temporary folder: SetUp swaps it in for the
 * global ConfigFile and TearDown puts the previous one back, both resetting session options.
 * Stored and Store read and write keys directly in that file.
 */
#pragma once
// A fresh configuration store for one test, put in place of the program's one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/kCfgFile.h"
#include "foundation/kOptions.h"
#include "tests/support/testEnv.h"

namespace vt::test {

class CfgStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ConfigFile;
    store_ = std::make_unique<TConfigFile>((dir_ / "VANTOREL.CFG").string());
    ConfigFile = store_.get();
    ResetSessionOptions();
  }
  void TearDown() override {
    ConfigFile = saved_;
    ResetSessionOptions();
  }
  std::string Stored(const std::string& key) const {
    std::string v;
    store_->ReadString(key, v);
    return v;
  }
  void Store(const std::string& key, const std::string& value) { store_->WriteString(key, value); }

  TempDir dir_;
  std::unique_ptr<TConfigFile> store_;
  TConfigFile* saved_ = nullptr;
};

}  // namespace vt::test
