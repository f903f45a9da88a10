// The built libident.so: exactly three visible entry points, bound by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "ident/IdentRecords.h"
#include "tests/support/testEnv.h"

namespace {

TEST(IdentLibrary, ExportsExactlyTheThreeEntryPoints) {
  VT_REQUIRE_TOOL("nm");
  const auto lib = vt::test::BuildDir() / "libident.so";
  // Only defined dynamic symbols are listed, so imported names are left out.
  const auto r = vt::test::Run({"nm", "-D", "--defined-only", lib.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::set<std::string> names;
  std::istringstream lines(r.out);
  std::string addr, type, name;
  while (lines >> addr >> type >> name) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"IdentifierGetInfo", "IdentifierGetQuick", "IdentifierGetVersion"}));
}

}  // namespace
