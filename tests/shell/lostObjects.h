#pragma once
// Objects for the lost-object lists and windows, every list field set.
#include <cstdint>
#include <string>

#include "disc/model/kFileCol.h"

namespace vt::test {

inline TDirRecordEx* AddLostObject(TFileCollection& c, bool folder, const std::string& name, uint32_t flags,
                                   int64_t size, TPackedDate date, const std::string& description) {
  TDirRecordEx* r = folder ? c.Folders().AppendRecord() : c.Files().AppendRecord();
  ClearRecord(*r);
  r->Name.Assign(name);
  r->Flags = flags;
  r->Size = size;
  r->Date = date;
  r->Description.Assign(description);
  return r;
}

}  // namespace vt::test
