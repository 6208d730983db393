// What a person is told when a file cannot be written, or a file of a batch
// fails.
#pragma once

#include <string>
#include <system_error>

namespace kelvaro::core {

// A short Arabic sentence for the usual causes (no space, no permission, a
// folder missing) and a general one for the rest. The system's own words
// belong on stderr, not here.
std::string file_error_text(std::error_code error);

// The cause alone, or an empty text when it is none of the usual ones, for
// messages that already say what failed.
std::string file_error_cause(std::error_code error);

// The line that tells which file of a batch failed and why: the message as
// it is when it names the file already (most do), else "name: message".
std::string failure_line(const std::string& name, const std::string& why);

}  // namespace kelvaro::core
