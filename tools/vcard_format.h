#pragma once

#include <cstddef>
#include <string>

#include "store/entry.h"
#include "tools/source.h"

namespace qalvenor::tools {

// vCard 2.1, 3.0 and 4.0 files: an entry per card, from the first FN (name; where a card has no
// FN, or an empty one, its N: given, additional and family names), every TEL (phone numbers, the
// preferred one first, as PhoneNumbers stores them) and the first ADR (address, its parts joined
// as AddressParts joins them); a missing property gives a null field. Folded lines, backslash
// escapes, quoted-printable values (with soft line breaks) and CHARSET parameters of older files
// are undone. A card with none of these holds no entry and is passed over.

// The longest value of FN, N or ADR read (held whole), and of a card's TEL values together, and the
// longest name with parameters of a content line. Other values may be of any length: they are
// passed over as they stream by.
inline constexpr std::size_t kVCardFieldLimit = std::size_t{16} << 20;
inline constexpr std::size_t kVCardHeadLimit = std::size_t{64} << 10;

struct VCardOptions {
  bool first_phone_only = false;  // keep only a card's preferred (or first) number
};

// Reads every card into `sink`. Throws ToolError naming the file and line.
void ReadVCards(const std::string& path, EntrySink& sink, const VCardOptions& options = {});

// One entry as a vCard 3.0 card (RFC 2426), lines folded at 75 bytes and ended with CRLF: FN and
// N (the whole name as its family name), each of the phone numbers as a TEL of its own, the first
// marked preferred, and the address as the street part of ADR. vCard 3.0 requires FN and N, so a
// null name is written as an empty FN marked X-QALVENOR-NULL=TRUE, which ReadVCards reads back as
// null. ReadVCards reads the card back into the same entry.
std::string VCardOf(const EntryView& entry);

}  // namespace qalvenor::tools
