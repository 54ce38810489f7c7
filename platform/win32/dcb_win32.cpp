/*
 * Copies a serial port's settings field by field between the Win32 DCB and the capture's own Dcb,
 * one function for each direction. Neither checks or corrects a value.
 */
#include "platform/win32/dcb_win32.h"

namespace quorlen1 {

Dcb DcbFromNative(const DCB& n) {
  Dcb d;
  d.DCBlength = n.DCBlength;
  d.BaudRate = n.BaudRate;
  d.fBinary = n.fBinary;
  d.fParity = n.fParity;
  d.fOutxCtsFlow = n.fOutxCtsFlow;
  d.fOutxDsrFlow = n.fOutxDsrFlow;
  d.fDtrControl = n.fDtrControl;
  d.fDsrSensitivity = n.fDsrSensitivity;
  d.fTXContinueOnXoff = n.fTXContinueOnXoff;
  d.fOutX = n.fOutX;
  d.fInX = n.fInX;
  d.fErrorChar = n.fErrorChar;
  d.fNull = n.fNull;
  d.fRtsControl = n.fRtsControl;
  d.fAbortOnError = n.fAbortOnError;
  d.fDummy2 = n.fDummy2;
  d.wReserved = n.wReserved;
  d.XonLim = n.XonLim;
  d.XoffLim = n.XoffLim;
  d.ByteSize = n.ByteSize;
  d.Parity = n.Parity;
  d.StopBits = n.StopBits;
  d.XonChar = n.XonChar;
  d.XoffChar = n.XoffChar;
  d.ErrorChar = n.ErrorChar;
  d.EofChar = n.EofChar;
  d.EvtChar = n.EvtChar;
  d.wReserved1 = n.wReserved1;
  return d;
}

DCB NativeFromDcb(const Dcb& d) {
  DCB n{};
  // Carried over, not set to sizeof(DCB): the size Windows is told is whatever the mirror holds,
  // so a Dcb built by hand must have it filled in.
  n.DCBlength = d.DCBlength;
  n.BaudRate = d.BaudRate;
  n.fBinary = d.fBinary & 1u;
  n.fParity = d.fParity & 1u;
  n.fOutxCtsFlow = d.fOutxCtsFlow & 1u;
  n.fOutxDsrFlow = d.fOutxDsrFlow & 1u;
  // Two bits wide in the DCB, as is fRtsControl, where the plain flags have one. Masking keeps a
  // mirror value from exceeding its field: 2 stays 2, while 5 becomes 1.
  n.fDtrControl = d.fDtrControl & 3u;
  n.fDsrSensitivity = d.fDsrSensitivity & 1u;
  n.fTXContinueOnXoff = d.fTXContinueOnXoff & 1u;
  n.fOutX = d.fOutX & 1u;
  n.fInX = d.fInX & 1u;
  n.fErrorChar = d.fErrorChar & 1u;
  n.fNull = d.fNull & 1u;
  n.fRtsControl = d.fRtsControl & 3u;
  n.fAbortOnError = d.fAbortOnError & 1u;
  // The mask is 17 bits, the width of this reserved field, which fills the rest of the 32-bit flag
  // word.
  n.fDummy2 = d.fDummy2 & 0x1FFFFu;
  n.wReserved = d.wReserved;
  n.XonLim = d.XonLim;
  n.XoffLim = d.XoffLim;
  n.ByteSize = d.ByteSize;
  n.Parity = d.Parity;
  n.StopBits = d.StopBits;
  n.XonChar = d.XonChar;
  n.XoffChar = d.XoffChar;
  n.ErrorChar = d.ErrorChar;
  n.EofChar = d.EofChar;
  n.EvtChar = d.EvtChar;
  n.wReserved1 = d.wReserved1;
  return n;
}

}  // namespace quorlen1
