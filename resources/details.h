#pragma once

#include <string_view>

// The details of a message box, in Arabic; the store's own words follow them as the store gave
// them.
namespace qalvenor::resources {

inline constexpr std::u16string_view kDetailsWhat = u"ما حدث: %1";
inline constexpr std::u16string_view kDetailsWhy = u"السبب: %1";
inline constexpr std::u16string_view kDetailsNext = u"ما العمل: %1";
inline constexpr std::u16string_view kDetailsStoreWords =
    u"نص الخطأ كما ذكره البرنامج (بالإنجليزية):";
// The name of the details box, as a screen reader says it.
inline constexpr std::u16string_view kDetailsBoxName = u"التفاصيل";

}  // namespace qalvenor::resources
