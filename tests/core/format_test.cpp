/*
 * Runs human() and money() over a table of values with the exact text wanted, and parse_number()
 * over typed text with the number or nullopt wanted. Each table has one loop, so a new case is one
 * more row, and the failure message names the row that broke.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/format.h"

namespace kelvaro::core {
namespace {

// The function pointer lets one table serve both formatters; the name is kept beside it because a
// pointer cannot print which function it is.
struct FormatCase {
  std::string (*format)(double);
  const char* name;
  double value;
  const char* text;
};

TEST(FormatTest, SizesAndAmountsReadAsListed) {
  // A double keeps the large products from overflowing int. The last size is 3 * 1024^6 bytes,
  // which reads 3072.0 PB because no larger unit is used. For money, 1234.999 rounds to 1235.00
  // and loses its zero decimals, giving 1,235.
  const double KB = 1024.0;
  const std::vector<FormatCase> cases = {
      {human, "human", 0, "0.0 B"},
      {human, "human", 500, "500.0 B"},
      {human, "human", 1023, "1023.0 B"},
      {human, "human", 1024, "1.0 KB"},
      {human, "human", 1280, "1.2 KB"},  // 1.25: a tie, to the even digit
      {human, "human", 1536, "1.5 KB"},
      {human, "human", 1048575, "1024.0 KB"},  // below 1024 when compared
      {human, "human", 1048576, "1.0 MB"},
      {human, "human", 5 * KB * KB * KB, "5.0 GB"},
      {human, "human", 2 * KB * KB * KB * KB, "2.0 TB"},
      {human, "human", 3 * KB * KB * KB * KB * KB * KB, "3072.0 PB"},
      {money, "money", 1234.5, "1,234.5"},
      {money, "money", 1234.0, "1,234"},
      {money, "money", 1234567.891, "1,234,567.89"},
      {money, "money", 1234.999, "1,235"},
      {money, "money", 0.001, "0"},
      {money, "money", -1234.5, "-1,234.5"},
      {money, "money", -3.0, "-3"},
      {money, "money", 0, "0"},
      {money, "money", 999, "999"},
      {money, "money", 1000, "1,000"},
      {money, "money", 999999.999, "1,000,000"},
      {money, "money", -1000000.25, "-1,000,000.25"},
      {money, "money", 12.1, "12.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.format(c.value), c.text) << c.name << "(" << c.value << ")";
  }
}

TEST(FormatTest, ParseNumberReadsWhatAPersonTypes) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const std::vector<Case> cases = {
      {"1,250.5", 1250.5},
      {"  42\t", 42},
      {", 5", 5},  // the commas go before the blanks are trimmed
      {"-3.5", -3.5},
      {"+2", 2},
      {".5", 0.5},
      {"7.", 7},
      {"1e3", 1000},
      {"2.5E-2", 0.025},
      {"1,000,000", 1000000},
      {"\u0661\u0662\u0663", 123},                // Arabic-Indic digits
      {"\u06F4\u06F5", 45},                       // Eastern Arabic-Indic digits
      {"\u0661,\u0660\u0660\u0660.\u0665", 1000.5},
      {"\u0661\u066B\u0665", 1.5},                // Arabic decimal separator
      {"1e-999", 0.0},                            // too small reads as zero
      {"", std::nullopt},
      {"   ", std::nullopt},
      {",", std::nullopt},
      {"abc", std::nullopt},
      {"12abc", std::nullopt},
      {"1 2", std::nullopt},
      {"--1", std::nullopt},
      {"1e", std::nullopt},
      {"e5", std::nullopt},
      {".", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e999", std::nullopt},                    // not finite
      {"\u0661\u0662\u0627", std::nullopt},       // a letter after the digits
  };
  for (const auto& c : cases) {
    // Optionals compare exactly: nullopt differs from 0.0, so refused text and "1e-999" cannot be
    // confused, and 0.025 must be the very double the compiler makes of that literal.
    EXPECT_EQ(parse_number(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace kelvaro::core
