// The download job in virtual time against the simulated pinpad: sizes, the order of
// packets, data blocks and offsets, the progress bar, stopping at the first unacknowledged
// packet, and Finish.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "tests/case_name.h"
#include "download/ddl.h"
#include "download/download.h"
#include "download/stream.h"
#include "tests/download_fixture.h"

namespace {

using download::SeekOrigin;
using testing_download::DownloadLine;
using testing_download::Packet;

// Deterministic bytes that repeat only after far more than a block, every value included.
std::string Bytes(std::size_t count, std::uint32_t seed = 12345) {
  // The same seed gives the same bytes in each run, so a failure can be repeated. Tests with
  // several streams use different seeds, so that mixed-up contents would be noticed.
  std::string bytes(count, '\0');
  std::uint32_t x = seed;
  for (char& c : bytes) {
    // Unsigned arithmetic wraps at 32 bits by definition. The top byte is used because the low
    // bits of such a generator repeat quickly: its lowest byte comes round after 256 steps.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// The span points into the string and copies nothing, so the string must outlive the stream built
// on it. The tests keep it in a named variable for that reason.
std::span<const unsigned char> View(const std::string& bytes) {
  return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

// Ten characters wide at any step. More than 10 stars would make the unsigned subtraction wrap to
// a huge length.
std::string Bar(std::size_t stars) { return std::string(stars, '*') + std::string(10 - stars, ' '); }

// A stream whose length cannot be learnt, or one longer than a header can announce.
class OddStream final : public download::Stream {
 public:
  // A negative length makes each Seek fail; any other value is reported as the length without
  // holding data of that size.
  explicit OddStream(std::int64_t length) : length_(length) {}
  // Delivers nothing: the tests using this stream are about measuring it, and none of them gets as
  // far as sending data.
  std::uint32_t Read(void*, std::uint32_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    if (length_ < 0) return -1;
    // The base is the length, the current position or 0, depending on the origin. There is no
    // bounds check, so a length of 0x80000000 is reported as it is.
    position_ = (origin == SeekOrigin::kEnd ? length_ : origin == SeekOrigin::kCurrent ? position_ : 0) + offset;
    return position_;
  }
  std::int64_t position_ = 0;

 private:
  std::int64_t length_;
};

// ---- Streams --------------------------------------------------------------------------

TEST(MemoryStream, ReadsAndSeeksLikeAStream) {
  // The 2,500 bytes do not divide evenly into the 1,000-byte buffer, so the reads below meet full,
  // short and empty results.
  const std::string bytes = Bytes(2500);
  auto stream = std::make_unique<download::MemoryStream>(View(bytes));
  char block[1000];
  EXPECT_EQ(stream->Read(block, 1000), 1000u);
  EXPECT_EQ(std::string(block, 1000), bytes.substr(0, 1000));
  // A seek by 0 from the current position moves nothing and returns where the stream stands; the
  // tests use it to ask for the position.
  EXPECT_EQ(stream->Seek(0, SeekOrigin::kCurrent), 1000);
  EXPECT_EQ(stream->Seek(0, SeekOrigin::kEnd), 2500);
  EXPECT_EQ(stream->Read(block, 1000), 0u);
  // 600 bytes before the end of 2,500 is 1900. The next read asks for 1,000 and gets the 600 that
  // are left.
  EXPECT_EQ(stream->Seek(-600, SeekOrigin::kEnd), 1900);
  EXPECT_EQ(stream->Read(block, 1000), 600u);
  EXPECT_EQ(std::string(block, 600), bytes.substr(1900));
  // The read before it ended at 2500, so going back by 100 gives 2400.
  EXPECT_EQ(stream->Seek(-100, SeekOrigin::kCurrent), 2400);
  // Before the start: refused, the position stays.
  EXPECT_EQ(stream->Seek(-1, SeekOrigin::kBegin), -1);
  EXPECT_EQ(stream->Seek(0, SeekOrigin::kCurrent), 2400);
  // Past the end: allowed, and nothing to read there.
  EXPECT_EQ(stream->Seek(10, SeekOrigin::kEnd), 2510);
  EXPECT_EQ(stream->Read(block, 1000), 0u);
  EXPECT_EQ(stream->Seek(7, SeekOrigin::kBegin), 7);
  EXPECT_EQ(stream->Read(block, 3), 3u);
  EXPECT_EQ(std::string(block, 3), bytes.substr(7, 3));
}

// ---- GetSize ----------------------------------------------------------------------------

struct SizeCase {
  // One row for GetSize: how to make the stream, where it stands beforehand, and which size must
  // come out.
  const char* what = "";
  std::function<std::unique_ptr<download::Stream>(const std::string& bytes)> make{};  // null: no stream
  // Where the stream is put before it is measured and where it must stand again afterwards. The
  // row with the unmeasurable stream has -1, since that stream has no position to return to.
  std::int64_t startAt = 0;
  // The value -1 means that the length cannot be learnt or does not fit a header, which differs
  // from 0 for no stream.
  std::int32_t size = 0;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.what; }

class GetSizeTest : public ::testing::TestWithParam<SizeCase> {};

// GetSize has to seek to the end to measure, so it must put the position back; a later transfer
// reads from wherever the stream stands.
TEST_P(GetSizeTest, MeasuresTheWholeStreamAndLeavesItWhereItWas) {
  const SizeCase& c = GetParam();
  const std::string bytes = Bytes(2500);
  // An empty function stands for an entry without a stream, so the entry gets a null pointer.
  std::unique_ptr<download::Stream> stream = c.make ? c.make(bytes) : nullptr;
  if (stream) stream->Seek(c.startAt, SeekOrigin::kBegin);
  auto entry = TDDLFile::MakeFile("f", stream.get());
  // A new entry has not been measured yet, and -1 marks that.
  EXPECT_EQ(entry->Size, -1);
  EXPECT_EQ(entry->GetSize(), c.size);
  // The result is stored in the entry as well as returned, including the 0 for no stream.
  EXPECT_EQ(entry->Size, c.size);
  if (stream) {
    // The unmeasurable stream answers each Seek with -1, even this question for its position.
    EXPECT_EQ(stream->Seek(0, SeekOrigin::kCurrent), c.startAt < 0 ? -1 : c.startAt);
  }
}

// Has the signature SizeCase::make needs. The stream refers to the caller's bytes, which live in
// the test body until the stream is gone.
std::unique_ptr<download::Stream> Memory(const std::string& bytes) {
  return std::make_unique<download::MemoryStream>(View(bytes));
}

// Returns a factory, not a stream, so that each test makes its own. The length is captured by
// value, because the factory is called long after this function has returned.
std::function<std::unique_ptr<download::Stream>(const std::string&)> Odd(std::int64_t length) {
  return
      [length](const std::string&) -> std::unique_ptr<download::Stream> { return std::make_unique<OddStream>(length); };
}

// The limit is that of a signed 32-bit number: 0x7FFFFFFF is still reported, and one more,
// 0x80000000, gives -1.
INSTANTIATE_TEST_SUITE_P(
    Sizes, GetSizeTest,
    ::testing::Values(SizeCase{.what = "stream at its start stays at 0", .make = Memory, .size = 2500},
                      SizeCase{.what = "stream in the middle: whole length, stays there",
                               .make = Memory,
                               .startAt = 1234,
                               .size = 2500},
                      SizeCase{.what = "stream at its end", .make = Memory, .startAt = 2500, .size = 2500},
                      SizeCase{.what = "no stream", .make = nullptr, .size = 0},
                      SizeCase{.what = "unmeasurable stream", .make = Odd(-1), .startAt = -1, .size = -1},
                      SizeCase{.what = "largest that fits", .make = Odd(0x7FFFFFFF), .size = 0x7FFFFFFF},
                      SizeCase{.what = "too long for a header", .make = Odd(0x80000000LL), .size = -1}),
    testing_names::ByWhat());

// A variable has a value but no size, so it adds nothing to the total. A file keeps its first
// measurement for the life of the entry.
TEST(GetSize, VariableIsZeroAndAFileIsMeasuredOnce) {
  EXPECT_EQ(TDDLFile::MakeVariable("*GO", "F:ZIZODEV.OUT")->GetSize(), 0);
  std::string bytes = Bytes(100);
  download::MemoryStream stream(View(bytes));
  auto entry = TDDLFile::MakeFile("f", &stream);
  ASSERT_EQ(entry->GetSize(), 100);
  stream.Seek(40, SeekOrigin::kBegin);
  EXPECT_EQ(entry->GetSize(), 100);
  EXPECT_EQ(stream.Seek(0, SeekOrigin::kCurrent), 40) << "a cached size does not touch the stream";
}

// Sizes must be known for the whole list before the first packet goes out. A transfer that failed
// halfway would leave the pinpad with part of a job.
TEST(Transfer, StreamThatCannotBeAnnouncedSendsNothing) {
  for (const std::int64_t length : {std::int64_t{-1}, std::int64_t{0x80000000LL}}) {
    DownloadLine line;
    OddStream odd(length);
    TDDLDownload job(line.port);
    job.Timeout = 15000;
    // A valid entry ahead of the bad one. If files were measured one by one while sending, its
    // header would already be on the line.
    job.AddFile("setgroup.1", nullptr);
    job.AddFile("big.zip", &odd);
    EXPECT_EQ(job.Transfer(), 1) << length;
    EXPECT_TRUE(line.Writes().empty()) << length;
  }
}

// ---- Transfer ---------------------------------------------------------------------------

// A big-endian field of a packet: count bytes from at.
std::uint32_t BigEndian(const std::string& bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  // The cast to unsigned char keeps a byte above 0x7F from being extended with its sign. The bytes
  // 03 E8 give 3 * 256 + 232 = 1000. Four bytes are the most that fit the result.
  for (std::size_t i = 0; i < count; ++i) value = value << 8 | std::uint32_t{static_cast<unsigned char>(bytes[at + i])};
  return value;
}

// The packet type of a host write: its byte after STX.
char Type(const std::string& write) { return write.size() > 1 && write[0] == '\x02' ? write[1] : '?'; }

// Follows one large file from the bytes on the line to the file the pinpad puts together. 365,537
// bytes make 365 blocks of 1,000 and a last one of 537.
TEST(Transfer, OneFileOf365537BytesInBlocksWithTheProgressBar) {
  DownloadLine line;
  // The header carries the local date and time, so the clock is set to make the expected packet a
  // fixed text.
  line.os.SetLocalTime(platform::DateTime{2013, 3, 7, 14, 5, 9});
  const std::string package = Bytes(365537);
  download::MemoryStream stream(View(package));
  TDDLDownload job(line.port);
  job.Timeout = 15000;
  job.AddFile("DL_ZIP.zip", &stream);

  ASSERT_EQ(job.Transfer(), 0);

  // On the line: header, 366 data packets with 11 progress texts among them, close, done.
  const auto writes = line.Writes();
  ASSERT_EQ(writes.size(), 1u + 366 + 11 + 1 + 1);
  // The first eight digits are the size in hexadecimal: 0x593E1 is 365,537. The date and time set
  // above follow further on.
  EXPECT_EQ(writes.front().bytes, Packet("OD000593E10000000020130307140509XXXXXXXXDL_ZIP.zip\x03"));
  std::vector<std::uint32_t> textAfter;
  std::vector<std::string> texts;
  std::uint32_t data = 0;
  std::uint32_t expectedOffset = 0;
  // Leaves out the header at the front and the last two writes, the close and the closing text,
  // which are checked on their own.
  for (std::size_t i = 1; i + 2 < writes.size(); ++i) {
    const std::string& w = writes[i].bytes;
    if (Type(w) == 'W') {
      ++data;
      // After STX and the type come two length bytes at 2 and four offset bytes at 4; the data
      // starts at 8.
      const std::uint32_t length = BigEndian(w, 2, 2);
      const std::uint32_t offset = BigEndian(w, 4, 4);
      EXPECT_EQ(offset, expectedOffset);
      EXPECT_EQ(length, data < 366 ? 1000u : 537u);
      // Takes type, length and offset from the write itself and adds the bytes of the package at
      // that offset. The comparison then covers the data and the CRC in one go.
      EXPECT_EQ(w, Packet(std::string(w.substr(1, 7)) + package.substr(offset, length)));
      expectedOffset += length;
    } else {
      ASSERT_EQ(Type(w), 'M') << "packet " << i;
      textAfter.push_back(data);
      // Skips STX and the type in front, and drops the ETX and two CRC bytes behind, five in all.
      texts.push_back(w.substr(2, w.size() - 5));
    }
  }
  EXPECT_EQ(data, 366u);
  // A text is sent after the first block and then whenever the step changes. After 36 blocks
  // 360,000 / 365,537 is still 0; after 37 it is 370,000 / 365,537, so step 1 comes there.
  EXPECT_EQ(textAfter, (std::vector<std::uint32_t>{1, 37, 74, 110, 147, 183, 220, 256, 293, 329, 366}));
  ASSERT_EQ(texts.size(), 11u);
  for (std::size_t step = 0; step <= 10; ++step) EXPECT_EQ(texts[step], Bar(step)) << step;
  EXPECT_EQ(texts[0], "          ");
  // Written out as bytes, CRC included, so this check depends on neither of the two CRC routines.
  EXPECT_EQ(writes[writes.size() - 2].bytes, std::string("\x02\x43\x03\x8A\x0C", 5));
  EXPECT_EQ(writes.back().bytes, Packet("MDOWNLOAD DONE\x03"));

  // What the device put together.
  const sim::DownloadRecord& record = line.Record();
  EXPECT_EQ(record.dataPackets, 366u);
  const sim::ReceivedFile* file = record.File("DL_ZIP.zip");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Whole());
  EXPECT_TRUE(file->data == package);
  // The 11 bars and the closing text, which comes after the close and thus after all the data.
  ASSERT_EQ(record.texts.size(), 12u);
  EXPECT_EQ(record.texts[0].afterDataPacket, 1u);
  EXPECT_EQ(record.texts[10].afterDataPacket, 366u);
  EXPECT_EQ(record.texts[11].text, "DOWNLOAD DONE");
  EXPECT_TRUE(record.malformed.empty());
}

// Runs Connect, Transfer and Finish in the order a complete job needs, with entries of each kind.
// Each call must succeed before the next, since its packets build on the pinpad's state.
TEST(Transfer, TheWholeJobInTheProgramsOrder) {
  DownloadLine line;
  const std::string package = Bytes(2500, 7);
  download::MemoryStream stream(View(package));
  TDDLDownload job(line.port);
  job.Timeout = 15000;
  // An entry without a stream creates an empty file: a header with size 0 and a close, with no
  // data packet and no bar.
  job.AddFile("setgroup.1", nullptr);
  job.AddFile("setdrive.f", nullptr);
  job.AddFile("DL_ZIP.zip", &stream);
  job.AddVariable("*GO", "F:ZIZODEV.OUT");
  job.AddVariable("*UNZIP", "F:DL_ZIP.ZIP");

  // Connect exchanges the ENQ and the host's ACK; both are counted once below and neither appears
  // in the sequence.
  ASSERT_TRUE(job.Connect());
  ASSERT_EQ(job.Transfer(), 0);
  ASSERT_EQ(job.Finish(), 0);

  const sim::DownloadRecord& record = line.Record();
  EXPECT_EQ(record.enqs, 1u);
  EXPECT_EQ(record.hostAcks, 1u);
  // Empty entries: header and close only. Then 3 blocks, each step changing (4, 8, 10).
  EXPECT_EQ(record.sequence,
            "OC"
            "OC"
            "OWMWMWMC"
            "LL"
            "M"
            "SE");
  for (const char* name : {"setgroup.1", "setdrive.f"}) {
    const sim::ReceivedFile* empty = record.File(name);
    ASSERT_NE(empty, nullptr) << name;
    EXPECT_EQ(empty->sizeField, "00000000");
    EXPECT_TRUE(empty->Whole());
    EXPECT_TRUE(empty->pieces.empty());
  }
  ASSERT_NE(record.File("DL_ZIP.zip"), nullptr);
  EXPECT_TRUE(record.File("DL_ZIP.zip")->Whole());
  EXPECT_TRUE(record.File("DL_ZIP.zip")->data == package);
  ASSERT_EQ(record.variables.size(), 2u);
  // Variables arrive in the order they were added, after the files here because they were added
  // after them.
  EXPECT_EQ(record.variables[0].name, "*GO");
  EXPECT_EQ(record.variables[0].value, "F:ZIZODEV.OUT");
  EXPECT_EQ(record.variables[1].name, "*UNZIP");
  EXPECT_EQ(record.variables[1].value, "F:DL_ZIP.ZIP");
  std::vector<std::string> texts;
  for (const auto& t : record.texts) texts.push_back(t.text);
  // The steps follow from 2,500 bytes: 1,000 sent is 4 tenths, 2,000 is 8, and the last 500 make
  // it 10.
  EXPECT_EQ(texts, (std::vector<std::string>{Bar(4), Bar(8), Bar(10), "DOWNLOAD DONE"}));
  // EOT is the last byte on the line, after the acknowledged finish packet.
  EXPECT_EQ(line.Writes().back().bytes, "\x04");
  // The finish packet as literal bytes, directly before the EOT. There is one copy, as it was
  // acknowledged at the first try.
  EXPECT_EQ(line.Writes()[line.Writes().size() - 2].bytes, std::string("\x02\x53\x03\x6A\x0F", 5));
}

// The bar counts bytes over the whole job, not per file, and variables are left out of that count.
// A text after the first block of each file is sent even when the step has not moved.
TEST(Transfer, AVariableAddsNothingToTheTotalAndEachFileStartsWithABar) {
  DownloadLine line;
  const std::string a = Bytes(500, 1);
  const std::string b = Bytes(100000, 2);
  download::MemoryStream streamA(View(a));
  download::MemoryStream streamB(View(b));
  TDDLDownload job(line.port);
  job.Timeout = 15000;
  job.AddFile("a", &streamA);
  // A long value: counted in the total, it would move every step below.
  job.AddVariable("*VAR", std::string(50000, 'v'));
  job.AddFile("b", &streamB);
  ASSERT_EQ(job.Transfer(), 0);

  // Total 100,500 bytes: "b" starts with an unmoved bar all the same, then step k comes
  // once 10,050 * k bytes have gone.
  const std::vector<std::uint32_t> after{1, 2, 11, 21, 31, 41, 51, 61, 71, 81, 91, 101, 101};
  const std::vector<std::string> bars{Bar(0), Bar(0), Bar(1), Bar(2), Bar(3),  Bar(4),         Bar(5),
                                      Bar(6), Bar(7), Bar(8), Bar(9), Bar(10), "DOWNLOAD DONE"};
  const sim::DownloadRecord& record = line.Record();
  ASSERT_EQ(record.texts.size(), after.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(record.texts[i].afterDataPacket, after[i]) << i;
    EXPECT_EQ(record.texts[i].text, bars[i]) << i;
  }
  // File "a" is O W M C and the variable is L. Then "b" has its header, its first block with the
  // unmoved bar, and its second block without one.
  EXPECT_EQ(record.sequence.substr(0, 9), "OWMCLOWMW");
  ASSERT_EQ(record.variables.size(), 1u);
  EXPECT_EQ(record.variables[0].position, 4u);
  EXPECT_TRUE(record.File("a")->Whole());
  EXPECT_TRUE(record.File("b")->Whole());
  EXPECT_TRUE(record.File("b")->data == b);
}

// The closing text belongs to the transfer and not to any file, so it goes out even when there is
// nothing to announce.
TEST(Transfer, EmptyListSendsOnlyDone) {
  DownloadLine line;
  TDDLDownload job(line.port);
  job.Timeout = 15000;
  EXPECT_EQ(job.Transfer(), 0);
  const auto writes = line.Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes, Packet("MDOWNLOAD DONE\x03"));
}

// A stream that does not deliver what its measured length promised: it stops after
// `deliver` bytes (its end came early or its read failed; -1: it does not), or grows by
// `grow` bytes after it was measured.
class UntrueStream final : public download::Stream {
 public:
  UntrueStream(std::string bytes, std::int64_t deliver, std::int64_t grow)
      : bytes_(std::move(bytes)), deliver_(deliver), grow_(grow) {}
  std::uint32_t Read(void* buffer, std::uint32_t count) override {
    // The growth shows up only after a seek to the end, that is, once the stream has been
    // measured. The announced size is therefore always the old one.
    std::int64_t limit = static_cast<std::int64_t>(bytes_.size()) + (measured_ ? grow_ : 0);
    if (deliver_ >= 0) limit = std::min(limit, deliver_);
    // The inner maximum keeps the count from going negative when the position is already past the
    // limit; the read then returns 0.
    const std::int64_t n = std::min<std::int64_t>(count, std::max<std::int64_t>(0, limit - position_));
    // The bytes are made from the position and not taken from bytes_, so a stream that has grown
    // can be read beyond its stored end. The test looks at offsets and lengths, not at the
    // contents.
    for (std::int64_t i = 0; i < n; ++i) static_cast<char*>(buffer)[i] = static_cast<char>(position_ + i);
    position_ += n;
    return static_cast<std::uint32_t>(n);
  }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    if (origin == SeekOrigin::kEnd) measured_ = true;
    // Seeking to the end uses the stored length even after the growth, so measuring again would
    // not reveal it.
    const std::int64_t base = origin == SeekOrigin::kEnd       ? static_cast<std::int64_t>(bytes_.size())
                              : origin == SeekOrigin::kCurrent ? position_
                                                               : 0;
    position_ = base + offset;
    return position_;
  }

 private:
  std::string bytes_;
  std::int64_t deliver_;
  std::int64_t grow_;
  bool measured_ = false;
  std::int64_t position_ = 0;
};

// The fields have no defaults, and the rows below fill them by position, so their order here must
// stay as it is.
struct UntrueCase {
  const char* what;
  std::function<std::unique_ptr<download::Stream>(const std::string& bytes)> make;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;  // what went out
};
void PrintTo(const UntrueCase& c, std::ostream* os) { *os << c.what; }

class TransferUntrueStreamTest : public ::testing::TestWithParam<UntrueCase> {};

// The header has announced 2,500 bytes; whatever the stream does then, the file is never
// closed, nothing after it is sent, and the transfer fails.
TEST_P(TransferUntrueStreamTest, FailsWithoutClosingTheFile) {
  DownloadLine line;
  const std::string bytes = Bytes(2500);
  auto stream = GetParam().make(bytes);
  TDDLDownload job(line.port);
  job.Timeout = 15000;
  job.AddFile("f", stream.get());
  // An entry behind the failing file. It must not arrive, which shows that the transfer stopped
  // and did not move on.
  job.AddVariable("*GO", "x");
  EXPECT_EQ(job.Transfer(), 1);
  const sim::ReceivedFile* file = line.Record().File("f");
  ASSERT_NE(file, nullptr);
  // 0x9C4 is 2,500, the length measured before the stream turned out differently.
  EXPECT_EQ(file->sizeField, "000009C4");
  EXPECT_EQ(file->pieces, GetParam().pieces);
  // Even a stream that has grown may not push more bytes at the pinpad than its header announced.
  EXPECT_FALSE(file->overrun);
  // A close would tell the pinpad that the file is complete, so it must be missing after any
  // mismatch.
  EXPECT_FALSE(file->closed);
  EXPECT_TRUE(line.Record().variables.empty());
  EXPECT_NE(Type(line.Writes().back().bytes), 'C');
}

// In the grown streams the third read could find 501 or 1,000 bytes, yet 500 go out, which fills
// the announced 2,500 exactly. A stream that delivers 1,500 ends in a block of 500 at offset 1000.
INSTANTIATE_TEST_SUITE_P(Table, TransferUntrueStreamTest,
                         ::testing::Values(
                             // Offsets count from 0 whatever the stream's position; the header still announces
                             // the whole stream, so 100 bytes are missing at the end.
                             UntrueCase{"stands 100 bytes in",
                                        [](const std::string& b) -> std::unique_ptr<download::Stream> {
                                          auto s = std::make_unique<UntrueStream>(b, -1, 0);
                                          // GetSize puts the position back to 100 after measuring,
                                          // so the transfer starts reading there and gets 2,400
                                          // bytes.
                                          s->Seek(100, SeekOrigin::kBegin);
                                          return s;
                                        },
                                        {{0, 1000}, {1000, 1000}, {2000, 400}}},
                             UntrueCase{"read fails in the second block",
                                        [](const std::string& b) -> std::unique_ptr<download::Stream> {
                                          return std::make_unique<UntrueStream>(b, 1500, 0);
                                        },
                                        {{0, 1000}, {1000, 500}}},
                             UntrueCase{"read fails at once",
                                        [](const std::string& b) -> std::unique_ptr<download::Stream> {
                                          return std::make_unique<UntrueStream>(b, 0, 0);
                                        },
                                        {}},
                             UntrueCase{"grew by one byte",
                                        [](const std::string& b) -> std::unique_ptr<download::Stream> {
                                          return std::make_unique<UntrueStream>(b, -1, 1);
                                        },
                                        {{0, 1000}, {1000, 1000}, {2000, 500}}},
                             UntrueCase{"grew by a block",
                                        [](const std::string& b) -> std::unique_ptr<download::Stream> {
                                          return std::make_unique<UntrueStream>(b, -1, 1000);
                                        },
                                        {{0, 1000}, {1000, 1000}, {2000, 500}}}),
                         testing_names::ByWhat());

// Size 0 is announced, and then ten bytes are there to be read. None of them may be sent, and the
// file may not be closed as if it were empty.
TEST(Transfer, AnEmptyFileWhoseStreamGrewIsNotClosed) {
  DownloadLine line;
  UntrueStream stream("", -1, 10);
  TDDLDownload job(line.port);
  job.Timeout = 15000;
  job.AddFile("f", &stream);
  EXPECT_EQ(job.Transfer(), 1);
  const sim::ReceivedFile* file = line.Record().File("f");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->sizeField, "00000000");
  EXPECT_TRUE(file->pieces.empty());
  EXPECT_FALSE(file->closed);
}

// The first packet that goes unacknowledged ends the transfer: nothing after it is sent.
struct StopCase {
  // One row: the packet from which the pinpad stops answering, and what the host has then sent and
  // when it gives up.
  const char* what = "";
  // Counts from 1, the header. As the job's packets have a fixed order, the number selects the
  // kind of packet that is left without an answer.
  std::uint32_t silentFromPacket = 0;
  std::string typesSent{};  // the distinct packets on the line, in order
  // Variables are written once, the other kinds in the table eight times.
  std::uint32_t lastWrittenTimes = 0;
  // Eight writes in 16,000 ms are 2,000 ms for each, so the last one runs past the 15,000 ms
  // timeout. A variable's single write takes exactly the timeout.
  std::uint32_t returnsAtMs = 0;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.what; }

class TransferStopTest : public ::testing::TestWithParam<StopCase> {};

// The packets before the silent one take no virtual time, so the return time is the same wherever
// in the job the silence begins.
TEST_P(TransferStopTest, AtTheFirstUnacknowledgedPacket) {
  const StopCase& c = GetParam();
  sim::DeviceConfig config;
  config.download.silentFromPacket = c.silentFromPacket;
  DownloadLine line(config);
  const std::string bytes = Bytes(2500);
  download::MemoryStream stream(View(bytes));
  TDDLDownload job(line.port);
  job.Timeout = 15000;
  job.AddFile("f", &stream);
  job.AddVariable("*GO", "x");
  EXPECT_EQ(job.Transfer(), 1);
  EXPECT_EQ(line.ElapsedMs(), c.returnsAtMs);

  std::string types;
  std::uint32_t repeats = 0;
  std::string previous;
  for (const auto& w : line.Writes()) {
    // Equal neighbours are one packet written again. Two data blocks differ at least in their
    // offset, so they are never taken for a repeat.
    if (w.bytes == previous) {
      ++repeats;
      continue;
    }
    types.push_back(Type(w.bytes));
    previous = w.bytes;
    // Starts again at each new packet, so what is left after the loop is the count for the last
    // one.
    repeats = 1;
  }
  EXPECT_EQ(types, c.typesSent);
  EXPECT_EQ(repeats, c.lastWrittenTimes);
  // The silent device still followed every packet written to it.
  EXPECT_EQ(line.Record().packets, line.Writes().size());
}

// The job's packets: O W M W M W M C L M.
INSTANTIATE_TEST_SUITE_P(Stops, TransferStopTest,
                         ::testing::Values(StopCase{.what = "header",
                                                    .silentFromPacket = 1,
                                                    .typesSent = "O",
                                                    .lastWrittenTimes = 8,
                                                    .returnsAtMs = 16000},
                                           StopCase{.what = "first data",
                                                    .silentFromPacket = 2,
                                                    .typesSent = "OW",
                                                    .lastWrittenTimes = 8,
                                                    .returnsAtMs = 16000},
                                           StopCase{.what = "first progress text",
                                                    .silentFromPacket = 3,
                                                    .typesSent = "OWM",
                                                    .lastWrittenTimes = 8,
                                                    .returnsAtMs = 16000},
                                           StopCase{.what = "last data",
                                                    .silentFromPacket = 6,
                                                    .typesSent = "OWMWMW",
                                                    .lastWrittenTimes = 8,
                                                    .returnsAtMs = 16000},
                                           StopCase{.what = "close",
                                                    .silentFromPacket = 8,
                                                    .typesSent = "OWMWMWMC",
                                                    .lastWrittenTimes = 8,
                                                    .returnsAtMs = 16000},
                                           StopCase{.what = "variable",
                                                    .silentFromPacket = 9,
                                                    .typesSent = "OWMWMWMCL",
                                                    .lastWrittenTimes = 1,
                                                    .returnsAtMs = 15000},
                                           StopCase{.what = "done text",
                                                    .silentFromPacket = 10,
                                                    .typesSent = "OWMWMWMCLM",
                                                    .lastWrittenTimes = 8,
                                                    .returnsAtMs = 16000}),
                         testing_names::ByWhat());

// ---- Finish -----------------------------------------------------------------------------

struct FinishCase {
  const char* what = "";
  std::uint32_t silentFromPacket = 0;
  // How many packets the pinpad refuses before it accepts one. A refusal makes the host write the
  // packet again, while silence does not.
  std::uint32_t refuse = 0;
  std::uint32_t timeoutMs = 0;
  int result = 0;
  // Copies of the finish packet expected on the line, the first one included.
  std::uint32_t finishWrites = 0;
  // Whether the EOT may follow. It ends the job for the pinpad, so it must be missing whenever the
  // finish packet was not acknowledged.
  bool eot = false;
  std::uint32_t returnsAtMs = 0;
  // How long the port may hold what comes in, as the system tells (InputHoldMs).
  std::optional<std::uint32_t> holdMs{};
};
void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.what; }

class FinishTest : public ::testing::TestWithParam<FinishCase> {};

// Calls Finish alone, without Connect or Transfer, so that the time and the bytes measured belong
// to the finish packet and the EOT.
TEST_P(FinishTest, EotOnlyAfterTheAcknowledgedFinish) {
  const FinishCase& c = GetParam();
  sim::DeviceConfig config;
  config.download.silentFromPacket = c.silentFromPacket;
  config.download.refuseNextPackets = c.refuse;
  DownloadLine line(config);
  TDDLDownload job(line.port);
  job.Timeout = c.timeoutMs;
  // No value means that the system cannot tell how long input may be held back, and Finish then
  // uses its usual watch.
  line.os.SetInputHold(DownloadLine::kPort, c.holdMs);
  EXPECT_EQ(job.Finish(), c.result);
  EXPECT_EQ(line.ElapsedMs(), c.returnsAtMs);
  std::string expected;
  for (std::uint32_t i = 0; i < c.finishWrites; ++i) expected += std::string("\x02\x53\x03\x6A\x0F", 5);
  if (c.eot) expected += "\x04";
  // The first six bytes are the mode packet that the fixture sent to bring the pinpad into
  // download mode.
  EXPECT_EQ(line.os.Written(DownloadLine::kPort).substr(6), expected);
  EXPECT_EQ(line.Record().eots, c.eot ? 1u : 0u);
}

// The row with one refusal waits through the watch twice, once after each answer, and through one
// turnaround before writing again. With timeout 0 not even the first write goes out.
INSTANTIATE_TEST_SUITE_P(
    Finishes, FinishTest,
    // Once acknowledged, the line is watched a little before the EOT, for what may come
    // behind the last answer.
    ::testing::Values(
        FinishCase{.what = "acknowledged",
                   .timeoutMs = 15000,
                   .result = 0,
                   .finishWrites = 1,
                   .eot = true,
                   .returnsAtMs = ddl::kLastAnswerWatchMs},
        FinishCase{.what = "refused once",
                   .refuse = 1,
                   .timeoutMs = 15000,
                   .result = 0,
                   .finishWrites = 2,
                   .eot = true,
                   .returnsAtMs = ddl::kTurnaroundMs + 2 * ddl::kLastAnswerWatchMs},
        // The watch is as short as the port allows: a millisecond past what it
        // may hold back; never longer than where the system cannot tell.
        FinishCase{.what = "a low-latency port is watched 2 ms",
                   .timeoutMs = 15000,
                   .result = 0,
                   .finishWrites = 1,
                   .eot = true,
                   .returnsAtMs = 2,
                   .holdMs = 1},
        FinishCase{.what = "a pseudo-terminal is watched 1 ms",
                   .timeoutMs = 15000,
                   .result = 0,
                   .finishWrites = 1,
                   .eot = true,
                   .returnsAtMs = 1,
                   .holdMs = 0},
        FinishCase{.what = "an adapter holding 16 ms is watched 17 ms",
                   .timeoutMs = 15000,
                   .result = 0,
                   .finishWrites = 1,
                   .eot = true,
                   .returnsAtMs = 17,
                   .holdMs = 16},
        FinishCase{.what = "a hold longer than the usual watch keeps the usual watch",
                   .timeoutMs = 15000,
                   .result = 0,
                   .finishWrites = 1,
                   .eot = true,
                   .returnsAtMs = ddl::kLastAnswerWatchMs,
                   .holdMs = 250},
        FinishCase{.what = "silence: one write, the whole budget",
                   .silentFromPacket = 1,
                   .timeoutMs = 15000,
                   .result = 1,
                   .finishWrites = 1,
                   .eot = false,
                   .returnsAtMs = 15000},
        FinishCase{
            .what = "timeout 0", .timeoutMs = 0, .result = 1, .finishWrites = 0, .eot = false, .returnsAtMs = 0}),
    testing_names::ByWhat());

// ---- Progress arithmetic ----------------------------------------------------------------

TEST(ProgressStep, HoldsFarBeyond32BitProducts) {
  struct Case {
    // 64 bits wide, because the sum over several files can pass the limit that holds for a single
    // one.
    std::int64_t sent, total;
    std::size_t step;
  };
  // The step is 10 * sent / total, cut off: 250,000,000 of 300,000,000 is 8.33 and gives 8. The
  // case with several files needs the product 30,000,000,000, which divided by 4,294,967,294 is
  // 6.98 and gives 6.
  const Case cases[] = {
      {1000, 365537, 0},
      {36554, 365537, 1},  // 365,540 / 365,537
      {36553, 365537, 0},  // truncated, not rounded
      {365537, 365537, 10},
      // Past 214,748,364 bytes, 10 * sent no longer fits 32 bits.
      {214748365, 214748365, 10},
      {250000000, 300000000, 8},
      {2147483647, 2147483647, 10},
      // Several files of the largest size.
      {3000000000LL, 4294967294LL, 6},
      // A stream that grew after it was measured: the bar stays full.
      {400000, 365537, 10},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TDDLDownload::ProgressStep(c.sent, c.total), c.step) << c.sent << " of " << c.total;
}

}  // namespace
