/*
 * Exercises a store that keeps allow or block answers per origin and permission in a JSON file.
 * The fixture gives a test its own temporary path, and persistence is checked by building a second
 * PermissionStore on the same path, which has to read what the first one wrote. Other tests start
 * from malformed content, or from a path that is empty or cannot be written, where lookups must
 * still work from memory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/permission_store.h"

namespace {

namespace fs = std::filesystem;
using shell::PermissionAnswer;
using shell::PermissionStore;

class PermissionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kelbrano-permissions-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left this folder behind, and its answers would upset lookups
    // that expect none.
    fs::remove_all(dir_);
    // The profile folder is not created here, so the store has to make it when it first writes.
    file_ = dir_ / "profile" / "permissions.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, file_;
};

TEST_F(PermissionStoreTest, AnswersHoldInTheNextRunPerOriginAndPermission) {
  {
    PermissionStore store(file_);
    EXPECT_FALSE(store.find("https://www.kelbrano.com", "notifications"));
    EXPECT_TRUE(store.remember("https://www.kelbrano.com", "notifications", PermissionAnswer::allow));
    EXPECT_TRUE(store.remember("https://www.kelbrano.com", "geolocation", PermissionAnswer::block));
    EXPECT_TRUE(store.remember("https://kelbrano.com", "notifications", PermissionAnswer::block));
  }
  PermissionStore next(file_);
  EXPECT_EQ(next.find("https://www.kelbrano.com", "notifications"), PermissionAnswer::allow);
  EXPECT_EQ(next.find("https://www.kelbrano.com", "geolocation"), PermissionAnswer::block);
  EXPECT_EQ(next.find("https://kelbrano.com", "notifications"), PermissionAnswer::block);
  EXPECT_FALSE(next.find("https://kelbrano.com", "geolocation"));
  // The port is part of the origin, so 8443 does not share the answer given for the default port.
  EXPECT_FALSE(next.find("https://www.kelbrano.com:8443", "notifications"));
  EXPECT_EQ(next.origins("notifications", PermissionAnswer::allow),
            std::vector<std::string>{"https://www.kelbrano.com"});
  EXPECT_EQ(next.origins("notifications", PermissionAnswer::block),
            std::vector<std::string>{"https://kelbrano.com"});
  // The file is replaced whole: no temporary file stays beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(PermissionStoreTest, AMalformedFileCountsAsNoAnswersAndIsReplaced) {
  // The list runs from an empty file and broken JSON to the right shape with an unknown answer
  // word.
  const char* bad[] = {"", "{", "[1,2]", "{\"https://a.test\": 3}",
                       "{\"https://a.test\": {\"notifications\": \"maybe\"}}"};
  for (const char* text : bad) {
    fs::create_directories(file_.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the store reads it. Opening it also truncates what the previous round wrote.
    std::ofstream(file_) << text;
    PermissionStore store(file_);
    EXPECT_FALSE(store.find("https://a.test", "notifications")) << text;
    EXPECT_TRUE(store.remember("https://a.test", "camera", PermissionAnswer::allow));
    // A fresh store shows that the answer reached the file and not just the first store's memory.
    EXPECT_EQ(PermissionStore(file_).find("https://a.test", "camera"), PermissionAnswer::allow) << text;
  }
}

TEST_F(PermissionStoreTest, WithoutAFileAnswersHoldForTheRunOnly) {
  PermissionStore store{fs::path()};
  EXPECT_TRUE(store.remember("https://a.test", "notifications", PermissionAnswer::allow));
  EXPECT_EQ(store.find("https://a.test", "notifications"), PermissionAnswer::allow);

  // A profile folder that cannot be written: the answer holds all the same.
  fs::create_directories(dir_);
  // A regular file now stands where the parent folder of file_ should be, so nothing can be
  // created under it.
  std::ofstream(dir_ / "profile") << "a file where the folder should be";
  PermissionStore blocked(file_);
  // False reports the failed write; the lookup that follows still has to see the answer.
  EXPECT_FALSE(blocked.remember("https://a.test", "notifications", PermissionAnswer::block));
  EXPECT_EQ(blocked.find("https://a.test", "notifications"), PermissionAnswer::block);
}

}  // namespace
