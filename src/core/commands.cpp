// Console commands and PowerShell, waited for and read as text.
#include "core/commands.h"

#include "core/utf8.h"
#include "platform/process.h"

namespace kelvaro::core {

namespace {

using platform::ProgramRun;

constexpr int MS_PER_SECOND = 1000;

// What the caller gets of a finished run, or the failure it learns of.
std::string printed(ProgramRun run, std::string_view what, int limit) {
  switch (run.end) {
    case ProgramRun::End::not_started:
      throw CommandNotStarted("cannot start " + std::string(what) + ": " + run.why);
    case ProgramRun::End::timed_out:
      throw CommandTimedOut(std::string(what) + " still ran after " + std::to_string(limit) + " s and was ended");
    case ProgramRun::End::exited:
      break;
  }
  return std::move(run.out) + run.err;
}

// Whether the text at pos starts a malformed sequence (a real U+FFFD is
// three bytes long); length is set to the bytes it takes.
bool malformed_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const char32_t cp = utf8::decode(text, pos, length);
  return cp == 0xFFFD && length == 1;
}

// The text with the bytes of every malformed sequence left out.
std::string drop_malformed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t len = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += len) {
    if (!malformed_at(text, pos, len)) out.append(text.substr(pos, len));
  }
  return out;
}

// Windows-1256 from 0x80 up; below that it is ASCII.
constexpr char16_t WINDOWS_1256_HIGH[128] = {
    0x20AC, 0x067E, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0679, 0x2039, 0x0152, 0x0686, 0x0698, 0x0688,  // 88
    0x06AF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x06A9, 0x2122, 0x0691, 0x203A, 0x0153, 0x200C, 0x200D, 0x06BA,  // 98
    0x00A0, 0x060C, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x06BE, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x00B9, 0x061B, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x061F,  // B8
    0x06C1, 0x0621, 0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0627,  // C0
    0x0628, 0x0629, 0x062A, 0x062B, 0x062C, 0x062D, 0x062E, 0x062F,  // C8
    0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x0636, 0x00D7,  // D0
    0x0637, 0x0638, 0x0639, 0x063A, 0x0640, 0x0641, 0x0642, 0x0643,  // D8
    0x00E0, 0x0644, 0x00E2, 0x0645, 0x0646, 0x0647, 0x0648, 0x00E7,  // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x0649, 0x064A, 0x00EE, 0x00EF,  // E8
    0x064B, 0x064C, 0x064D, 0x064E, 0x00F4, 0x064F, 0x0650, 0x00F7,  // F0
    0x0651, 0x00F9, 0x0652, 0x00FB, 0x00FC, 0x200E, 0x200F, 0x06D2,  // F8
};

}  // namespace

std::string run_out(const std::vector<std::string>& command, int limit) {
  const std::string what = command.empty() ? std::string("an empty command") : command.front();
  return output_text(printed(platform::run_to_end(command, {}, limit * MS_PER_SECOND, true), what, limit));
}

std::string run_out(std::string_view command, int limit) {
  return output_text(printed(platform::run_interpreted(command, limit * MS_PER_SECOND, true), command, limit));
}

nlohmann::json ps_json(std::string_view command, int limit) {
  const char* powershell = platform::POWERSHELL;
  const std::string script = "[Console]::OutputEncoding=[Text.Encoding]::UTF8; " + std::string(command) +
                             " | ConvertTo-Json -Depth 3 -Compress";
  ProgramRun run =
      platform::run_to_end({powershell, "-NoProfile", "-Command", script}, {}, limit * MS_PER_SECOND, true);
  run.err.clear();  // what went wrong is no JSON
  return json_list(drop_malformed(printed(std::move(run), powershell, limit)));
}

nlohmann::json json_list(std::string_view output) {
  nlohmann::json value = nlohmann::json::parse(output, nullptr, false);
  if (value.is_discarded()) return nlohmann::json::array();
  if (value.is_array()) return value;
  return nlohmann::json::array({std::move(value)});
}

std::string output_text(std::string_view bytes) {
  // Valid when nothing is malformed.
  std::string kept = drop_malformed(bytes);
  return kept.size() == bytes.size() ? kept : from_windows_1256(bytes);
}

std::string from_windows_1256(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    utf8::append(text, byte < 0x80 ? char32_t{byte} : char32_t{WINDOWS_1256_HIGH[byte - 0x80]});
  }
  return text;
}

}  // namespace kelvaro::core
