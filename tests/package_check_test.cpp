// The package check: what passes, what is refused and why, and the stand-in's recognition;
// SHA-256 against the FIPS 180-4 examples.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "package/package_check.h"
#include "package/sha256.h"
#include "resources/texts.h"
#include "tests/build_paths.h"
#include "tests/case_name.h"
#include "tests/zip_writer.h"

namespace {

std::string StandIn() {
  std::ifstream in(PINPADFIX_STANDIN_ZIP, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PackageCheck, TheStandInAndArchivesOfOtherShapesPass) {
  const std::string standIn = StandIn();
  ASSERT_EQ(standIn.size(), 365537u);
  const package::Verdict verdict = package::Check(standIn);
  EXPECT_TRUE(verdict.Valid()) << verdict.reason;
  EXPECT_EQ(verdict.entries, 78u);

  const package::Verdict small = package::Check(testzip::StoredAndDeflated().bytes);
  EXPECT_TRUE(small.Valid()) << small.reason;
  EXPECT_EQ(small.entries, 2u);

  // A comment that holds the end record's signature does not hide the real end record.
  const std::string tricky = testzip::Write({{"a", "x"}}, std::string("a PK\x05\x06 inside a comment")).bytes;
  // A search back from the end of the file meets the signature in the comment before the real one.
  // Finding the four bytes is therefore not enough; the record they start must also fit the file.
  EXPECT_TRUE(package::Check(tricky).Valid()) << package::Check(tricky).reason;
}

// One row of the table. make builds the bytes when the test runs, so a row costs nothing until
// then and gets its own copy to damage.
struct BadCase {
  std::string what;
  std::function<std::string()> make;
  std::string reason;  // the whole reason, or the part after the entry's name
};

// The reason the package check gives for one entry of the archive: the entry named, then what is wrong.
std::string EntryReason(const char* name, const char* what) {
  return std::string(texts::kPackageEntry) + "\"" + name + "\": " + what;
}

class PackageCheckRefuses : public testing::TestWithParam<BadCase> {};

TEST_P(PackageCheckRefuses, WithItsReason) {
  const std::string bytes = GetParam().make();
  const package::Verdict verdict = package::Check(bytes);
  EXPECT_FALSE(verdict.Valid());
  // The whole text must match. For a fault in one entry, EntryReason has already put the name in
  // front, so the row also checks that the right entry is blamed.
  EXPECT_EQ(verdict.reason, GetParam().reason);
}

// These are entries 0 and 1 of the archive that testzip::Edited hands out. The index used in
// local[], central[] and dataAt[] must match the name expected in the same row.
const char kStored[] = "F1/APP.out";
const char kDeflated[] = "1/APP.cfg";

INSTANTIATE_TEST_SUITE_P(
    Table, PackageCheckRefuses,
    testing::Values(
        BadCase{"empty", [] { return std::string(); }, texts::kPackageEmpty},
        BadCase{"one byte", [] { return std::string("P"); }, texts::kPackageNotZip},
        BadCase{"a text file", [] { return std::string("root:x:0:0:root:/root:/bin/bash\n"); }, texts::kPackageNotZip},
        BadCase{"zeros", [] { return std::string(4096, '\0'); }, texts::kPackageNotZip},
        BadCase{"stand-in cut to its first half", [] { return StandIn().substr(0, 365537 / 2); },
                texts::kPackageNotZip},
        BadCase{"stand-in without its last byte", [] { return StandIn().substr(0, 365536); }, texts::kPackageNotZip},
        BadCase{"stand-in without its first 1000 bytes",
                // The end record kept, the start cut: its offsets now point past the records.
                [] { return StandIn().substr(1000); }, texts::kPackageDirectoryOutside},
        BadCase{"stand-in with trailing bytes", [] { return StandIn() + "x"; }, texts::kPackageNotZip},
        BadCase{"one flipped stored byte",
                [] { return testzip::Edited([](testzip::Archive& a) { a.bytes[a.dataAt[0] + 5] ^= 0x01; }); },
                EntryReason(kStored, texts::kPackageCrcMismatch)},
        BadCase{"corrupt deflate data",
                [] { return testzip::Edited([](testzip::Archive& a) { a.bytes[a.dataAt[1]] = '\xFF'; }); },
                EntryReason(kDeflated, texts::kPackageCorruptDeflate)},
        BadCase{"deflated entry longer than stated",
                [] {
                  // The uncompressed size is at offset 22 of the local header and 24 of the
                  // central record. Both state 100, so the headers agree and the fault shows only
                  // when the inflated data goes past that size.
                  return testzip::Edited([](testzip::Archive& a) {
                    testzip::Set32(a.bytes, a.local[1] + 22, 100);
                    testzip::Set32(a.bytes, a.central[1] + 24, 100);
                  });
                },
                EntryReason(kDeflated, texts::kPackageSizeMismatch)},
        BadCase{"encrypted entry",
                [] {
                  return testzip::Edited([](testzip::Archive& a) {
                    testzip::Set16(a.bytes, a.local[0] + 6, 1);
                    testzip::Set16(a.bytes, a.central[0] + 8, 1);
                  });
                },
                EntryReason(kStored, texts::kPackageEncrypted)},
        BadCase{"unknown method (bzip2)",
                [] {
                  return testzip::Edited([](testzip::Archive& a) {
                    testzip::Set16(a.bytes, a.local[1] + 8, 12);
                    testzip::Set16(a.bytes, a.central[1] + 10, 12);
                  });
                },
                EntryReason(kDeflated, texts::kPackageUnknownMethod)},
        BadCase{"central directory offset past the end",
                [] {
                  // 0x7FFFFFF0 is 2,147,483,632, only 15 below the largest signed 32-bit value.
                  // Adding a directory size of 16 or more in such a type would overflow, so the
                  // row also guards the arithmetic of the range check.
                  return testzip::Edited([](testzip::Archive& a) { testzip::Set32(a.bytes, a.end + 16, 0x7FFFFFF0); });
                },
                texts::kPackageDirectoryOutside},
        BadCase{"central directory size past the end record",
                [] { return testzip::Edited([](testzip::Archive& a) { testzip::Set32(a.bytes, a.end + 12, 200); }); },
                texts::kPackageDirectoryOutside},
        BadCase{"entry's local header outside the file",
                [] {
                  // Offset 42 of a central record says where that entry's local header starts. The
                  // directory itself is intact here, which is why the reason can name the entry,
                  // unlike in the two rows before.
                  return testzip::Edited(
                      [](testzip::Archive& a) { testzip::Set32(a.bytes, a.central[1] + 42, 0x10000000); });
                },
                EntryReason(kDeflated, texts::kPackageDataOutside)},
        BadCase{"entry's data runs into the central directory",
                [] {
                  // The compressed size, at offsets 18 and 20. The data still begins in its right
                  // place, but 5,000 bytes from there reach past the start of the directory.
                  return testzip::Edited([](testzip::Archive& a) {
                    testzip::Set32(a.bytes, a.local[1] + 18, 5000);
                    testzip::Set32(a.bytes, a.central[1] + 20, 5000);
                  });
                },
                EntryReason(kDeflated, texts::kPackageDataOutside)},
        BadCase{"local name differs",
                [] { return testzip::Edited([](testzip::Archive& a) { a.bytes[a.local[0] + 30] = 'G'; }); },
                EntryReason(kStored, texts::kPackageLocalMismatch)},
        BadCase{"local CRC differs",
                [] { return testzip::Edited([](testzip::Archive& a) { a.bytes[a.local[0] + 14] ^= 1; }); },
                EntryReason(kStored, texts::kPackageLocalMismatch)},
        BadCase{"two entries on the same bytes",
                [] {
                  return testzip::Edited([](testzip::Archive& a) {
                    // The second central record describes the first entry under the same name.
                    const std::string first = a.bytes.substr(a.central[0], a.central[1] - a.central[0]);
                    // Drops the second central record and puts the copy in its place. The
                    // directory still starts where it did and still has two records, so the offset
                    // and the count in the end record stay true.
                    a.bytes = a.bytes.substr(0, a.central[1]) + first + a.bytes.substr(a.end);
                    // The two records differ in length, so the end record has moved, and end must
                    // be updated before the size is written through it. If the directory starts at
                    // 200 with records of 56 and 55 bytes, end goes from 311 to 312 and the size
                    // becomes 112.
                    a.end = a.central[1] + first.size();
                    testzip::Set32(a.bytes, a.end + 12, static_cast<std::uint32_t>(a.end - a.directory));
                  });
                },
                EntryReason(kStored, texts::kPackageOverlap)},
        BadCase{"end record counts more entries",
                [] {
                  // The end record counts entries twice: on this disk at offset 8, in total at
                  // offset 10. Both say 3, so they agree with each other and only the directory,
                  // with its two records, contradicts them.
                  return testzip::Edited([](testzip::Archive& a) {
                    testzip::Set16(a.bytes, a.end + 8, 3);
                    testzip::Set16(a.bytes, a.end + 10, 3);
                  });
                },
                texts::kPackageEntryCount},
        BadCase{"end record counts fewer entries",
                [] {
                  // The opposite case: one entry is read as announced, and a second record is left
                  // over in the directory.
                  return testzip::Edited([](testzip::Archive& a) {
                    testzip::Set16(a.bytes, a.end + 8, 1);
                    testzip::Set16(a.bytes, a.end + 10, 1);
                  });
                },
                texts::kPackageEntryCount},
        BadCase{"no entries", [] { return testzip::Write({}).bytes; }, texts::kPackageNoEntries},
        BadCase{"split over disks",
                [] { return testzip::Edited([](testzip::Archive& a) { testzip::Set16(a.bytes, a.end + 4, 1); }); },
                texts::kPackageMultiDisk},
        BadCase{"ZIP64 entry size",
                [] {
                  // In the ZIP format 0xFFFFFFFF in this field means that the real size is in a
                  // ZIP64 extra field. Only the central copy changes, so the expected reason also
                  // fixes that the marker is reported and not the difference from the local
                  // header.
                  return testzip::Edited(
                      [](testzip::Archive& a) { testzip::Set32(a.bytes, a.central[0] + 24, 0xFFFFFFFF); });
                },
                texts::kPackageZip64}),
    testing_names::ByWhat());

TEST(PackageCheck, AFlippedByteInTheStandInIsACrcMismatchOfItsEntry) {
  std::string s = StandIn();
  // Byte 200,000 must lie in some entry's data for this to hold. The test does not fix which entry
  // that is, so below it checks only the start of the reason and the kind of fault.
  s[200000] = static_cast<char>(s[200000] ^ 0x40);
  const package::Verdict verdict = package::Check(s);
  EXPECT_NE(verdict.reason.find(texts::kPackageCrcMismatch), std::string::npos) << verdict.reason;
  EXPECT_EQ(verdict.reason.rfind(texts::kPackageEntry, 0), 0u) << verdict.reason;
}

TEST(PackageCheck, EntryNamesInReasonsAreShownSafely) {
  // A name of 109 characters: an escape sequence that clears a terminal, a line break and a long
  // tail. Printed as it is, it could alter the screen or split the message in two.
  testzip::Archive a = testzip::Write({{std::string("\x1b[2Jevil\n") + std::string(100, 'n'), "x"}});
  // The CRC was computed for "x", so this byte makes the check fail with a reason that quotes the
  // name.
  a.bytes[a.dataAt[0]] = 'y';
  const std::string reason = package::Check(a.bytes).reason;
  EXPECT_EQ(reason.find('\x1b'), std::string::npos);
  EXPECT_EQ(reason.find('\n'), std::string::npos);
  // Each control character becomes one question mark, while the printable rest of the sequence
  // stays: the escape before "[2J" and the break after "evil" are the two replaced.
  EXPECT_NE(reason.find("?[2Jevil?nnn"), std::string::npos) << reason;
  // The long tail is cut and marked with dots, yet the closing quote and the colon still follow,
  // so the fault after the name is not lost.
  EXPECT_NE(reason.find("...\": "), std::string::npos) << reason;
}

TEST(PackageCheck, StandInIsRecognisedByContentNotByName) {
  const std::string standIn = StandIn();
  EXPECT_TRUE(package::IsStandIn(standIn));
  // Its marked comment alone marks any archive as filler.
  EXPECT_TRUE(package::IsStandIn(testzip::Write({{"a", "x"}}, "Stand-in for the pinpad package, rebuilt").bytes));
  EXPECT_FALSE(package::IsStandIn(testzip::StoredAndDeflated().bytes));
  // Having a comment is not what counts: one with other words leaves the archive an ordinary
  // package.
  EXPECT_FALSE(package::IsStandIn(testzip::Write({{"a", "x"}}, "Pacote ZURODUR430A").bytes));
  EXPECT_FALSE(package::IsStandIn(""));
  EXPECT_EQ(package::Sha256Hex(standIn), package::kStandInSha256);
}

TEST(Sha256, FipsExamples) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // Padding adds one byte and an 8-byte length: 55 + 9 = 64 fills a block, 56 + 9 = 65 spills into
  // a second. An input of 64 bytes leaves the padding a block of its own, and so does the million,
  // which is exactly 15,625 blocks.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Lengths around the block edge: 55 bytes fit one padded block, 56 need two.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  // Prints the length and not the input, since one of the inputs is a million characters long.
  for (const Case& c : cases) EXPECT_EQ(package::Sha256Hex(c.input), c.digest) << c.input.size() << " bytes";
}

}  // namespace
