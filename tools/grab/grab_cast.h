// A watch's text as a terminal recording (asciicast version 2, one JSON value
// a line): a header with the terminal's size and the start, then one output
// event a frame, each redrawing the whole screen from the top left, so a
// player may start or seek anywhere.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quorlen1::grab {

// {"version": 2, "width": W, "height": H, "timestamp": UNIX} and '\n'.
std::string CastHeader(int width, int height, std::int64_t unixSeconds);

// [SECONDS, "o", DATA] and '\n': what the terminal is sent, SECONDS after the start.
std::string CastEvent(double seconds, const std::string& data);

// The terminal's size for a recording whose first frame is lines: the widest
// line and the count of lines, and no less than 80 x 24.
void CastSize(const std::vector<std::string>& lines, int* width, int* height);

// What redraws a terminal to show lines: cursor home, each line cleared to its
// end after it, then everything below the last cleared.
std::string CastScreen(const std::vector<std::string>& lines);

// s as a JSON string, quotes included: '"', '\' and the control characters
// escaped, the rest (UTF-8) as it is.
std::string JsonQuoted(const std::string& s);

}  // namespace quorlen1::grab
