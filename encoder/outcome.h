// How a command of zem-encode ends: with one line, which main() writes in
// one write and answers with the exit status. A success line goes to
// standard output (status 0), a failure line to standard error (status 1).
#pragma once

#include <string>
#include <utility>

namespace zem::encoder {

struct Outcome {
  bool ok = false;
  std::string line;  // without its line feed
};

inline Outcome succeeded(std::string line) { return {true, std::move(line)}; }
inline Outcome failed(std::string line) { return {false, std::move(line)}; }

}  // namespace zem::encoder
