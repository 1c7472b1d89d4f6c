/*
 * Prepares, checks and bulk-fills the server side of a linked phone book: the table of entries,
 * and a table of changes whose row with the empty name holds a version that triggers raise.
 * PrepareServerTable runs at linking time and finds or creates the table, chooses its key and, for
 * an owner, installs the counting; the LinkRecord it returns names all that later calls need.
 * MissingField repeats the checks when a PgTable opens, and GrantsMissing words the GRANT
 * statements a refused role lacks. EntryUploader gathers entries into multi-row INSERTs inside a
 * transaction its caller holds. Everything goes through the caller's Session, and names reach the
 * SQL text only quoted.
 */
#include "store/postgres/server_table.h"

#include <algorithm>
#include <array>
#include <span>

#include "store/error.h"
#include "store/postgres/session.h"

namespace qalvenor::postgres {
namespace {

using store::ErrorKind;
using store::Failure;

// With three fields an entry, a full statement binds 1000 * 3 = 3000 parameters, well below the
// 65535 that the PostgreSQL protocol can number in one statement.
constexpr std::size_t kEntriesPerStatement = 1000;
// The server cuts names at 63 bytes; the table of changes and the counting function add to the
// phone table's name.
constexpr std::size_t kLongestTableName = 48;

// to_regclass gives null, not an error, for a name that does not exist, so a missing table comes
// back as an empty string. Unlike CatalogOid it resolves the name as a statement would, and so
// needs USAGE on the schema.
std::string Oid(Session& session, const std::string& qualified) {
  const Rows rows = session.Run({"SELECT to_regclass($1)::oid::text", {qualified}});
  return rows.Count() && rows.At(0, 0) ? std::string(*rows.At(0, 0)) : std::string();
}

// The table's oid by its schema and name as the catalog holds them, which every role may read,
// whatever its privileges on the schema; empty where there is none.
std::string CatalogOid(Session& session, const std::string& schema, const std::string& name) {
  // The names are compared as plain values, so they go in unquoted and in their exact case. A
  // schema holds a relation name once, so there is at most one row.
  const Rows rows = session.Run(
      {"SELECT c.oid::text FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
       "WHERE n.nspname = $1 AND c.relname = $2",
       {schema, name}});
  return rows.Count() ? std::string(rows.At(0, 0).value_or("")) : std::string();
}

// Matches column names exactly, case included, and does not look at their types. System columns
// have negative numbers, and a dropped column keeps its catalog row, so the query leaves out both.
std::array<bool, kFieldCount> FieldsPresent(Session& session, const std::string& oid) {
  const Rows rows =
      session.Run({"SELECT attname::text FROM pg_attribute WHERE attrelid = $1::oid "
                   "AND attnum > 0 AND NOT attisdropped",
                   {oid}});
  std::array<bool, kFieldCount> present{};
  for (int i = 0; i < rows.Count(); ++i) {
    for (const FieldId field : kFieldIds) {
      if (rows.At(i, 0) == Value(NameOf(field))) present[IndexOf(field)] = true;
    }
  }
  return present;
}

// Goes in the order of kFieldIds, so of several missing fields the same one is reported each time.
std::optional<FieldId> FirstMissing(const std::array<bool, kFieldCount>& present) {
  for (const FieldId field : kFieldIds) {
    if (!present[IndexOf(field)]) return field;
  }
  return std::nullopt;
}

// A dollar-quoting tag that the body does not contain, so that no name in it can end the quote.
std::string DollarTag(const std::string& body) {
  // Ends because the body is finite: a table named "a$q0$b" puts $q0$ in the body, so the tag
  // becomes $q1$.
  for (int n = 0;; ++n) {
    const std::string tag = "$q" + std::to_string(n) + "$";
    if (body.find(tag) == std::string::npos) return tag;
  }
}

// The single whole-number column of a unique index (the primary key first) that is never null
// and has a default for new entries, or nothing.
std::optional<std::string> UniqueKey(Session& session, const std::string& oid) {
  // A partial index is passed over because it keeps only some rows unique, and one over an
  // expression because it does not hold the column itself. The primary key sorts first even when
  // it has no default and another unique column has one; it is then refused below.
  const Rows rows = session.Run(
      {"SELECT a.attname::text, (a.attidentity <> '' OR a.atthasdef)::text "
       "FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0] "
       "WHERE i.indrelid = $1::oid AND i.indisunique AND i.indnatts = 1 AND i.indpred IS NULL "
       "AND i.indexprs IS NULL AND a.attnotnull "
       "AND a.atttypid IN ('int2'::regtype, 'int4'::regtype, 'int8'::regtype) "
       "ORDER BY i.indisprimary DESC, (a.attidentity <> '' OR a.atthasdef) DESC LIMIT 1",
       {oid}});
  if (rows.Count() == 0) return std::nullopt;
  // A boolean cast to text reads 'true' or 'false'; without the ::text in the query it would
  // arrive as 't' or 'f' and this comparison would fail.
  if (rows.At(0, 1) != Value("true")) {
    throw Failure(ErrorKind::BadArgument,
                  "the table's unique key \"" + std::string(*rows.At(0, 0)) +
                      "\" has no default (an identity or a sequence), so a new entry would get "
                      "no key");
  }
  return std::string(*rows.At(0, 0));
}

// Can be run again on a table already linked: the table of changes and its count are kept, while
// the function and triggers are replaced, which also puts back a missing trigger. The order
// matters: the version row needs its table, and the triggers need the function.
void MakeCounting(Session& session, const store::LinkRecord& link) {
  const std::string table = QualifiedName(link.schema, link.table);
  const std::string changes = QualifiedName(link.schema, link.changes);
  // The longest suffix added to the table's name: 48 + 12 = 60 bytes, within the server's 63. A
  // name cut short could collide with that of another table's function.
  const std::string function = QualifiedName(link.schema, link.table + "_count_write");
  session.Run("CREATE TABLE IF NOT EXISTS " + changes +
              " (writer text PRIMARY KEY, writes bigint NOT NULL, entry bigint, "
              "at timestamptz NOT NULL DEFAULT now())");
  // The row with the empty name holds the table's version.
  session.Run("INSERT INTO " + changes +
              " (writer, writes) VALUES ('', 0) ON CONFLICT (writer) DO NOTHING");
  // The update locks the version row until the writing transaction ends, so concurrent writers
  // queue here; PgTable::Finish relies on that when it takes the version before its write as one
  // less. The count goes up per statement, not per row: an upload of 2500 entries, sent as 1000,
  // 1000 and 500, adds 3. The name must be schema-qualified because the function's search_path
  // leaves out the phone book's schema.
  const std::string bump = "UPDATE " + changes + " SET writes = writes + 1 WHERE writer = '';";
  // Statements that change no row leave the version as it is.
  const std::string body = "BEGIN IF TG_OP = 'TRUNCATE' THEN " + bump +
                           " ELSIF EXISTS (SELECT 1 FROM changed) THEN " + bump +
                           " END IF; RETURN NULL; END";
  const std::string tag = DollarTag(body);
  // As its owner, so that writes by roles that may not touch the table of changes count too.
  session.Run("CREATE OR REPLACE FUNCTION " + function +
              "() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER "
              "SET search_path = pg_catalog, pg_temp AS " +
              tag + body + tag);
  // One trigger for each event, since PostgreSQL allows a transition table only on a trigger with
  // a single event. TRUNCATE can have none, which is why the function tests for it before it reads
  // `changed`.
  struct Trigger {
    const char* name;
    const char* event;
    const char* transition;
  };
  constexpr Trigger kTriggers[] = {
      {"qalvenor_count_inserts", "INSERT", " REFERENCING NEW TABLE AS changed"},
      {"qalvenor_count_updates", "UPDATE", " REFERENCING NEW TABLE AS changed"},
      {"qalvenor_count_deletes", "DELETE", " REFERENCING OLD TABLE AS changed"},
      {"qalvenor_count_truncates", "TRUNCATE", ""}};
  for (const Trigger& trigger : kTriggers) {
    // Transition tables need AFTER triggers. A statement-level trigger fires even when no row
    // matched, hence the EXISTS test in the function.
    session.Run(std::string("CREATE OR REPLACE TRIGGER ") + trigger.name + " AFTER " +
                trigger.event + " ON " + table + trigger.transition +
                " FOR EACH STATEMENT EXECUTE FUNCTION " + function + "()");
  }
}

}  // namespace

// Names cannot be bound as parameters, so they go into the SQL text through here. An inner quote
// is doubled, so a"b becomes "a""b", and the quotes keep the server from folding "ADDERSS" to
// lower case.
std::string QuoteName(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

// Each part is quoted by itself; quoting the joined text would make one name with a dot in it.
std::string QualifiedName(std::string_view schema, std::string_view name) {
  return QuoteName(schema) + "." + QuoteName(name);
}

// The order is that of kFieldIds. Readers take the columns by position and EntryUploader pushes
// its values in the same order, so a change here must be matched there.
std::string FieldListSql() {
  std::string sql;
  for (const FieldId field : kFieldIds) {
    sql += (sql.empty() ? "" : ", ") + QuoteName(NameOf(field));
  }
  return sql;
}

namespace {

// What is wrong with the counting of the table's writes (the table of changes, its version row
// and the four triggers), in words ending with `mend`; nothing when it is complete.
std::optional<std::string> CountingProblem(Session& session, const store::LinkRecord& link,
                                           const std::string& table, const std::string& mend) {
  // Checked first because the version query below would fail with a server error if the table were
  // not there.
  if (Oid(session, QualifiedName(link.schema, link.changes)).empty()) {
    return "the server has no table \"" + link.schema + "\".\"" + link.changes +
           "\", which counts the phone book's writes; " + mend;
  }
  // Without its triggers the table's version would stand still while other programs write, and
  // every cursor would go on showing what it read first.
  const Rows triggers = session.Run(
      {"SELECT count(*)::text FROM pg_trigger WHERE tgrelid = $1::oid AND tgenabled <> 'D' AND "
       "tgname IN ('qalvenor_count_inserts', 'qalvenor_count_updates', 'qalvenor_count_deletes', "
       "'qalvenor_count_truncates')",
       {table}});
  // Reads the table of changes itself, so the role needs SELECT on it; PrepareServerTable
  // therefore looks at the grants before it calls this.
  const Rows version = session.Run("SELECT 1 FROM " + QualifiedName(link.schema, link.changes) +
                                   " WHERE writer = ''");
  // count(*) gives one row whatever it finds, so the cell can be read without a check. Trigger
  // names are unique within a table, so 4 means that each of the four is there.
  if (triggers.At(0, 0) != Value("4") || version.Count() == 0) {
    return "the triggers that count the writes to \"" + link.schema + "\".\"" + link.table +
           "\", or the count itself, are missing or disabled; " + mend;
  }
  return std::nullopt;
}

// The role whose privileges the server applies, which after a SET ROLE is not the one that logged
// in.
std::string CurrentRole(Session& session) {
  const Rows rows = session.Run("SELECT current_user::text");
  return std::string(rows.At(0, 0).value_or(""));
}

// Whether the connection's role owns the table (or is a member of the role that does), and so
// may make its triggers and functions.
bool OwnsTable(Session& session, const std::string& oid) {
  // 'USAGE' asks whether the owner's privileges are in force without a SET ROLE, so a member that
  // does not inherit them is not taken for an owner.
  const Rows rows = session.Run(
      {"SELECT pg_has_role(relowner, 'USAGE')::text FROM pg_class WHERE oid = $1::oid", {oid}});
  return rows.Count() && rows.At(0, 0) == Value("true");
}

// Called before CREATE TABLE so that a refusal comes with the GRANT that lifts it, not as a bare
// server error.
void RequireCreateInSchema(Session& session, const store::LinkRecord& link) {
  const Rows rows = session.Run({"SELECT has_schema_privilege($1, 'CREATE')::text", {link.schema}});
  if (rows.Count() && rows.At(0, 0) == Value("true")) return;
  throw Failure(ErrorKind::NotGranted,
                "the server has no table \"" + link.schema + "\".\"" + link.table +
                    "\", and the role " + QuoteName(CurrentRole(session)) +
                    " may not make one: link first as the role that is to own the phone book's "
                    "tables, or let this one make them with: GRANT CREATE ON SCHEMA " +
                    QuoteName(link.schema) + " TO " + QuoteName(CurrentRole(session)) + ";");
}

// The GRANT statements that give `role` the privileges of `wanted` that it lacks on the tables,
// one statement for each set of privileges missing on the same tables.
std::string GrantsFor(Session& session, const store::LinkRecord& link, const std::string& role,
                      std::span<const std::string_view> wanted) {
  // A list of pairs, not a map, keeps the statements in the order the tables are visited. A role
  // that lacks all three write privileges on both tables gets one GRANT naming both; if it lacks
  // only DELETE on the first, it gets two statements.
  std::vector<std::pair<std::string, std::string>> byPrivileges;  // privileges, tables
  for (const std::string& name : {link.table, link.changes}) {
    std::string missing;
    for (const std::string_view privilege : wanted) {
      // Finds the table through the catalog, so the question can be answered even for a role
      // without USAGE on the schema. Each privilege on each table costs a round trip.
      const Rows rows = session.Run(
          {"SELECT has_table_privilege(c.oid, $3)::text FROM pg_class c JOIN pg_namespace n ON "
           "n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname = $2",
           {link.schema, name, std::string(privilege)}});
      // A table that does not exist gives no row and so no GRANT; its absence is for
      // CountingProblem or MissingField to report.
      if (rows.Count() && rows.At(0, 0) == Value("false")) {
        missing += (missing.empty() ? "" : ", ") + std::string(privilege);
      }
    }
    if (missing.empty()) continue;
    const std::string table = QualifiedName(link.schema, name);
    auto same = std::find_if(byPrivileges.begin(), byPrivileges.end(),
                             [&](const auto& entry) { return entry.first == missing; });
    if (same == byPrivileges.end()) {
      byPrivileges.emplace_back(missing, table);
    } else {
      same->second += ", " + table;
    }
  }
  std::string grants;
  for (const auto& [privileges, tables] : byPrivileges) {
    grants += (grants.empty() ? "" : " ") + std::string("GRANT ") + privileges + " ON " + tables +
              " TO " + QuoteName(role) + ";";
  }
  return grants;
}

}  // namespace

// toRead and toWrite are empty when nothing is lacking. USAGE on the schema is listed only under
// toRead, though writing needs it too, so a role short of both needs both texts.
MissingGrants GrantsMissing(Session& session, const store::LinkRecord& link) {
  MissingGrants grants;
  const std::string role = CurrentRole(session);
  const Rows usage = session.Run({"SELECT has_schema_privilege($1, 'USAGE')::text", {link.schema}});
  if (usage.Count() && usage.At(0, 0) == Value("false")) {
    grants.toRead = "GRANT USAGE ON SCHEMA " + QuoteName(link.schema) + " TO " + QuoteName(role) + ";";
  }
  constexpr std::string_view kRead[] = {"SELECT"};
  // The table of changes needs these as well: PgTable records each write there with an INSERT that
  // turns into an UPDATE, and deletes the rows of old writers.
  constexpr std::string_view kWrite[] = {"INSERT", "UPDATE", "DELETE"};
  const std::string select = GrantsFor(session, link, role, kRead);
  if (!select.empty()) grants.toRead += (grants.toRead.empty() ? "" : " ") + select;
  grants.toWrite = GrantsFor(session, link, role, kWrite);
  return grants;
}

// Only a missing field is returned; a missing table or incomplete counting is thrown. A refusal by
// the server passes through as an Error, to which PgTable::CheckTable adds the GRANT.
std::optional<FieldId> MissingField(Session& session, const store::LinkRecord& link) {
  const std::string table = Oid(session, QualifiedName(link.schema, link.table));
  if (table.empty()) {
    throw Failure(ErrorKind::MissingTable,
                  "the server has no table \"" + link.schema + "\".\"" + link.table + "\"");
  }
  if (const auto problem = CountingProblem(
          session, link, table, "'qalvenor-db link' to that table (with a new PATH) makes them")) {
    throw Failure(ErrorKind::MissingTable, *problem);
  }
  return FirstMissing(FieldsPresent(session, table));
}

// Opens no transaction of its own. If it stops after the table was created, a second call finds
// that table, takes its identity column "ID" as the key and goes on to the counting.
store::LinkRecord PrepareServerTable(Session& session, std::string_view schema,
                                     std::string_view table) {
  // Measured in bytes, as the server does: a name of two-byte letters can have 24 of them.
  if (table.empty() || table.size() > kLongestTableName) {
    throw Failure(ErrorKind::BadArgument, "the server table's name must be 1 to " +
                                              std::to_string(kLongestTableName) + " bytes long");
  }
  store::LinkRecord link;
  link.server = session.address().Text();
  link.table = table;
  link.changes = std::string(table) + "_changes";
  link.schema = schema;
  if (link.schema.empty()) {
    const Rows current = session.Run("SELECT current_schema()::text");
    if (current.Count() == 0 || !current.At(0, 0)) {
      throw Failure(ErrorKind::BadArgument,
                    "the connection has no current schema to make the table in; name one");
    }
    link.schema = *current.At(0, 0);
  }
  const std::string qualified = QualifiedName(link.schema, link.table);
  // Asks the catalog rather than Oid, so that a role without USAGE on the schema still finds the
  // table and is told which grants it lacks, instead of being sent to create it.
  std::string oid = CatalogOid(session, link.schema, link.table);
  if (oid.empty()) {
    RequireCreateInSchema(session, link);
    // The field names must stay those that NameOf gives, since the later checks and statements
    // look for them. GENERATED ALWAYS makes the server refuse a key supplied by a plain INSERT, so
    // keys come from its sequence.
    session.Run("CREATE TABLE " + qualified +
                " (\"ID\" bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, \"Name\" text, "
                "\"phon\" text, \"ADDERSS\" text)");
    link.key = "ID";
    // The new table's oid is needed for the ownership test below, which its creator passes.
    oid = CatalogOid(session, link.schema, link.table);
  } else {
    if (const auto missing = FirstMissing(FieldsPresent(session, oid))) {
      throw Failure(ErrorKind::MissingField, "the server table " + qualified + " has no field \"" +
                                                 std::string(NameOf(*missing)) + "\"");
    }
    const std::optional<std::string> key = UniqueKey(session, oid);
    if (!key) {
      throw Failure(ErrorKind::BadArgument,
                    "the server table " + qualified +
                        " has no unique whole-number key (a primary key or unique column, never "
                        "null), which the phone book's order and its writes go by");
    }
    link.key = *key;
  }
  if (OwnsTable(session, oid)) {
    MakeCounting(session, link);
    return link;
  }
  // Another role links to the table as the owner made it, and may need no more than to use it.
  const MissingGrants grants = GrantsMissing(session, link);
  // Missing write privileges do not stop the link: such a role can read the phone book, and
  // PgTable names the grants when a write is refused.
  if (!grants.toRead.empty()) {
    throw Failure(ErrorKind::NotGranted, "the role " + QuoteName(CurrentRole(session)) +
                                             " may not read the server table " + qualified +
                                             " and its table of changes; the server's "
                                             "administrator gives it that with: " +
                                             grants.toRead);
  }
  if (const auto problem = CountingProblem(
          session, link, oid,
          "link once as the role that owns the table, which makes them, then link again")) {
    throw Failure(ErrorKind::MissingTable, *problem);
  }
  return link;
}

// Keeps a reference to the session, which must outlive the uploader. The unchanging head of the
// statement is built once and copied by each Flush.
EntryUploader::EntryUploader(Session& session, const store::LinkRecord& link)
    : session_(session),
      insert_("INSERT INTO " + QualifiedName(link.schema, link.table) + " (" + FieldListSql() +
              ") VALUES ") {}

// Does not send what is still pending: the caller must call Flush after the last Add, as
// PgTable::InsertAll does, or the last partial batch is lost.
EntryUploader::~EntryUploader() = default;

// The values lie flat, kFieldCount to an entry, which is how Flush cuts them into rows again.
// count_ goes up before anything is sent, so it tells what was stored only once Flush and the
// COMMIT have succeeded.
void EntryUploader::Add(const EntryView& entry) {
  for (const FieldId field : kFieldIds) pending_.push_back(ParamOf(entry[field]));
  ++count_;
  if (pending_.size() >= kEntriesPerStatement * kFieldCount) Flush();
}

void EntryUploader::Flush() {
  // An INSERT with nothing after VALUES is a syntax error; this happens with no entries, or when
  // the last Add has just flushed a full batch.
  if (pending_.empty()) return;
  Query query{insert_, {}};
  // i steps from entry to entry and parameters count from 1: with three fields, i = 0 gives ($1,
  // $2, $3) and i = 3 gives , ($4, $5, $6).
  for (std::size_t i = 0; i < pending_.size(); i += kFieldCount) {
    query.sql += i ? ", (" : "(";
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      query.sql += (f ? ", $" : "$") + std::to_string(i + f + 1);
    }
    query.sql += ")";
  }
  // The values leave pending_ before the statement runs, so a batch that fails is not kept for
  // another try; the caller has to give up the whole transaction.
  query.params = std::move(pending_);
  session_.Run(query);
  // A moved-from vector has no guaranteed content, so it is emptied before the next Add.
  pending_.clear();
}

}  // namespace qalvenor::postgres
