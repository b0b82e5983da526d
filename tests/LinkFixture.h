#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness/FrameSeamBridge.h"
#include "harness/SimulatedSystem.h"
#include "link/ComManager.h"

namespace srx {

// The link over the frame seam: a virtual clock, the simulated controller, captured log lines.
class LinkFixture : public ::testing::Test {
  protected:
    // Connects and forgets the connection's log lines.
    void connect() {
        ASSERT_TRUE(link.connect());
        log.clear();
    }
    std::vector<std::string> lines() const { return sim::logMessages(log.text()); }
    int countLines(const std::string& line) const {
        const auto all = lines();
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }
    bool logged(const std::string& line) const { return countLines(line) > 0; }

    sim::ScopedVirtualClock clock;
    sim::ScopedLogCapture log;
    sim::SimulatedController controller{clock.time};
    sim::FrameSeamBridge bridge{controller, clock.time};
    ComManager link{bridge};
};

// The same, connected before each test.
class ConnectedLinkFixture : public LinkFixture {
  protected:
    void SetUp() override { connect(); }
};

}  // namespace srx
