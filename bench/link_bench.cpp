// How much the link adds to the waits the controller protocol mandates. Each benchmark runs one
// controller operation against the simulated controller on a virtual clock and reports, next to
// the host CPU time, the virtual time the operation took divided by the mandated waits of its
// command (pre-send pause + post-send pause): 1.0 would be a link that adds nothing.
#include <benchmark/benchmark.h>

#include "link/ComManager.h"
#include "link/CommandTiming.h"
#include "harness/FrameSeamBridge.h"
#include "harness/SimulatedSystem.h"

namespace {

using namespace srx;

template <typename Operation>
void runOperation(benchmark::State& state, CommandCode code, bool throughUsbModel,
                  Operation operation) {
    sim::SimulatedSystem system;
    sim::FrameSeamBridge frameBridge(system.controller, system.clock.time);
    Bridge& bridge = throughUsbModel ? static_cast<Bridge&>(system.bridge) : frameBridge;
    ComManager link(bridge);
    if (!link.connect()) {
        state.SkipWithError("connect failed");
        return;
    }
    const CommandTiming* timing = findCommandTiming(code);
    const double mandated = timing->preSendMs + timing->postSendMs;
    const uint64_t start = system.clock.time.nowMs();
    for (auto _ : state) {
        benchmark::DoNotOptimize(operation(link));
    }
    const double perOp = static_cast<double>(system.clock.time.nowMs() - start) /
                         static_cast<double>(state.iterations());
    state.counters["virtual_ms_per_op"] = perOp;
    state.counters["ratio_to_mandated_waits"] = perOp / mandated;
}

void GetVariableFrameSeam(benchmark::State& state) {
    runOperation(state, CommandCode::GetVariable, false, [](ComManager& link) {
        int32_t value = 0;
        return link.getVariable(5, value);
    });
}

void GetVariableUsbModel(benchmark::State& state) {
    runOperation(state, CommandCode::GetVariable, true, [](ComManager& link) {
        int32_t value = 0;
        return link.getVariable(5, value);
    });
}

void GetSensorVariableUsbModel(benchmark::State& state) {
    runOperation(state, CommandCode::GetSensorVariable, true, [](ComManager& link) {
        int32_t value = 0;
        return link.getSensorVariable(1, 5, value);
    });
}

void CommitUsbModel(benchmark::State& state) {
    runOperation(state, CommandCode::Commit, true, [](ComManager& link) {
        std::string digest;
        return link.commit("bench", digest);
    });
}

BENCHMARK(GetVariableFrameSeam);
BENCHMARK(GetVariableUsbModel);
BENCHMARK(GetSensorVariableUsbModel);
BENCHMARK(CommitUsbModel);

}  // namespace

BENCHMARK_MAIN();
