// The libFuzzer entry of every fuzz target: the bytes go to the drive named
// by DARVELO_FUZZ_DRIVE, and a finding ends the process so that the fuzzer
// keeps the input that caused it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/drives.h"

#ifndef DARVELO_FUZZ_DRIVE
#error "DARVELO_FUZZ_DRIVE names the drive of this target"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string finding = darvelo::fuzzing::DARVELO_FUZZ_DRIVE(input).finding;
  if (!finding.empty()) {
    std::fprintf(stderr, "finding: %s\n", finding.c_str());
    std::abort();
  }
  return 0;
}
