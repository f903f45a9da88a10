#pragma once
// The program's binding of the file-type identifier library. libident.so is
// optional: it is loaded when first needed from the program's own folder,
// its three entry points are bound by name (all three are required), and a
// missing library or entry point only makes identification unavailable.
// Used from the user-interface thread only.
#include <cstdint>
#include <filesystem>

#include "ident/IdentRecords.h"

namespace vt {

// Modes of LoadIdentifier.
enum TIdentifierLoadMode : int {
  ilmQuery = 0,        // only report whether the library is loaded
  ilmLoadOnce = 1,     // load it when it was never tried
  ilmRetryFailed = 2,  // load it again when the last attempt failed
  ilmReload = 3,       // unload and load it again
};

// Binding state: 0 never tried, -1 the last attempt failed, 1 loaded.
int IdentifierBindingState();

bool LoadIdentifier(int mode);
// Frees a loaded library; a failed state stays failed.
void UnloadIdentifier();
// Reloads the library and returns its version; 0 when it cannot be loaded.
uint32_t GetIdentifierVersion();
// Clears the output fields, loads the library when it was never tried and
// identifies the file named by Folder and FileName.
bool IdentifyFile(ident::TIdentifierInfo& info);
// The same for the first bytes of a file held in memory.
bool IdentifyBuffer(ident::TIdentifierQuickInfo& info);

// The library's path: libident.so in the folder of the running program
// (found through /proc/self/exe, never the working folder). Tests whose
// program lives elsewhere in the build tree point it at the built library;
// an empty path restores the default.
std::filesystem::path IdentifierLibraryPath();
void SetIdentifierLibraryPath(const std::filesystem::path& path);

}  // namespace vt
