// The folders and files the tests and benchmarks read, as this build tree was configured. They
// live in one small generated file of the build tree rather than in every test object's compile
// definitions, so that no test object depends on where the clone is (the compiler cache then
// serves a fresh clone in any folder).
#pragma once

#include <string>

namespace test_paths {

std::string source();        // the repository's top folder
std::string exchangeData();  // the recorded exchange traffic
std::string fakeExchange();  // the fake exchange's folder
std::string program();       // the program's executable; empty in a build without it
std::string python();        // the Python 3 interpreter (a path, or "python3" to look up in PATH)

}  // namespace test_paths
