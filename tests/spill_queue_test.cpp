/*
 * Checks a byte queue that keeps up to a given number of bytes in memory and moves to a temporary
 * file beyond that. One test mirrors each operation in an in-memory model and compares sizes and
 * contents; the other makes the temporary folder unusable and checks the error text.
 */
#include "spill_queue.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <random>
#include <vector>

namespace {

// Random appends, drops and reads against a plain deque, with bounds small enough that the queue
// moves to its file and back many times.
TEST(SpillQueue, HoldsWhatADequeHolds) {
  for (const std::int64_t bound : {0, 1, 100, 5000}) {
    std::mt19937 random(static_cast<unsigned>(bound) + 7);
    SpillQueue queue(bound);
    std::deque<std::uint8_t> model;
    bool spilledonce = false;
    for (int step = 0; step < 2000; ++step) {
      const int what = std::uniform_int_distribution<int>(0, 2)(random);
      if (what == 0) {
        std::vector<std::uint8_t> bytes(std::uniform_int_distribution<std::size_t>(0, 300)(random));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        ASSERT_TRUE(queue.Append(Bytes(bytes)).ok());
        model.insert(model.end(), bytes.begin(), bytes.end());
      } else if (what == 1) {
        // With 10 bytes held, n is at most 6; with none held it can be 1, so dropping past the end
        // is covered too, and the min below keeps the model's erase in range.
        const auto n = std::uniform_int_distribution<std::int64_t>(0, static_cast<std::int64_t>(model.size()) / 2 + 1)(random);
        queue.Drop(n);
        model.erase(model.begin(), model.begin() + std::min<std::int64_t>(n, static_cast<std::int64_t>(model.size())));
      }
      spilledonce = spilledonce || queue.Spilled();
      ASSERT_EQ(queue.Size(), static_cast<std::int64_t>(model.size()));
      if (model.empty()) continue;
      const auto offset = std::uniform_int_distribution<std::int64_t>(0, static_cast<std::int64_t>(model.size()) - 1)(random);
      const auto count = std::uniform_int_distribution<std::int64_t>(0, static_cast<std::int64_t>(model.size()) - offset)(random);
      std::vector<std::uint8_t> got(static_cast<std::size_t>(count));
      ASSERT_TRUE(queue.Read(offset, got.data(), count).ok());
      ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + offset)) << "bound " << bound << " step " << step;
    }
    // Appends average 150 bytes and drops take about a quarter of what is held, so the size hovers
    // near 600: past 100, well below 5000.
    EXPECT_EQ(spilledonce, bound < 5000) << bound;
  }
}

TEST(SpillQueue, NamesTheFolderItCannotUse) {
  const char* old = getenv("TMPDIR");
  // Copied because setenv may invalidate the string getenv returned.
  const std::string kept = old != nullptr ? old : "";
  setenv("TMPDIR", "/nonexistent-folder-for-spill", 1);
  // Eight bytes over a bound of 4 force the file.
  SpillQueue queue(4);
  const std::uint8_t bytes[8] = {};
  const FileResult result = queue.Append(Bytes(bytes, 8));
  if (old != nullptr) setenv("TMPDIR", kept.c_str(), 1); else unsetenv("TMPDIR");
  EXPECT_EQ(result.reason, "cannot create a temporary file in /nonexistent-folder-for-spill: No such file or directory");
}

}  // namespace
