// The three deliverables are built side by side, and the two libraries load.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/testEnv.h"

namespace {

TEST(Deliverables, ProgramAndLibrariesSitTogether) {
  const auto dir = vt::test::BuildDir();
  EXPECT_TRUE(std::filesystem::exists(dir / "vantorel"));
  for (const char* lib : {"libident.so", "libvorna.so"}) {
    const auto path = dir / lib;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << lib << ": " << dlerror();
    if (h) dlclose(h);
  }
}

}  // namespace
