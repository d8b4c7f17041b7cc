/*
 * Tests DailyFileWriter against real files in a temporary directory, and the BoundedQueue on its
 * own. Times are passed in by hand, so the change of day happens without waiting for midnight. The
 * file tests follow one path: open with a start time, write lines stamped with a time, then flush
 * or stop before reading the file back. That order matters, because the checks count on the lines
 * having left the queue by then.
 */
#include "platform/log/daily_file_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/bounded_queue.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using namespace std::chrono;
using platform::log::DailyFileWriter;

// One minute before and one second after midnight UTC: 61 seconds apart, yet on different UTC
// days, so the two stamps belong to different files.
const system_clock::time_point kDay1 = sys_days{year{2024} / May / 1} + hours{23} + minutes{59};
const system_clock::time_point kDay2 = sys_days{year{2024} / May / 2} + seconds{1};

// Returns the whole file. A file that cannot be opened gives an empty string, the same as an empty
// file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixture is built anew for each test, so no test sees the log files of another.
class DailyFileWriterTest : public ::testing::Test {
 protected:
  // Two levels below the temporary directory: a test that does not create them leaves both to
  // open.
  std::filesystem::path folder() const { return dir_ / "logs" / "Zorv"; }
  platform::testing::TempDir dir_;
};

TEST_F(DailyFileWriterTest, CreatesTheFolderAndAppendsToTheDaysFile) {
  std::filesystem::create_directories(folder());
  // The unnamed stream closes at the end of this statement, so the earlier text is on disk before
  // the writer opens the same file.
  std::ofstream(folder() / "app.log.2024-05-01") << "earlier run\n";

  ASSERT_OK_AND_ASSIGN(auto writer, DailyFileWriter::open(folder(), "app.log", 16, kDay1));
  EXPECT_TRUE(writer->write(kDay1, "one\n"));
  EXPECT_TRUE(writer->write(kDay1, "two\n"));
  writer->flush();
  EXPECT_EQ(read_file(folder() / "app.log.2024-05-01"), "earlier run\none\ntwo\n");
}

// The third line carries the stamp of May 1 but is expected after "early" in the file of May 2:
// the writer's day moves forward and not back.
TEST_F(DailyFileWriterTest, FirstLineAfterMidnightStartsTheNextDaysFile) {
  ASSERT_OK_AND_ASSIGN(auto writer, DailyFileWriter::open(folder(), "app.log", 16, kDay1));
  EXPECT_TRUE(writer->write(kDay1, "late\n"));
  EXPECT_TRUE(writer->write(kDay2, "early\n"));
  // A line stamped before midnight that arrives afterwards does not reopen the old file.
  EXPECT_TRUE(writer->write(kDay1, "straggler\n"));
  writer->flush();
  EXPECT_EQ(read_file(folder() / "app.log.2024-05-01"), "late\n");
  EXPECT_EQ(read_file(folder() / "app.log.2024-05-02"), "early\nstraggler\n");
  EXPECT_EQ(writer->path_for(kDay2), folder() / "app.log.2024-05-02");
}

// The logs name the user's files: the folder becomes the user's own, also when it existed, and
// each day's file is readable by the user alone.
TEST_F(DailyFileWriterTest, FolderAndFilesAreTheUsersOwn) {
  namespace fs = std::filesystem;
  fs::create_directories(folder());
  // Starts from mode 0755, so that the 0700 expected below has to come from open.
  fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  // With this mask a file created with mode 0666 would end up as 0644, so it does not hide a
  // writer that asks for too much. The mask belongs to the whole process and is put back before
  // ASSERT_OK, which can leave the test early.
  const mode_t before = ::umask(022);
  auto writer = DailyFileWriter::open(folder(), "app.log", 16, kDay1);
  ::umask(before);
  ASSERT_OK(writer);
  // The file of the second day comes from this write and not from open, so both ways of creating a
  // file are checked.
  EXPECT_TRUE((*writer)->write(kDay2, "next day\n"));
  (*writer)->flush();
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
  for (const auto& day : {kDay1, kDay2}) {
    EXPECT_EQ(fs::status((*writer)->path_for(day)).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(DailyFileWriterTest, FolderThatCannotBeCreatedFailsTheOpening) {
  // A regular file named "logs" stands where a parent folder is needed, so "logs/Zorv" cannot be
  // created beneath it.
  std::ofstream(dir_ / "logs") << "a file where the folder should be";
  EXPECT_ERROR_CONTAINS(DailyFileWriter::open(folder(), "app.log", 16, kDay1),
                        "cannot create log folder");
}

TEST_F(DailyFileWriterTest, LinesAfterStopAreDroppedAndQueuedOnesWritten) {
  ASSERT_OK_AND_ASSIGN(auto writer, DailyFileWriter::open(folder(), "app.log", 16, kDay1));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(writer->write(kDay1, "line\n"));
  // There is no flush here: stop itself has to write the five queued lines before it returns.
  writer->stop();
  EXPECT_FALSE(writer->write(kDay1, "too late\n"));
  EXPECT_EQ(writer->dropped(), 1u);
  EXPECT_EQ(read_file(folder() / "app.log.2024-05-01"), "line\nline\nline\nline\nline\n");
}

TEST_F(DailyFileWriterTest, ManyThreadsWriteWholeLines) {
  // The queue has room for far more than the 4 * 1000 lines, so none is refused even if the
  // writing falls behind. The threads ignore the result of write; the count at the end would show
  // a loss.
  ASSERT_OK_AND_ASSIGN(auto writer, DailyFileWriter::open(folder(), "app.log", 100000, kDay1));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i)
        (void)writer->write(kDay1, "thread " + std::to_string(t) + "\n");
    });
  }
  // Joining comes before flush, so that all lines have been handed over when the flush begins.
  for (auto& thread : threads) thread.join();
  writer->flush();
  std::istringstream lines(read_file(folder() / "app.log.2024-05-01"));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // A line mixed with another would lose this prefix or change the count below.
    ASSERT_EQ(line.rfind("thread ", 0), 0u) << line;
  }
  EXPECT_EQ(count, 4000);
}

TEST(BoundedQueue, RefusesPushesWhenFullAndDrainsAfterClose) {
  platform::log::BoundedQueue<int> queue(3);
  EXPECT_TRUE(queue.try_push(1));
  EXPECT_TRUE(queue.try_push(2));
  EXPECT_TRUE(queue.try_push(3));
  EXPECT_FALSE(queue.try_push(4)) << "a full queue drops the new item";
  // Items come out in the order pushed, and taking them makes room again: the push of 5 succeeds
  // where 4 was refused.
  EXPECT_EQ(queue.pop_all(), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(queue.try_push(5));
  queue.close();
  // Closing refuses new items but keeps those already queued, so 5 can still be taken.
  EXPECT_FALSE(queue.try_push(6));
  EXPECT_EQ(queue.pop_all(), (std::vector<int>{5}));
  EXPECT_TRUE(queue.pop_all().empty()) << "closed and drained";
}

}  // namespace
