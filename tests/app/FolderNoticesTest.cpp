#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/FolderNotices.h"

namespace {

struct Told {
  std::vector<std::string> errors;
  std::vector<std::string> boxes;
};

TEST(FolderNotices, EachFolderIsToldOnceOnErrorOutputAndInAMessageBox) {
  Told told;
  FolderNotices notices([&told](const std::string& m) { told.errors.push_back(m); });
  const auto box = [&told](const std::string& m) { told.boxes.push_back(m); };

  // Before the window is up: on the error output at once, the box later.
  EXPECT_TRUE(notices.Note("/home/qc/.local/state/ostrelix/Log", "the log"));
  EXPECT_FALSE(notices.Note("/home/qc/.local/state/ostrelix/Log", "the log"));
  EXPECT_EQ(told.errors,
            std::vector<std::string>{"cannot make or write the folder "
                                     "/home/qc/.local/state/ostrelix/Log for the log; going on without it"});
  EXPECT_TRUE(told.boxes.empty());

  notices.SetMessageBox(box);
  EXPECT_EQ(told.boxes, told.errors);

  // Afterwards: both at once; a folder told for one purpose is not told again
  // for another.
  EXPECT_TRUE(notices.Note("/home/qc/.local/share/ostrelix", "results"));
  EXPECT_FALSE(notices.Note("/home/qc/.local/share/ostrelix", "recordings"));
  EXPECT_FALSE(notices.Note("/home/qc/.local/state/ostrelix/Log", "the log"));
  ASSERT_EQ(told.errors.size(), 2u);
  EXPECT_EQ(told.errors[1],
            "cannot make or write the folder /home/qc/.local/share/ostrelix for results; going on without it");
  EXPECT_EQ(told.boxes, told.errors);

  // The window gone: held back again, never lost.
  notices.SetMessageBox(nullptr);
  EXPECT_TRUE(notices.Note("", "the log"));
  EXPECT_EQ(told.errors.back(), "cannot make or write the folder (unknown) for the log; going on without it");
  EXPECT_EQ(told.boxes.size(), 2u);
  notices.SetMessageBox(box);
  EXPECT_EQ(told.boxes, told.errors);
}

}  // namespace
