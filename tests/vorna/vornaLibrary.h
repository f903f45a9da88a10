#pragma once
// The built libvorna.so, loaded the way the program loads it: by path, with
// its entry points bound by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tests/support/testEnv.h"
#include "vorna/vornaExports.h"

namespace vt::test::vorna {

class VornaLibrary {
 public:
  static VornaLibrary& Get() {
    static VornaLibrary lib;
    return lib;
  }
  void* handle = nullptr;
  decltype(&::Entry07) entry07 = nullptr;
  decltype(&::Entry06) entry06 = nullptr;
  decltype(&::Entry03) entry03 = nullptr;
  decltype(&::Entry01) entry01 = nullptr;

  void* Symbol(const char* name) const { return handle ? dlsym(handle, name) : nullptr; }

 private:
  VornaLibrary() {
    const auto path = BuildDir() / "libvorna.so";
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    entry07 = reinterpret_cast<decltype(entry07)>(dlsym(handle, "Entry07"));
    entry06 = reinterpret_cast<decltype(entry06)>(dlsym(handle, "Entry06"));
    entry03 = reinterpret_cast<decltype(entry03)>(dlsym(handle, "Entry03"));
    entry01 = reinterpret_cast<decltype(entry01)>(dlsym(handle, "Entry01"));
  }
};

}  // namespace vt::test::vorna
