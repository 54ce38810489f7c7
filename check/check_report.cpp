/*
 * Decides whether a captured screen passes the check asked for, works out what an update puts in
 * the file, and renders a result as JUnit XML. Where a file is involved, Load must come before
 * Holds, Updated or Update, because it fills the bytes, the parsed expectation and the exists_
 * flag that they read. Those methods are const and leave that state alone, so one loaded check can
 * be tried on screen after screen. JunitReport needs only the result, whose failure text tells a
 * differing screen from a check that could not be made.
 */
#include "check/check_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "view/text_rendition.h"  // the UTF-8 codec

namespace quorlen1 {
namespace {

// Text for XML: the five special characters as entities; a character XML 1.0
// cannot hold (a control other than tab and line ends) as U+FFFD.
std::string Xml(const std::string& utf8) {
  std::string out;
  for (char32_t cp : DecodeUtf8(utf8)) {
    switch (cp) {
      case U'&': out += "&amp;"; break;
      case U'<': out += "&lt;"; break;
      case U'>': out += "&gt;"; break;
      case U'"': out += "&quot;"; break;
      case U'\'': out += "&apos;"; break;
      default:
        // U+FFFE and U+FFFF are outside XML 1.0 too; left in, one such character would make a
        // strict parser reject the whole report.
        if ((cp < 0x20 && cp != U'\t' && cp != U'\n' && cp != U'\r') || cp == 0xFFFE || cp == 0xFFFF) cp = 0xFFFD;
        out += EncodeUtf8(cp);
    }
  }
  return out;
}

}  // namespace

ScreenCheck::ScreenCheck(CheckOptions options, std::function<bool()> stop) : check_(std::move(options)) {
  options_.stop = std::move(stop);
  // The default goes only into options_; check_.wildcard stays 0, which is how Load knows that
  // none was asked for and skips the conflict test.
  options_.wildcard = check_.wildcard != 0 ? check_.wildcard : kDefaultWildcard;
  options_.tiles = check_.tiles;
  options_.showColors = check_.showColors;
  options_.fileName = check_.shown;
}

SmallFileRead ScreenCheck::Load(const SmallFileReader& read, std::string* why) {
  // The other kinds have no file, so there is nothing to load and the answer is success.
  if (check_.kind != CheckKind::Expect && check_.kind != CheckKind::WaitUntil) return SmallFileRead::Read;
  const std::filesystem::path path = std::filesystem::u8path(check_.with);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *why = std::strerror(EISDIR);
    return SmallFileRead::Failed;
  }
  // A golden that is not there yet is what --update makes; a link that points
  // nowhere is not that, and its read says why.
  if (check_.update && !std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    exists_ = false;
    return SmallFileRead::Read;
  }
  const SmallFileRead got = read(check_.with, kMaxExpectationBytes, &bytes_, why);
  if (got != SmallFileRead::Read) return got;
  exists_ = true;
  if (!ParseExpectation(bytes_, &expected_, why)) return SmallFileRead::Failed;
  // Only two explicit and different wildcards clash: '?' asked for and '*' in the file fail, while
  // either one alone is accepted.
  if (check_.wildcard != 0 && expected_.wildcard != 0 && check_.wildcard != expected_.wildcard) {
    *why = "its \u00a7 expect names the wildcard '" + EncodeUtf8(expected_.wildcard) + "', and --wildcard '" +
           EncodeUtf8(check_.wildcard) + "' another";
    return SmallFileRead::Failed;
  }
  return SmallFileRead::Read;
}

const char* ScreenCheck::kind() const {
  return check_.kind == CheckKind::WaitFor ? "wait-for" : check_.kind == CheckKind::WaitUntil ? "wait-until" : "expect";
}

bool ScreenCheck::Holds(const ScreenSnapshot& snap, CheckResult* result) const {
  // Stands in when the caller passes null, so the code below fills r without testing.
  CheckResult scratch;
  CheckResult& r = result != nullptr ? *result : scratch;
  r.difference.clear();
  r.cells.clear();
  r.rules.clear();
  if (check_.kind == CheckKind::None) return true;
  if (check_.kind == CheckKind::WaitFor) return ScreenContains(snap, options_.tiles, check_.with);
  if (check_.update && check_.kind == CheckKind::WaitUntil) return true;
  // With no file loaded, an update passes, as there is nothing yet to differ from; without an
  // update the screen fails rather than being compared with an empty expectation.
  if (!exists_) return check_.update;
  const Comparison comparison = Compare(snap, expected_, options_);
  r.difference = DifferenceText(snap, expected_, options_, comparison);
  r.cells = comparison.cells;
  r.rules = comparison.rules;
  r.cellsNotListed = comparison.cellsNotListed;
  r.rulesNotListed = comparison.rulesNotListed;
  r.cut = comparison.cut;
  return comparison.holds();
}

std::string ScreenCheck::Awaited() const {
  return check_.kind == CheckKind::WaitFor ? "'" + check_.shown + "' not seen"
                                      : "the screen did not match " + options_.fileName;
}

std::string ScreenCheck::Mismatch(const CheckResult& result) const {
  if (!result.cut) return "the screen does not match " + options_.fileName;
  char secs[32];
  std::snprintf(secs, sizeof secs, "%g", check_.timeoutSeconds);
  return "the screen was not compared with " + options_.fileName + " to its end within the --timeout of " +
         secs + " s";
}

std::string ScreenCheck::Updated(const ScreenSnapshot& snap, std::string* summary) const {
  // Null pointers say that there is no earlier file, which empty bytes_ and a default expected_
  // could not tell from a file that is empty.
  return exists_ ? UpdatedExpectation(snap, &bytes_, &expected_, options_, summary)
                 : UpdatedExpectation(snap, nullptr, nullptr, options_, summary);
}

ExpectationUpdate ScreenCheck::Update(const ScreenSnapshot& snap, CheckResult* result) const {
  ExpectationUpdate update = exists_ ? UpdateExpectation(snap, &bytes_, &expected_, options_)
                                     : UpdateExpectation(snap, nullptr, nullptr, options_);
  const Comparison& c = update.check;
  // A cut comparison that listed no difference proves nothing against the screen, so its summary
  // is replaced by one naming the time-out. If a cell or rule was already found to differ, the
  // first summary stays.
  if (update.outcome == UpdateOutcome::Failed && c.cut && c.cells.empty() && c.rules.empty()) {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%g", check_.timeoutSeconds);
    update.summary = "could not update " + options_.fileName + ": the file it makes was not compared with the screen to its end within the --timeout of " +
                     secs + " s" + (exists_ ? "; " + options_.fileName + " is left as it was" : "; nothing is written");
  }
  *result = CheckResult{};
  result->kind = kind();
  result->holds = update.outcome != UpdateOutcome::Failed;
  if (!result->holds) {
    result->reason = update.summary;
    // JunitReport compares this exact word: another text here would turn the result into an error
    // instead of a failure.
    result->failure = "differs";
    result->difference = update.difference;
    result->cells = c.cells;
    result->rules = c.rules;
    result->cellsNotListed = c.cellsNotListed;
    result->rulesNotListed = c.rulesNotListed;
    result->cut = c.cut;
  }
  return update;
}

std::string JunitReport(const CheckResult& result, const std::string& what, double seconds,
                        const std::string& status) {
  // A failing result with no failure text counts as a difference. So null and "differs" give
  // failures="1" errors="0", another word gives failures="0" errors="1", and a result that holds
  // gives 0 for both.
  const bool error = !result.holds && result.failure != nullptr && std::strcmp(result.failure, "differs") != 0;
  const bool failure = !result.holds && !error;
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", seconds);
  const std::string counts = std::string(" tests=\"1\" failures=\"") + (failure ? "1" : "0") + "\" errors=\"" +
                             (error ? "1" : "0") + "\" skipped=\"0\" time=\"" + time + "\"";
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites" + counts + ">\n";
  out += "  <testsuite name=\"quorlen1-grab\"" + counts + ">\n";
  // The name goes through Xml, as it may hold quotes or angle brackets; result.kind is put in as
  // it is and must not be null.
  out += "    <testcase classname=\"quorlen1-grab." + std::string(result.kind) + "\" name=\"" + Xml(what) +
         "\" time=\"" + time + "\"";
  if (result.holds) {
    out += ">\n";
  } else {
    const char* element = error ? "error" : "failure";
    out += ">\n      <" + std::string(element) + " message=\"" + Xml(result.reason) + "\" type=\"" +
           (result.failure != nullptr ? result.failure : "differs") + "\">" + Xml(result.difference) + "</" +
           element + ">\n";
  }
  if (!status.empty()) out += "      <system-err>" + Xml(status + "\n") + "</system-err>\n";
  out += "    </testcase>\n  </testsuite>\n</testsuites>\n";
  return out;
}

}  // namespace quorlen1
