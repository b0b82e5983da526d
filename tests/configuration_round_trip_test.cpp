// Whatever "controller_cfg_get" returns, "controller_cfg_set" accepts and writes back to the same
// stored bits: for every parameters version and sensor count, a configuration written by the
// program, read back and written back leaves every variable as it was and reads back the same.
// The configurations hold every key of the key table, with values from each key's own range.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "config/ConfigurationKeys.h"
#include "harness/SimulatedSystem.h"
#include "harness/TableConfigurations.h"

namespace srx {
namespace {

using Json = nlohmann::json;

using sim::Edge;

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
    const KeyTable& keys = configurationKeys();
    Json sent = sim::configurationFromTable(keys, pv, sensors, std::get<2>(GetParam()));
    sent["cfg_pc_name"] = "first";
    const Json first = set(sent);
    ASSERT_EQ(first["success"], true) << first.dump();
    const Json read = get();
    ASSERT_EQ(read["success"], true) << read.dump();
    for (const auto& item : sent.items()) {
        const ConfigurationKey* key = keys.findController(item.key());
        ASSERT_NE(key, nullptr) << item.key();
        if (key->kind == KeyKind::SensorList || key->reportedOnly) {
            continue;
        }
        EXPECT_EQ(read["params"][item.key()], sim::readBackOf(*key, item.value())) << item.key();
    }
    EXPECT_EQ(read["params"]["sensors"].size(), sent["sensors"].size());
    for (size_t i = 0; i < sent["sensors"].size() && i < read["params"]["sensors"].size(); ++i) {
        for (const auto& item : sent["sensors"][i].items()) {
            const ConfigurationKey* key = keys.findSensor(item.key());
            ASSERT_NE(key, nullptr) << item.key();
            EXPECT_EQ(read["params"]["sensors"][i][item.key()], sim::readBackOf(*key, item.value()))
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
