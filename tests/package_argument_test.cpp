// pinpadfix-cli --package FILE: what is refused (with its reason, exit 64, before any port
// is opened) and what is loaded; and the stand-in guard and --help of the command line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "app/cli/cli.h"
#include "app/cli/package_file.h"
#include "app/flow/correction.h"
#include "sim/sim_platform.h"
#include "package/sha256.h"
#include "resources/texts.h"
#include "sim/pinpad_device.h"
#include "tests/scratch.h"
#include "tests/run_log_line.h"
#include "tests/build_paths.h"
#include "tests/case_name.h"
#include "tests/stand_in.h"
#include "tests/zip_writer.h"

namespace {

namespace fs = std::filesystem;

std::string StandIn() {
  std::ifstream in(PINPADFIX_STANDIN_ZIP, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using testing_scratch::Scratch;

// A pinpad on COM1 that no refused package may reach.
struct Bench {
  Bench() {
    device.Config().turnaroundMs = 1;
    os.AddPort("COM1", &device);
  }
  // Replaces out and err on each call, so a test that invokes twice sees only the second run's
  // text. The platform and the device are not renewed: what the first run did to them is still
  // there in the second.
  int Invoke(const std::vector<std::string>& args) {
    std::ostringstream o;
    std::ostringstream e;
    const int code = app::RunCli(args, os, app::CliStreams{o, e, false});
    out = o.str();
    err = e.str();
    return code;
  }
  platform::SimPlatform os;
  sim::PinpadDevice device;
  std::string out;
  std::string err;
};

// One row of the refusal table. make is a function, not a ready path, because the scratch folder
// exists only once the test body runs; rows that name a system path ignore the folder.
struct BadFile {
  std::string what;
  // Makes the file in the scratch folder (or names one) and returns its path.
  std::function<std::string(Scratch&)> make;
  // Only the text after "recusado: ", without the final newline. The test adds the rest and
  // compares the whole of err, so one extra line of output fails the row.
  std::string reason;
};

class PackageArgumentRefuses : public testing::TestWithParam<BadFile> {};

TEST_P(PackageArgumentRefuses, WithItsReasonBeforeAnyPortIsOpened) {
  Scratch scratch;
  Bench bench;
  const std::string path = GetParam().make(scratch);
  EXPECT_EQ(bench.Invoke({"--port", "COM1", "--package", path}), app::kExitUsage);
  EXPECT_EQ(bench.err, "pinpadfix-cli: pacote " + path + " recusado: " + GetParam().reason + "\n");
  EXPECT_EQ(bench.out, "");
  // The simulated port reads 0 baud as long as nobody has opened it, so this and the empty Written
  // show that the refusal came before any contact with the pinpad.
  EXPECT_EQ(bench.os.BaudRate("COM1"), 0u) << "the port was opened";
  EXPECT_EQ(bench.os.Written("COM1"), "");
}

std::string Cut(std::size_t size) { return StandIn().substr(0, size); }

// The reason the package check gives for one entry of the archive: the entry named, then what is wrong.
std::string EntryReason(const char* name, const char* what) {
  return std::string(texts::kPackageEntry) + "\"" + name + "\": " + what;
}

// Returns a vector, not a fixed list of values, so that the rows needing POSIX calls or device
// files can be appended under the preprocessor condition below.
std::vector<BadFile> BadFiles() {
  std::vector<BadFile> cases{
      BadFile{"empty file", [](Scratch& s) { return s.File("empty.zip", ""); }, texts::kPackageEmpty},
      BadFile{"one byte", [](Scratch& s) { return s.File("one.zip", "P"); }, texts::kPackageNotZip},
      BadFile{"a directory", [](Scratch& s) { return s.Dir().string(); }, texts::kPackageNotRegular},
      BadFile{"stand-in cut to 100 bytes", [](Scratch& s) { return s.File("cut.zip", Cut(100)); },
              texts::kPackageNotZip},
      BadFile{"stand-in cut in the middle", [](Scratch& s) { return s.File("cut.zip", Cut(200000)); },
              texts::kPackageNotZip},
      BadFile{"stand-in cut in its end record", [](Scratch& s) { return s.File("cut.zip", Cut(365537 - 30)); },
              texts::kPackageNotZip},
      BadFile{"one flipped data byte",
              [](Scratch& s) {
                // XOR changes the byte whatever its value was. Both headers keep the old CRC, and
                // they still agree with each other, so the data's own checksum is the one thing
                // wrong.
                return s.File("crc.zip", testzip::Edited([](testzip::Archive& a) { a.bytes[a.dataAt[0]] ^= 4; }));
              },
              EntryReason("F1/APP.out", texts::kPackageCrcMismatch)},
      BadFile{"encrypted entry",
              [](Scratch& s) {
                // Sets bit 0 of the general purpose flags, the ZIP mark of an encrypted entry, at
                // offset 6 of the local header and offset 8 of the central record. Both copies
                // must change: if one did, the entry could be refused because its two headers
                // differ, and the row would test another rule.
                return s.File("enc.zip", testzip::Edited([](testzip::Archive& a) {
                                testzip::Set16(a.bytes, a.local[1] + 6, 1);
                                testzip::Set16(a.bytes, a.central[1] + 8, 1);
                              }));
              },
              EntryReason("1/APP.cfg", texts::kPackageEncrypted)},
      BadFile{"unknown method",
              [](Scratch& s) {
                // The method stands at offset 8 of the local header and offset 10 of the central
                // record; 14 is LZMA in the ZIP format. Again both copies agree, so the method
                // itself is what gets refused.
                return s.File("lzma.zip", testzip::Edited([](testzip::Archive& a) {
                                testzip::Set16(a.bytes, a.local[0] + 8, 14);
                                testzip::Set16(a.bytes, a.central[0] + 10, 14);
                              }));
              },
              EntryReason("F1/APP.out", texts::kPackageUnknownMethod)},
      BadFile{"central directory outside the file",
              [](Scratch& s) {
                // Offset 16 of the end record holds where the central directory starts. 1u << 30
                // is 1,073,741,824, far past the end of this small archive.
                return s.File("cd.zip", testzip::Edited([](testzip::Archive& a) {
                                testzip::Set32(a.bytes, a.end + 16, 1u << 30);
                              }));
              },
              texts::kPackageDirectoryOutside}};
#ifndef _WIN32
  // The first row is a regular file, so it gets as far as the content check. The two devices must
  // be refused by their type: reading /dev/null gives nothing, and reading /dev/zero never comes
  // to an end.
  cases.insert(cases.end(),
               {BadFile{"/etc/passwd", [](Scratch&) { return std::string("/etc/passwd"); }, texts::kPackageNotZip},
                BadFile{"/dev/null", [](Scratch&) { return std::string("/dev/null"); }, texts::kPackageNotRegular},
                BadFile{"/dev/zero", [](Scratch&) { return std::string("/dev/zero"); }, texts::kPackageNotRegular},
                BadFile{"sparse file over 4 GiB",
                        [](Scratch& s) {
                          const std::string path = s.File("huge.zip", "");
                          // truncate needs an existing file, hence the empty one first, and it
                          // extends without writing data. The size is 5,368,709,127 bytes, which
                          // does not fit in 32 bits: cut to them it would read 1,073,741,831.
                          // EXPECT is used because ASSERT cannot return from a lambda that yields
                          // a string.
                          EXPECT_EQ(::truncate(path.c_str(), (5LL << 30) + 7), 0);
                          return path;
                        },
                        texts::kPackageFileTooLarge},
                BadFile{"file of 16 MiB and one byte",
                        [](Scratch& s) {
                          const std::string path = s.File("big.zip", "");
                          // 16,777,217 bytes, all zeros. Such content is no ZIP either, so the
                          // expected reason also fixes the order: size is judged before content.
                          EXPECT_EQ(::truncate(path.c_str(), (16LL << 20) + 1), 0);
                          return path;
                        },
                        texts::kPackageFileTooLarge}});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, PackageArgumentRefuses, testing::ValuesIn(BadFiles()), testing_names::ByWhat());

TEST(PackageArgument, AMissingFileIsRefusedWithTheSystemsText) {
  Bench bench;
  EXPECT_EQ(bench.Invoke({"--port", "COM1", "--package", "/nonexistent/pacote.zip"}), app::kExitUsage);
  // Only the start is compared, since the text after it comes from the operating system and varies
  // between platforms.
  EXPECT_NE(bench.err.find("pinpadfix-cli: pacote /nonexistent/pacote.zip recusado: "), std::string::npos) << bench.err;
  EXPECT_EQ(bench.os.BaudRate("COM1"), 0u);
}

#ifndef _WIN32
// A FIFO is refused from its type, before it is opened: opening one for reading waits for a
// writer. The rescuer opens the writing end if the program ever sits in that open, so a
// regression fails the test instead of hanging it.
TEST(PackageArgument, AFifoIsRefusedWithOrWithoutAWriterAndNeverWaitedFor) {
  // Without a writer, a plain open for reading would block. With one, the open would succeed and a
  // good archive would be there to read, so only a check of the file's type can refuse both.
  for (const bool withWriter : {false, true}) {
    Scratch scratch;
    const std::string fifo = (scratch.Dir() / "pacote.zip").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int writer = -1;
    if (withWriter) {
      // Read-write open of a FIFO does not wait; the writer has a whole archive queued.
      writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
      ASSERT_GE(writer, 0);
      const std::string bytes = testzip::StoredAndDeflated().bytes;
      // The descriptor is non-blocking, so a pipe with too little room would take only part of the
      // archive; comparing the count makes sure that all of it is queued.
      ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::atomic<bool> done{false};
    std::atomic<bool> rescued{false};
    // Started after the last ASSERT in the loop: an early return past a thread not yet joined
    // would end the whole process. The 5 seconds are real time, not the simulated clock's.
    std::thread rescuer([&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (done) return;
      // A non-blocking open for writing fails on a FIFO that nobody has open for reading. In the
      // pass without a writer, success therefore means that the program is holding the reading end
      // or waiting for it.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        rescued = true;
        ::close(fd);
      }
    });
    Bench bench;
    const int code = bench.Invoke({"--port", "COM1", "--package", fifo});
    // Set before the join, or each pass would last the rescuer's full 5 seconds. The join in turn
    // comes before rescued is read, so that its value is final.
    done = true;
    rescuer.join();
    if (writer >= 0) ::close(writer);
    EXPECT_FALSE(rescued) << "the program waited in the FIFO's open";
    EXPECT_EQ(code, app::kExitUsage);
    EXPECT_EQ(bench.err, "pinpadfix-cli: pacote " + fifo + " recusado: " + texts::kPackageNotRegular + "\n");
    EXPECT_EQ(bench.os.BaudRate("COM1"), 0u);
  }
}
#endif

// The file is read once, while the arguments are read: what reaches the pinpad is what was
// checked, whatever happens to the file afterwards.
TEST(PackageArgument, AValidArchiveOfAnotherSizeIsLoadedAsItWasRead) {
  Scratch scratch;
  const std::string bytes = testzip::StoredAndDeflated().bytes;
  const std::string path = scratch.File("other.zip", bytes);
  Bench bench;
  // Runs at every sleep of the simulated platform; truncating again a file that is already empty
  // changes nothing.
  bench.os.SetOnSleep([&](std::uint32_t) {
    // The file is cut to nothing as soon as the correction has started.
    std::ofstream(path, std::ios::binary | std::ios::trunc);
  });
  EXPECT_EQ(bench.Invoke({"--port", "COM1", "--package", path}), app::kExitCorrected) << bench.err;
  const sim::ReceivedFile* zip = bench.device.Record().download.File("DL_ZIP.zip");
  ASSERT_NE(zip, nullptr);
  EXPECT_TRUE(zip->Whole());
  EXPECT_EQ(zip->data, bytes);
  // Proves that the hook ran. Without this, the equal bytes above would say nothing about a file
  // changed during the load.
  EXPECT_EQ(fs::file_size(path), 0u);
}

// The file is held in a buffer of its own size for the whole run, not one of the size limit.
TEST(PackageArgument, IsHeldInABufferTheSizeOfTheFile) {
  Scratch scratch;
  const std::string bytes = testzip::StoredAndDeflated().bytes;
  platform::SimPlatform os;
  const app::PackageFile file = app::LoadPackageArgument(scratch.File("other.zip", bytes), os);
  ASSERT_TRUE(file.Valid()) << file.reason;
  EXPECT_EQ(file.bytes, bytes);
  // The factor of 2 leaves room for a string that grows by doubling: a 1,000-byte file may hold up
  // to 2,002 bytes of capacity. A buffer of the size limit would be far over the bound.
  EXPECT_LE(file.bytes.capacity(), 2 * (bytes.size() + 1));
}

// The record's digest is of the bytes the pinpad got, alone or on the bench: the file's,
// not the embedded package's.
TEST(PackageArgument, TheRecordCarriesTheDigestOfTheBytesLoaded) {
  Scratch scratch;
  const std::string bytes = testzip::StoredAndDeflated().bytes;
  const std::string path = scratch.File("other.zip", bytes);
  // A precondition: with equal digests the test could not tell which of the two packages was
  // recorded.
  ASSERT_NE(package::Sha256Hex(bytes), package::Sha256Hex(testing_standin::Embedded()));
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"--port", "COM1"}, {"--all"}}) {
    SCOPED_TRACE(mode.front());
    // The mode goes into the name, giving record--port.jsonl and record--all.jsonl, because both
    // passes share one scratch folder and the one-line check below would otherwise see the other
    // pass's record.
    const std::string record = (scratch.Dir() / ("record" + mode.front() + ".jsonl")).string();
    Bench bench;
    std::vector<std::string> args = mode;
    args.insert(args.end(), {"--package", path, "--record", record});
    EXPECT_EQ(bench.Invoke(args), app::kExitCorrected) << bench.err;
    EXPECT_EQ(bench.device.Record().download.File("DL_ZIP.zip")->data, bytes);
    std::ifstream lines(record);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(nlohmann::json::parse(line).at("sha256_pacote"), package::Sha256Hex(bytes));
    EXPECT_FALSE(std::getline(lines, line)) << "one line per pinpad";
  }
}

// Puts no AllowStandIn in place, so it counts on the variable being set outside this test; with it
// unset, the same command stops, as the next test checks.
TEST(PackageArgument, TheStandInFilePasses) {
  Scratch scratch;
  Bench bench;
  EXPECT_EQ(bench.Invoke({"--port", "COM1", "--package", scratch.File("standin.zip", StandIn())}), app::kExitCorrected)
      << bench.err;
  EXPECT_TRUE(bench.device.Record().download.File("DL_ZIP.zip")->Whole());
}

// ---- The stand-in guard in the command line -----------------------------------------

TEST(StandInCli, RefusedWithoutTheVariableExitThreeAndThePinpadIsNeverSwitched) {
  // A null pointer stands for the variable being unset. The cast gives the list one element type,
  // as a bare nullptr beside string literals would not compile here. The other values show that
  // merely setting the variable is not enough.
  for (const char* value : {static_cast<const char*>(nullptr), "0", "yes", ""}) {
    testing_standin::AllowStandIn forbid(value);
    Scratch scratch;
    Bench bench;
    EXPECT_EQ(bench.Invoke({"--port", "COM1", "--package", scratch.File("standin.zip", StandIn())}), app::kExitStopped)
        << (value ? value : "(unset)");
    // Has to come before the exact comparison, whose expected text holds no run log line.
    testing_run_log::ExpectRunLogLine(bench.err);
    EXPECT_EQ(bench.err, std::string(texts::kStandInTitle) + ": " + texts::kStandInText + "\n");
    EXPECT_FALSE(bench.device.Record().command.downloadModePacket);
    EXPECT_EQ(bench.device.Record().download.enqs, 0u);
  }
}

// The counterpart of the refusal above: the variable is unset here too, but the archive is another
// one, so the guard must go by the package and not by the use of --package.
TEST(StandInCli, AnotherArchiveIsLoadedWithoutTheVariable) {
  testing_standin::AllowStandIn forbid(nullptr);
  Scratch scratch;
  Bench bench;
  EXPECT_EQ(bench.Invoke({"--port", "COM1", "--package", scratch.File("real.zip", testzip::StoredAndDeflated().bytes)}),
            app::kExitCorrected)
      << bench.err;
  EXPECT_TRUE(bench.device.Record().command.downloadModePacket);
}

TEST(StandInCli, HelpAndFirstLineSayWhenTheEmbeddedPackageIsTheStandIn) {
  Bench bench;
  EXPECT_EQ(bench.Invoke({"--help"}), 0);
  EXPECT_EQ(bench.out.find(texts::kStandInHelp) != std::string::npos, testing_standin::EmbeddedIsStandIn())
      << bench.out;
  bench.device.Config().command.version = "v4.30z";  // already corrected: a short run
  bench.Invoke({"--port", "COM1"});
  // rfind with position 0 can match only at the very start, so this asks whether out begins with
  // that line.
  EXPECT_EQ(bench.out.rfind(testing_standin::StandInFirstLine(), 0), 0u) << bench.out;
}

}  // namespace
