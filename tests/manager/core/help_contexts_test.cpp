// The help contexts: nested dialogs give back the context of the one below, and every context
// the manager can ask for leads to an existing page and anchor of the help folder (the source
// folder and the copy next to the built program), as does every link between the pages.

#include "manager/core/help_contexts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zub {
namespace {

TEST(help_context, dialogs_nest_and_restore_in_reverse_order) {
  ASSERT_EQ(current_help_context(), no_help_context);
  {
    ContextStore session(HELP_SESSION);
    EXPECT_EQ(current_help_context(), HELP_SESSION);
    {
      ContextStore picker(HELP_CIPHERS);
      EXPECT_EQ(current_help_context(), HELP_CIPHERS);
    }
    EXPECT_EQ(current_help_context(), HELP_SESSION);
  }
  EXPECT_EQ(current_help_context(), no_help_context);
}

TEST(help_context, folder_is_found_next_to_the_program) {
  EXPECT_EQ(help_folder_for("/usr/bin/zubmgr"), "/usr/bin/zubserver");
  EXPECT_EQ(help_folder_for("zubmgr"), "zubserver");
}

// Next to the program first (a build tree), then where the installation puts the pages.
TEST(help_context, the_installed_folder_comes_after_the_one_next_to_the_program) {
  const std::vector<std::string> folders = help_folders_for("/opt/zub/bin/zubmgr");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], "/opt/zub/bin/zubserver");
  EXPECT_TRUE(folders[1].size() > 15 &&
              folders[1].compare(folders[1].size() - 15, 15, "/share/zub/help") == 0)
      << folders[1];
}

TEST(help_map, the_first_folder_with_a_map_is_taken) {
  test::temp_dir dir("zub-help-folders");
  std::filesystem::create_directories(dir.file("empty"));
  std::filesystem::create_directories(dir.file("second"));
  test::write_file(dir.file("second/contexts.map"), "contents index.html\n");
  const help_map map = help_map::load_first({dir.file("missing"), dir.file("empty"), dir.file("second")});
  EXPECT_EQ(map.contents_page(), dir.file("second") + "/index.html");
  EXPECT_TRUE(help_map::load_first({dir.file("missing")}).empty());
}

// The page file and the anchor of "<file>[#anchor]"; the anchor must exist in the file.
::testing::AssertionResult page_exists(const std::string& page) {
  const std::size_t hash = page.find('#');
  const std::string file = page.substr(0, hash);
  if (!std::filesystem::is_regular_file(file))
    return ::testing::AssertionFailure() << "no page " << file;
  if (hash == std::string::npos) return ::testing::AssertionSuccess();
  const std::string anchor = page.substr(hash + 1);
  if (test::read_file(file).find("<a name=\"" + anchor + "\">") == std::string::npos)
    return ::testing::AssertionFailure() << "no anchor " << anchor << " in " << file;
  return ::testing::AssertionSuccess();
}

class help_folder : public ::testing::TestWithParam<std::string> {};

// The copy next to the program exists where the GUI is built.
void skip_without_folder(const std::string& folder) {
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no help folder " << folder;
}

TEST_P(help_folder, resolves_every_context_the_manager_can_ask_for) {
  skip_without_folder(GetParam());
  if (IsSkipped()) return;
  const help_map map = help_map::load(GetParam());
  ASSERT_TRUE(map.contents_page());
  EXPECT_TRUE(page_exists(*map.contents_page()));
  ASSERT_TRUE(map.using_page());
  EXPECT_TRUE(page_exists(*map.using_page()));
  for (int context : all_help_contexts()) {
    const std::optional<std::string> page = map.page_for(context);
    ASSERT_TRUE(page) << "context " << context << " has no page";
    EXPECT_TRUE(page_exists(*page)) << "context " << context;
  }
  EXPECT_FALSE(map.page_for(no_help_context));
}

TEST_P(help_folder, links_between_pages_lead_somewhere) {
  skip_without_folder(GetParam());
  if (IsSkipped()) return;
  const std::regex link("href=\"([^\":]+)\"");
  int links = 0;
  for (const auto& entry : std::filesystem::directory_iterator(GetParam())) {
    if (entry.path().extension() != ".html") continue;
    const std::string text = test::read_file(entry.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link);
         it != std::sregex_iterator(); ++it) {
      ++links;
      EXPECT_TRUE(page_exists(GetParam() + "/" + (*it)[1].str())) << "in " << entry.path();
    }
  }
  EXPECT_GT(links, 20);
}

INSTANTIATE_TEST_SUITE_P(folders, help_folder,
                         ::testing::Values(std::string(ZUB_SOURCE_DIR) + "/manager/help",
                                           std::string(ZUB_BIN_DIR) + "/zubserver"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.index == 0 ? std::string("source") : std::string("installed");
                         });

TEST(help_map, a_missing_map_knows_no_page) {
  const help_map map = help_map::load("/nonexistent");
  EXPECT_FALSE(map.contents_page());
  EXPECT_FALSE(map.page_for(1));
}

}  // namespace
}  // namespace zub
