/*
 * Builds entries that prove their own wholeness: every byte of the three fields follows from one
 * token. TokenOf takes the token from the first field, rebuilds the entry through TokenEntry and
 * compares all fields. Changing the hash, filler words or lengths therefore makes entries stored
 * earlier read as torn.
 */
#include "tests/reliability/token_entry.h"

#include <cstdint>

namespace qalvenor::reliability {
namespace {

constexpr std::array<char, 3> kPrefix = {'N', 'P', 'A'};
constexpr std::array<std::string_view, 6> kFillerWords = {"محمد ",     "شارع ",  "٠١٢٣ ",
                                                          "Qalvenor ", "بغداد ", "\"%_\\ "};

std::uint64_t Hash(std::string_view text) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : text) {
    // The cast keeps bytes above 127 from being sign-extended where char is signed, which would
    // change the hash.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

// Mostly short fields; about one entry in ten spills over several database pages, so a write
// that is cut off part-way through its pages would show.
std::size_t FillerBytes(std::string_view token, std::size_t field) {
  const std::uint64_t h = Hash(token) + field * 7919;
  if (h % 10 == 0) return 2000 + h % 7000;
  return 8 + h % 180;
}

std::string FieldText(std::string_view token, std::size_t field) {
  std::string text(1, kPrefix[field]);
  text += token;
  text += '|';
  const std::size_t bytes = FillerBytes(token, field);
  // Starting at the field's number gives each field a different first word. Whole words are added,
  // so the text may run past the target but never splits a UTF-8 character.
  for (std::size_t word = field; text.size() < bytes; ++word) {
    text += kFillerWords[word % kFillerWords.size()];
  }
  return text;
}

}  // namespace

Entry TokenEntry(std::string_view token) {
  return {FieldText(token, 0), FieldText(token, 1), FieldText(token, 2)};
}

std::optional<std::string> TokenOf(const EntryView& fields) {
  const Value& name = fields.name;
  if (!name || name->size() < 2 || (*name)[0] != kPrefix[0]) return std::nullopt;
  // "Nw.7|..." has its bar at 4 and gives "w.7". A token must not contain '|' itself, or it would
  // be cut short here and fail the comparison.
  const std::size_t bar = name->find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  std::string token(name->substr(1, bar - 1));
  if (fields != TokenEntry(token).View()) return std::nullopt;
  return token;
}

}  // namespace qalvenor::reliability
