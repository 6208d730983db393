/*
 * Turns system error codes into short Arabic sentences, with file_error_text() falling back to a
 * general one when file_error_cause() finds none.
 */
#include "core/file_errors.h"

#include <cerrno>

namespace kelvaro::core {

std::string file_error_cause(std::error_code error) {
  // Maps a system-specific code to its portable condition, so the same comparisons serve Windows
  // and POSIX codes.
  const std::error_condition cause = error.default_error_condition();
  if (cause == std::errc::no_space_on_device) return "مفيش مساحة كفاية على الجهاز";
#ifdef EDQUOT
  // std::errc has no name for an exceeded quota, so the raw errno value is compared where the
  // platform defines it.
  if (cause == std::error_condition(EDQUOT, std::generic_category())) return "مفيش مساحة كفاية على الجهاز";
#endif
  if (cause == std::errc::file_too_large) return "الملف أكبر من اللي ينفع يتكتب هنا";
  if (cause == std::errc::permission_denied || cause == std::errc::operation_not_permitted ||
      cause == std::errc::read_only_file_system) {
    return "مفيش صلاحية نكتب في الفولدر ده";
  }
  if (cause == std::errc::no_such_file_or_directory || cause == std::errc::not_a_directory) {
    return "الفولدر مش موجود";
  }
  if (cause == std::errc::is_a_directory || cause == std::errc::directory_not_empty) return "فيه فولدر بنفس الاسم";
  return {};
}

std::string file_error_text(std::error_code error) {
  std::string cause = file_error_cause(error);
  return cause.empty() ? "مقدرناش نكتب الملف" : cause;
}

std::string failure_line(const std::string& name, const std::string& why) {
  // A plain substring search: "a.jpg" is also found inside "data.jpg", and an empty name leaves
  // the message unchanged.
  return why.find(name) == std::string::npos ? name + ": " + why : why;
}

}  // namespace kelvaro::core
