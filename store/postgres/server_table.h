#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/entry.h"
#include "store/link.h"

namespace qalvenor::postgres {

class Session;

// An identifier as SQL text, in double quotes with embedded quotes doubled.
std::string QuoteName(std::string_view name);
// "schema"."name"
std::string QualifiedName(std::string_view schema, std::string_view name);
// The three fields as SQL: "Name", "phon", "ADDERSS".
std::string FieldListSql();

// The first phone book field the linked table lacks, or none. Throws store::Failure
// (MissingTable) when the table or its table of changes does not exist.
std::optional<FieldId> MissingField(Session& session, const store::LinkRecord& link);

// The GRANT statements (SQL, for the server's administrator) that would give the connection's
// role what it lacks of the privileges the phone book needs on the linked table and its table of
// changes: to read them (USAGE on the schema, SELECT), and to write them (INSERT, UPDATE,
// DELETE). Empty where nothing is missing.
struct MissingGrants {
  std::string toRead;
  std::string toWrite;
};
MissingGrants GrantsMissing(Session& session, const store::LinkRecord& link);

// Inside a transaction the caller has begun: makes the phone table `table` in `schema` (the
// connection's current schema when empty) where it is missing, with an identity key and the three
// text fields, or checks an existing one (its fields, and a unique whole-number key with a default
// for new entries); then makes or renews the table of changes and the triggers that count every
// write. Only a role that owns the table makes or renews these; any other role finds them made
// (by the owner's link) and checked, and needs no privilege beyond reading and writing the two
// tables. Throws store::Failure saying what is wrong with an existing table, or which GRANT
// mends a privilege the role lacks (kind NotGranted).
store::LinkRecord PrepareServerTable(Session& session, std::string_view schema,
                                     std::string_view table);

// Adds entries to the linked table, many to a statement, in the caller's transaction.
class EntryUploader {
 public:
  EntryUploader(Session& session, const store::LinkRecord& link);
  ~EntryUploader();
  EntryUploader(const EntryUploader&) = delete;
  EntryUploader& operator=(const EntryUploader&) = delete;
  void Add(const EntryView& entry);
  // Sends what is still held; the entries are in once this returns.
  void Flush();
  std::uint64_t Count() const noexcept { return count_; }

 private:
  Session& session_;
  std::string insert_;
  std::vector<std::optional<std::string>> pending_;
  std::uint64_t count_ = 0;
};

}  // namespace qalvenor::postgres
