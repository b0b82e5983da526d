/*
 * Pins the wire format of a 56-byte link frame and the field layouts inside its payload, by exact
 * bytes and exact return codes. The layout the tests fix is the code at byte 0, the sequence at 1
 * and 2, the payload from 3, a reserved byte at 51 and a CRC over bytes 0 to 51 stored from 52.
 * Several codec tests encode the same request, sometimes alter the bytes, and decode them again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "link/Frame.h"

namespace srx {

// Failures print as fields, not byte dumps.
void PrintTo(const FrameRecord& f, std::ostream* os) {
    *os << "{code " << int(f.code) << ", sequence 0x" << std::hex << f.sequence << std::dec
        << ", payload[0..4] " << int(f.payload[0]) << " " << int(f.payload[1]) << " "
        << int(f.payload[2]) << " " << int(f.payload[3]) << " " << int(f.payload[4]) << "}";
}

namespace {

// The two sequence bytes differ, so a swapped byte order would show up as 0x3412.
FrameRecord getVariable5() {
    FrameRecord r = makeRequest(CommandCode::GetVariable, 0x1234);
    r.payload[0] = 5;
    return r;
}

TEST(FrameCodec, EncodesTheReferenceFrame) {
    uint8_t out[kFrameSize];
    ASSERT_EQ(encodeFrame(getVariable5(), out, kFrameSize), 0);
    // Bytes 4 to 51 are zeroed by the initializer; the last four hold the CRC 0x2F96315D, high
    // byte first.
    uint8_t expected[kFrameSize] = {0x01, 0x12, 0x34, 0x05};
    expected[52] = 0x2F;
    expected[53] = 0x96;
    expected[54] = 0x31;
    expected[55] = 0x5D;
    EXPECT_EQ(0, std::memcmp(out, expected, kFrameSize));
}

TEST(FrameCodec, DecodesTheReferenceFrame) {
    uint8_t bytes[kFrameSize];
    encodeFrame(getVariable5(), bytes, kFrameSize);
    FrameRecord decoded;
    ASSERT_EQ(decodeFrame(bytes, kFrameSize, decoded), 56);
    EXPECT_EQ(decoded.code, 1);
    EXPECT_EQ(decoded.sequence, 0x1234);
    EXPECT_EQ(decoded.payload, getVariable5().payload);
}

TEST(FrameCodec, EverySingleBitFlipIsRejected) {
    uint8_t bytes[kFrameSize];
    encodeFrame(getVariable5(), bytes, kFrameSize);
    // 448 flips, those in the CRC field included. Bit 13, for example, inverts mask 0x20 of byte
    // 1, and the changed sequence no longer fits the stored CRC.
    for (size_t bit = 0; bit < kFrameSize * 8; ++bit) {
        uint8_t damaged[kFrameSize];
        std::memcpy(damaged, bytes, kFrameSize);
        damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        FrameRecord decoded;
        EXPECT_EQ(decodeFrame(damaged, kFrameSize, decoded), -1) << "bit " << bit;
    }
}

TEST(FrameCodec, AllZeroBufferIsNoFrame) {
    const uint8_t zeros[kFrameSize] = {};
    FrameRecord decoded;
    EXPECT_EQ(decodeFrame(zeros, kFrameSize, decoded), -1);
}

TEST(FrameCodec, ShortBuffersAreRefusedUntouched) {
    uint8_t bytes[kFrameSize];
    std::memset(bytes, 0xAA, sizeof bytes);
    // 55 is one byte short of a frame. The 0xAA fill and the preset record reveal any write made
    // before the refusal, and -3 keeps a short buffer apart from the -1 of a rejected frame.
    EXPECT_EQ(encodeFrame(getVariable5(), bytes, 55), -3);
    for (uint8_t b : bytes) {
        ASSERT_EQ(b, 0xAA);
    }
    FrameRecord record = getVariable5();
    EXPECT_EQ(decodeFrame(bytes, 55, record), -3);
    EXPECT_EQ(record.code, 1);
    EXPECT_EQ(record.sequence, 0x1234);
}

TEST(FrameCodec, ReservedByteIsCoveredByTheCrcButNotChecked) {
    uint8_t bytes[kFrameSize];
    encodeFrame(getVariable5(), bytes, kFrameSize);
    bytes[51] = 0x7E;
    // The CRC is sealed again over the changed byte; otherwise the mismatch alone would give -1
    // and hide whether the value at 51 is accepted.
    writeU32BE(crc32Update(0, bytes, 52), bytes + 52);
    FrameRecord decoded;
    EXPECT_EQ(decodeFrame(bytes, kFrameSize, decoded), 56);
}

TEST(FrameCodec, HighestSequenceTravelsBigEndian) {
    uint8_t bytes[kFrameSize];
    encodeFrame(makeRequest(CommandCode::FixAngle, 0xFFFF), bytes, kFrameSize);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0xFF);
    FrameRecord decoded;
    ASSERT_EQ(decodeFrame(bytes, kFrameSize, decoded), 56);
    EXPECT_EQ(decoded.sequence, 65535);
}

TEST(PayloadShapes, PackersPlaceFieldsBigEndian) {
    Payload p{};
    putIndexValue(p.data(), 3, 0xFFFFFFFFu);
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(readU32BE(&p[1]), 0xFFFFFFFFu);
    uint8_t index = 0;
    uint32_t value = 0;
    getIndexValue(p.data(), index, value);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(value, 0xFFFFFFFFu);

    uint8_t block[32];
    // Values run from 1 to 32, never 0, so 32 at q[36] followed by 0 at q[37] shows where the
    // block ends.
    for (int i = 0; i < 32; ++i) {
        block[i] = static_cast<uint8_t>(i + 1);
    }
    Payload q{};
    putIndexValueBlock(q.data(), 7, 0x00020000u, block);
    EXPECT_EQ(q[0], 7);
    EXPECT_EQ(readU32BE(&q[1]), 0x00020000u);
    EXPECT_EQ(q[5], 1);
    EXPECT_EQ(q[36], 32);
    EXPECT_EQ(q[37], 0);
    Payload r{};
    putIndexBlock(r.data(), 9, block);
    EXPECT_EQ(r[0], 9);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[32], 32);

    Payload v{};
    v[0] = 4;
    writeU16BE(0x0102, &v[1]);
    writeU32BE(0x03040506u, &v[3]);
    uint16_t major = 0;
    uint32_t minor = 0;
    getIndexVersion(v.data(), index, major, minor);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(major, 0x0102);
    EXPECT_EQ(minor, 0x03040506u);
    uint8_t data = 0;
    getIndexByte(v.data(), index, data);
    EXPECT_EQ(data, 0x01);
}

}  // namespace
}  // namespace srx
