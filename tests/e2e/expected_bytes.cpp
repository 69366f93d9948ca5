// expected_bytes IN OUT: writes to OUT what converting IN must give, by the test suites'
// byte-level model of the rule, for the end-to-end test to compare with.

#include <cstdio>
#include <exception>

#include "test_support.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: expected_bytes IN OUT\n");
    return 2;
  }
  try {
    tarvelin::testing::WriteBytes(argv[2],
                                  tarvelin::testing::ExpectedBytes(tarvelin::testing::ReadBytes(argv[1])));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "expected_bytes: %s\n", e.what());
    return 1;
  }
  return 0;
}
