/*
 * Finds, field by field, which side changed a text since it was shown, by comparing both the typed
 * and the stored text with the shown one.
 */
#include "window/edit_merge.h"

namespace qalvenor::window {
namespace {

FieldMerge MergeField(const QString& shown, const QString& typed, const QString& stored) {
  const bool mine = typed != shown;
  const bool theirs = stored != shown;
  if (!mine && !theirs) return FieldMerge::Unchanged;
  if (!mine) return FieldMerge::TookStored;
  if (!theirs) return FieldMerge::KeptTyped;
  // Shown 12, typed 15: a stored 15 gives BothSame, a stored 17 BothChanged.
  return typed == stored ? FieldMerge::BothSame : FieldMerge::BothChanged;
}

}  // namespace

MergedEntry MergeWithStored(const EntryTexts& shown, const EntryTexts& typed,
                            const EntryTexts& stored) {
  MergedEntry merged;
  for (const FieldId f : kFieldIds) merged.fields[f] = MergeField(shown[f], typed[f], stored[f]);
  return merged;
}

}  // namespace qalvenor::window
