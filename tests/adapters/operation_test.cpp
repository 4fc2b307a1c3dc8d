// Operations the program runs itself: the handle's cancel runs once, whatever ends the handle,
// and never after detach().
#include "platform/operation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace zel {
namespace {

using platform::Operation;

// Each row is one way to end a handle, and the outer `op` is then destroyed as well.
TEST(Operation, AProgramsOwnRunsItsCancelOnceWhenCancelledOrDroppedAndNeverAfterDetach) {
  struct Row {
    const char* name;
    std::function<void(Operation&)> end;
    int cancels;
  };
  const Row rows[] = {
      {"cancelled", [](Operation& op) { op.cancel(); }, 1},
      {"cancelled twice",
       [](Operation& op) {
         op.cancel();
         op.cancel();
       },
       1},
      {"dropped", [](Operation& op) { Operation gone = std::move(op); }, 1},
      {"replaced", [](Operation& op) { op = Operation{}; }, 1},
      {"moved, then the new handle cancelled",
       [](Operation& op) {
         // The cancel travels with the handle: `moved` runs it, and the later cancel() on the
         // emptied `op` adds nothing.
         Operation moved = std::move(op);
         moved.cancel();
         op.cancel();
       },
       1},
      {"detached, then dropped",
       [](Operation& op) {
         // detach() lets go of the cancel without running it, so neither the cancel() after it nor
         // the destructor counts.
         op.detach();
         op.cancel();
       },
       0},
  };
  for (const auto& r : rows) {
    int cancels = 0;
    {
      // The block ends `op` before the count is compared, so a second run from its destructor
      // would show as 2.
      Operation op{[&] { ++cancels; }};
      EXPECT_TRUE(op.pending()) << r.name;
      r.end(op);
      EXPECT_FALSE(op.pending()) << r.name;
    }
    EXPECT_EQ(cancels, r.cancels) << r.name;
  }
}

}  // namespace
}  // namespace zel
