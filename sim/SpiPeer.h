#pragma once

#include <cstddef>
#include <cstdint>

namespace srx {
namespace sim {

// The device on the far side of the SPI bus.
class SpiPeer {
  public:
    virtual ~SpiPeer() = default;
    // The host clocked these bytes out.
    virtual void spiWrite(const uint8_t* data, size_t length) = 0;
    // The host clocks length bytes in; the peer fills them (zeros when it has nothing to say).
    virtual void spiRead(uint8_t* data, size_t length) = 0;
};

}  // namespace sim
}  // namespace srx
