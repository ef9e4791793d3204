// The leftovers of an interrupted clean, as a table shared by the console scanner's tests and the
// dialog's walk tests: what lies beside the leftover, and what a scan must make of it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detect/file_check.h"
#include "samples/sample_image.h"
#include "tests/support/cleaned.h"
#include "tests/support/temp_dir.h"

namespace leftover_cases {

using ::Cleaned;

inline const Bytes& Infected() {
  static const Bytes image = MakeInfectedImage(8192);
  return image;
}
inline const Bytes& OtherInfected() {
  static const Bytes image = [] {
    Bytes other = MakeInfectedImage(8192);
    PutText(other, 6000, "another program");
    return other;
  }();
  return image;
}
inline const Bytes& Clean() {
  static const Bytes image = MakeCleanImage(8192, 3);
  return image;
}

struct Case {
  const char* name;
  Bytes sibling;   // app.exe, beside the leftover
  Bytes leftover;  // .qr-0badc0de.tmp
  const char* said;    // the note the console scanner gives the leftover ...
  const char* saidOnceCleaned;  // ... or, where the sibling is cleaned first by another job, this one
  bool removed;        // the leftover is gone afterwards
  Bytes leftoverAfter; // otherwise, what it holds
  Bytes siblingAfter;
  bool listed;         // the leftover is reported (console result line, dialog row) as infected
};

constexpr char16_t kLeftover[] = u".qr-0badc0de.tmp";

inline std::vector<Case> All() {
  return {
      {"copy_equal_to_its_sibling", Clean(), Clean(), "removed, left by an interrupted clean (the same as app.exe)", "", true, {},
       Clean(), false},
      {"infected_original_of_a_cleaned_sibling", Cleaned(Infected()), Infected(),
       "removed, left by an interrupted clean (the infected original of app.exe)", "", true, {}, Cleaned(Infected()), false},
      {"cleaned_copy_beside_its_infected_original", Infected(), Cleaned(Infected()),
       "removed, left by an interrupted clean (the cleaned form of app.exe)",
       "removed, left by an interrupted clean (the same as app.exe)", true, {}, Cleaned(Infected()), false},
      {"unrelated_infected", Clean(), OtherInfected(), "left by an interrupted clean", "", false, Cleaned(OtherInfected()), Clean(),
       true},
      {"empty", Clean(), Bytes(), "removed, left by an interrupted clean (empty)", "", true, {}, Clean(), false},
      {"unrelated_clean", Cleaned(Infected()), Clean(), "left by an interrupted clean", "", false, Clean(), Cleaned(Infected()), false},
  };
}

inline void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Lays the case out in the folder: its sibling app.exe and the leftover beside it.
inline void LayOut(const Case& c, const std::u16string& leftover, const std::u16string& sibling) {
  ASSERT_TRUE(WriteBytes(sibling, c.sibling));
  ASSERT_TRUE(WriteBytes(leftover, c.leftover));
}

// After a scan of the folder: the leftover gone or holding what the case says, its sibling too.
inline void ExpectLeftAsTheCaseSays(const Case& c, const std::u16string& leftover, const std::u16string& sibling) {
  Bytes now;
  EXPECT_EQ(!c.removed, ReadBytes(leftover, &now));
  if (!c.removed) {
    EXPECT_TRUE(now == c.leftoverAfter);
  }
  ASSERT_TRUE(ReadBytes(sibling, &now));
  EXPECT_TRUE(now == c.siblingAfter);
}

}  // namespace leftover_cases
