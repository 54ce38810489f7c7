/*
 * Searches linked message tables in order, each up to its entry with message 0.
 */
#include "platform/win32/ui/msgmap.h"

namespace q1ui {

const MsgEntry* FindEntry(const MsgMap* map, UINT message, UINT code, UINT id) {
  for (; map != nullptr; map = map->baseMap ? map->baseMap() : nullptr) {
    for (const MsgEntry* e = map->entries; e != nullptr && e->message != 0; ++e) {
      if (e->message != message) continue;
      // Both id bounds are inclusive; other messages ignore code and ids.
      if (message == WM_COMMAND && (e->code != code || id < e->firstId || id > e->lastId)) {
        continue;
      }
      return e;
    }
  }
  return nullptr;
}

}  // namespace q1ui
