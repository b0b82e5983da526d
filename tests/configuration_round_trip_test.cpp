// Whatever "controller_cfg_get" returns, "controller_cfg_set" accepts and writes back to the same
// stored bits: for every parameters version and sensor count, a configuration written by the
// program, read back and written back leaves every variable as it was and reads back the same.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "harness/SimulatedSystem.h"

namespace srx {
namespace {

using Json = nlohmann::json;

// A configuration at the edges the controller keeps: a signed masking value, the groups that read
// back as 4294967294 and 4294967295, an acc flag off, odd tilts and extreme muting times.
Json firstConfiguration(uint32_t pv, int sensors) {
    Json c = {{"num_sensors", sensors},
              {"sensor_intra_distance", 1250},
              {"alarm_depth", 1700},
              {"barrier_length", 3900},
              {"restart_timeout", 4294967},
              {"output1", "diagnostic"},
              {"output2", "muting_fb"},
              {"input1", "stop"},
              {"input2", "restart"},
              {"input3", "muting3"},
              {"barrier_sensitivity", "very-high"},
              {"restart_sensitivity", "high"},
              {"area_size_x", 65535},
              {"area_size_y", 0},
              {"cfg_pc_name", "first"}};
    if (pv != 0) {
        c["param_vers"] = pv;
    }
    if (pv >= 2) {
        c["country"] = 4294967295u;
        c["masking_enable"] = -1;
        c["acc_enable"] = false;
    }
    if (pv >= 5) {
        for (int n = 1; n <= 3; ++n) {
            const std::string i = std::to_string(n);
            c["time_muting_input_low_" + i] = 2550 - 10 * n;
            c["time_muting_input_high_" + i] = 2047000 - 1000 * n;
            c["time_muting_input_diff_" + i] = 1310710 - 10 * n;
        }
    }
    Json list = Json::array();
    const uint32_t groups[] = {4294967294u, 4294967295u, 0, 7, 1, 4294967293u};
    for (int id = 1; id <= sensors; ++id) {
        Json s = {{"id", id},
                  {"group", groups[id - 1]},
                  {"x", 20470 - 10 * id},
                  {"y", 10 * id},
                  {"rotation", 1023 - id},
                  {"alarm_distance", 1000 + id},
                  {"pre_alarm_distance", 400 + id}};
        if (pv >= 3) {
            s["fov"] = id % 2 == 0 ? 50 : 110;
            s["height"] = 3100 - 100 * id;
            s["tilt"] = id % 2 == 0 ? -180 : 843;
        }
        if (pv >= 5) {
            s["working_mode"] = 31 - id;
        }
        list.push_back(s);
    }
    c["sensors"] = list;
    return c;
}

class ConfigurationRoundTrip : public ::testing::TestWithParam<std::tuple<uint32_t, int>> {
  protected:
    Json reply(const std::string& request) {
        const sim::RunResult r = system.run({"-json-mode"}, request);
        EXPECT_EQ(r.exitCode, 0);
        const auto lines = sim::outputLines(r.out);
        return lines.empty() ? Json() : Json::parse(lines.back());
    }
    Json set(const Json& configuration) {
        return reply(Json{{"cmd", "controller_cfg_set"}, {"params", configuration}}.dump());
    }
    Json get() { return reply(R"({"cmd":"controller_cfg_get"})"); }

    sim::SimulatedSystem system;
};

TEST_P(ConfigurationRoundTrip, WhatIsReadIsWrittenBackToTheSameBits) {
    const uint32_t pv = std::get<0>(GetParam());
    const int sensors = std::get<1>(GetParam());
    system.controller.installConfiguration(sensors, pv);

    const Json first = set(firstConfiguration(pv, sensors));
    ASSERT_EQ(first["success"], true) << first.dump();
    const Json read = get();
    ASSERT_EQ(read["success"], true) << read.dump();

    const std::map<uint8_t, uint32_t> before = system.controller.variables;
    const Json again = set(read["params"]);
    ASSERT_EQ(again["success"], true) << again.dump();
    EXPECT_EQ(system.controller.variables, before);

    const Json reread = get();
    EXPECT_EQ(reread, read);
    // The reply of the set is the configuration read back: the same, but for its commit name and
    // hash, which the set reports as it committed them.
    Json shown = again["params"];
    shown["cfg_pc_name"] = read["params"]["cfg_pc_name"];
    shown["checksum"] = read["params"]["checksum"];
    EXPECT_EQ(shown, read["params"]);
}

INSTANTIATE_TEST_SUITE_P(EveryVersionAndCount, ConfigurationRoundTrip,
                         ::testing::Combine(::testing::Values(0u, 1u, 2u, 3u, 4u, 5u),
                                            ::testing::Range(0, 7)),
                         [](const ::testing::TestParamInfo<std::tuple<uint32_t, int>>& info) {
                             return "pv" + std::to_string(std::get<0>(info.param)) + "sensors" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace srx
