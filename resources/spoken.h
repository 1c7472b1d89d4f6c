#pragma once

#include <string_view>

// What the window has a screen reader say after a search or a command, in Arabic; nothing of it
// is shown. "%1", "%2"... are filled in by the window.
namespace qalvenor::resources {

// A box's label and its text, as in "الهاتف 0551234871".
inline constexpr std::u16string_view kSaidBox = u"%1 %2";
// Said for a box that holds no text.
inline constexpr std::u16string_view kSaidEmpty = u"فارغ";
inline constexpr std::u16string_view kSaidSeparator = u"، ";

// The search found no entry of the typed name.
inline constexpr std::u16string_view kSaidNoSuchName = u"لا يوجد سجل بهذا الاسم.";

// What an editing command did; the entry the boxes then show follows.
inline constexpr std::u16string_view kSaidAdded = u"تمت إضافة السجل.";
inline constexpr std::u16string_view kSaidEdited = u"تم حفظ السجل.";
inline constexpr std::u16string_view kSaidDeleted = u"تم حذف السجل.";
inline constexpr std::u16string_view kSaidRefreshed = u"تمت إعادة قراءة دفتر الهاتف.";

// The boxes show no entry: the phone book is empty.
inline constexpr std::u16string_view kSaidNoEntry = u"لا يوجد سجل.";

}  // namespace qalvenor::resources
