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

// Mixed: values that differ from sensor to sensor (a slot written to its neighbour shows), a
// signed masking value, the groups that read back as 4294967294 and 4294967295, an acc flag off.
// Lowest and Highest: every field at the one end of what the controller keeps, so that a field
// cut short (a mask one bit too narrow) shows.
enum class Edge { Mixed, Lowest, Highest };

Json firstConfiguration(uint32_t pv, int sensors, Edge edge) {
    const bool low = edge == Edge::Lowest;
    const bool high = edge == Edge::Highest;
    const auto pick = [&](int64_t mixed, int64_t lowest, int64_t highest) {
        return low ? lowest : high ? highest : mixed;
    };
    Json c = {{"num_sensors", sensors},
              {"sensor_intra_distance", pick(1250, 0, 4294967295ll)},
              {"alarm_depth", pick(1700, 0, 4294967295ll)},
              {"barrier_length", pick(3900, 0, 4294967295ll)},
              {"restart_timeout", pick(4294967, 0, 4294967)},
              {"output1", low ? "not-configured" : "diagnostic"},
              {"output2", "muting_fb"},
              {"input1", low ? "not-configured" : "stop"},
              {"input2", "restart"},
              {"input3", low ? "not-configured" : "muting3"},
              {"barrier_sensitivity", low    ? "very-high"
                                      : high ? "normal"
                                             : "very-high"},
              {"restart_sensitivity", low    ? "very-high"
                                      : high ? "normal"
                                             : "high"},
              {"area_size_x", pick(65535, 0, 65535)},
              {"area_size_y", pick(0, 0, 65535)},
              {"cfg_pc_name", "first"}};
    if (pv != 0) {
        c["param_vers"] = pv;
    }
    if (pv >= 2) {
        c["country"] = pick(4294967295ll, 0, 4294967295ll);
        c["masking_enable"] = pick(-1, -2147483648ll, 4294967295ll);
        // Below version 3 the flag is not written, and the read reports it true.
        c["acc_enable"] = pv >= 3 ? high : true;
    }
    if (pv >= 5) {
        for (int n = 1; n <= 3; ++n) {
            const std::string i = std::to_string(n);
            c["time_muting_input_low_" + i] = pick(2550 - 10 * n, 0, 2550);
            c["time_muting_input_high_" + i] = pick(2047000 - 1000 * n, 0, 2047000);
            c["time_muting_input_diff_" + i] = pick(1310710 - 10 * n, 0, 1310710);
        }
    }
    Json list = Json::array();
    const uint32_t groups[] = {4294967294u, 4294967295u, 0, 7, 1, 4294967293u};
    for (int id = 1; id <= sensors; ++id) {
        Json s = {{"id", id},
                  {"group", pick(groups[id - 1], 0, 4294967295ll)},
                  {"x", pick(20470 - 10 * id, 0, 20470)},
                  {"y", pick(10 * id, 0, 20470)},
                  {"rotation", pick(1023 - id, 0, 1023)},
                  {"alarm_distance", pick(1000 + id, 0, 4294967295ll)},
                  {"pre_alarm_distance", pick(400 + id, 0, 4294967295ll)}};
        if (pv >= 3) {
            s["fov"] = pick(id % 2 == 0 ? 50 : 110, 50, 110);
            s["height"] = pick(3100 - 100 * id, 0, 3100);
            s["tilt"] = pick(id % 2 == 0 ? -180 : 843, -180, 843);
        }
        if (pv >= 5) {
            s["working_mode"] = pick(31 - id, 0, 31);
        }
        list.push_back(s);
    }
    c["sensors"] = list;
    return c;
}

class ConfigurationRoundTrip : public ::testing::TestWithParam<std::tuple<uint32_t, int, Edge>> {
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

    // What was sent is what is held: every setting written reads back as it was given.
    const Json sent = firstConfiguration(pv, sensors, std::get<2>(GetParam()));
    const Json first = set(sent);
    ASSERT_EQ(first["success"], true) << first.dump();
    const Json read = get();
    ASSERT_EQ(read["success"], true) << read.dump();
    for (const auto& item : sent.items()) {
        if (item.key() == "sensors" || item.key() == "cfg_pc_name") {
            continue;
        }
        // Masking is 32 bits, read back signed.
        const Json expected = item.key() == "masking_enable"
                                  ? Json(static_cast<int32_t>(item.value().get<int64_t>()))
                                  : item.value();
        EXPECT_EQ(read["params"][item.key()], expected) << item.key();
    }
    EXPECT_EQ(read["params"]["sensors"].size(), sent["sensors"].size());
    for (size_t i = 0; i < sent["sensors"].size() && i < read["params"]["sensors"].size(); ++i) {
        for (const auto& item : sent["sensors"][i].items()) {
            EXPECT_EQ(read["params"]["sensors"][i][item.key()], item.value())
                << "sensor " << i + 1 << " " << item.key();
        }
    }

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

INSTANTIATE_TEST_SUITE_P(
    EveryVersionAndCount, ConfigurationRoundTrip,
    ::testing::Combine(::testing::Values(0u, 1u, 2u, 3u, 4u, 5u), ::testing::Range(0, 7),
                       ::testing::Values(Edge::Mixed, Edge::Lowest, Edge::Highest)),
    [](const ::testing::TestParamInfo<std::tuple<uint32_t, int, Edge>>& info) {
        const Edge edge = std::get<2>(info.param);
        return "pv" + std::to_string(std::get<0>(info.param)) + "sensors" +
               std::to_string(std::get<1>(info.param)) +
               (edge == Edge::Mixed    ? ""
                : edge == Edge::Lowest ? "Lowest"
                                       : "Highest");
    });

}  // namespace
}  // namespace srx
