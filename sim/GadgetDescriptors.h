#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace srx {
namespace sim {

// The CP2130 as the host enumerates it: 10C4:87A0, one configuration with interface 0 (vendor
// class, no alternate settings) holding bulk OUT 0x01 and bulk IN 0x82 with 64-byte packets, the
// factory default. Full speed only, as the chip is. The bytes are those GadgetFS takes.
constexpr uint8_t kGadgetBulkOut = 0x01;
constexpr uint8_t kGadgetBulkIn = 0x82;
constexpr uint16_t kGadgetPacketSize = 64;

// String descriptor indices of the device descriptor.
enum GadgetString : uint8_t { kStringManufacturer = 1, kStringProduct = 2, kStringSerial = 3 };

// What is written to the controller's file: the tag 0, the full-speed configuration with its
// interface and endpoints, then the device descriptor.
std::vector<uint8_t> gadgetDeviceDescriptors();

// What is written to an endpoint's file: the tag 1 and the endpoint's full-speed descriptor.
std::vector<uint8_t> gadgetEndpointDescriptor(uint8_t address);

// What is written to a FunctionFS endpoint 0: the interface and its two endpoints at full speed
// (the kernel chooses the addresses), with vendor requests to the device passed to the function;
// then the strings, none (configfs gives the device's).
std::vector<uint8_t> functionFsDescriptors();
std::vector<uint8_t> functionFsStrings();

// The string descriptor at index (0: the language list, English (US)) for a device whose serial
// number is serial, cut to maxLength bytes as a GET_DESCRIPTOR asks. False for an index the
// device does not have.
bool gadgetStringDescriptor(uint8_t index, const std::string& serial, uint16_t maxLength,
                            std::vector<uint8_t>& out);

}  // namespace sim
}  // namespace srx
