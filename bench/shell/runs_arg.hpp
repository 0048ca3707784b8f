#pragma once
// The one argument of the whole-process benchmarks: how many runs, a whole number from 1.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// argv[1], or `fallback` without one; a wrong one ends the program with its usage.
inline int runsArg(int argc, char** argv, int fallback) {
  if (argc < 2) return fallback;
  const std::string_view arg = argv[1];
  int runs = 0;
  const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), runs);
  if (ec != std::errc{} || end != arg.data() + arg.size() || runs < 1) {
    std::fprintf(stderr, "usage: %s [runs, a whole number from 1]\n", argv[0]);
    std::exit(2);
  }
  return runs;
}
