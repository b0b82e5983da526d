#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "LinkFixture.h"
#include "TestFiles.h"
#include "firmware/BootloaderGuard.h"
#include "firmware/BootloaderSteps.h"
#include "firmware/FirmwareImage.h"

namespace srx {
namespace {

using sim::Fault;
using sim::SimulatedBootloader;
using testing_files::makeFirmwareImage;
using testing_files::TempDir;
using testing_files::writeFile;

// Global because the callback below gets no context argument. The update fixture empties it before
// and after each test, so reports from one test cannot show up in the next.
std::vector<std::pair<int, int>> gProgress;
void recordProgress(int done, int total) {
    gProgress.emplace_back(done, total);
}

// The image as it must stand in flash: the file, then erased bytes to the last block's end.
std::vector<uint8_t> expectedFlash(const std::vector<uint8_t>& file, uint32_t total) {
    // One block more than the total, because the block that starts at the total is programmed too.
    // For the 1000-byte image that is 1152 + 32 = 1184 bytes: 1008 from the file and 176 of 0xFF.
    std::vector<uint8_t> flash(total + kFlashBlockSize, 0xFF);
    std::copy(file.begin(), file.begin() + static_cast<long>(std::min(file.size(), flash.size())),
              flash.begin());
    return flash;
}

// The simulated bootloader holds its own guard value. If the two differed, every force request
// would be refused, which is the situation WrongGuardIsNeverAccepted sets up on purpose.
TEST(FirmwareImage, GuardIsTheOneTheBootloadersExpect) {
    sim::ScopedVirtualClock clock;
    sim::SimulatedController controller(clock.time);
    EXPECT_EQ(controller.bootloaderGuard, kBootloaderGuard);
}

// 1000 rounds up to 1024 and gains 128, giving 1152. 1024 is already a multiple and still gains
// 128, so it gives 1152 as well, while 1025 rounds to 1152 and gives 1280. The largest length,
// 524032, is itself a multiple of 128.
TEST(FirmwareImage, TotalRoundsUpToAHundredTwentyEightAndAddsOneMore) {
    EXPECT_EQ(firmwareTotal(1000), 1152u);
    EXPECT_EQ(firmwareTotal(1024), 1152u);
    EXPECT_EQ(firmwareTotal(1025), 1280u);
    EXPECT_EQ(firmwareTotal(32), 256u);
    EXPECT_EQ(firmwareTotal(kMaxAppLength), 524160u);
}

struct ImageCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table must stay without captures. A null
    // pointer means that no file is written, which is how the missing-file case is made.
    std::vector<uint8_t> (*make)();
    bool accepted;
    std::string level0Line;  // "" when accepted; %s stands for the path
};

// Takes its own copy of the image. XOR with a nonzero constant is sure to change the byte,
// whatever value it had; the index must lie inside the image.
std::vector<uint8_t> withByte(std::vector<uint8_t> image, size_t at) {
    image[at] ^= 0x5A;
    return image;
}

// The image grown to size: padding, with data at one offset (0: none), its CRC made anew so that
// only its length can be wrong.
std::vector<uint8_t> grownTo(std::vector<uint8_t> image, size_t size, uint8_t data, size_t at) {
    const uint8_t padding = data == 0x00 || data == 0xFF ? data : 0xFF;
    image.resize(size, padding);
    if (at != 0) {
        image[at] = data;
    }
    writeU32BE(imageCrc(0, image.data() + 40, image.size() - 40), image.data() + 32);
    return image;
}

// A header of APP length 1000 and a CRC that matches, followed by dataBytes bytes of fill.
std::vector<uint8_t> blankImage(size_t dataBytes, uint8_t fill) {
    std::vector<uint8_t> image(40 + dataBytes, fill);
    std::fill(image.begin(), image.begin() + 40, 0x00);
    writeU32BE(1000 - 32, image.data() + 36);
    writeU32BE(imageCrc(0, image.data() + 40, image.size() - 40), image.data() + 32);
    return image;
}

// Serves both the table of images and a plain TEST_F. That second kind of test has no parameter,
// so it must not call GetParam(), and neither may anything added to this fixture's set-up.
class ImageCheck : public ConnectedLinkFixture, public ::testing::WithParamInterface<ImageCase> {
  protected:
    TempDir dir;
};

TEST_P(ImageCheck, RefusesBeforeAnythingIsSent) {
    const ImageCase& c = GetParam();
    const std::string path = dir.file("image.bin");
    if (c.make != nullptr) {
        writeFile(path, c.make());
    }
    FirmwareImage image;
    EXPECT_EQ(loadFirmwareImage(path, image), c.accepted);
    // Accepted images are only loaded, not sent; the rest of the test is about refusals.
    if (c.accepted) {
        EXPECT_EQ(image.total, firmwareTotal(image.appLength));
        return;
    }
    std::string line = c.level0Line;
    // The path lies in a temporary directory and is known only at run time, so the table holds a
    // placeholder. Lines without one are compared as they stand.
    const size_t at = line.find("%s");
    if (at != std::string::npos) {
        line.replace(at, 2, path);
    }
    EXPECT_TRUE(logged(line)) << log.text();
    // Mask 0 takes the controller path and 0x3F the path for six sensors. Both must check the file
    // before their first request, so the controller's record stays empty after the two calls.
    EXPECT_FALSE(link.updateFirmware(0, path));
    EXPECT_FALSE(link.updateFirmware(0x3F, path));
    EXPECT_TRUE(controller.received().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImageCheck,
    ::testing::Values(
        ImageCase{"largestAppLength", [] { return makeFirmwareImage(kMaxAppLength); }, true, ""},
        ImageCase{"appLengthOneTooLong", [] { return makeFirmwareImage(kMaxAppLength + 1); }, false,
                  "File lenght error"},
        ImageCase{"leadingBytesAreNotChecked", [] { return withByte(makeFirmwareImage(1000), 17); },
                  true, ""},
        ImageCase{"firstCheckedByteChanged", [] { return withByte(makeFirmwareImage(1000), 40); },
                  false, "CRC error"},
        ImageCase{"lastByteChanged", [] { return withByte(makeFirmwareImage(1000), 1007); }, false,
                  "CRC error"},
        // The CRC of zeros is 0: only the length and the contents tell these from an image.
        ImageCase{"headerOnly",
                  [] {
                      std::vector<uint8_t> image(40, 0);
                      return image;  // length field 0, CRC of nothing is 0
                  },
                  false,
                  "The firmware image %s says its application is 32 bytes long, shorter than its "
                  "own 40-byte header: it is no image for this system; nothing was sent"},
        ImageCase{"hundredZeros", [] { return std::vector<uint8_t>(100, 0x00); }, false,
                  "The firmware image %s says its application is 32 bytes long, shorter than its "
                  "own 40-byte header: it is no image for this system; nothing was sent"},
        ImageCase{"appLengthJustBelowTheHeader",
                  [] {
                      std::vector<uint8_t> image = makeFirmwareImage(1000);
                      image.resize(1000 + 8);
                      writeU32BE(7, image.data() + 36);  // APP length 39
                      return image;
                  },
                  false,
                  "The firmware image %s says its application is 39 bytes long, shorter than its "
                  "own 40-byte header: it is no image for this system; nothing was sent"},
        // A header whose CRC and length agree with data that is nothing but blank.
        ImageCase{"zerosAfterAValidHeader", [] { return blankImage(1000, 0x00); }, false,
                  "The firmware image %s holds no application: every byte after its header is "
                  "0x00; nothing was sent. Copy the image again from its source"},
        ImageCase{"erasedFlashAfterAValidHeader", [] { return blankImage(1000, 0xFF); }, false,
                  "The firmware image %s holds no application: every byte after its header is "
                  "0xFF, erased flash; nothing was sent. Copy the image again from its source"},
        ImageCase{"headerWithALengthAndNoData", [] { return blankImage(0, 0x00); }, false,
                  "The firmware image %s holds no application: it ends with its header; nothing "
                  "was sent. Copy the image again from its source"},
        ImageCase{"allErased", [] { return std::vector<uint8_t>(4096, 0xFF); }, false,
                  "File lenght error"},
        ImageCase{"oneDataByteIsEnough",
                  [] {
                      std::vector<uint8_t> image = blankImage(1000, 0xFF);
                      image[500] = 0x12;
                      writeU32BE(imageCrc(0, image.data() + 40, image.size() - 40),
                                 image.data() + 32);
                      return image;
                  },
                  true, ""},
        ImageCase{"shorterThanTheHeader", [] { return std::vector<uint8_t>(39, 0); }, false,
                  "File %s is 39 bytes, shorter than the 40-byte image header"},
        ImageCase{"largerThanTheBuffer",
                  [] {
                      std::vector<uint8_t> image = makeFirmwareImage(1000);
                      image.resize(kImageBufferSize + 1, 0);
                      return image;
                  },
                  false,
                  "File %s is 1048577 bytes, larger than the 1048576 bytes an image may have"},
        ImageCase{"lengthFieldThatWouldWrap",
                  [] {
                      std::vector<uint8_t> image = makeFirmwareImage(1000);
                      writeU32BE(0xFFFFFFF0u, image.data() + 36);  // + 32 wraps to 16 in 32 bits
                      return image;
                  },
                  false, "File lenght error"},
        // What lies past the programmed range (1152 + 32 bytes for an APP length of 1000) is
        // never sent: padding may lie there, data may not.
        ImageCase{"dataPastTheProgrammedRange",
                  [] { return grownTo(makeFirmwareImage(1000), 4000, 0x5A, 3999); }, false,
                  "The firmware image %s holds data up to byte 3999, past the 1184 bytes its "
                  "length field lets the update program: the length field is wrong, or it is no "
                  "image for this system; nothing was sent"},
        ImageCase{"oneDataByteJustPastTheProgrammedRange",
                  [] { return grownTo(makeFirmwareImage(1000), 1185, 0x01, 1184); }, false,
                  "The firmware image %s holds data up to byte 1184, past the 1184 bytes its "
                  "length field lets the update program: the length field is wrong, or it is no "
                  "image for this system; nothing was sent"},
        ImageCase{"erasedPaddingPastTheProgrammedRange",
                  [] { return grownTo(makeFirmwareImage(1000), 65536, 0xFF, 0); }, true, ""},
        ImageCase{"zeroPaddingPastTheProgrammedRange",
                  [] { return grownTo(makeFirmwareImage(1000), 65536, 0x00, 0); }, true, ""},
        ImageCase{"missing", nullptr, false, "Cannot Open File %s"}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return info.param.name; });

// The lines scripts look for stay; the next one names the file and says what to do.
TEST_F(ImageCheck, ARefusedImageIsNamedWithWhatToDo) {
    const std::string path = dir.file("image.bin");
    writeFile(path, withByte(makeFirmwareImage(1000), 40));
    FirmwareImage image;
    EXPECT_FALSE(loadFirmwareImage(path, image));
    // The explanation must be the line directly after the one scripts look for, so the test works
    // on the list of lines and not on the joined text.
    const std::vector<std::string> all = lines();
    const auto crc = std::find(all.begin(), all.end(), "CRC error");
    ASSERT_NE(crc, all.end());
    // Guards the dereferences below: the CRC line could be the last one logged.
    ASSERT_NE(crc + 1, all.end());
    // rfind with position 0 can match at the very start only, which makes this a prefix test. The
    // CRC values that follow in the line are left open.
    EXPECT_EQ((crc + 1)->rfind("The firmware image " + path + " is damaged: its CRC is ", 0), 0u);
    EXPECT_NE((crc + 1)->find("; nothing was sent. Copy the image again from its source, then run "
                              "the update again"),
              std::string::npos)
        << *(crc + 1);
    // Drops the lines of the damaged image, so that the next check can be met only by the length
    // refusal.
    log.clear();
    writeFile(path, makeFirmwareImage(kMaxAppLength + 1));
    EXPECT_FALSE(loadFirmwareImage(path, image));
    EXPECT_TRUE(logged("The firmware image " + path +
                       " says its application is 524033 bytes long, more than the 524032 bytes a "
                       "device holds: it is no image for this system; nothing was sent"))
        << log.text();
}

TEST(FirmwareImage, ReadOnlyFileIsAcceptedAndADirectoryIsNot) {
    sim::ScopedLogCapture log;
    TempDir dir;
    const std::string path = dir.file("image.bin");
    writeFile(path, makeFirmwareImage(1000));
    // Loading must ask for read access alone: a request to write as well would fail on this file
    // for an ordinary user.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    FirmwareImage image;
    EXPECT_TRUE(loadFirmwareImage(path, image));
    EXPECT_EQ(image.appLength, 1000u);
    EXPECT_EQ(image.fileLength, 1008u);
    // On POSIX systems a directory can be opened for reading, so a successful open does not yet
    // prove that there is a file to load.
    EXPECT_FALSE(loadFirmwareImage(dir.path(), image));
    EXPECT_TRUE(log.contains("Cannot Open File " + dir.path()));
}

TEST(FirmwareImage, BytesPastTheFileAreErasedFlash) {
    sim::ScopedLogCapture log;
    TempDir dir;
    const std::string path = dir.file("image.bin");
    const std::vector<uint8_t> file = makeFirmwareImage(1000);
    writeFile(path, file);
    FirmwareImage image;
    ASSERT_TRUE(loadFirmwareImage(path, image));
    // The last block starts at the total and takes 32 bytes more, so the buffer must reach 1152 +
    // 32 = 1184 here. A shorter one would be read past its end while that block is sent.
    ASSERT_GE(image.bytes.size(), image.total + kFlashBlockSize);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), image.bytes.begin()));
    EXPECT_TRUE(std::all_of(image.bytes.begin() + static_cast<long>(file.size()),
                            image.bytes.begin() + image.total + kFlashBlockSize,
                            [](uint8_t b) { return b == 0xFF; }));
}

class FirmwareUpdate : public ConnectedLinkFixture {
  protected:
    void SetUp() override {
        // The base set-up comes first, as it prepares the connected link that the tests use.
        ConnectedLinkFixture::SetUp();
        gProgress.clear();
        file = makeFirmwareImage(1000);
        path = dir.file("image.bin");
        writeFile(path, file);
    }
    void TearDown() override { gProgress.clear(); }

    // The requests of one command whose payload starts with index.
    std::vector<FrameRecord> sent(CommandCode code, uint8_t index) const {
        std::vector<FrameRecord> frames;
        for (const auto& r : controller.received()) {
            if (r.frame.code == static_cast<uint8_t>(code) && r.frame.payload[0] == index) {
                frames.push_back(r.frame);
            }
        }
        return frames;
    }
    // Differences between the arrival times of the first count requests: nine arrivals give eight
    // gaps. When fewer requests came in, the result is shorter and the comparison in the test
    // fails.
    std::vector<uint64_t> arrivalGaps(size_t count) const {
        std::vector<uint64_t> gaps;
        const auto& r = controller.received();
        for (size_t i = 1; i < count && i < r.size(); ++i) {
            gaps.push_back(r[i].atMs - r[i - 1].atMs);
        }
        return gaps;
    }

    TempDir dir;
    std::vector<uint8_t> file;
    std::string path;
    // Refers to the controller in the base class, which is constructed before this member, so the
    // reference is valid from the start.
    SimulatedBootloader& boot = controller.controllerBootloader;
};

TEST_F(FirmwareUpdate, ControllerIsProgrammedWithTheImagePaddedWithErasedFlash) {
    link.setProgressCallback(recordProgress);
    ASSERT_TRUE(link.updateFirmware(0, path)) << log.text();

    const std::vector<FrameRecord> blocks = sent(CommandCode::BootSet, 4);
    // 1152 / 32 = 36 blocks, plus the one that starts at the total, make 37. The last address is
    // 0x20000 + 36 * 32 = 132224, the last one in the log lines below.
    ASSERT_EQ(blocks.size(), 37u);
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(readU32BE(&blocks[i].payload[1]), 0x20000u + 32 * i);
    }
    // The sector at 0x20000 is erased before the first block.
    const auto& r = controller.received();
    const auto firstBlock = std::find_if(r.begin(), r.end(), [](const auto& x) {
        return x.frame.code == 18 && x.frame.payload[0] == 4;
    });
    // Two requests carry index 3: the one that prepares the erase has address 0, the sector erase
    // has the sector's address. The nonzero test picks the second.
    const auto sectorErase = std::find_if(r.begin(), r.end(), [](const auto& x) {
        return x.frame.code == 18 && x.frame.payload[0] == 3 && readU32BE(&x.frame.payload[1]) != 0;
    });
    EXPECT_LT(sectorErase - r.begin(), firstBlock - r.begin());
    EXPECT_EQ(readU32BE(&sectorErase->frame.payload[1]), 0x20000u);

    EXPECT_EQ(boot.read(0x20000, 1152 + 32), expectedFlash(file, 1152));
    EXPECT_EQ(boot.unerasedWrites, 0);
    EXPECT_TRUE(boot.violations.empty());
    EXPECT_TRUE(controller.bootViolations.empty());
    EXPECT_EQ(boot.forces, 1);
    EXPECT_EQ(boot.restarts, 1);
    EXPECT_FALSE(boot.inBootloader());
    EXPECT_EQ(gProgress, (std::vector<std::pair<int, int>>{{1024, 1152}, {1152, 1152}}));

    for (const char* line :
         {"Opening controller file: ", "Bootloader Version is 2.7", "Boot Status is 1",
          "SRX forced in bootloader", "Boot Status is 0", "Erase Flash",
          "Erase Flash Sector 131072", "Boot Status is 2", "Program Flash Address 131072",
          "Program Flash Address 132224", "SRX is reset", "Setting var 2", "Setting var 5"}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
}

// A total that is a multiple of 1024 is reported once at its end, never past it.
TEST_F(FirmwareUpdate, EachAmountIsReportedOnce) {
    writeFile(path, makeFirmwareImage(1920));  // a total of 2048
    link.setProgressCallback(recordProgress);
    ASSERT_TRUE(link.updateFirmware(0, path)) << log.text();
    EXPECT_EQ(gProgress, (std::vector<std::pair<int, int>>{{1024, 2048}, {2048, 2048}}));
    gProgress.clear();
    writeFile(path, makeFirmwareImage(1952));  // a total of 2176: its last block ends at 2208
    ASSERT_TRUE(link.updateFirmware(0, path)) << log.text();
    EXPECT_EQ(gProgress,
              (std::vector<std::pair<int, int>>{{1024, 2176}, {2048, 2176}, {2176, 2176}}));
}

// Each pause belongs to one gap, so a changed pause shows up in its own place. The third gap, from
// force to status, is 10 + 1 + 1000 + 10 = 1021 ms.
TEST_F(FirmwareUpdate, ControllerStepsKeepTheirPauses) {
    ASSERT_TRUE(link.updateFirmware(0, path));
    // version, status, force, status, prepare erase, sector erase, status, block, block. Each gap
    // is the previous step's post-send pause and reply read (1 ms), any wait between steps, and
    // the next step's pre-send pause.
    EXPECT_EQ(arrivalGaps(9),
              (std::vector<uint64_t>{200 + 1 + 10, 10 + 1 + 10, 10 + 1 + 1000 + 10, 10 + 1 + 20,
                                     10 + 1 + 500 + 10 + 10, 10 + 1 + 200 + 10 + 10, 10 + 1 + 3,
                                     3 + 1 + 3}));
}

// An update that runs across the wrap of the 32-bit tick keeps every pause and poll limit: the
// same timeline as anywhere else, and the device is programmed. The bootloader answers each stage
// late, so that the stages' poll limits are asked while the tick wraps.
TEST_F(FirmwareUpdate, AnUpdateAcrossTheWrapOfTheTickKeepsItsTimeline) {
    boot.pollsLate = 3;
    // Times are taken relative to the first arrival, so runs that start at different clock values
    // can be compared directly.
    const auto timeline = [this] {
        std::vector<uint64_t> arrivals;
        for (const auto& r : controller.received()) {
            arrivals.push_back(r.atMs - controller.received().front().atMs);
        }
        return arrivals;
    };
    ASSERT_TRUE(link.updateFirmware(0, path)) << log.text();
    const std::vector<uint64_t> anywhere = timeline();
    // The low 32 bits wrap 1501, 2501 and 3001 ms after these starting points, each time in the
    // middle of the update. The third value is already above 32 bits and meets the second wrap.
    for (uint64_t wrap : {0xFFFFFFFFull - 1500, 0xFFFFFFFFull - 2500, 0x1FFFFFFFFull - 3000}) {
        SCOPED_TRACE(wrap);
        // The timeline counts from the first recorded request, so the frames of the previous run
        // have to go first.
        controller.clearReceived();
        clock.time.setNow(wrap);
        ASSERT_TRUE(link.updateFirmware(0, path)) << log.text();
        EXPECT_EQ(timeline(), anywhere);
        EXPECT_EQ(boot.read(0x20000, 1152 + 32), expectedFlash(file, 1152));
    }
    controller.clearReceived();
    clock.time.setNow(0x1FFFFFFFFull - 3000);  // a sensor update too
    EXPECT_TRUE(link.updateFirmware(0x3, path)) << log.text();
}

TEST_F(FirmwareUpdate, ControllerAlreadyInItsBootloaderIsForcedOnce) {
    boot.startInBootloader(165);
    boot.scriptedStatuses = {165, 3};  // lower after forcing: still no second force
    ASSERT_TRUE(link.updateFirmware(0, path));
    EXPECT_EQ(boot.forces, 1);
    EXPECT_TRUE(logged("Boot Status is 165"));
}

TEST_F(FirmwareUpdate, StatusesThatLagAFewPollsAreAwaited) {
    boot.pollsLate = 2;
    ASSERT_TRUE(link.updateFirmware(0, path)) << log.text();
    // The first force is followed by two polls that still show the old status, and each of them
    // leads to another force: 1 + 2 = 3.
    EXPECT_EQ(boot.forces, 3);
    EXPECT_EQ(boot.read(0x20000, 1152 + 32), expectedFlash(file, 1152));
}

struct StuckCase {
    const char* name;
    int status;
    const char* line;
    int programmedBlocks;
};

class StuckBootloader : public FirmwareUpdate, public ::testing::WithParamInterface<StuckCase> {};

// The time spent is checked from both sides: giving up early would fail a slow but working
// bootloader, and polling on would hang the host. An update that ends here has sent no block and
// does not restart the device.
TEST_P(StuckBootloader, PollingEndsAtItsBound) {
    const StuckCase& c = GetParam();
    boot.stuckStatus = c.status;
    const uint64_t start = clock.time.nowMs();
    EXPECT_FALSE(link.updateFirmware(0, path));
    const uint64_t elapsed = clock.time.nowMs() - start;
    EXPECT_GE(elapsed, kStagePollLimitMs);
    EXPECT_LT(elapsed, kStagePollLimitMs + 2000);
    EXPECT_TRUE(logged(c.line)) << log.text();
    EXPECT_EQ(boot.programmedBlocks, c.programmedBlocks);
    EXPECT_EQ(boot.restarts, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, StuckBootloader,
    ::testing::Values(StuckCase{"neverInBootloader", 5,
                                "Bootloader did not reach the bootloader stage within 30000 ms", 0},
                      StuckCase{"sectorNeverErased", 161,
                                "Bootloader did not reach the sector erase stage within 30000 ms",
                                0}),
    [](const ::testing::TestParamInfo<StuckCase>& info) { return info.param.name; });

struct BlockFaultCase {
    const char* name;
    Fault fault;
    bool blockInFlash;
};

class UnconfirmedBlock : public FirmwareUpdate,
                         public ::testing::WithParamInterface<BlockFaultCase> {};

// An unconfirmed block does not stop the update: the remaining blocks and the restart still go
// out, and the failure is reported at the end. Whether the block reached flash depends on the
// fault, since with a lost reply or a wrong echo the device has already written it.
TEST_P(UnconfirmedBlock, IsNotResentAndTheUpdateFailsAfterTheRestart) {
    const BlockFaultCase& c = GetParam();
    // BootSet requests: force, prepare, sector erase, then the blocks; the fifth block is the 8th.
    controller.addFault(CommandCode::BootSet, 8, c.fault);
    link.setProgressCallback(recordProgress);
    EXPECT_FALSE(link.updateFirmware(0, path));
    // Sent once: a lost request never reaches the controller's record.
    const size_t lost = c.fault == Fault::LostRequest ? 1 : 0;
    EXPECT_EQ(sent(CommandCode::BootSet, 4).size() + lost, 37u);
    EXPECT_EQ(sent(CommandCode::BootSet, 5).size(), 1u);
    EXPECT_EQ(boot.restarts, 1);
    EXPECT_TRUE(logged("SRX is reset"));
    EXPECT_TRUE(logged("1 program blocks were not confirmed; run the update again"));
    // The fifth block has index 4, so it lies 4 * 32 = 128 bytes into the image and must equal
    // bytes 128 to 159 of the file.
    const std::vector<uint8_t> block = boot.read(0x20000 + 4 * 32, 32);
    EXPECT_EQ(block == std::vector<uint8_t>(file.begin() + 128, file.begin() + 160),
              c.blockInFlash);

    // The host runs the update again: the device ends with the whole image.
    EXPECT_TRUE(link.updateFirmware(0, path));
    EXPECT_EQ(boot.read(0x20000, 1152 + 32), expectedFlash(file, 1152));
    // Holds for both runs together: the second one erases the sector again before it writes over
    // the blocks of the first.
    EXPECT_EQ(boot.unerasedWrites, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, UnconfirmedBlock,
                         ::testing::Values(BlockFaultCase{"replyLost", Fault::NoReply, true},
                                           BlockFaultCase{"requestLost", Fault::LostRequest, false},
                                           BlockFaultCase{"wrongEcho", Fault::WrongEcho, true}),
                         [](const ::testing::TestParamInfo<BlockFaultCase>& info) {
                             return info.param.name;
                         });

// A reply with the wrong echo is logged as a refusal. One line, not three, shows again that the
// block was not repeated.
TEST_F(FirmwareUpdate, RefusedBlockLogsItsFailureLine) {
    controller.addFault(CommandCode::BootSet, 8, Fault::WrongEcho);
    EXPECT_FALSE(link.updateFirmware(0, path));
    EXPECT_EQ(countLines("App Progr NOT ok"), 1);
}

// The restart request goes out once and is not repeated when its reply is missing. The update then
// counts as failed although every block was confirmed.
TEST_F(FirmwareUpdate, RestartWithoutReplyIsAFailure) {
    controller.addFault(CommandCode::BootSet, 41, Fault::NoReply);  // 3 + 37 blocks, then restart
    EXPECT_FALSE(link.updateFirmware(0, path));
    EXPECT_EQ(sent(CommandCode::BootSet, 5).size(), 1u);
    EXPECT_FALSE(logged("SRX is reset"));
}

// The version request is the first one of an update. Its three attempts go unanswered and nothing
// else is sent, so no device is forced or erased.
TEST_F(FirmwareUpdate, SilentControllerEndsAfterThreeVersionRequests) {
    controller.setPersistentFault(Fault::NoReply);
    EXPECT_FALSE(link.updateFirmware(0, path));
    EXPECT_EQ(controller.received().size(), 3u);
}

TEST_F(FirmwareUpdate, WrongGuardIsNeverAccepted) {
    controller.bootloaderGuard = kBootloaderGuard + 1;
    EXPECT_FALSE(link.updateFirmware(0, path));
    const std::vector<FrameRecord> forces = sent(CommandCode::BootSet, 2);
    ASSERT_EQ(forces.size(), 3u);  // one request, three attempts with its sequence number
    EXPECT_EQ(forces[0].sequence, forces[2].sequence);
    // No other BootSet request follows the refused force: the update ends before anything is
    // erased.
    EXPECT_EQ(controller.count(CommandCode::BootSet), 3);
    EXPECT_EQ(countLines("Var set NOT ok"), 3);
    EXPECT_EQ(boot.forces, 0);
}

class SensorFirmwareUpdate : public FirmwareUpdate {
  protected:
    // Collects the slave numbers from the requests with index 6 (version) and index 7 (status),
    // where the number is the big-endian word after the index. std::unique removes neighbouring
    // duplicates only, hence the sort before it.
    std::vector<uint32_t> queriedSlaves() const {
        std::vector<uint32_t> slaves;
        for (uint8_t index : {6, 7}) {
            for (const FrameRecord& f : sent(CommandCode::BootGet, index)) {
                slaves.push_back(readU32BE(&f.payload[1]));
            }
        }
        std::sort(slaves.begin(), slaves.end());
        slaves.erase(std::unique(slaves.begin(), slaves.end()), slaves.end());
        return slaves;
    }
};

TEST_F(SensorFirmwareUpdate, EverySelectedSensorGetsTheImage) {
    link.setProgressCallback(recordProgress);
    ASSERT_TRUE(link.updateFirmware(0x3F, path)) << log.text();
    for (int slave = 0; slave < 6; ++slave) {
        SCOPED_TRACE(slave);
        const SimulatedBootloader& b = controller.slaveBootloaders[static_cast<size_t>(slave)];
        EXPECT_EQ(b.read(0x20000, 1152 + 32), expectedFlash(file, 1152));
        EXPECT_EQ(b.unerasedWrites, 0);
        EXPECT_TRUE(b.violations.empty());
        EXPECT_EQ(b.restarts, 1);
    }
    // 37 address requests and 37 block requests serve all six sensors together; sent per sensor
    // there would be 222 of each. Progress likewise runs once through the image and not once per
    // sensor.
    EXPECT_EQ(sent(CommandCode::BootSet, 10).size(), 37u);
    EXPECT_EQ(sent(CommandCode::BootSet, 11).size(), 37u);
    EXPECT_EQ(gProgress, (std::vector<std::pair<int, int>>{{1024, 1152}, {1152, 1152}}));
    EXPECT_TRUE(logged("Bootloader version of sensor 6 is 2.7"));
    EXPECT_TRUE(logged("Boot Status of Slave 3 is 0"));
    EXPECT_TRUE(logged("Setting var 12"));
    EXPECT_TRUE(controller.bootViolations.empty());
}

// Sensors get longer pauses than the controller: force to status takes 100 + 1 + 2000 + 10 = 2111
// ms here against 1021 ms there. Each block takes two requests, its address and then its data.
TEST_F(SensorFirmwareUpdate, StepsKeepTheirPauses) {
    ASSERT_TRUE(link.updateFirmware(0x01, path));
    // version, force, status, erase flash, status, sector erase, status, address, block.
    EXPECT_EQ(arrivalGaps(9),
              (std::vector<uint64_t>{200 + 1 + 10, 100 + 1 + 2000 + 10, 200 + 1 + 10 + 10,
                                     100 + 1 + 2000 + 10 + 10, 100 + 1 + 100 + 10 + 10,
                                     10 + 1 + 200 + 10 + 10, 10 + 1 + 3, 3 + 1 + 3}));
}

TEST_F(SensorFirmwareUpdate, OnlyTheSlavesOfTheMaskAreAsked) {
    ASSERT_TRUE(link.updateFirmware(0x05, path));
    EXPECT_EQ(queriedSlaves(), (std::vector<uint32_t>{0, 2}));
    // The force request carries the mask itself, 5 for slaves 0 and 2, and not a slave number.
    EXPECT_EQ(readU32BE(&sent(CommandCode::BootSet, 8)[0].payload[1]), 5u);
    EXPECT_EQ(controller.slaveBootloaders[1].forces, 0);
    EXPECT_EQ(controller.slaveBootloaders[2].restarts, 1);
}

// 0x300 sets bits 8 and 9. It is not zero, so it does not mean the controller, but it selects no
// slave that could be asked for its version, and the update fails without sending a frame.
TEST_F(SensorFirmwareUpdate, MaskWithoutSlaveBitsEndsAtTheVersionPhase) {
    EXPECT_FALSE(link.updateFirmware(0x300, path));
    EXPECT_TRUE(controller.received().empty());
}

// 159 is one below the 160 that the last test uses for a sensor in its bootloader. The force is
// sent four times with three waits between, and the erase request, index 9, does not follow.
TEST_F(SensorFirmwareUpdate, SensorStuckBeforeItsBootloaderGetsFourPasses) {
    controller.slaveBootloaders[0].stuckStatus = 159;
    EXPECT_FALSE(link.updateFirmware(0x01, path));
    EXPECT_EQ(sent(CommandCode::BootSet, 8).size(), 4u);
    EXPECT_EQ(countLines("Waiting for restart update query..."), 3);
    EXPECT_EQ(sent(CommandCode::BootSet, 9).size(), 0u);
}

// The fault hits the next request, which is the version request. An answer with the wrong echo
// still shows that the sensor is there, so the update goes on without knowing the version.
TEST_F(SensorFirmwareUpdate, RejectedVersionCountsAsAnAnswer) {
    controller.queueFault(Fault::WrongEcho);
    ASSERT_TRUE(link.updateFirmware(0x01, path));
    EXPECT_EQ(sent(CommandCode::BootGet, 6).size(), 1u);  // no second attempt
    EXPECT_TRUE(logged("Var get NOT ok"));
    EXPECT_TRUE(logged("Bootloader version of sensor 1 is not known (refused)"));
}

TEST_F(SensorFirmwareUpdate, SilenceOfTheLastSelectedSlaveEndsTheUpdate) {
    // Slave 6 has no sensor: it is the last selected and never answers.
    EXPECT_FALSE(link.updateFirmware(0x41, path));
    // Log lines count sensors from 1 while mask bits count slaves from 0: slave 0 of mask 0x41 is
    // sensor 1.
    EXPECT_TRUE(logged("Bootloader version of sensor 1 is 2.7"));
    EXPECT_EQ(sent(CommandCode::BootGet, 6).size(), 1u + 3u);  // slave 6 gets three attempts
    EXPECT_EQ(controller.count(CommandCode::BootSet), 0);

    // An earlier slave's silence only leaves its line out.
    controller.clearReceived();
    log.clear();
    // Mask 0x03 selects slaves 0 and 1. Slave 1 is the last one and answers, so the version phase
    // passes; the update fails later, after four forces, because slave 0 does not become ready.
    controller.slaveBootloaders[0].silent = true;
    EXPECT_FALSE(link.updateFirmware(0x03, path));
    EXPECT_FALSE(log.contains("of sensor 1 is"));
    EXPECT_TRUE(logged("Bootloader version of sensor 2 is 2.7"));
    EXPECT_EQ(sent(CommandCode::BootSet, 8).size(), 4u);  // past the versions; slave 0 never ready
}

// The sensor is found in its bootloader, so the update gets as far as the flash erase and ends
// there at the poll limit. No address request, index 10, may go out to flash that was not seen
// erased.
TEST_F(SensorFirmwareUpdate, FlashThatNeverErasesEndsAtTheBound) {
    controller.slaveBootloaders[1].scriptedStatuses = {160};  // in the bootloader, then stuck
    controller.slaveBootloaders[1].stuckStatus = -1;
    controller.slaveBootloaders[1].pollsLate = 1000;  // the erase never shows
    EXPECT_FALSE(link.updateFirmware(0x02, path));
    EXPECT_TRUE(logged("Bootloader did not reach the flash erase stage within 30000 ms"))
        << log.text();
    EXPECT_EQ(sent(CommandCode::BootSet, 10).size(), 0u);
}

}  // namespace
}  // namespace srx
