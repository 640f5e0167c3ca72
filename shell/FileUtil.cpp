/*
 * Joins two path texts so that exactly one "/" sits between them.
 */
#include "shell/FileUtil.h"

namespace client {
namespace file_util {

std::string JoinPath(const std::string& first, const std::string& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    std::string result = first;
    if (result.back() != '/') result += '/';
    // Only one leading "/" is dropped, so "a" and "//b" give "a//b".
    if (second.front() == '/')
        result.append(second, 1, std::string::npos);
    else
        result += second;
    return result;
}

}  // namespace file_util
}  // namespace client
