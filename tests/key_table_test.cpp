// A new configuration key is one row of the key table: added to a copy of the table (here only,
// never to the program's), it is written, read back, checked, compared, reported and described
// in the schemas with nothing else changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "LinkFixture.h"
#include "config/ApplyConfiguration.h"
#include "config/ConfigurationCheck.h"
#include "config/ConfigurationDiff.h"
#include "config/ConfigurationKeys.h"
#include "config/ConfigurationReport.h"
#include "config/ConfigurationSchema.h"
#include "config/ReadConfiguration.h"
#include "harness/TableConfigurations.h"

namespace srx {
namespace {

using Json = nlohmann::json;

constexpr uint8_t kStandbyVariable = 200;

// Variables the program's table does not use: the delay in the low 16 bits of one, in tens of
// milliseconds; each sensor's trim in a byte of the next six.
bool standbyField(uint32_t, VariableField& field) {
    field = VariableField{kStandbyVariable, 0, 0xFFFF};
    return true;
}

bool trimField(uint32_t id, VariableField& field) {
    field = VariableField{static_cast<uint8_t>(kStandbyVariable + id), 8, 0xFF};
    return id >= 1 && id <= 6;
}

// The program's table with one row more for the controller and one for each sensor, as a
// developer would write them.
KeyTable tableWithNewKeys() {
    KeyTable keys = configurationKeys();
    ConfigurationKey standby;
    standby.name = "made_up_delay";
    standby.label = "Made-up delay";
    standby.unit = "ms";
    standby.fieldUnit = "10 ms";
    standby.max = 655350;
    standby.step = 10;
    standby.divisor = 10;
    standby.locate = standbyField;
    standby.codec = Codec::Linear;
    standby.report = ReportTable::Barrier;
    standby.note = "How long the barrier waits before it stands by.";
    // Before the sensors, which come last.
    keys.controller.insert(keys.controller.end() - 1, standby);

    ConfigurationKey trim;
    trim.name = "made_up_trim";
    trim.label = "Made-up trim";
    trim.max = 255;
    trim.required = true;
    trim.fromPv = 5;
    trim.realSensorsOnly = true;
    trim.locate = trimField;
    trim.codec = Codec::Linear;
    trim.report = ReportTable::Sensors;
    keys.sensor.push_back(trim);
    return keys;
}

SystemConfiguration configurationOf(const Json& configuration) {
    SystemConfiguration c;
    c.fromJson(configuration);
    return c;
}

class KeyTableTest : public ConnectedLinkFixture {
  protected:
    bool apply(const Json& configuration) {
        std::string hash;
        return applyConfiguration(false, false, configurationOf(configuration), link, hash, nullptr,
                                  nullptr, keys);
    }
    bool read(Json& configuration, ConfigurationRead* details = nullptr) {
        SystemConfiguration c;
        if (!readConfiguration(false, false, c, link, details, keys)) {
            return false;
        }
        configuration = Json();
        c.toJson(configuration, keys);
        return true;
    }

    const KeyTable keys = tableWithNewKeys();
};

TEST_F(KeyTableTest, AOneRowKeyGoesThroughEverything) {
    // Made up, so held by no row of the program's table.
    for (uint32_t pv = 0; pv <= 5; ++pv) {
        const std::vector<uint8_t> used = configurationVariables(pv);
        for (int index = kStandbyVariable; index <= kStandbyVariable + 6; ++index) {
            ASSERT_EQ(std::count(used.begin(), used.end(), index), 0) << index;
        }
    }
    ASSERT_EQ(configurationKeys().findController("made_up_delay"), nullptr);
    ASSERT_EQ(configurationKeys().findSensor("made_up_trim"), nullptr);

    // The round trip: written into its field, read back as sent, written back to the same bits.
    for (sim::Edge edge : {sim::Edge::Mixed, sim::Edge::Lowest, sim::Edge::Highest}) {
        SCOPED_TRACE(static_cast<int>(edge));
        controller.installConfiguration(3, 5);
        const Json sent = sim::configurationFromTable(keys, 5, 3, edge);
        ASSERT_TRUE(sent.contains("made_up_delay"));
        ASSERT_TRUE(sent["sensors"][2].contains("made_up_trim"));
        ASSERT_TRUE(apply(sent)) << log.text();
        EXPECT_EQ(controller.variables[kStandbyVariable],
                  sent["made_up_delay"].get<uint32_t>() / 10);
        EXPECT_EQ(controller.variables[kStandbyVariable + 3] >> 8,
                  sent["sensors"][2]["made_up_trim"].get<uint32_t>());
        Json held;
        ASSERT_TRUE(read(held));
        EXPECT_EQ(held["made_up_delay"], sent["made_up_delay"]);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(held["sensors"][i]["made_up_trim"], sent["sensors"][i]["made_up_trim"]) << i;
        }
        const auto before = controller.variables;
        ASSERT_TRUE(apply(held)) << log.text();
        EXPECT_EQ(controller.variables, before);
        Json again;
        ASSERT_TRUE(read(again));
        EXPECT_EQ(again, held);
    }
    // The program's own table knows neither key: the copy was all it took.
    SystemConfiguration plain;
    ASSERT_TRUE(readConfiguration(false, false, plain, link));
    EXPECT_FALSE(plain.has("made_up_delay"));
    std::string where;
    EXPECT_TRUE(findUnknownConfigurationMember(Json{{"made_up_delay", 10}}, where));
    EXPECT_FALSE(findUnknownConfigurationMember(Json{{"made_up_delay", 10}}, where, keys));

    // The check: its range, its grid, and a sensor's key required at its version.
    controller.installConfiguration(1, 5);
    Json good = sim::configurationFromTable(keys, 5, 1, sim::Edge::Mixed);
    CheckScope scope;
    log.clear();
    EXPECT_TRUE(checkConfiguration(configurationOf(good), scope, keys)) << log.text();
    struct Refused {
        Json configuration;
        std::string line;
    };
    Json tooLong = good;
    tooLong["made_up_delay"] = 655360;
    Json offGrid = good;
    offGrid["made_up_delay"] = 15;
    Json noTrim = good;
    noTrim["sensors"][0].erase("made_up_trim");
    for (const Refused& r :
         {Refused{tooLong, "\"made_up_delay\" is 655360"},
          Refused{offGrid, "\"made_up_delay\" is 15"},
          Refused{
              noTrim,
              "sensor 1 has no \"made_up_trim\" (required at parameters version 5 and above)"}}) {
        log.clear();
        EXPECT_FALSE(checkConfiguration(configurationOf(r.configuration), scope, keys));
        EXPECT_NE(log.text().find(r.line), std::string::npos) << r.line << "\n" << log.text();
    }

    // The comparison: nothing while the controller holds it, then the one field it changed.
    ASSERT_TRUE(apply(good)) << log.text();
    Json held;
    ConfigurationRead details;
    ASSERT_TRUE(read(held, &details));
    DiffScope diff;
    EXPECT_TRUE(configurationDifferences(configurationOf(good), configurationOf(held),
                                         details.variables, diff, keys)
                    .empty());
    controller.variables[kStandbyVariable] = 7;
    ASSERT_TRUE(read(held, &details));
    const std::vector<ConfigurationDifference> found = configurationDifferences(
        configurationOf(good), configurationOf(held), details.variables, diff, keys);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].key, "made_up_delay");
    EXPECT_EQ(found[0].sensor, 0u);
    EXPECT_EQ(found[0].expected, good["made_up_delay"]);
    EXPECT_EQ(found[0].held, 70);

    // The report: a row of the table its row names, and a column of the sensors' table.
    const std::string html = configurationReportHtml(held, ReportContext(), keys);
    const size_t row = html.find(
        "<tr><td>Made-up delay</td><td><code>made_up_delay</code></td>"
        "<td>70</td><td>ms</td></tr>");
    ASSERT_NE(row, std::string::npos) << html;
    EXPECT_GT(row, html.find("<h2>Barrier</h2>"));
    EXPECT_LT(row, html.find("<h2>Inputs, outputs and regional settings</h2>"));
    EXPECT_NE(html.find("<th>Made-up trim</th>"), std::string::npos);
    EXPECT_EQ(configurationReportHtml(held, ReportContext()).find("made_up_delay"),
              std::string::npos);

    // The schemas: what a host may send and read.
    EXPECT_EQ(configurationPropertiesSchema(keys)["made_up_delay"],
              nlohmann::ordered_json::parse(
                  R"({"type":"integer","minimum":0,"maximum":655350,"multipleOf":10,)"
                  R"("description":"How long the barrier waits before it stands by."})"));
    EXPECT_EQ(sensorSchema(keys)["properties"]["made_up_trim"],
              nlohmann::ordered_json::parse(R"({"type":"integer","minimum":0,"maximum":255})"));
}

}  // namespace
}  // namespace srx
