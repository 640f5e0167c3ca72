// Path text helpers of the shell. Pure functions on texts; any thread.
#pragma once

#include <string>

namespace client {
namespace file_util {

// `first` and `second` joined by exactly one "/" when the first ends with one
// or the second starts with one (a second path starting with "//" keeps one of
// them); either path alone when the other is empty; empty when both are.
std::string JoinPath(const std::string& first, const std::string& second);

}  // namespace file_util
}  // namespace client
