// Linked phone books: the server address a link may hold, what it connects to whatever the
// environment says, and qalvenor-db's link, check and export.
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "store/postgres/server_address.h"
#include "store/postgres/server_table.h"
#include "tests/postgres/pg_fixture.h"
#include "tests/store/book.h"
#include "tests/store/two_editors.h"
#include "tests/tools/tool_runner.h"
#include "tools/linked_book.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using store::ErrorKind;

std::string MessageOf(std::string_view address) {
  try {
    postgres::ServerAddress::Parse(address);
  } catch (const store::Failure& failure) {
    EXPECT_EQ(failure.kind(), ErrorKind::BadArgument);
    return failure.what();
  }
  return {};
}

// A password is refused wherever it is written, and the refusal never repeats it.
TEST(ServerAddressTest, RefusesPasswordsAndAddressesThatLeaveHostOrDatabaseOpen) {
  struct Case {
    const char* address;
    const char* says;
  };
  const Case cases[] = {
      {"host=db.example dbname=office password=s3cr3t-word", "password file (~/.pgpass)"},
      {"postgresql://clerk:s3cr3t-word@db.example/office", "password file (~/.pgpass)"},
      {"postgresql://db.example/office?password=s3cr3t-word", "password file (~/.pgpass)"},
      {"host=db.example dbname=office sslcert=/c.pem sslkey=/k.pem sslpassword=s3cr3t-word",
       "password file (~/.pgpass)"},
      {"dbname=office", "names no host"},
      {"host='' dbname=office", "names no host"},
      {"postgresql:///office", "names no host"},
      {"host=db.example", "names no database"},
      {"host=db.example dbname=office frobnicate=s3cr3t-word", "not a libpq connection string"},
      {"host=db.example dbname='unterminated", "not a libpq connection string"},
  };
  for (const Case& k : cases) {
    const std::string message = MessageOf(k.address);
    EXPECT_NE(message.find(k.says), std::string::npos) << k.address << ": " << message;
    EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;
  }
}

TEST(ServerAddressTest, KeepsTlsAndOtherSettingsAndPinsWhatTheEnvironmentCouldChange) {
  const auto address = postgres::ServerAddress::Parse(
      "postgresql://clerk@db.example:6543/office?sslmode=verify-full&sslrootcert=/etc/ca.pem");
  EXPECT_EQ(address.Name(), "database 'office' on server 'db.example:6543'");
  for (const char* kept : {"sslmode='verify-full'", "sslrootcert='/etc/ca.pem'", "user='clerk'",
                           "host='db.example'", "port='6543'", "dbname='office'"}) {
    EXPECT_NE(address.Text().find(kept), std::string::npos) << address.Text();
  }
  const std::string connect = address.ConnectString();
  for (const char* pinned : {"hostaddr=''", "options=''", "client_encoding='UTF8'"}) {
    EXPECT_NE(connect.find(pinned), std::string::npos) << connect;
  }
  // The network's limits, unless the address gives its own.
  for (const char* limit : {"connect_timeout='10'", "keepalives='1'", "keepalives_idle='10'",
                            "keepalives_interval='5'", "keepalives_count='3'",
                            "tcp_user_timeout='15000'"}) {
    EXPECT_NE(connect.find(limit), std::string::npos) << connect;
  }
  EXPECT_EQ(address.ConnectLimit(), std::chrono::seconds(10));
  const auto own = postgres::ServerAddress::Parse(
      "host=db.example dbname=office tcp_user_timeout=4000 connect_timeout=3 keepalives=0");
  const std::string ownConnect = own.ConnectString();
  for (const char* kept : {"tcp_user_timeout='4000'", "connect_timeout='3'", "keepalives='0'"}) {
    EXPECT_NE(ownConnect.find(kept), std::string::npos) << ownConnect;
  }
  EXPECT_EQ(ownConnect.find("tcp_user_timeout='15000'"), std::string::npos) << ownConnect;
  EXPECT_EQ(own.ConnectLimit(), std::chrono::seconds(3));
  // A quote or backslash in a value stays inside it.
  const auto odd = postgres::ServerAddress::Parse("host=/tmp/x dbname='a\\'b c\\\\'");
  EXPECT_NE(odd.Text().find("dbname='a\\'b c\\\\'"), std::string::npos) << odd.Text();
}

class LinkedBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    address_ = TestServerAddress();
    QALVENOR_REQUIRE_SERVER(address_);
    schema_.emplace(*address_);
  }

  TempDir dir_;
  fs::path file_ = dir_ / "db1.mdb";
  std::optional<std::string> address_;
  std::optional<ServerSchema> schema_;
};

// libpq reads PG* variables for every setting the address leaves out; none of them may send the
// program to another server, port or database, change how the table's texts arrive, or make its
// transactions read-only.
TEST_F(LinkedBookTest, TheEnvironmentCannotSendTheConnectionElsewhere) {
  CreateLinkedBook(file_, *address_, schema_->name(), NumberedEntries(2));
  const std::pair<const char*, const char*> environment[] = {
      {"PGHOST", "/nonexistent"},
      {"PGHOSTADDR", "192.0.2.1"},
      {"PGPORT", "1"},
      {"PGDATABASE", "nosuchdatabase"},
      {"PGOPTIONS", "-c default_transaction_read_only=on -c search_path=nowhere"},
      {"PGCLIENTENCODING", "LATIN1"},
  };
  for (const auto& [name, value] : environment) setenv(name, value, 1);
  struct Restore {
    ~Restore() {
      for (const char* name :
           {"PGHOST", "PGHOSTADDR", "PGPORT", "PGDATABASE", "PGOPTIONS", "PGCLIENTENCODING"}) {
        unsetenv(name);
      }
    }
  } restore;
  Book book(file_);
  EXPECT_EQ(Walk(book.cursor), NumberedEntries(2));
  const Fields fields = {"Name"};
  const Values values = {"عبد الله"};
  book.cursor.AddNew(fields, values);
  EXPECT_EQ(schema_->Read().back(), (Entry{"عبد الله", std::nullopt, std::nullopt}));
}

TEST_F(LinkedBookTest, AServerThatCannotBeReachedAtStartUpIsNamed) {
  store::LinkRecord link{"host=/nonexistent/qalvenor-socket dbname=office", "public", "PHON", "ID",
                         "PHON_changes"};
  tools::CreateLinkFile(file_.string(), link);
  store::Connection connection;
  connection.SetProvider(kProvider);
  try {
    connection.Open(Utf8(file_));
    ADD_FAILURE() << "opened a link to a server that is not there";
  } catch (const store::ServerError& error) {
    // Named apart from the message, for the window's Arabic report.
    EXPECT_EQ(error.server(), "office@/nonexistent/qalvenor-socket");
  }
  const std::string message =
      ErrorOf(ErrorKind::ServerUnreachable, [&] { connection.Open(Utf8(file_)); });
  EXPECT_NE(message.find("Open failed on '" + Utf8(file_) + "'"), std::string::npos) << message;
  EXPECT_NE(message.find("database 'office' on server '/nonexistent/qalvenor-socket'"),
            std::string::npos)
      << message;
  EXPECT_FALSE(connection.IsOpen());
}

// A link file edited by hand to carry a password is refused before anything is sent.
TEST_F(LinkedBookTest, ALinkThatCarriesAPasswordIsRefused) {
  store::LinkRecord link{*address_ + " password=s3cr3t-word", schema_->name(), "PHON", "ID",
                         "PHON_changes"};
  tools::CreateLinkFile(file_.string(), link);
  store::Connection connection;
  connection.SetProvider(kProvider);
  const std::string message =
      ErrorOf(ErrorKind::BadArgument, [&] { connection.Open(Utf8(file_)); });
  EXPECT_NE(message.find("password"), std::string::npos) << message;
  EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;
}

// A text with a NUL byte cannot travel as a text parameter; cut short at the NUL it would be
// stored as another text, so it is refused and nothing is written.
TEST_F(LinkedBookTest, ATextWithANulByteIsRefusedNotCutShort) {
  CreateLinkedBook(file_, *address_, schema_->name(), NumberedEntries(1));
  Book book(file_);
  const Fields fields = {"Name"};
  const std::string withNul("before\0after", 12);
  const Values values = {withNul};
  ErrorOf(ErrorKind::BadArgument, [&] { book.cursor.AddNew(fields, values); });
  ErrorOf(ErrorKind::BadArgument, [&] { book.cursor.Update(fields, values); });
  EXPECT_EQ(schema_->Read(), NumberedEntries(1));
}

// Names come from outside (the link command's options, a hand-made link): quoted everywhere,
// including inside the counting trigger's body.
TEST_F(LinkedBookTest, AHostileTableNameStaysAName) {
  const std::string table = "p\"; DROP TABLE x; --$q0$";
  CreateLinkedBook(file_, *address_, schema_->name(), NumberedEntries(2), table);
  Book book(file_);
  const Fields fields = {"phon"};
  const Values values = {"new"};
  book.cursor.Update(fields, values);
  book.cursor.Requery();
  EXPECT_EQ(Current(book.cursor), (Entry{"entry 0", "new", "street 0"}));
  EXPECT_EQ(schema_->Read(table).size(), 2u);
}

// Writes by any other program, through any statement, move the table's version on, so a cursor's
// Requery sees them; a statement that changes nothing does not.
TEST_F(LinkedBookTest, EveryWriteByAnotherProgramCountsAndANoOpDoesNot) {
  CreateLinkedBook(file_, *address_, schema_->name(), NumberedEntries(3));
  auto version = [&] {
    const postgres::Rows rows = schema_->session().Run(
        "SELECT writes::text FROM " + postgres::QualifiedName(schema_->name(), "PHON_changes") +
        " WHERE writer = ''");
    return std::string(*rows.At(0, 0));
  };
  Book book(file_);
  std::string last = version();
  for (const char* sql :
       {"UPDATE {T} SET \"phon\" = 'x'", "DELETE FROM {T} WHERE \"Name\" = 'entry 0'",
        "INSERT INTO {T} (\"Name\") SELECT 'copy' FROM {T}", "TRUNCATE {T}"}) {
    schema_->Exec(sql);
    EXPECT_NE(version(), last) << sql;
    last = version();
    book.cursor.Requery();
    EXPECT_EQ(Walk(book.cursor), schema_->Read()) << sql;
  }
  schema_->Exec("UPDATE {T} SET \"phon\" = 'y' WHERE false");
  EXPECT_EQ(version(), last);
}

// The office's role for the program may read and write the phone table and its table of changes,
// and nothing else: no sequence, no function, no other table of the schema.
TEST_F(LinkedBookTest, ARoleGrantedOnlyThePhoneTableAndItsChangesCanUseThePhoneBook) {
  const std::string role = schema_->name() + "_clerk";
  const std::string quotedRole = postgres::QuoteName(role);
  schema_->session().Run("CREATE ROLE " + quotedRole + " LOGIN");
  struct DropRole {
    ServerSchema& schema;
    std::string role;
    ~DropRole() {
      try {
        schema.session().Run("DROP OWNED BY " + role);
        schema.session().Run("DROP ROLE " + role);
      } catch (const std::exception&) {
        // Left in a cluster that is removed after the run.
      }
    }
  } dropRole{*schema_, quotedRole};
  CreateLinkedBook(file_, *address_, schema_->name(), NumberedEntries(2), "PHON",
                   "host=" + TestServerFolder() + " port=5432 dbname=qalvenor user=" + role);
  schema_->Exec("GRANT USAGE ON SCHEMA " + postgres::QuoteName(schema_->name()) + " TO " +
                quotedRole);
  schema_->Exec("GRANT SELECT, INSERT, UPDATE, DELETE ON {T}, " +
                postgres::QualifiedName(schema_->name(), "PHON_changes") + " TO " + quotedRole);

  Book book(file_);
  const Fields fields = {"Name"};
  const Values values = {"by the clerk"};
  book.cursor.AddNew(fields, values);
  book.cursor.MoveFirst();
  book.cursor.Update(fields, values);
  book.cursor.MoveNext();
  book.cursor.Delete();
  schema_->Exec("INSERT INTO {T} (\"Name\") VALUES ('elsewhere')");
  book.cursor.Requery();
  const std::vector<Entry> expected = {{"by the clerk", "00", "street 0"},
                                       {"by the clerk", std::nullopt, std::nullopt},
                                       {"elsewhere", std::nullopt, std::nullopt}};
  EXPECT_EQ(Walk(book.cursor), expected);
  EXPECT_EQ(schema_->Read(), expected);
}

// Two processes edit one entry of a linked phone book at the same time, each storing the number it
// read plus one (as the file test with the same name does on a phone book file).
TEST_F(LinkedBookTest, TwoProcessesEditingOneEntryLoseNoUpdate) {
  CreateLinkedBook(file_, *address_, schema_->name(),
                   {{"shared entry", "0", "nobody"}, {"another entry", "x", "y"}});
  ExpectTwoEditorsLoseNothing(
      file_, dir_.path(), QALVENOR_CONTENDER, 500, [&] { return schema_->Read(); },
      "no-lost-updates, linked");
}

// The table is read a batch at a time: every entry arrives once and in order, whether the last
// batch is full or not.
TEST_F(LinkedBookTest, AReadOfManyBatchesGivesEveryEntryOnceAndInOrder) {
  const std::vector<Entry> entries = NumberedEntries(40000);
  CreateLinkedBook(file_, *address_, schema_->name(), entries);
  Book book(file_);
  EXPECT_EQ(Walk(book.cursor), entries);
  schema_->Exec("INSERT INTO {T} (\"Name\") VALUES ('one more')");
  book.cursor.Requery();
  std::vector<Entry> more = entries;
  more.push_back({"one more", std::nullopt, std::nullopt});
  EXPECT_EQ(Walk(book.cursor), more);
}

// A table whose counting triggers were dropped or disabled would never show other programs'
// writes; it is refused at opening rather than shown stale.
TEST_F(LinkedBookTest, ATableThatNoLongerCountsItsWritesIsRefused) {
  const char* cases[] = {"DELETE FROM {C} WHERE writer = ''",
                         "ALTER TABLE {T} DISABLE TRIGGER qalvenor_count_updates",
                         "DROP TRIGGER qalvenor_count_inserts ON {T}"};
  int n = 0;
  for (const std::string sql : cases) {
    const std::string table = "T" + std::to_string(n++);
    const fs::path file = dir_ / (table + ".mdb");
    CreateLinkedBook(file, *address_, schema_->name(), NumberedEntries(1), table);
    std::string statement = sql;
    const std::string changes = postgres::QualifiedName(schema_->name(), table + "_changes");
    if (const auto at = statement.find("{C}"); at != std::string::npos) {
      statement.replace(at, 3, changes);
    }
    schema_->Exec(statement, table);
    store::Connection connection;
    connection.SetProvider(kProvider);
    connection.Open(Utf8(file));
    store::Recordset cursor;
    const std::string message =
        ErrorOf(ErrorKind::MissingTable, [&] { cursor.Open("PHON", connection); });
    EXPECT_NE(message.find("triggers that count the writes"), std::string::npos)
        << sql << ": " << message;
  }
}

// ---- qalvenor-db ------------------------------------------------------------------------------

class LinkCommandTest : public LinkedBookTest {
 protected:
  ToolResult LinkTo(const std::string& address, const fs::path& path,
                    const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"link", "--schema", schema_->name()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(address);
    args.push_back(path.string());
    return RunTool(args);
  }
};

TEST_F(LinkCommandTest, MovesAPhoneBookUpAndKeepsTheOldFileBesideRefusingWrites) {
  const std::vector<Entry> entries = {
      {"سمير", "0123", "الرياض"}, {"", std::nullopt, "x"}, {"Ann", "1", std::nullopt}};
  CreatePhoneBook(file_, entries);
  const ToolResult linked = LinkTo(*address_, file_);
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_NE(linked.out.find("Moved 3 entries up"), std::string::npos) << linked.out;

  EXPECT_EQ(schema_->Read(), entries);
  ASSERT_TRUE(tools::LinkOfFile(file_.string()));
  const fs::path backup = dir_ / "db1.mdb.before-link";
  EXPECT_EQ(ReadPhoneBook(backup), entries);
  EXPECT_THROW(ExecSql(backup, "INSERT INTO PHON(Name) VALUES('lost')"), std::runtime_error);
  EXPECT_THROW(ExecSql(backup, "UPDATE PHON SET Name = 'lost'"), std::runtime_error);
  EXPECT_EQ(DirectoryListing(dir_.path()),
            (std::vector<std::string>{"db1.mdb", "db1.mdb.before-link"}));

  // The program opens the link as any phone book, and its writes go to the server.
  Book book(file_);
  EXPECT_EQ(Walk(book.cursor), entries);
  const Fields fields = {"Name"};
  const Values values = {"new"};
  book.cursor.AddNew(fields, values);
  EXPECT_EQ(schema_->Read().size(), 4u);

  const ToolResult again = LinkTo(*address_, file_);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
}

// A link that stopped after the server had committed the entries (here: the new link file cannot
// be made) is finished by running it again, and the entries are not sent twice.
TEST_F(LinkCommandTest, ALinkThatStoppedAfterTheServerHadTheEntriesIsFinishedOnce) {
  CreatePhoneBook(file_, NumberedEntries(3));
  const fs::path obstacle = dir_ / "db1.mdb.link-new";
  fs::create_directory(obstacle);
  const ToolResult stopped = LinkTo(*address_, file_);
  ASSERT_EQ(stopped.status, 1) << stopped.out;
  EXPECT_EQ(schema_->Read(), NumberedEntries(3));
  EXPECT_EQ(ReadPhoneBook(file_), NumberedEntries(3));
  EXPECT_THROW(ExecSql(file_, "INSERT INTO PHON(Name) VALUES('lost')"), std::runtime_error)
      << "the old file takes writes that would never reach the server";

  fs::remove(obstacle);
  const ToolResult finished = LinkTo(*address_, file_);
  ASSERT_EQ(finished.status, 0) << finished.err;
  EXPECT_NE(finished.out.find("already had the 3 entries"), std::string::npos) << finished.out;
  EXPECT_EQ(schema_->Read(), NumberedEntries(3));
  EXPECT_TRUE(tools::LinkOfFile(file_.string()));
  EXPECT_EQ(ReadPhoneBook(dir_ / "db1.mdb.before-link"), NumberedEntries(3));
}

// Another tool's table: its own key column (a sequence, not "ID"), text fields of its own kind,
// and rows whose physical order is not the key's. The link takes it as it is; the program shows
// it in key order and writes to it.
TEST_F(LinkCommandTest, LinksAnExistingTableWithAKeyOfItsOwn) {
  schema_->Exec(
      "CREATE TABLE {T} (\"nr\" serial UNIQUE NOT NULL, \"Name\" varchar(40), "
      "\"phon\" text, \"ADDERSS\" text, \"note\" text)",
      "Contacts");
  schema_->Exec(
      "INSERT INTO {T} (\"nr\", \"Name\", \"note\") VALUES (30, 'third', 'x'), "
      "(10, 'first', 'y'), (20, 'second', NULL)",
      "Contacts");
  schema_->Exec("SELECT setval(pg_get_serial_sequence('" + schema_->name() +
                ".\"Contacts\"', 'nr'), 30)");
  const fs::path path = dir_ / "office.mdb";
  const ToolResult linked = LinkTo(*address_, path, {"--table", "Contacts"});
  ASSERT_EQ(linked.status, 0) << linked.err;

  Book book(path);
  const std::vector<Entry> expected = {{"first", std::nullopt, std::nullopt},
                                       {"second", std::nullopt, std::nullopt},
                                       {"third", std::nullopt, std::nullopt}};
  EXPECT_EQ(Walk(book.cursor), expected);
  const Fields fields = {"Name"};
  const Values values = {"fourth"};
  book.cursor.AddNew(fields, values);
  EXPECT_EQ(book.cursor.CurrentRowId(), 31);
  book.cursor.MoveFirst();
  book.cursor.Delete();
  book.cursor.Requery();
  EXPECT_EQ(Walk(book.cursor),
            (std::vector<Entry>{expected[1], expected[2], {"fourth", std::nullopt, std::nullopt}}));
}

TEST_F(LinkCommandTest, RefusesWithoutChangingAnything) {
  CreatePhoneBook(file_, NumberedEntries(2));
  const std::string bytes = FileBytes(file_);
  schema_->Exec("CREATE TABLE {T} (\"Name\" text, \"phon\" text, \"ADDERSS\" text)", "NoKey");
  schema_->Exec(
      "CREATE TABLE {T} (\"ID\" bigint PRIMARY KEY, \"Name\" text, \"phon\" text, "
      "\"ADDERSS\" text)",
      "NoDefault");
  schema_->Exec("CREATE TABLE {T} (\"ID\" bigserial PRIMARY KEY, \"Name\" text)", "NoFields");
  struct Case {
    std::string address;
    std::vector<std::string> options;
    int status;
    const char* says;
  };
  const std::vector<Case> cases = {
      {*address_ + " password=s3cr3t-word", {}, 2, "password file"},
      {"host=/nonexistent/qalvenor dbname=office", {}, 1, "cannot be reached"},
      {*address_, {"--table", "NoKey"}, 1, "no unique whole-number key"},
      {*address_, {"--table", "NoDefault"}, 1, "has no default"},
      {*address_, {"--table", "NoFields"}, 1, "has no field \"phon\""},
  };
  for (const Case& k : cases) {
    const ToolResult result = LinkTo(k.address, file_, k.options);
    EXPECT_EQ(result.status, k.status) << result.err;
    EXPECT_NE(result.err.find(k.says), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("s3cr3t"), std::string::npos) << result.err;
    EXPECT_TRUE(FileBytes(file_) == bytes);
    EXPECT_EQ(DirectoryListing(dir_.path()), std::vector<std::string>{"db1.mdb"});
  }
  // Nothing was made on the server either.
  const postgres::Rows tables = schema_->session().Run(
      {"SELECT count(*)::text FROM pg_tables WHERE schemaname = $1", {schema_->name()}});
  EXPECT_EQ(tables.At(0, 0), Value("3"));
}

// A role other than the owner links to the table as the owner made it, making and owning
// nothing; each privilege it lacks is named with the GRANT that gives it.
TEST_F(LinkCommandTest, ARoleWithTheGrantsAloneLinksAndAMissingGrantIsNamed) {
  const std::string role = schema_->name() + "_desk";
  const std::string quotedRole = postgres::QuoteName(role);
  const std::string quotedSchema = postgres::QuoteName(schema_->name());
  const std::string tables =
      postgres::QualifiedName(schema_->name(), "PHON") + ", " +
      postgres::QualifiedName(schema_->name(), "PHON_changes");
  schema_->Exec("CREATE ROLE " + quotedRole + " LOGIN");
  struct DropRole {
    ServerSchema& schema;
    std::string role;
    ~DropRole() {
      try {
        schema.Exec("DROP OWNED BY " + role);
        schema.Exec("DROP ROLE " + role);
      } catch (const std::exception&) {
      }
    }
  } dropRole{*schema_, quotedRole};
  const std::string desk = "host=" + TestServerFolder() + " port=5432 dbname=qalvenor user=" + role;

  // Without a table, the owner's link is needed first.
  ToolResult result = LinkTo(desk, dir_ / "first.mdb");
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("GRANT CREATE ON SCHEMA " + quotedSchema + " TO " + quotedRole),
            std::string::npos)
      << result.err;

  ASSERT_EQ(LinkTo(*address_, dir_ / "owner.mdb").status, 0);
  struct Step {
    std::string grant;  // given before the link
    int status;
    std::string says;
  };
  const Step steps[] = {
      {"", 1, "GRANT USAGE ON SCHEMA " + quotedSchema + " TO " + quotedRole + ";"},
      {"GRANT USAGE ON SCHEMA " + quotedSchema, 1,
       "GRANT SELECT ON " + tables + " TO " + quotedRole + ";"},
      {"GRANT SELECT ON " + tables, 0,
       "GRANT INSERT, UPDATE, DELETE ON " + tables + " TO " + quotedRole + ";"},
      {"GRANT INSERT, UPDATE, DELETE ON " + tables, 0, "Linked"},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.says);
    if (!step.grant.empty()) schema_->Exec(step.grant + " TO " + quotedRole);
    const fs::path path = dir_ / ("desk" + std::to_string(++n) + ".mdb");
    result = LinkTo(desk, path);
    EXPECT_EQ(result.status, step.status) << result.err;
    EXPECT_NE((result.out + result.err).find(step.says), std::string::npos)
        << result.out << result.err;
    if (step.status != 0) continue;
    const ToolResult check = RunTool({"check", path.string()});
    const bool mayWrite = &step == &steps[3];
    EXPECT_EQ(check.out.find("REFUSED") == std::string::npos, mayWrite) << check.out;
  }
  // An existing phone book cannot move up through a role that may not write.
  schema_->Exec("REVOKE INSERT ON " + tables + " FROM " + quotedRole);
  CreatePhoneBook(file_, NumberedEntries(2));
  const std::string bytes = FileBytes(file_);
  result = LinkTo(desk, file_);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("GRANT INSERT ON " + tables), std::string::npos) << result.err;
  EXPECT_TRUE(FileBytes(file_) == bytes);
  // The role made and owns nothing.
  const postgres::Rows owned = schema_->session().Run(
      {"SELECT (SELECT count(*) FROM pg_class WHERE relowner = $1::regrole) + "
       "(SELECT count(*) FROM pg_proc WHERE proowner = $1::regrole)",
       {quotedRole}});
  EXPECT_EQ(owned.At(0, 0), Value("0"));

  // Counting that lacks a trigger is the owner's to make again.
  schema_->Exec("GRANT INSERT ON " + tables + " TO " + quotedRole);
  schema_->Exec("DROP TRIGGER qalvenor_count_deletes ON {T}");
  result = LinkTo(desk, dir_ / "after-drop.mdb");
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("link once as the role that owns the table"), std::string::npos)
      << result.err;
}

TEST_F(LinkCommandTest, LinksANewPathAndCheckExportAndImportWorkOnIt) {
  const fs::path path = dir_ / "office.mdb";
  ASSERT_EQ(LinkTo(*address_, path).status, 0);
  schema_->Exec("INSERT INTO {T} (\"Name\", \"phon\") VALUES ('a', '1'), ('b', NULL)");

  const ToolResult check = RunTool({"check", path.string()});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("entries:     2"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("1 in \"phon\", 2 in \"ADDERSS\""), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("The program can open it."), std::string::npos) << check.out;

  const fs::path csv = dir_ / "out.csv";
  const ToolResult exported = RunTool({"export", path.string(), csv.string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(FileBytes(csv),
            "\xEF\xBB\xBF\"Name\",\"phon\",\"ADDERSS\"\r\n\"a\",\"1\",\r\n\"b\",,\r\n");

  // Import adds to the server table, all in one transaction.
  const fs::path more = dir_ / "more.csv";
  {
    std::ofstream out(more, std::ios::binary);
    out << "\"Name\",\"phon\",\"ADDERSS\"\r\n\"سمير\",\"0123\",\"الرياض\"\r\n\"c\",,\r\n";
  }
  const ToolResult imported = RunTool({"import", more.string(), path.string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_NE(imported.out.find("Added 2 entries"), std::string::npos) << imported.out;
  EXPECT_NE(imported.err.find("entries that are there already are not looked for"),
            std::string::npos)
      << imported.err;
  EXPECT_EQ(schema_->Read(), (std::vector<Entry>{{"a", "1", std::nullopt},
                                                 {"b", std::nullopt, std::nullopt},
                                                 {"سمير", "0123", "الرياض"},
                                                 {"c", std::nullopt, std::nullopt}}));

  schema_->Exec("DROP TABLE {T}");
  const ToolResult broken = RunTool({"check", path.string()});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.out.find("The program cannot open it"), std::string::npos) << broken.out;
}

}  // namespace
}  // namespace qalvenor::testing
