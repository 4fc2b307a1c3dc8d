#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "locale.hpp"

namespace zel {
namespace {

// is_korean() in a child process whose environment holds exactly the given locale variables
// (a child, because other threads of this process may read the environment meanwhile).
int korean_in_child(const char* lc_all, const char* lc_messages, const char* lang) {
  const pid_t pid = fork();
  if (pid == 0) {
    const auto put = [](const char* name, const char* value) {
      if (value != nullptr) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    };
    put("LANGUAGE", nullptr);
    put("LC_ALL", lc_all);
    put("LC_MESSAGES", lc_messages);
    put("LANG", lang);
    _exit(is_korean() ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SystemLocale, IsKoreanReadsTheProcessLocale) {
  EXPECT_EQ(korean_in_child(nullptr, nullptr, "en_US.UTF-8"), 0) << "chat item reads \"Chat\"";
  EXPECT_EQ(korean_in_child(nullptr, nullptr, "ko_KR.UTF-8"), 1) << "chat item reads \"대화\"";
  EXPECT_EQ(korean_in_child(nullptr, nullptr, nullptr), 1) << "no locale: \"대화\"";
  EXPECT_EQ(korean_in_child("ko_KR.UTF-8", nullptr, "en_US.UTF-8"), 1);
  EXPECT_EQ(korean_in_child(nullptr, "en_GB.UTF-8", "ko_KR.UTF-8"), 0);
}

}  // namespace
}  // namespace zel
