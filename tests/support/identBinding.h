#pragma once
// The identifier binding is process-wide state: a test that binds the
// library starts from "never tried" and leaves it so, whatever the tests
// before it left behind (a failed attempt stays failed through an unload).
#include <filesystem>

#include "disc/model/IdentAPI.h"
#include "tests/support/testEnv.h"

namespace vt::test {

// Points the binding at `path` (the built libident.so by default) and puts it
// back to "never tried": a load that succeeds clears a failed state, and the
// unload after it leaves nothing bound.
inline void ResetIdentifierBinding(const std::filesystem::path& path = BuildDir() / "libident.so") {
  SetIdentifierLibraryPath(BuildDir() / "libident.so");
  LoadIdentifier(ilmReload);
  UnloadIdentifier();
  SetIdentifierLibraryPath(path);
}

// Binds the built library for the scope's life; the binding is reset and the
// default path restored when it ends.
class IdentifierBindingScope {
 public:
  IdentifierBindingScope() { ResetIdentifierBinding(); }
  ~IdentifierBindingScope() {
    ResetIdentifierBinding();
    SetIdentifierLibraryPath({});
  }
  IdentifierBindingScope(const IdentifierBindingScope&) = delete;
  IdentifierBindingScope& operator=(const IdentifierBindingScope&) = delete;
};

}  // namespace vt::test
