#include <gtest/gtest.h>

#include <string>

#include "core/startup_rules.h"

TEST(SingleInstance, AnExistingNameOrOneDeniedToUsMeansAnotherCopyRuns) {
  const struct {
    uint32_t error;
    bool runs;
  } cases[] = {{183, true},  // the name exists: the mutex of the running copy was returned
               {5, true},    // it exists with rights that deny this start: an elevated copy
               {0, false},   // created
               {6, false},   // another object holds the name: no copy of ours
               {8, false},   // no memory: start without the guard
               {87, false}};
  for (const auto& c : cases) EXPECT_EQ(another_copy_runs(c.error), c.runs) << c.error;
}

TEST(SystemLibraries, SearchFlagWhereKnownElseTheFullPath) {
  EXPECT_EQ(first_library_load(true), LibraryLoad::search_flag);
  EXPECT_EQ(first_library_load(false), LibraryLoad::full_path);
  const struct {
    LibraryLoad tried;
    uint32_t error;
    LibraryLoad next;
  } cases[] = {
      // A system without the flag after all refuses it as an invalid parameter.
      {LibraryLoad::search_flag, 87, LibraryLoad::full_path},
      // Missing from the system directory: never looked for anywhere else.
      {LibraryLoad::search_flag, 126, LibraryLoad::give_up},
      {LibraryLoad::search_flag, 2, LibraryLoad::give_up},
      {LibraryLoad::full_path, 87, LibraryLoad::give_up},
      {LibraryLoad::full_path, 126, LibraryLoad::give_up},
  };
  for (const auto& c : cases)
    EXPECT_EQ(library_load_after(c.tried, c.error), c.next) << (int)c.tried << " " << c.error;
}

TEST(SystemLibraries, FullPathInTheSystemDirectory) {
  const std::u16string dir = u"C:\\windows\\system32";
  const std::u16string want = dir + u"\\pdh.dll";
  char16_t path[64];
  EXPECT_EQ(system_library_path(dir.c_str(), dir.size(), u"pdh.dll", path, sizeof path / 2), want.size());
  EXPECT_EQ(std::u16string(path), want);
  // Fits exactly with its terminating zero; one unit less is refused untouched.
  char16_t exact[32] = u"old";
  EXPECT_EQ(system_library_path(dir.c_str(), dir.size(), u"pdh.dll", exact, want.size() + 1), want.size());
  char16_t short_one[32] = u"old";
  EXPECT_EQ(system_library_path(dir.c_str(), dir.size(), u"pdh.dll", short_one, want.size()), 0u);
  EXPECT_EQ(std::u16string(short_one), u"old");
  // No system directory: nothing.
  EXPECT_EQ(system_library_path(dir.c_str(), 0, u"pdh.dll", path, 64), 0u);
}
