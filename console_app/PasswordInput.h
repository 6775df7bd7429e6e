// The password Orrin hands to Vexel: one line on Vexel's standard input (PasswordFromStdin="1"),
// never an argument. Read once at start, within a deadline, so a start without a writer never
// hangs. UI thread before the windows exist (it sleeps in steps of the scaled clock).
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace vexel {

inline constexpr std::int64_t PasswordInputMilliSec = 5000;

// One line from the descriptor (UTF-8, without its line break and a carriage return before it;
// text that ends at the end of the input counts as the line). None when the input ends before
// any text, when no line is complete within TimeoutMs of scaled time, when the line is longer
// than the password limit, or when the descriptor cannot be read.
std::optional<QString> ReadPasswordLine(int Fd, std::int64_t TimeoutMs = PasswordInputMilliSec);

}  // namespace vexel
