/*
 * Loads the identifier library on demand with dlopen and binds its three entry points. The handle,
 * the function pointers, the failure flag and the path override live in one function-local static
 * that every call shares. LoadIdentifier picks by mode and binding state whether to call DoLoad,
 * which first unloads and then either binds all three entry points or records a failure.
 * IdentifyFile and IdentifyBuffer clear their output fields, load once and pass the record to the
 * library. GetIdentifierVersion reloads on every call.
 */
#include "disc/model/IdentAPI.h"

#include <dlfcn.h>

#include <system_error>

namespace vt {

namespace {

struct TIdentifierBinding {
  void* handle = nullptr;
  // Only DoLoad sets or clears this. UnloadIdentifier leaves it as it is, so state -1 survives an
  // unload.
  bool failed = false;
  IdentifierGetVersionFn getVersion = nullptr;
  IdentifierGetInfoFn getInfo = nullptr;
  IdentifierGetQuickFn getQuick = nullptr;
  std::filesystem::path pathOverride;
};

TIdentifierBinding& Binding() {
  static TIdentifierBinding binding;
  return binding;
}

bool IsLoaded() { return Binding().handle != nullptr; }

template <typename Fn>
Fn Bind(void* handle, const char* name) {
  return reinterpret_cast<Fn>(dlsym(handle, name));
}

bool DoLoad() {
  UnloadIdentifier();
  auto& b = Binding();
  const auto path = IdentifierLibraryPath();
  // An empty path, as when /proc/self/exe cannot be read, fails without calling dlopen. RTLD_NOW
  // makes unresolved symbols fail here rather than at first call.
  void* handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) {
    b.getVersion = Bind<IdentifierGetVersionFn>(handle, "IdentifierGetVersion");
    b.getInfo = Bind<IdentifierGetInfoFn>(handle, "IdentifierGetInfo");
    b.getQuick = Bind<IdentifierGetQuickFn>(handle, "IdentifierGetQuick");
    if (b.getVersion && b.getInfo && b.getQuick) {
      b.handle = handle;
      b.failed = false;
      return true;
    }
    // A partial binding is not kept: the handle is closed and the pointers cleared below.
    dlclose(handle);
  }
  b.getVersion = nullptr;
  b.getInfo = nullptr;
  b.getQuick = nullptr;
  b.failed = true;
  return false;
}

}  // namespace

int IdentifierBindingState() {
  if (IsLoaded()) return 1;
  return Binding().failed ? -1 : 0;
}

bool LoadIdentifier(int mode) {
  const int state = IdentifierBindingState();
  switch (mode) {
    case ilmQuery: return state == 1;
    // After a failed attempt (state -1) this returns false without trying again; ilmRetryFailed is
    // needed for that.
    case ilmLoadOnce: return state == 0 ? DoLoad() : state == 1;
    case ilmRetryFailed: return state != 1 ? DoLoad() : true;
    // Covers ilmReload and any unknown mode.
    default: return DoLoad();
  }
}

void UnloadIdentifier() {
  auto& b = Binding();
  if (b.handle != nullptr) {
    dlclose(b.handle);
    b.handle = nullptr;
  }
  b.getVersion = nullptr;
  b.getInfo = nullptr;
  b.getQuick = nullptr;
}

uint32_t GetIdentifierVersion() {
  if (!LoadIdentifier(ilmReload)) return 0;
  return Binding().getVersion();
}

bool IdentifyFile(ident::TIdentifierInfo& info) {
  // Cleared before loading, so a false return from a failed load leaves these fields empty.
  info.ProposedName.Length = 0;
  info.Description.Length = 0;
  info.Reliability = 0;
  info.State = 0;
  info.Reserved = 0;
  if (!LoadIdentifier(ilmLoadOnce)) return false;
  return Binding().getInfo(&info);
}

bool IdentifyBuffer(ident::TIdentifierQuickInfo& info) {
  info.Extension.Length = 0;
  info.Description.Length = 0;
  info.Reliability = 0;
  info.State = 0;
  info.Reserved = 0;
  if (!LoadIdentifier(ilmLoadOnce)) return false;
  return Binding().getQuick(&info);
}

std::filesystem::path IdentifierLibraryPath() {
  const auto& b = Binding();
  if (!b.pathOverride.empty()) return b.pathOverride;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return self.parent_path() / "libident.so";
}

void SetIdentifierLibraryPath(const std::filesystem::path& path) { Binding().pathOverride = path; }

}  // namespace vt
