#pragma once

#include <QString>

#include "store/entry.h"

namespace qalvenor::window {

// The texts of one entry as the boxes show them: a null field shows as an empty text.
using EntryTexts = EntryOf<QString>;

// What became of one field when an edit met an entry that another program had changed.
enum class FieldMerge {
  Unchanged,    // neither side changed it
  TookStored,   // only the other program changed it: the box takes the stored text
  KeptTyped,    // only the user changed it: the box keeps the typed text
  BothChanged,  // both changed it, to different texts: the box keeps the typed text
  BothSame,     // both changed it to the same text
};

// Each field's outcome, which tells what its box holds after the merge.
struct MergedEntry {
  EntryOf<FieldMerge> fields{};
};

// Merges field by field: `shown` is what the record tab last showed, `typed` what the boxes hold
// and `stored` what the file holds now. A field the user left alone takes the stored text, so
// that the next Edit, which writes only the boxes that differ from the stored entry, never puts
// back a value the other program replaced.
MergedEntry MergeWithStored(const EntryTexts& shown, const EntryTexts& typed,
                            const EntryTexts& stored);

}  // namespace qalvenor::window
