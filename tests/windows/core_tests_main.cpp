// The host core's own tests, run on Windows: the few that only make sense where paths are bytes
// are left out by name, each with its reason printed; their Windows counterparts live beside.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

struct LeftOut {
  const char* test;
  const char* reason;
};

const std::vector<LeftOut> kLeftOut = {
    {"ChangePayload.EscapesAndRepairsPaths",
     "stray bytes in a name exist only where paths are bytes; PathText.ThePageGetsEveryPathAsValidText covers the "
     "unpaired surrogate"},
    {"ClassifyChange.EveryKind",
     "it makes symbolic links through std::filesystem, which MinGW's library does not implement"},
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string filter = GTEST_FLAG_GET(filter);
  filter += filter.find('-') == std::string::npos ? "-" : ":";
  for (const auto& left : kLeftOut) {
    std::cout << "skipped on Windows: " << left.test << ": " << left.reason << "\n";
    filter += std::string(left.test) + ":";
  }
  GTEST_FLAG_SET(filter, filter);
  return RUN_ALL_TESTS();
}
