#pragma once

#include <string_view>

// The window's Arabic captions, exactly as the users know them: "الاول" and "الاخير" are written
// without hamza, and the record tab's heading and the Add button carry the same word.
namespace qalvenor::resources {

inline constexpr std::u16string_view kWindowTitle = u"Qalvenor";

inline constexpr std::u16string_view kRecordTabHeading = u"اضافة";
inline constexpr std::u16string_view kSearchTabHeading = u"بحث";

inline constexpr std::u16string_view kNameLabel = u"الاسم";
inline constexpr std::u16string_view kPhoneLabel = u"الهاتف";
inline constexpr std::u16string_view kAddressLabel = u"العنوان";

inline constexpr std::u16string_view kFirstButton = u"الاول";
inline constexpr std::u16string_view kNextButton = u"التالي";
inline constexpr std::u16string_view kPreviousButton = u"السابق";
inline constexpr std::u16string_view kLastButton = u"الاخير";
inline constexpr std::u16string_view kDeleteButton = u"حذف";
inline constexpr std::u16string_view kAddButton = u"اضافة";
inline constexpr std::u16string_view kEditButton = u"تعديل";
inline constexpr std::u16string_view kRefreshButton = u"تنشيط";

}  // namespace qalvenor::resources
