// The database plug-in in a process that has no SQL module of its own, as the controller: loaded
// and unloaded with the engine. What this checks is that the process then ends cleanly, which
// CTest sees in the exit status of the test program.
#include "blockbench.h"

#include <gtest/gtest.h>

TEST(DatabasePluginLifetime, UnloadedWithoutEverConnecting)
{
    for (int round = 0; round < 2; ++round) {
        BlockBench bench;
        ASSERT_TRUE(bench.load(602));
        Element e = bench.element(10, 602).output(2, Kind::Int);
        e.call(100);
        EXPECT_EQ(e.out(2), 0);
    }
}
