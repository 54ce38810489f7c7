// Message maps: each class keeps a static table of (message, notification code,
// id range, handler) entries and a link to its base class's table. A message is
// looked up from the most derived table towards the base; the first match handles
// it. Handlers are plain functions made by the entry macros, so a table holds no
// member-pointer casts.
#pragma once
#include "platform/win32/ui/winbase.h"

class CCmdTarget;

namespace q1ui {

using Handler = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct MsgEntry {
  UINT message;  // 0 ends the table
  UINT code;     // WM_COMMAND only: the notification code
  UINT firstId;  // WM_COMMAND only: the id range
  UINT lastId;
  Handler handler;
};

struct MsgMap {
  const MsgMap* (*baseMap)();  // null at the root
  const MsgEntry* entries;
};

// The entry for message (and, for WM_COMMAND, code and id), or null.
const MsgEntry* FindEntry(const MsgMap* map, UINT message, UINT code, UINT id);

}  // namespace q1ui

// Declares the table inside a class.
#define DECLARE_MESSAGE_MAP()                             \
 protected:                                               \
  static const ::q1ui::MsgMap* GetThisMessageMap();       \
  const ::q1ui::MsgMap* GetMessageMap() const override;   \
                                                          \
 private:

// Defines the table. ThisClass names the class in the entries below.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
  const ::q1ui::MsgMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const ::q1ui::MsgMap* theClass::GetThisMessageMap() {                             \
    using ThisClass = theClass;                                                      \
    using TheBase = baseClass;                                                       \
    static_cast<void>(sizeof(ThisClass*));                                           \
    static const ::q1ui::MsgEntry entries[] = {

#define END_MESSAGE_MAP()                                                  \
  {0, 0, 0, 0, nullptr}};                                                  \
  static const ::q1ui::MsgMap map = {&TheBase::GetThisMessageMap, entries}; \
  return &map;                                                             \
  }

#define Q1_SELF static_cast<ThisClass*>(target)

// A command or a button click (BN_CLICKED is 0, as a menu or accelerator command).
#define ON_COMMAND(id, memberFxn)                                                  \
  {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id),                    \
   [](CCmdTarget* target, WPARAM, LPARAM) -> LRESULT { Q1_SELF->memberFxn(); return 0; }},

#define ON_BN_CLICKED(id, memberFxn)                                               \
  {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), static_cast<UINT>(id),           \
   [](CCmdTarget* target, WPARAM, LPARAM) -> LRESULT { Q1_SELF->memberFxn(); return 0; }},

// LRESULT memberFxn(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn)                                             \
  {static_cast<UINT>(message), 0, 0, 0,                                            \
   [](CCmdTarget* target, WPARAM wParam, LPARAM lParam) -> LRESULT {               \
     return Q1_SELF->memberFxn(wParam, lParam);                                    \
   }},

// void OnSysCommand(UINT nID, LPARAM lParam)
#define ON_WM_SYSCOMMAND()                                                         \
  {WM_SYSCOMMAND, 0, 0, 0, [](CCmdTarget* target, WPARAM wParam, LPARAM lParam) -> LRESULT { \
     Q1_SELF->OnSysCommand(static_cast<UINT>(wParam), lParam);                     \
     return 0;                                                                     \
   }},

// void OnPaint()
#define ON_WM_PAINT()                                                              \
  {WM_PAINT, 0, 0, 0, [](CCmdTarget* target, WPARAM, LPARAM) -> LRESULT {          \
     Q1_SELF->OnPaint();                                                           \
     return 0;                                                                     \
   }},

// HCURSOR OnQueryDragIcon()
#define ON_WM_QUERYDRAGICON()                                                      \
  {WM_QUERYDRAGICON, 0, 0, 0, [](CCmdTarget* target, WPARAM, LPARAM) -> LRESULT {  \
     return reinterpret_cast<LRESULT>(Q1_SELF->OnQueryDragIcon());                 \
   }},
