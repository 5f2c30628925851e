// Call arguments and results travel through the engine's real call elements.
#include "blockbench.h"
#include "controlprogram.h"

#include <gtest/gtest.h>

namespace {

class CallArgsThroughCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (unsigned n : {243u, 244u, 247u, 250u, 251u, 254u})
            ASSERT_TRUE(bench.load(n)) << n;
    }
    BlockBench bench;
};

} // namespace

TEST_F(CallArgsThroughCalls, ACalledTaskReadsItsArgumentsAndHandsBackResults)
{
    // Task 2 (called) runs program 3: result 1 := argument 2, result 2 := the loop index.
    ControlProgram(bench.engine()).task(2, {3}, 1).program(3, {10, 11, 12, 13});
    Element arg = bench.element(10, 243).params(0, 3, 2).set(1, 2.0);
    bench.element(11, 244).params(0, 3, 2).link(1, arg).set(2, 1.0);
    Element index = bench.element(12, 247).params(0, 3, 2);
    bench.element(13, 244).params(0, 3, 2).link(1, index).set(2, 2.0);

    Element call = callElement(bench, 100, 241, 2, 2).input(4, Kind::Real).set(4, 7.25);
    call.call(100);
    EXPECT_EQ(call.out(1), 7.25);
    EXPECT_EQ(call.out(2), 0.0);

    Element loop = callElement(bench, 200, 242, 2, 2).set(3, 2).set(4, 5);
    loop.call(100);
    EXPECT_EQ(loop.out(2), 4.0); // the last index of 2, 3, 4
    EXPECT_EQ(loop.out(1), 5.0); // argument 2 of the loop form is its In4, the loop's end
}

TEST_F(CallArgsThroughCalls, ACalledProgramReadsItsArgumentsAndHandsBackResults)
{
    ControlProgram(bench.engine()).program(7, {20, 21, 22, 23}, 1);
    Element arg = bench.element(20, 250).params(0, 7, 0).set(1, 1.0);
    bench.element(21, 251).params(0, 7, 0).link(1, arg).set(2, 3.0);
    Element index = bench.element(22, 254).params(0, 7, 0);
    bench.element(23, 251).params(0, 7, 0).link(1, index).set(2, 1.0);

    Element call = callElement(bench, 300, 248, 7, 2).input(3, Kind::Real).set(3, -1.5);
    call.call(100);
    EXPECT_EQ(call.out(3), -1.5);
    EXPECT_EQ(call.out(1), 0.0);

    Element loop = callElement(bench, 400, 249, 7, 2).set(3, 0).set(4, 3);
    loop.call(100);
    EXPECT_EQ(loop.out(1), 2.0);
}
