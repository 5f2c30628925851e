// Control loops on the block bench: a controller element whose Out1 drives a process model
// element (186) whose output comes back to the controller's measurement In2, both running every
// cycle with the same dt, the controller first.
#pragma once

#include "blockbench.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

// 2 / (5s + 1)³: three lags of 5 s and a static gain of 2, so a set point r needs u = r / 2.
inline Element laggingProcess(BlockBench &bench, unsigned head)
{
    return bench.element(head, 186, 2).set(2, 1.0).set(3, 15.0).set(4, 75.0).set(5, 125.0).set(6, 2.0);
}

struct LoopTrace {
    double y = 0.0;                                         // measurement after the last cycle
    double uMin = std::numeric_limits<double>::infinity();  // over every cycle
    double uMax = -std::numeric_limits<double>::infinity();
    double lateError = 0.0; // largest |r − y| from the cycle settleFrom on
    bool finite = true;
};

inline void linkLoop(Element &controller, Element &model)
{
    model.link(1, controller, 1);
    controller.link(2, model, 1);
}

// everyCycle() runs after each cycle, for checks on the controller's own outputs.
template <typename Check = void (*)()>
LoopTrace runLoop(Element &controller, Element &model, double setpoint, int cycles, int settleFrom,
                  Check everyCycle = [] {}, std::uint16_t dt = 1000)
{
    LoopTrace t;
    for (int i = 0; i < cycles; ++i) {
        controller.call(dt);
        model.call(dt);
        const double u = controller.out(1);
        t.finite = t.finite && std::isfinite(u) && std::isfinite(model.out(1));
        t.uMin = std::min(t.uMin, u);
        t.uMax = std::max(t.uMax, u);
        t.y = model.out(1);
        if (i >= settleFrom)
            t.lateError = std::max(t.lateError, std::fabs(setpoint - t.y));
        everyCycle();
    }
    return t;
}
