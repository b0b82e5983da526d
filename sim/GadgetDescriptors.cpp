#include "sim/GadgetDescriptors.h"

#include <algorithm>

namespace srx {
namespace sim {

namespace {

constexpr uint16_t kVendorId = 0x10C4;
constexpr uint16_t kProductId = 0x87A0;
constexpr uint16_t kDeviceRelease = 0x0100;
constexpr uint16_t kLanguageEnglishUs = 0x0409;
constexpr uint8_t kConfigurationValue = 1;
constexpr uint8_t kMaxPower2mA = 50;  // 100 mA, bus powered
constexpr uint8_t kConfigurationLength = 9 + 9 + 7 + 7;

void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void putEndpoint(std::vector<uint8_t>& out, uint8_t address) {
    out.insert(out.end(), {7, 0x05, address, 0x02});  // bulk
    put16(out, kGadgetPacketSize);
    out.push_back(0);  // bInterval: unused for bulk at full speed
}

}  // namespace

std::vector<uint8_t> gadgetDeviceDescriptors() {
    std::vector<uint8_t> out = {0, 0, 0, 0};  // tag: host order, 0 on every host
    // Configuration 1, bus powered.
    out.insert(out.end(),
               {9, 0x02, kConfigurationLength, 0, 1, kConfigurationValue, 0, 0x80, kMaxPower2mA});
    // Interface 0: vendor class, two endpoints.
    out.insert(out.end(), {9, 0x04, 0, 0, 2, 0xFF, 0, 0, 0});
    putEndpoint(out, kGadgetBulkOut);
    putEndpoint(out, kGadgetBulkIn);
    // Device: USB 2.0 at full speed, class given by the interface, 64-byte ep0.
    out.insert(out.end(), {18, 0x01});
    put16(out, 0x0200);
    out.insert(out.end(), {0, 0, 0, 64});
    put16(out, kVendorId);
    put16(out, kProductId);
    put16(out, kDeviceRelease);
    out.insert(out.end(), {kStringManufacturer, kStringProduct, kStringSerial, 1});
    return out;
}

std::vector<uint8_t> gadgetEndpointDescriptor(uint8_t address) {
    std::vector<uint8_t> out = {1, 0, 0, 0};  // tag 1, host order (little-endian here)
    putEndpoint(out, address);
    return out;
}

namespace {

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value & 0xFFFF));
    put16(out, static_cast<uint16_t>(value >> 16));
}

}  // namespace

std::vector<uint8_t> functionFsDescriptors() {
    constexpr uint32_t kMagicV2 = 3;
    constexpr uint32_t kHasFullSpeed = 1;
    constexpr uint32_t kAllControlRecipients = 64;  // the chip's requests go to the device
    std::vector<uint8_t> body = {9, 0x04, 0, 0, 2, 0xFF, 0, 0, 0};
    putEndpoint(body, kGadgetBulkOut);
    putEndpoint(body, kGadgetBulkIn);
    std::vector<uint8_t> out;
    put32(out, kMagicV2);
    put32(out, static_cast<uint32_t>(16 + body.size()));
    put32(out, kHasFullSpeed | kAllControlRecipients);
    put32(out, 3);  // full-speed descriptors
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> functionFsStrings() {
    std::vector<uint8_t> out;
    put32(out, 2);   // magic
    put32(out, 16);  // length
    put32(out, 0);   // strings
    put32(out, 0);   // languages
    return out;
}

bool gadgetStringDescriptor(uint8_t index, const std::string& serial, uint16_t maxLength,
                            std::vector<uint8_t>& out) {
    std::vector<uint8_t> d = {0, 0x03};
    if (index == 0) {
        put16(d, kLanguageEnglishUs);
    } else {
        std::string text;
        switch (index) {
            case kStringManufacturer:
                text = "srx-cmd-line";
                break;
            case kStringProduct:
                text = "CP2130 USB-to-SPI bridge (simulated)";
                break;
            case kStringSerial:
                text = serial;
                break;
            default:
                return false;
        }
        // ASCII as UTF-16LE; a descriptor holds at most 126 code units.
        for (size_t i = 0; i < text.size() && i < 126; ++i) {
            put16(d, static_cast<uint8_t>(text[i]));
        }
    }
    d[0] = static_cast<uint8_t>(d.size());
    d.resize(std::min<size_t>(d.size(), maxLength));
    out = d;
    return true;
}

}  // namespace sim
}  // namespace srx
