// The three standard descriptors, made sure of before a program opens anything.
#pragma once

namespace quorlen1 {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no
// file the program opens later lands there: a port on fd 2 would be taken for
// the user's terminal and every message would be written to the line. Each is
// opened for the direction it is not used in, so that reading stdin or writing
// stdout or stderr fails just as on the closed descriptor. Call it first thing
// in main(). False when one stays closed (no /dev/null to open).
bool OpenMissingStandardFds();

}  // namespace quorlen1
