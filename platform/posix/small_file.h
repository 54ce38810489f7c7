// A bounded read of a small input file (an expectation, a saved reply, a
// script), shared by the programs that take one, so that each refuses the same
// hostile files in the same way: a directory, a device or FIFO that never ends,
// a file larger than its kind can be.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorlen1 {

enum class SmallFileEnd : std::uint8_t {
  Read,         // *bytes holds the whole file
  TooLarge,     // it holds more than cap bytes
  Failed,       // it could not be opened or read, or is a directory; *why says why
  Interrupted,  // wakeFd became readable first
  TimedOut,     // deadlineMs passed first
};

// Reads the file at path whole into *bytes if it holds no more than cap bytes.
// Never more than cap + 1 bytes are read, so a device that never ends
// (/dev/zero) or a huge file is refused at once, as is a regular file whose
// size already says so. The file is opened without waiting (a FIFO with no
// writer yet does not hold the open up); each read then waits in poll, on the
// file and on wakeFd (when it is 0 or above), which ends the read as
// Interrupted once it is readable and is never read here. A FIFO that no writer
// has opened yet polls as not ready, so its first writer is waited for as a
// blocking open would. deadlineMs above 0 bounds the whole read; 0 waits as
// long as the file takes. *why is the system's phrase, such as "Is a
// directory", without the file's name.
SmallFileEnd ReadSmallFile(const std::string& path, std::size_t cap, std::uint32_t deadlineMs,
                           int wakeFd, std::string* bytes, std::string* why);

}  // namespace quorlen1
