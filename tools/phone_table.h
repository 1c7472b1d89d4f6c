#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "store/table.h"
#include "tools/phone_book_file.h"

namespace qalvenor::tools {

// The table "PHON" of the phone book at `path`, whatever keeps its entries: the file itself, or
// the server table that a linked file names. Refuses, saying why, what is not a phone book. One
// opened ReadWrite is added to: a file whose fields would change what is written to it (see
// NumericFields) is refused before anything is read.
std::unique_ptr<store::PhoneTable> OpenPhoneTable(const std::string& path, PhoneBook::Mode mode);
// The same, with a failure to open the table itself (a server that cannot be reached, a server
// table gone) thrown as the store's store::Failure; what is no phone book is refused as ToolError.
std::unique_ptr<store::PhoneTable> OpenPhoneTableAsIs(const std::string& path,
                                                      PhoneBook::Mode mode);

// Makes a new phone book at `path` as CreatePhoneBook does, with `fill` run on its table before
// it takes the name. Gives false, leaving nothing behind, when something has the name already or
// took it meanwhile.
[[nodiscard]] bool CreatePhoneTable(const std::string& path,
                                    const std::function<void(store::PhoneTable&)>& fill);

// Runs `work` on the table of the phone book at `path`, turning a failure of the store into
// DiskFull (for want of room) or ToolError: "<what> '<path>' failed: <why>". `what` is one of
// the words PhoneBook::Guard is given, which the build collects for the translators.
template <typename Fn>
auto OnTable(const std::string& path, std::string_view what, Fn&& work) {
  try {
    return work();
  } catch (const store::Failure& failure) {
    FailOnTable(path, what, failure);
  }
}

// Calls `visit` with each entry of the table and its identity, in table order, from one read of
// the whole table; a failure of the store names `path`.
void ReadEveryEntry(const std::string& path, store::PhoneTable& table,
                    const std::function<void(store::RowId id, const EntryView& entry)>& visit);

}  // namespace qalvenor::tools
