#include "window/edit_merge.h"

namespace qalvenor::window {
namespace {

FieldMerge MergeField(const QString& shown, const QString& typed, const QString& stored) {
  const bool mine = typed != shown;
  const bool theirs = stored != shown;
  if (!mine && !theirs) return FieldMerge::Unchanged;
  if (!mine) return FieldMerge::TookStored;
  if (!theirs) return FieldMerge::KeptTyped;
  return typed == stored ? FieldMerge::BothSame : FieldMerge::BothChanged;
}

}  // namespace

MergedEntry MergeWithStored(const EntryTexts& shown, const EntryTexts& typed,
                            const EntryTexts& stored) {
  MergedEntry merged;
  for (std::size_t f = 0; f < merged.fields.size(); ++f) {
    merged.fields[f] = MergeField(shown.fields[f], typed.fields[f], stored.fields[f]);
    merged.boxes.fields[f] =
        merged.fields[f] == FieldMerge::TookStored ? stored.fields[f] : typed.fields[f];
  }
  return merged;
}

}  // namespace qalvenor::window
