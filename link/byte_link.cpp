/*
 * Presents a byte link and its line settings as one serial port. LinkPort checks that the port is
 * open and the link usable, then passes transfers to the link and line state to the settings, with
 * time limits from the stored timeouts. It also keeps a note of since when the line has been
 * quiet, which a read clears and which holds only while no input is queued.
 */
#include "link/byte_link.h"

namespace quorlen1::link {

FarEndSettings::FarEndSettings() {
  // A line nobody has set up yet, as a serial driver reports it.
  dcb_.DCBlength = 28;
  dcb_.BaudRate = 9600;
  dcb_.fBinary = 1;
  dcb_.fDtrControl = 1;
  dcb_.fRtsControl = 1;
  dcb_.ByteSize = 8;
  dcb_.XonChar = 0x11;
  dcb_.XoffChar = 0x13;
}

bool FarEndSettings::Get(Dcb& dcb) {
  dcb = dcb_;
  return true;
}

bool FarEndSettings::Set(const Dcb& dcb) {
  dcb_ = dcb;
  return true;
}

LinkPort::LinkPort(std::unique_ptr<ByteLink> link, std::unique_ptr<LineSettings> settings,
                   ReadProgress progress)
    : link_(std::move(link)), settings_(std::move(settings)), progress_(std::move(progress)) {}

LinkPort::~LinkPort() {
  if (open_) CloseHandle();
}

// open_ is tested first, so a closed link is not asked, and callers that check this never reach
// settings_ after CloseHandle has freed it.
bool LinkPort::Usable() const { return open_ && link_->Usable(); }

bool LinkPort::SetupComm(std::uint32_t, std::uint32_t) { return Usable(); }

bool LinkPort::GetCommState(Dcb& dcb) { return Usable() && settings_->Get(dcb); }

bool LinkPort::SetCommState(const Dcb& dcb) { return Usable() && settings_->Set(dcb); }

bool LinkPort::SetCommTimeouts(const CommTimeouts& timeouts) {
  if (!Usable()) return false;
  timeouts_ = timeouts;
  return true;
}

bool LinkPort::WriteFile(const void* data, std::uint32_t n, std::uint32_t* written) {
  std::uint32_t sent = 0;
  bool ok = Usable() && !settings_->Halted();
  if (ok) {
    const CommTimeouts& t = timeouts_;
    Deadline until;
    if (t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0) {
      // Widened to 64 bits so the product cannot wrap: multiplier 10, 7 bytes and constant 100
      // give 170 ms.
      until = {true, After(link_->Now(), std::uint64_t{t.WriteTotalTimeoutMultiplier} * n +
                                             t.WriteTotalTimeoutConstant)};
    }
    ok = link_->Send(static_cast<const std::uint8_t*>(data), n, &sent, until);
  }
  if (written) *written = sent;
  return ok;
}

bool LinkPort::ReadFile(void* data, std::uint32_t n, std::uint32_t* read) {
  // Cleared before the checks, so even a failed read ends the quiet note.
  quiet_ = false;
  std::uint32_t got = 0;
  const bool ok = Usable() && !settings_->Halted() &&
                  ReadUnderTimeouts(*link_, timeouts_, static_cast<std::uint8_t*>(data), n, &got,
                                    progress_);
  if (read) *read = got;
  return ok;
}

bool LinkPort::PurgeComm(std::uint32_t flags) {
  constexpr std::uint32_t kPurgeTxClear = 0x0004;
  constexpr std::uint32_t kPurgeAborts = 0x0003;  // PURGE_TXABORT | PURGE_RXABORT
  // An unknown flag refuses the whole call before anything is dropped.
  if (!Usable() || (flags & ~(kPurgeRxClear | kPurgeTxClear | kPurgeAborts)) != 0) return false;
  if ((flags & kPurgeRxClear) != 0 && quiet_) {
    std::uint32_t queued = 0;
    quiet_ = link_->Queued(&queued) && queued == 0;  // dropping nothing keeps the note
  }
  return ((flags & kPurgeRxClear) == 0 || link_->DropInput()) &&
         ((flags & kPurgeTxClear) == 0 || link_->DropOutput());
}

bool LinkPort::ClearCommError(std::uint32_t* errors, std::uint32_t* inQueue) {
  if (!Usable()) return false;
  std::uint32_t queued = 0;
  // Counted before the errors are taken: TakeErrors starts afresh, so a failed count leaves them
  // for the next call.
  if (inQueue && !link_->Queued(&queued)) return false;
  if (inQueue) *inQueue = queued;
  const std::uint32_t seen = settings_->TakeErrors();
  if (errors) *errors = seen;
  return true;
}

// Backdates the start by the quiet already seen: after NoteQuiet(50), KnownQuietFor(80) turns true
// 30 ms later if nothing is queued.
void LinkPort::NoteQuiet(std::uint32_t ms) {
  std::uint32_t queued = 0;
  quiet_ = Usable() && link_->Queued(&queued) && queued == 0;
  quietSince_ = link_->Now() - std::chrono::milliseconds(ms);
}

bool LinkPort::KnownQuietFor(std::uint32_t ms) {
  std::uint32_t queued = 0;
  if (!quiet_ || !Usable() || !link_->Queued(&queued) || queued != 0) return false;
  return link_->Now() - quietSince_ >= std::chrono::milliseconds(ms);
}

bool LinkPort::CloseHandle() {
  if (!open_) return false;
  // Cleared first, so a second call returns false and link_->Close runs only once. The settings go
  // before the link closes because they may still use it.
  open_ = false;
  settings_.reset();
  return link_->Close();
}

}  // namespace quorlen1::link
