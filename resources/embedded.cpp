#include "resources/embedded.h"

// The files pinpadfix_embed() places in the image (cmake/embed.cmake): each one's first and
// past-the-end byte, as symbols of its assembler source, and PINPADFIX_EMBEDDED_TABLE, the
// rows of the table below.
#include "embedded_table.inc"

namespace resources {
namespace {

struct Entry {
  const char* name;
  const unsigned char* start;
  const unsigned char* end;
};

constexpr Entry kEmbedded[] = {PINPADFIX_EMBEDDED_TABLE};

}  // namespace

std::span<const unsigned char> FindEmbedded(const std::string& name) {
  for (const Entry& entry : kEmbedded) {
    if (name == entry.name) return {entry.start, static_cast<std::size_t>(entry.end - entry.start)};
  }
  return {};
}

}  // namespace resources
